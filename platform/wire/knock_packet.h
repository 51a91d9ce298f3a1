#ifndef PLATFORM_WIRE_KNOCK_PACKET_H
#define PLATFORM_WIRE_KNOCK_PACKET_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <openssl/evp.h>
#include <string>

namespace hxwire {

// Single-packet authorisation, sealed to the controller's static X25519 key.
// Every knock has the same size, so that neither its kind nor its identity
// shows. Layout (integers big-endian):
//
//   "HXK2" | ephemeral public key (32) | sealed inner (313) | tag (16) | mac1 (16)
//
// inner: kind (1) | unix time (8) | nonce (16) | identity length (1) |
//        identity, zero padded (255) | proof (32)
//
// The sealing key comes from X25519(ephemeral, controller) through HKDF-SHA256;
// the inner part is sealed with ChaCha20-Poly1305. mac1, a truncated
// HMAC-SHA256 keyed by the controller's public key and the installation
// secret, lets the controller drop garbage before any public-key work. The
// proof is HMAC-SHA256 under the kind's key over the ephemeral key and the
// inner part before it. An answer ("HXA2" | sealed open window and nonce |
// tag) is sealed with a second key of the same agreement, so only the
// knocker can read it and only the controller can make it.
enum class KnockKind : uint8_t {
    kUser = 1,         // identity = user name, key from the user's password
    kInstallation = 2, // no identity, key from the installation's knock secret
    kResume = 3,       // identity = session id, key = the session's resume key
};

using KnockKey = std::array<unsigned char, 32>;
using KnockNonce = std::array<unsigned char, 16>;
using KnockPublicKey = std::array<unsigned char, 32>;

constexpr size_t kMaxKnockIdentity = 255;
constexpr size_t kKnockTagSize = 16;
constexpr size_t kKnockMac1Size = 16;
constexpr size_t kKnockProofSize = 32;
constexpr size_t kKnockInnerSize = 1 + 8 + 16 + 1 + kMaxKnockIdentity + kKnockProofSize;
constexpr size_t kKnockSize = 4 + 32 + kKnockInnerSize + kKnockTagSize + kKnockMac1Size;
constexpr size_t kKnockAnswerSize = 4 + 2 + 16 + kKnockTagSize;
// PBKDF2-HMAC-SHA256 iterations for the user's knock key (OWASP's figure for
// PBKDF2-SHA256 in 2023).
constexpr unsigned kUserKeyIterations = 600000;

struct KnockPacket {
    KnockKind kind = KnockKind::kUser;
    int64_t timestamp = 0;
    KnockNonce nonce{};
    std::string identity;
};

// A knock the controller could open: its fields, what its proof was made
// over, and the key that seals the answer.
struct OpenedKnock {
    KnockPacket packet;
    std::array<unsigned char, kKnockProofSize> proof{};
    std::string proven_text; // the bytes the proof covers
    KnockKey answer_key{};
};

struct PkeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

KnockKey DeriveUserKnockKey(const std::string &user, const std::string &password);
// The installation secret ships with every client, so it is no password to
// stretch: a plain hash keeps it apart from other uses.
KnockKey DeriveInstallationKnockKey(const std::string &secret);
// Key of mac1: the controller's public key and the installation secret.
KnockKey DeriveMac1Key(const KnockPublicKey &controller, const std::string &secret);
// Resume keys travel as 64 hex digits; false when the text is not that.
bool KnockKeyFromHex(const std::string &hex, KnockKey *key);
std::string KnockKeyToHex(const KnockKey &key);

// Client side: a sealed knock for the controller's key. `answer_key` receives
// the key its answer will be sealed with. Throws when OpenSSL fails.
std::string SealKnock(const KnockPacket &packet, const KnockKey &proof_key,
                      const KnockPublicKey &controller, const KnockKey &mac1_key,
                      KnockKey *answer_key);

// Controller side, cheapest first: size and magic, then mac1.
bool KnockMac1Matches(const unsigned char *data, size_t size, const KnockKey &mac1_key);
// Opens a knock that passed mac1; false when it was not sealed to this key or
// its inner part is malformed.
bool OpenKnock(const unsigned char *data, size_t size, EVP_PKEY *controller, OpenedKnock *opened);
// True when the proof was made with the key (constant-time compare).
bool KnockProofMatches(const OpenedKnock &opened, const KnockKey &proof_key);

std::string BuildKnockAnswer(const KnockNonce &nonce, uint16_t open_seconds,
                             const KnockKey &answer_key);
// True when the datagram is the answer to the knock of this nonce and key.
bool CheckKnockAnswer(const unsigned char *data, size_t size, const KnockNonce &nonce,
                      const KnockKey &answer_key, uint16_t *open_seconds);

KnockNonce RandomKnockNonce();

// What a "resume" message proves the resume key with: HMAC-SHA256 under the
// key over the session id and the TLS connection's keying material
// (kResumeExporterLabel), as hex. Bound to one connection, it cannot be
// replayed on another.
constexpr char kResumeExporterLabel[] = "EXPORTER-hx-resume";
constexpr size_t kResumeExporterSize = 32;
std::string ResumeProof(const KnockKey &resume_key, const std::string &session,
                        const std::string &keying_material);

} // namespace hxwire

#endif
