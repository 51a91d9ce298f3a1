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
constexpr uint8_t kTcpPsh = 0x08;
constexpr uint8_t kTcpAck = 0x10;
constexpr uint8_t kTcpCwr = 0x80;
constexpr uint32_t kTcpFirstSeq = 0x01020304;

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
    size_t ip_option_words = 0;  // IPv4 only: 32-bit words of options (ihl above 5)
    size_t tcp_option_words = 0; // 32-bit words of TCP options (doff above 5)
    bool hop_by_hop = false;     // IPv6 only: a hop-by-hop options header before TCP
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

// Where the transport header starts: behind the IPv4 header, or behind the IPv6
// header and any hop-by-hop, routing or destination options headers.
size_t TransportOffset(const Packet &packet);
uint8_t TransportProtocol(const Packet &packet);
// The TCP payload: everything behind the TCP header and its options.
Packet TcpPayload(const Packet &packet);
uint32_t TcpSeq(const Packet &packet);

// True when the IPv4 header checksum and the transport checksum (TCP or UDP)
// over the pseudo header and segment both sum to 0xFFFF.
bool ChecksumsVerify(const Packet &packet);

// The header of a frame from a device with offloads (struct virtio_net_hdr),
// written here byte by byte, little-endian, as the kernel lays it out.
struct VnetHeader {
    uint8_t flags = 0;
    uint8_t gso_type = 0;
    uint16_t hdr_len = 0;
    uint16_t gso_size = 0;
    uint16_t csum_start = 0;
    uint16_t csum_offset = 0;
    bool operator==(const VnetHeader &other) const;
};
constexpr size_t kVnetSize = 10;
constexpr uint8_t kNeedsCsum = 1;
constexpr uint8_t kGsoNone = 0;
constexpr uint8_t kGsoTcpV4 = 1;
constexpr uint8_t kGsoTcpV6 = 4;
constexpr uint8_t kGsoEcn = 0x80;

Packet Frame(const VnetHeader &header, const Packet &packet);
VnetHeader FrameHeader(const Packet &frame);
Packet FramePacket(const Packet &frame);

// Turns a packet's finished transport checksum into the partial form the kernel
// hands over with NEEDS_CSUM: the field holds the pseudo header sum (length
// included) and nothing else. Returns the header that describes it.
VnetHeader MakePartial(Packet &packet);

// What the kernel does with a frame written into the device: a segment marked
// for segmentation is cut into packets of gso_size payload bytes, each with its
// own lengths, IPv4 id, sequence number and flags, and the partial checksum,
// adjusted for each packet's length, is finished over each packet. A frame
// without offloads comes out as it went in.
std::vector<Packet> ReferenceSegment(const VnetHeader &header, const Packet &packet);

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
