#ifndef PLATFORM_WIRE_KNOCK_KEYS_H
#define PLATFORM_WIRE_KNOCK_KEYS_H

#include "knock_packet.h"

#include <string>

namespace hxwire {

// The controller's static X25519 key pair that knocks are sealed to. The
// private key stays with the controller (PKCS#8 PEM); installations pin the
// public key (SubjectPublicKeyInfo PEM) beside their certificate authority.
PkeyPtr GenerateKnockKeyPair();
std::string KnockPrivateKeyPem(EVP_PKEY *key);
std::string KnockPublicKeyPem(EVP_PKEY *key);
// False with a reason when the text is not an X25519 key of that kind.
PkeyPtr KnockPrivateKeyFromPem(const std::string &pem, std::string *error);
bool KnockPublicKeyFromPem(const std::string &pem, KnockPublicKey *key, std::string *error);
KnockPublicKey KnockPublicKeyOf(EVP_PKEY *key);

} // namespace hxwire

#endif
