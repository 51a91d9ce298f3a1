#ifndef PLATFORM_WIRE_KNOCK_PACKET_H
#define PLATFORM_WIRE_KNOCK_PACKET_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace hxwire {

// Single-packet authorisation. Layout of a knock (integers big-endian):
//   "HXK1" | kind (1) | unix time in seconds (8) | nonce (16) |
//   identity length (1) | identity | HMAC-SHA256 over everything before it (32)
// The controller answers an accepted knock, and only an accepted one, with
//   "HXA1" | the knock's nonce (16) | open window in seconds (2) | HMAC-SHA256 (32)
// under the same key. Refused knocks get no answer.
enum class KnockKind : uint8_t {
    kUser = 1,         // identity = user name, key from the user's password
    kInstallation = 2, // no identity, key from the installation's knock secret
    kResume = 3,       // identity = session id, key = the session's resume key
};

using KnockKey = std::array<unsigned char, 32>;
using KnockNonce = std::array<unsigned char, 16>;

constexpr size_t kKnockMacSize = 32;
constexpr size_t kMaxKnockIdentity = 255;
constexpr size_t kKnockFixedSize = 4 + 1 + 8 + 16 + 1 + kKnockMacSize;
constexpr size_t kKnockAnswerSize = 4 + 16 + 2 + kKnockMacSize;
constexpr unsigned kKnockKeyIterations = 4096;

struct KnockPacket {
    KnockKind kind = KnockKind::kUser;
    int64_t timestamp = 0;
    KnockNonce nonce{};
    std::string identity;
};

KnockKey DeriveUserKnockKey(const std::string &user, const std::string &password);
KnockKey DeriveInstallationKnockKey(const std::string &secret);
// Resume keys travel as 64 hex digits; false when the text is not that.
bool KnockKeyFromHex(const std::string &hex, KnockKey *key);
std::string KnockKeyToHex(const KnockKey &key);

std::string BuildKnock(const KnockPacket &packet, const KnockKey &key);
// Splits a datagram without checking its MAC; false when malformed.
bool ParseKnock(const unsigned char *data, size_t size, KnockPacket *packet);
// True when the datagram's MAC was made with the key (constant-time compare).
bool KnockMacMatches(const unsigned char *data, size_t size, const KnockKey &key);

std::string BuildKnockAnswer(const KnockNonce &nonce, uint16_t open_seconds, const KnockKey &key);
// True when the datagram is an answer to the nonce, made with the key.
bool CheckKnockAnswer(const unsigned char *data, size_t size, const KnockNonce &nonce,
                      const KnockKey &key, uint16_t *open_seconds);

KnockNonce RandomKnockNonce();

} // namespace hxwire

#endif
