#ifndef TESTS_TUNNEL_TUNNEL_PACKETS_H
#define TESTS_TUNNEL_TUNNEL_PACKETS_H

// Hand-built IP packets and an independent checksum check for the tunnel tests.
// Addresses are text; the family follows from the text (a ':' means IPv6).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Packet = std::vector<uint8_t>;

constexpr uint8_t kTcpFin = 0x01;
constexpr uint8_t kTcpSyn = 0x02;
constexpr uint8_t kTcpAck = 0x10;

// The checksum sum the plain way: big-endian byte pairs, a last odd byte as the
// high byte of a final pair, carries folded at the end.
uint16_t BytePairSum(uint16_t init, const uint8_t *data, size_t len);

struct TcpParams {
    std::string src;
    uint16_t sport;
    std::string dst;
    uint16_t dport;
    uint8_t flags = kTcpAck;
    size_t payload_size = 0;
    size_t ip_option_words = 0; // IPv4 only: 32-bit words of options (ihl above 5)
};

Packet BuildTcp(const TcpParams &params);
Packet BuildUdp(const std::string &src, uint16_t sport, const std::string &dst, uint16_t dport,
                const Packet &payload);
Packet BuildIcmpEcho(const std::string &src, const std::string &dst);

struct TcpFields {
    std::string src;
    uint16_t sport = 0;
    std::string dst;
    uint16_t dport = 0;
    uint8_t flags = 0;
};

// Reads addresses, ports and flags of a TCP packet built as above.
TcpFields ReadTcp(const Packet &packet);

// True when the IPv4 header checksum and the TCP checksum over the pseudo header
// and segment both sum to 0xFFFF.
bool ChecksumsVerify(const Packet &packet);

// The relay's datagram side: a UDP socket bound to a free port on 127.0.0.1.
class LoopbackRelay {
public:
    LoopbackRelay();
    ~LoopbackRelay();
    LoopbackRelay(const LoopbackRelay &) = delete;
    LoopbackRelay &operator=(const LoopbackRelay &) = delete;

    uint16_t port() const { return port_; }
    // Every datagram already received, without waiting. Datagrams on loopback
    // are queued by the time sendto returns.
    std::vector<Packet> Drain();
    // The next datagram, waiting at most timeout_ms; empty when none came.
    Packet Receive(int timeout_ms);

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

#endif // TESTS_TUNNEL_TUNNEL_PACKETS_H
