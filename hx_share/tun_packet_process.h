#ifndef HX_SHARE_TUN_PACKET_PROCESS_H
#define HX_SHARE_TUN_PACKET_PROCESS_H

#include "packet_bytes.h"
#include "tcp_segmenter.h"

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <unordered_map>

// Wire layouts of the headers the rewriter reads and writes. Multi-byte fields
// hold network byte order. Packets are copied in and out of these records with
// memcpy, so a header may sit at any offset of the read buffer.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the bit fields below are laid out for a little-endian host");

struct ck_iphdr {
    uint8_t ihl : 4;
    uint8_t version : 4;
    uint8_t tos;
    uint16_t tot_len;
    uint16_t id;
    uint16_t frag_off;
    uint8_t ttl;
    uint8_t protocol;
    uint16_t check;
    uint32_t saddr;
    uint32_t daddr;
};
static_assert(sizeof(ck_iphdr) == packet_bytes::kIpv4HeaderSize, "IPv4 header layout");

struct ck_ipv6hdr {
    uint8_t priority : 4;
    uint8_t version : 4;
    uint8_t flow_lbl[3];
    uint16_t payload_len;
    uint8_t nexthdr;
    uint8_t hop_limit;
    uint8_t saddr[16];
    uint8_t daddr[16];
};
static_assert(sizeof(ck_ipv6hdr) == packet_bytes::kIpv6HeaderSize, "IPv6 header layout");

struct ck_tcphdr {
    uint16_t source;
    uint16_t dest;
    uint32_t seq;
    uint32_t ack_seq;
    uint16_t res1 : 4;
    uint16_t doff : 4;
    uint16_t fin : 1;
    uint16_t syn : 1;
    uint16_t rst : 1;
    uint16_t psh : 1;
    uint16_t ack : 1;
    uint16_t urg : 1;
    uint16_t res2 : 2;
    uint16_t window;
    uint16_t check;
    uint16_t urg_ptr;
};
static_assert(sizeof(ck_tcphdr) == packet_bytes::kTcpHeaderSize, "TCP header layout");

struct ck_udphdr {
    uint16_t source;
    uint16_t dest;
    uint16_t len;
    uint16_t check;
};
static_assert(sizeof(ck_udphdr) == packet_bytes::kUdpHeaderSize, "UDP header layout");

// A device opened with IFF_VNET_HDR starts every frame, both ways, with this
// header (struct virtio_net_hdr, fields little-endian on this host): the
// packet's checksum state and, for a TCP segment the kernel left whole (up to
// 64 KiB), its segmentation type and the payload size of each packet to cut.
struct ck_virtio_net_hdr {
    uint8_t flags;
    uint8_t gso_type;
    uint16_t hdr_len;     // length of the headers in front of the payload
    uint16_t gso_size;    // payload bytes per packet when cut
    uint16_t csum_start;  // where the partial checksum's sum starts
    uint16_t csum_offset; // where its field lies, counted from csum_start
};
constexpr size_t kVnetHeaderSize = sizeof(ck_virtio_net_hdr);
static_assert(kVnetHeaderSize == 10, "virtio_net_hdr is 10 bytes");
// flags: the checksum is partial (the field holds the pseudo header sum).
constexpr uint8_t kVnetNeedsChecksum = 1;
// gso_type values, and the mark that the flow uses ECN.
constexpr uint8_t kVnetGsoNone = 0;
constexpr uint8_t kVnetGsoTcpV4 = 1;
constexpr uint8_t kVnetGsoTcpV6 = 4;
constexpr uint8_t kVnetGsoEcn = 0x80;
// The largest packet such a frame carries behind its header.
constexpr size_t kMaxFramePacketSize = 64 * 1024;

// Decides what happens to each packet applications send into the tunnel. TCP
// flows are turned around in place so that the kernel delivers them to the relay
// (the mini server) listening on the tunnel address, and the relay's answers are
// turned back. SYN segments are also copied to the relay as UDP datagrams, so it
// learns the destination the application asked for; every other packet goes to
// the relay whole in a datagram. Datagrams from the relay's own address and port
// carry packets to put back into the device. Used from the packet loop thread
// only.
//
// With offloads the kernel hands over frames: a virtio_net_hdr, then a packet or
// a TCP segment of up to 64 KiB it has neither cut nor checksummed. Such
// segments are redirected like single packets, with only their headers touched,
// and handed back for the kernel to cut and finish. Whatever goes to the relay's
// datagrams leaves as whole packets with complete checksums.
class TunPacketProcess {
public:
    // address: the tunnel's IPv4 address, where the relay receives datagrams;
    // port: the relay's port, host byte order.
    TunPacketProcess(const std::string &address, uint16_t port);
    virtual ~TunPacketProcess();
    TunPacketProcess(const TunPacketProcess &) = delete;
    TunPacketProcess &operator=(const TunPacketProcess &) = delete;

    // Handles one packet read from the device, rewriting it in place. Returns true
    // when *send_size bytes from *send_data, which point into packet_data, are to
    // be written back into the device; false when nothing is to be written
    // (handed to the relay, no flow for a relay segment, or malformed).
    bool ProcessPacket(uint8_t *packet_data, size_t packet_size, uint8_t **send_data,
                       size_t *send_size);

