#ifndef GATEWAY_FLOW_HEADER_H
#define GATEWAY_FLOW_HEADER_H

#include "grant.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hxgate {

// The first bytes a relay sends on each TLS connection to a gateway: the
// grant, a proof that the sender holds the session's gateway key, and the
// one destination of this connection. Layout (integers big-endian):
//
//   "HXF1" | grant length (2) | grant | proof (32) | protocol (1: 6 TCP, 17 UDP) |
//   family (1: 4 or 6) | address (4 or 16) | port (2)
//
// The proof is HMAC-SHA256(session key, "hx-gateway/v1/flow" | 0x00 |
// keying material of this TLS connection), so a header recorded on one
// connection is refused on any other. The gateway answers one byte
// (FlowAnswer); after kGranted, TCP bytes flow as they are and UDP datagrams
// travel as frames: length (2, 1 or more) | datagram.
constexpr size_t kFlowProofSize = 32;
constexpr size_t kMaxFlowHeaderSize = 4 + 2 + kMaxGrantSize + kFlowProofSize + 1 + 1 + 16 + 2;
constexpr size_t kMaxDatagramSize = 65535;
constexpr char kFlowExporterLabel[] = "EXPORTER-hx-gateway";
constexpr size_t kFlowExporterSize = 32;

using GatewayKey = std::array<unsigned char, 32>;
using FlowProof = std::array<unsigned char, kFlowProofSize>;

enum class FlowAnswer : uint8_t {
    kGranted = 0,
    kOutsideGrant = 1, // the destination is not among the grant's resources
    kBadGrant = 2,     // unsigned, expired, another session's or a replayed header
    kUnreachable = 3,  // granted, but the destination did not answer
    kBusy = 4,         // the grant already has as many connections as it may
};

struct FlowRequest {
    std::string grant; // signed, as the controller issued it
    FlowProof proof{};
    FlowProtocol protocol = FlowProtocol::kTcp;
    Destination destination;
};

enum class Decoded { kComplete, kNeedMore, kMalformed };

std::string EncodeFlowRequest(const FlowRequest &request);
// Decodes a header from the start of `data`; `consumed` tells its size when
// complete. Malformed as soon as a field is out of range, without waiting
// for the rest.
Decoded DecodeFlowRequest(const unsigned char *data, size_t size, FlowRequest *request,
                          size_t *consumed);

// The key a session knocks at a gateway with and proves its flows with:
// HMAC-SHA256(gateway secret, "hx-gateway/v1/session" | 0x00 | session id).
// The controller hands it to the session; the gateway derives it again from
// the session id alone, so it needs no list of sessions.
GatewayKey DeriveGatewayKey(const GatewayKey &gateway_secret, const std::string &session);
FlowProof MakeFlowProof(const GatewayKey &session_key, const std::string &keying_material);
bool FlowProofMatches(const FlowProof &proof, const GatewayKey &session_key,
                      const std::string &keying_material);

// UDP datagrams over the flow: appends one frame.
void AppendDatagramFrame(std::string *out, const unsigned char *data, size_t size);
// Takes the complete frames from the start of `buffer`, leaving a partial one;
// false when a frame is empty.
bool TakeDatagramFrames(std::string *buffer, std::vector<std::string> *datagrams);

} // namespace hxgate

#endif
