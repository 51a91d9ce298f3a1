#ifndef GATEWAY_GRANT_H
#define GATEWAY_GRANT_H

#include "knock_packet.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hxgate {

// What a gateway lets one session reach, signed by the controller at tunnel
// start and checked by the gateway offline, with the controller's Ed25519
// public key alone. Layout (integers big-endian):
//
//   "HXG1" | user length (1) | user | session length (1) | session |
//   issued (8) | expires (8) | resource count (2) | resources | signature (64)
//
// resource: protocol (1: 0 any, 6 TCP, 17 UDP) | family (1: 4 or 6) |
//           address (4 or 16) | prefix length (1) | first port (2) | last port (2)
//
// The signature covers every byte before it.
enum class FlowProtocol : uint8_t { kAny = 0, kTcp = 6, kUdp = 17 };

constexpr size_t kGrantSignatureSize = 64;
constexpr size_t kMaxGrantSize = 8192;
constexpr size_t kMaxGrantResources = 256;
constexpr size_t kMaxGrantName = 255;
// A gateway's clock may run a little behind the controller's.
constexpr int64_t kGrantClockSkewSeconds = 60;

// An IPv4 or IPv6 address with a port; IPv4 fills the first four bytes.
struct Destination {
    uint8_t family = 4;
    std::array<uint8_t, 16> address{};
    uint16_t port = 0;
};

struct Resource {
    FlowProtocol protocol = FlowProtocol::kAny;
    uint8_t family = 4;
    std::array<uint8_t, 16> address{};
    uint8_t prefix = 32;
    uint16_t first_port = 1;
    uint16_t last_port = 65535;
};

struct Grant {
    std::string user;
    std::string session;
    int64_t issued = 0;
    int64_t expires = 0;
    std::vector<Resource> resources;
};

enum class GrantCheck { kValid, kMalformed, kBadSignature, kExpired, kNotYetValid };

std::string EncodeGrantBody(const Grant &grant);
// False when the bytes are not exactly one grant body.
bool DecodeGrantBody(const unsigned char *data, size_t size, Grant *grant);
// The body followed by its signature. Throws when OpenSSL fails or the grant
// does not fit the layout.
std::string SignGrant(const Grant &grant, EVP_PKEY *controller_key);
// Verifies the signature first, so that no field of an unsigned grant is
// believed, then the validity period.
GrantCheck OpenGrant(const std::string &signed_grant, EVP_PKEY *controller_public, int64_t now,
                     Grant *grant);
const char *GrantCheckName(GrantCheck check);

bool ResourceContains(const Resource &resource, FlowProtocol protocol,
                      const Destination &destination);
bool GrantAllows(const Grant &grant, FlowProtocol protocol, const Destination &destination);

// "10.1.0.0/16", "10.1.2.3:80", "10.1.0.0/24:8000-8099/tcp", "[fd00::/64]:53/udp":
// an address or network, optionally a port or port range, optionally a
// protocol. False with the rejected text quoted in `error`.
bool ParseResource(const std::string &text, Resource *resource, std::string *error);
std::string ResourceText(const Resource &resource);
// "10.1.2.3:80" or "[fd00::1]:53".
bool ParseDestination(const std::string &text, Destination *destination, std::string *error);
std::string DestinationText(const Destination &destination);

// The controller's signing key pair.
hxwire::PkeyPtr GenerateGrantKey();
std::string GrantPrivateKeyPem(EVP_PKEY *key);
std::string GrantPublicKeyPem(EVP_PKEY *key);
hxwire::PkeyPtr GrantPrivateKeyFromPem(const std::string &pem, std::string *error);
hxwire::PkeyPtr GrantPublicKeyFromPem(const std::string &pem, std::string *error);

} // namespace hxgate

#endif
