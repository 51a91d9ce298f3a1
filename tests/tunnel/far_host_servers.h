#ifndef TESTS_TUNNEL_FAR_HOST_SERVERS_H
#define TESTS_TUNNEL_FAR_HOST_SERVERS_H

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Echo servers on the test bed's far host: TCP on every address (each
// connection echoes until the client closes its side) and UDP on the addresses
// given (each datagram is sent back from the address it was sent to), IPv4 and
// IPv6. They run on threads that live in the far host's network namespace.
class FarHostServers {
public:
    static constexpr uint16_t kTcpEchoPort = 7000;
    static constexpr uint16_t kUdpEchoPort = 7001;

    FarHostServers() = default;
    ~FarHostServers();
    FarHostServers(const FarHostServers &) = delete;
    FarHostServers &operator=(const FarHostServers &) = delete;

    // netns: the name under /run/netns. False when the servers could not start.
    bool Start(const std::string &netns, const std::vector<std::string> &udp_addresses);

private:
    bool OpenSockets(const std::string &netns, const std::vector<std::string> &udp_addresses);
    void Loop();
    void EchoStream(int fd);

    int stop_fd_ = -1;
    std::vector<int> sockets_; // TCP listeners, then UDP sockets
    std::thread loop_;
    std::mutex mutex_;
    std::vector<int> streams_;
    std::vector<std::thread> stream_threads_;
};

#endif // TESTS_TUNNEL_FAR_HOST_SERVERS_H
