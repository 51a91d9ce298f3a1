#ifndef CONTROLLER_SIM_TLS_FOLDER_H
#define CONTROLLER_SIM_TLS_FOLDER_H

#include <string>

namespace controller_sim {

// What the controller serves with, as PEM texts.
struct ControllerKeys {
    std::string certificate;  // chain, leaf first
    std::string private_key;  // the certificate's key
    std::string knock_key;    // X25519 private key that knocks are sealed to
    std::string ca;           // the authority installations trust, when known
    std::string knock_public; // the public key installations pin, when known
};

// The folder of --tls-dir, opened as a private folder (owner-only, created
// when missing). Missing files are made: a throw-away authority "ca.pem" with
// "cert.pem" and "key.pem" for the address, and the knock key pair
// "knock.key" and "knock.pub". `made` tells whether anything was new.
bool PrepareTlsFolder(const std::string &path, const std::string &address, ControllerKeys *keys,
                      bool *made, std::string *error);

// --install-client: the client data folder's "platform/" gets the trust
// file, the pinned knock key and the installation's knock secret.
bool InstallClient(const ControllerKeys &keys, const std::string &knock_secret,
                   const std::string &data_folder, std::string *error);

} // namespace controller_sim

#endif
