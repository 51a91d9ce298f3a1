#ifndef RELAY_GATEWAY_ROUTE_H
#define RELAY_GATEWAY_ROUTE_H

#include "gateway_ticket.h"
#include "tls_channel.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Where the relay sends its flows when the tunnel has gateways: to the
// gateway whose grant lists the destination, else the first gateway that
// answers its knock, over TLS that verifies the gateway against the
// authority the controller named. Knocks are renewed before the gateway's
// window closes. Shared by the connection threads.
class GatewayRoute {
public:
    using Clock = std::chrono::steady_clock;
    // A gateway opens for 30 s; knocking again after 20 s keeps it open.
    static constexpr std::chrono::seconds kKnockRenewal{20};
    static constexpr int kKnockTimeoutMs = 1500;
    static constexpr int kFlowTimeoutMs = 5000;

    // Reads the tickets the launcher wrote: a JSON array of gateway entries
    // in a regular file of this user that nobody else may read or write.
    static std::unique_ptr<GatewayRoute> Load(const std::string &path, std::string *error);

    // A granted flow, or null with the gateway's answer or the reason.
    std::unique_ptr<hxwire::TlsChannel>
    Open(hxgate::FlowProtocol protocol, const hxgate::Destination &destination, std::string *error);

private:
    struct Gateway {
        hxgate::GatewayTicket ticket;
        hxwire::SslCtxPtr context;
        Clock::time_point knocked{};
        bool ever_knocked = false;
    };

    // The gateways to try, in order: those that list the destination first.
    std::vector<Gateway *> Candidates(hxgate::FlowProtocol protocol,
                                      const hxgate::Destination &destination);
    // `fresh` tells whether this call knocked rather than trusted an earlier knock.
    bool Knocked(Gateway &gateway, bool *fresh, std::string *error);
    void ForgetKnock(Gateway &gateway);

    std::mutex mutex_; // guards the knock times
    std::vector<Gateway> gateways_;
};

#endif // RELAY_GATEWAY_ROUTE_H
