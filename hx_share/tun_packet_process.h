#ifndef HX_SHARE_TUN_PACKET_PROCESS_H
#define HX_SHARE_TUN_PACKET_PROCESS_H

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
static_assert(sizeof(ck_iphdr) == 20, "IPv4 header is 20 bytes");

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
static_assert(sizeof(ck_ipv6hdr) == 40, "IPv6 header is 40 bytes");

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
static_assert(sizeof(ck_tcphdr) == 20, "TCP header is 20 bytes");

struct ck_udphdr {
    uint16_t source;
    uint16_t dest;
    uint16_t len;
    uint16_t check;
};
static_assert(sizeof(ck_udphdr) == 8, "UDP header is 8 bytes");

// Decides what happens to each packet applications send into the tunnel. TCP
// flows are turned around in place so that the kernel delivers them to the relay
// (the mini server) listening on the tunnel address, and the relay's answers are
// turned back. SYN segments are also copied to the relay as UDP datagrams, so it
// learns the destination the application asked for; every other packet goes to
// the relay whole in a datagram. Datagrams from the relay's port carry packets to
// put back into the device. Used from the packet loop thread only.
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
    bool ProcessTcpPacket(uint8_t *packet, size_t packet_size, ck_iphdr &ip, uint8_t **send_data,
                          size_t *send_size);
    bool ProcessTcpPacket6(uint8_t *packet, size_t packet_size, ck_ipv6hdr &ip, uint8_t **send_data,
                           size_t *send_size);
    bool ProcessAppPacket(uint8_t *packet, ck_iphdr &ip, ck_tcphdr &tcp, size_t tcplen,
                          uint16_t transfer_port);
    bool ProcessAppPacket6(uint8_t *packet, ck_ipv6hdr &ip, ck_tcphdr &tcp, size_t tcplen,
                           uint16_t transfer_port);
    bool ProcessMiniServerPacket(uint8_t *packet, ck_iphdr &ip, ck_tcphdr &tcp, size_t tcplen);
    bool ProcessMiniServerPacket6(uint8_t *packet, ck_ipv6hdr &ip, ck_tcphdr &tcp, size_t tcplen);
    bool ProcessIpPacket(uint8_t *packet, size_t packet_size, const ck_iphdr &ip,
                         uint8_t **send_data, size_t *send_size);
    bool ProcessIpPacket6(uint8_t *packet, size_t packet_size, const ck_ipv6hdr &ip,
                          uint8_t **send_data, size_t *send_size);
    void SendIpPacket(const uint8_t *data, size_t size);

    // Write the rewritten headers back with their checksums recomputed.
    static void StoreTcp4(uint8_t *packet, ck_iphdr &ip, ck_tcphdr &tcp, size_t tcplen);
    static void StoreTcp6(uint8_t *packet, ck_ipv6hdr &ip, ck_tcphdr &tcp, size_t tcplen);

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
};

#endif // HX_SHARE_TUN_PACKET_PROCESS_H
