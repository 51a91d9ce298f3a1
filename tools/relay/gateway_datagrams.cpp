#include "gateway_datagrams.h"

#include "tls_pump.h"
#include "unique_fd.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <system_error>
#include <thread>

namespace {

// Flows still opening or pumping. A session the loop gave up goes on until
// its flow has opened (a gateway that does not answer takes seconds), so the
// session table's limits alone do not bound the threads.
constexpr int kMaxLiveFlows = 512;
std::atomic<int> live_flows{0};

void ServeFlow(const std::shared_ptr<GatewayRoute> &route, const hxgate::Destination &destination,
               UniqueFd loop_side)
{
    std::string error;
    std::unique_ptr<hxwire::TlsChannel> channel =
        route->Open(hxgate::FlowProtocol::kUdp, destination, &error);
    if (!channel) {
        fprintf(stderr, "tunnel-relay: datagrams to %s refused: %s\n",
                hxgate::DestinationText(destination).c_str(), error.c_str());
        return; // the loop reads the end of its socket
    }
    hxgate::PumpDatagrams(channel->Ssl(), channel->Fd(), loop_side.Get(), hxgate::PumpLimits());
    channel->Close();
}

void ServeAndLeave(const std::shared_ptr<GatewayRoute> &route,
                   const hxgate::Destination &destination, UniqueFd loop_side)
{
    ServeFlow(route, destination, std::move(loop_side));
    --live_flows;
}

} // namespace

hxgate::Destination GatewayDestination(const Endpoint &endpoint)
{
    hxgate::Destination destination;
    destination.family = endpoint.family == AF_INET6 ? 6 : 4;
    memcpy(destination.address.data(), endpoint.addr, endpoint.AddressSize());
    destination.port = endpoint.port;
    return destination;
}

int OpenGatewayDatagrams(std::shared_ptr<GatewayRoute> route, const Endpoint &destination)
{
    // Sequenced packets keep datagram bounds and, unlike plain datagrams,
    // tell each side when the other has closed.
    int ends[2];
    if (live_flows.load() >= kMaxLiveFlows ||
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
        return -1;
    }
    UniqueFd loop_side(ends[0]);
    UniqueFd pump_side(ends[1]);
    ++live_flows;
    try {
        std::thread(ServeAndLeave, std::move(route), GatewayDestination(destination),
                    std::move(pump_side))
            .detach();
    } catch (const std::system_error &) {
        --live_flows;
        return -1;
    }
    return loop_side.Release();
}