    // The same for a frame read from a device with offloads: frame_data starts
    // with a virtio_net_hdr. The answer is a frame too, header included: a
    // redirected segment keeps its header, adjusted where the rewrite needs it;
    // a packet unwrapped from a relay datagram gets an all-zero header, written
    // over the outer headers in front of it.
    bool ProcessFrame(uint8_t *frame_data, size_t frame_size, uint8_t **send_data,
                      size_t *send_size);

    // The Internet checksum. PartChecksum sums buffer as big-endian 16-bit words
    // (a last odd byte is the high byte of a final word) onto init_sum and folds
    // the carries; the result is in host form. The others return the finished
    // checksum field in network byte order. Addresses are as they stand in the
    // headers.
    static uint16_t PartChecksum(uint16_t init_sum, const uint8_t *buffer, size_t len);
    static uint16_t IpChecksum(const uint8_t *hdr, size_t len);
    static uint16_t TcpChecksum(const uint8_t *tcp, size_t tcplen, uint32_t saddr, uint32_t daddr);
    static uint16_t Tcp6Checksum(const uint8_t *tcp, size_t tcplen, const uint8_t *saddr,
                                 const uint8_t *daddr);

private:
    // How a TCP segment's checksum stands while it is rewritten: complete, or
    // partial (the check field holds the pseudo header sum, which the kernel
    // finishes once the frame is written back).
    enum class ChecksumState { kComplete, kPartial };

    bool Dispatch(uint8_t *packet, size_t packet_size, ck_virtio_net_hdr *vnet, uint8_t **send_data,
                  size_t *send_size);
    bool ProcessTcpPacket(uint8_t *packet, size_t packet_size, ck_iphdr &ip,
                          ck_virtio_net_hdr *vnet, uint8_t **send_data, size_t *send_size);
    bool ProcessTcpPacket6(uint8_t *packet, size_t packet_size, ck_ipv6hdr &ip,
                           ck_virtio_net_hdr *vnet, uint8_t **send_data, size_t *send_size);
    bool ProcessAppPacket(uint8_t *packet, ck_iphdr &ip, ck_tcphdr &tcp, size_t tcplen,
                          uint16_t transfer_port, ChecksumState checksum);
    bool ProcessAppPacket6(uint8_t *packet, ck_ipv6hdr &ip, ck_tcphdr &tcp, size_t tcplen,
                           uint16_t transfer_port, ChecksumState checksum);
    bool ProcessMiniServerPacket(uint8_t *packet, ck_iphdr &ip, ck_tcphdr &tcp, size_t tcplen,
                                 ChecksumState checksum);
    bool ProcessMiniServerPacket6(uint8_t *packet, ck_ipv6hdr &ip, ck_tcphdr &tcp, size_t tcplen,
                                  ChecksumState checksum);
    bool ProcessIpPacket(uint8_t *packet, size_t packet_size, const ck_iphdr &ip,
                         const ck_virtio_net_hdr *vnet, uint8_t **send_data, size_t *send_size);
    bool ProcessIpPacket6(uint8_t *packet, size_t packet_size, const ck_ipv6hdr &ip,
                          const ck_virtio_net_hdr *vnet);
    bool IsFromRelay(const ck_iphdr &ip, const ck_udphdr &udp) const;
    // Hands a packet that is not redirected to the relay as whole packets with
    // complete checksums: a partial checksum is finished, a large segment cut.
    void SendToRelay(uint8_t *packet, size_t packet_size, const ck_virtio_net_hdr *vnet);
    void SendPiecesToRelay(const uint8_t *packet, size_t packet_size,
                           const ck_virtio_net_hdr &vnet);
    void SendIpPacket(const uint8_t *data, size_t size);

    // Brings a TCP segment's offload header into one of the two forms the
    // rewrite handles, or refuses it (false: drop). A SYN copied to the relay
    // has its checksum finished first. tcp is the header as loaded from the
    // packet and follows every change made to it.
    static bool PrepareTcpOffload(uint8_t *packet, size_t tcp_offset, size_t tcplen,
                                  bool copy_to_relay, ck_tcphdr &tcp, ck_virtio_net_hdr &vnet,
                                  ChecksumState &checksum);

    // Write the rewritten headers back; a complete checksum is recomputed, a
    // partial one stays as it is, since exchanging the addresses changes
    // neither the pseudo header sum nor the IPv4 header sum.
    static void StoreTcp4(uint8_t *packet, ck_iphdr &ip, ck_tcphdr &tcp, size_t tcplen,
                          ChecksumState checksum);
    static void StoreTcp6(uint8_t *packet, ck_ipv6hdr &ip, ck_tcphdr &tcp, size_t tcplen,
                          ChecksumState checksum);

    std::string wintun_address_;
    uint16_t forword_port_;
    // Application source port -> destination port of its latest SYN, both in
    // network byte order. Shared by IPv4 and IPv6; entries are only set or
    // overwritten, so a live flow never loses its entry.
    std::unordered_map<uint16_t, uint16_t> tcp_port_map_;
    int udp_socket_ = -1;
    // wintun_address_ and forword_port_ as a socket address, parsed once; family
    // AF_UNSPEC when the address text is not an IPv4 address.
    sockaddr_in mini_server_addr_{};
    // Cuts large segments bound for the relay's datagrams.
    TcpSegmenter segmenter_{kMaxFramePacketSize};
};

#endif // HX_SHARE_TUN_PACKET_PROCESS_H
