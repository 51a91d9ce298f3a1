#ifndef RELAY_RELAY_SERVER_H
#define RELAY_RELAY_SERVER_H

#include "gateway_route.h"
#include "relay_packet.h"
#include "splice_loop.h"
#include "udp_session_table.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct RelayConfig {
    std::string ip;          // tunnel IPv4 address: TCP and UDP are served there
    std::string ipv6;        // tunnel IPv6 address, empty for none
    uint16_t port = 0;       // the port tunshim redirects to
    std::string egress_dev;  // interface for the onward connections, empty for any
    std::string reply_to;    // address routed into the tunnel, for packets put back
    int flow_wait_ms = 3000; // how long an accepted connection waits for its SYN copy
    std::string gateways;    // the launcher's private file of gateway tickets; empty: direct
};

// Destination ports learnt from the SYN copies, keyed by the peer that the
// redirected connection shows: the real destination address and the
// application's port. Connections accepted before their copy was read wait here.
class TcpFlowTable {
public:
    void Learn(const Endpoint &peer, uint16_t destination_port);
    bool Take(const Endpoint &peer, std::chrono::milliseconds wait, uint16_t &destination_port);

private:
    static constexpr size_t kMaxFlows = 65536;
    std::mutex mutex_;
    std::condition_variable learnt_;
    std::unordered_map<std::string, uint16_t> ports_;
};

// The stand-in for the mini server that tunshim hands its flows to. TCP
// connections redirected to the port are joined to their real destination
// (learnt from the SYN copies) and the bytes are spliced both ways, by a few
// event loops rather than threads per connection, so that a burst of short
// connections costs no thread starts and few wake-ups. Datagrams
// carry whole packets: UDP is forwarded and its answers are put back as whole
// packets, echo requests are answered, anything else is counted and dropped.
// With gateways, TCP flows and UDP datagrams alike reach their destination
// only through a gateway that grants them.
class RelayServer {
public:
    explicit RelayServer(RelayConfig config);
    ~RelayServer();
    RelayServer(const RelayServer &) = delete;
    RelayServer &operator=(const RelayServer &) = delete;

    // Binds every socket; false (with a message on standard error) on failure.
    bool Open();
    // Serves until stop_fd becomes readable.
    void Run(int stop_fd);

private:
    struct UdpSession {
        Endpoint application;
        Endpoint destination;
        bool through_gateway = false;
        // Of a one-shot flow through a gateway: queries not yet answered. The
        // flow holds one of the grant's few connections, so it ends once all
        // are answered rather than when it has been idle.
        unsigned unanswered = 0;
    };
    // An accepted connection whose SYN copy has not been read yet.
    struct WaitingConnection {
        int fd;
        Endpoint peer;
        std::chrono::steady_clock::time_point deadline;
    };

    void OnDatagram();
    void OnAccept(int listener);
    void OnSessionReadable(int fd);
    // Joins each waiting connection whose destination is known to it, and resets
    // those that waited too long.
    void JoinWaitingConnections();
    void JoinDirect(int client_fd, const Endpoint &destination);
    void ForwardUdp(const InnerPacket &packet);
    int OpenUdpSession(const Endpoint &destination);
    void PutBack(const uint8_t *packet, size_t size);
    void ExpireSessions();
    void EndSession(int fd);

    // What the connection threads share with the loop; they may outlive it.
    struct Shared {
        RelayConfig config;
        TcpFlowTable flows;
        std::atomic<int> live_connections{0};
        std::shared_ptr<GatewayRoute> route; // flows go through gateways when set
    };
    static int OpenEgressSocket(const RelayConfig &config, int family, int type);
    static void ServeGatewayConnection(std::shared_ptr<Shared> shared, int client_fd,
                                       Endpoint peer);
    static void ServeThroughGateway(GatewayRoute &route, int client_fd,
                                    const Endpoint &destination);

    std::shared_ptr<Shared> shared_;
    const RelayConfig &config_;
    Endpoint reply_to_;
    int epoll_fd_ = -1;
    int udp_fd_ = -1;
    int listen4_fd_ = -1;
    int listen6_fd_ = -1;
    // By socket; which ones are kept is the table's choice.
    std::map<int, UdpSession> sessions_;
    UdpSessionTable session_table_;
    std::vector<WaitingConnection> waiting_;
    // Direct connections, handed out in turn.
    std::vector<std::unique_ptr<SpliceLoop>> splice_loops_;
    size_t next_loop_ = 0;
};

#endif // RELAY_RELAY_SERVER_H
