#ifndef GATEWAY_GATEWAY_DIALER_H
#define GATEWAY_GATEWAY_DIALER_H

#include "flow_header.h"
#include "knock_packet.h"
#include "tls_channel.h"

#include <memory>
#include <string>

namespace hxgate {

// Where a gateway is and what its knocks are sealed to, as the tunnel answer
// gives them.
struct GatewayTarget {
    std::string host; // numeric IPv4 address, which its certificate names
    uint16_t port = 0;
    hxwire::KnockPublicKey knock_public{};
    std::string knock_secret;
};

// What the session shows a gateway: the grant and the session's gateway key.
struct SessionPass {
    std::string session;
    std::string grant;
    GatewayKey key{};
};

// Trusts only the given file, TLS 1.3 only.
hxwire::SslCtxPtr MakeGatewayClientContext(const std::string &trust_file, std::string *error);
// The same for an authority handed over as PEM text (the tunnel answer's "ca").
hxwire::SslCtxPtr MakeGatewayClientContextFromPem(const std::string &ca_pem, std::string *error);

// Knocks with the session's key and waits for the answer, knocking again
// with a fresh nonce while none comes. False when none came within timeout_ms.
bool KnockGateway(const GatewayTarget &target, const SessionPass &pass, int timeout_ms,
                  std::string *error);

// One flow: TLS that verifies the gateway, the header, the gateway's answer.
// The channel is returned only when the flow is granted; `answer` tells the
// gateway's word either way (kBadGrant also when no answer came).
// `reached`, when given, tells whether TLS with the gateway came up at all: a
// gateway that restarted has forgotten every knock and answers nothing.
std::unique_ptr<hxwire::TlsChannel> OpenFlow(SSL_CTX *context, const GatewayTarget &target,
                                             const SessionPass &pass, FlowProtocol protocol,
                                             const Destination &destination, int timeout_ms,
                                             FlowAnswer *answer, std::string *error,
                                             bool *reached = nullptr);

} // namespace hxgate

#endif
