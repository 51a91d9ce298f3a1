#include "tun_packet_process.h"

#include <arpa/inet.h>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr size_t kIpv6HeaderSize = sizeof(ck_ipv6hdr);
constexpr size_t kTcpHeaderSize = sizeof(ck_tcphdr);
constexpr size_t kUdpHeaderSize = sizeof(ck_udphdr);
constexpr uint8_t kIpVersion4 = 4;
constexpr uint8_t kIpVersion6 = 6;

// Headers are copied rather than cast: a header may start at any offset of the
// buffer, and the copies compile to plain loads and stores.
template <typename Header> Header LoadHeader(const uint8_t *at)
{
    Header header;
    std::memcpy(&header, at, sizeof(header));
    return header;
}

template <typename Header> void StoreHeader(uint8_t *at, const Header &header)
{
    std::memcpy(at, &header, sizeof(header));
}

template <typename Word> Word LoadWord(const uint8_t *at)
{
    Word word;
    std::memcpy(&word, at, sizeof(word));
    return word;
}

uint16_t SwapBytes(uint16_t value)
{
    return static_cast<uint16_t>(value << 8 | value >> 8);
}

// Folds a ones' complement sum to 16 bits. Each step keeps the value modulo
// 0xFFFF and never turns a non-zero sum into zero, so the result matches a sum
// folded 16 bits at a time.
uint16_t FoldSum(unsigned __int128 wide)
{
    uint64_t sum = static_cast<uint64_t>(wide);
    const uint64_t high = static_cast<uint64_t>(wide >> 64);
    sum += high;
    sum += sum < high;
    sum = (sum >> 32) + (sum & 0xFFFFFFFFu);
    sum = (sum >> 32) + (sum & 0xFFFFFFFFu);
    while (sum > 0xFFFF) {
        sum = (sum >> 16) + (sum & 0xFFFF);
    }
    return static_cast<uint16_t>(sum);
}

} // namespace

TunPacketProcess::TunPacketProcess(const std::string &address, uint16_t port)
    : wintun_address_(address), forword_port_(port)
{
    if (inet_pton(AF_INET, wintun_address_.c_str(), &mini_server_addr_.sin_addr) == 1) {
        mini_server_addr_.sin_family = AF_INET;
        mini_server_addr_.sin_port = htons(forword_port_);
    }
}

TunPacketProcess::~TunPacketProcess()
{
    if (udp_socket_ >= 0) {
        close(udp_socket_);
    }
}

bool TunPacketProcess::ProcessPacket(uint8_t *packet_data, size_t packet_size, uint8_t **send_data,
                                     size_t *send_size)
{
    // Header fields are read from the packet itself; every length they claim is
    // checked against the bytes read before anything behind them is touched.
    if (packet_size == 0) {
        return false;
    }
    const uint8_t version = packet_data[0] >> 4;
    if (version == kIpVersion4) {
        if (packet_size < sizeof(ck_iphdr)) {
            return false;
        }
        ck_iphdr ip = LoadHeader<ck_iphdr>(packet_data);
        const size_t header_len = ip.ihl * 4u;
        const size_t total_len = ntohs(ip.tot_len);
        if (header_len < sizeof(ck_iphdr) || total_len < header_len || total_len > packet_size) {
            return false;
        }
        if (ip.protocol == IPPROTO_TCP) {
            return ProcessTcpPacket(packet_data, packet_size, ip, send_data, send_size);
        }
        return ProcessIpPacket(packet_data, packet_size, ip, send_data, send_size);
    }
    if (version == kIpVersion6) {
        if (packet_size < kIpv6HeaderSize) {
            return false;
        }
        ck_ipv6hdr ip = LoadHeader<ck_ipv6hdr>(packet_data);
        // Extension headers are not followed: TCP behind them goes the non-TCP way.
        if (ip.nexthdr == IPPROTO_TCP) {
            return ProcessTcpPacket6(packet_data, packet_size, ip, send_data, send_size);
        }
        return ProcessIpPacket6(packet_data, packet_size, ip, send_data, send_size);
    }
    return false;
}

bool TunPacketProcess::ProcessTcpPacket(uint8_t *packet, size_t packet_size, ck_iphdr &ip,
                                        uint8_t **send_data, size_t *send_size)
{
    const size_t header_len = ip.ihl * 4u;
    const size_t total_len = ntohs(ip.tot_len);
    if (total_len - header_len < kTcpHeaderSize) {
        return false;
    }
    const uint16_t port = htons(forword_port_);
    const size_t tcplen = total_len - header_len;
    ck_tcphdr tcp = LoadHeader<ck_tcphdr>(packet + header_len);

    bool answer;
    if (tcp.source == port) {
        answer = ProcessMiniServerPacket(packet, ip, tcp, tcplen);
    } else {
        if (tcp.syn) {
            // The relay learns the destination the application asked for from
            // this untouched copy.
            SendIpPacket(packet, packet_size);
        }
        answer = ProcessAppPacket(packet, ip, tcp, tcplen, port);
    }
    if (answer) {
        *send_data = packet;
        *send_size = packet_size;
    }
    return answer;
}

bool TunPacketProcess::ProcessTcpPacket6(uint8_t *packet, size_t packet_size, ck_ipv6hdr &ip,
                                         uint8_t **send_data, size_t *send_size)
{
    if (packet_size < kIpv6HeaderSize + kTcpHeaderSize) {
        return false;
    }
    const uint16_t port = htons(forword_port_);
    const size_t tcplen = packet_size - kIpv6HeaderSize;
    ck_tcphdr tcp = LoadHeader<ck_tcphdr>(packet + kIpv6HeaderSize);

    bool answer;
    if (tcp.source == port) {
        answer = ProcessMiniServerPacket6(packet, ip, tcp, tcplen);
    } else {
        if (tcp.syn) {
            SendIpPacket(packet, packet_size);
        }
        answer = ProcessAppPacket6(packet, ip, tcp, tcplen, port);
    }
    if (answer) {
        *send_data = packet;
        *send_size = packet_size;
    }
    return answer;
}

// A segment from A:pa to R:pr leaves as R:pa -> A:port, so the kernel hands it to
// the relay's listening socket, which sees the peer R:pa.
bool TunPacketProcess::ProcessAppPacket(uint8_t *packet, ck_iphdr &ip, ck_tcphdr &tcp,
                                        size_t tcplen, uint16_t transfer_port)
{
    if (tcp.syn) {
        tcp_port_map_[tcp.source] = tcp.dest;
    }
    std::swap(ip.saddr, ip.daddr);
    tcp.dest = transfer_port;
    StoreTcp4(packet, ip, tcp, tcplen);
    return true;
}

bool TunPacketProcess::ProcessAppPacket6(uint8_t *packet, ck_ipv6hdr &ip, ck_tcphdr &tcp,
                                         size_t tcplen, uint16_t transfer_port)
{
    if (tcp.syn) {
        tcp_port_map_[tcp.source] = tcp.dest;
    }
    std::swap(ip.saddr, ip.daddr);
    tcp.dest = transfer_port;
    StoreTcp6(packet, ip, tcp, tcplen);
    return true;
}

// A relay segment A:port -> R:pa reaches the application as R:pr -> A:pa.
bool TunPacketProcess::ProcessMiniServerPacket(uint8_t *packet, ck_iphdr &ip, ck_tcphdr &tcp,
                                               size_t tcplen)
{
    const auto entry = tcp_port_map_.find(tcp.dest);
    if (entry == tcp_port_map_.end()) {
        return false;
    }
    std::swap(ip.saddr, ip.daddr);
    tcp.source = entry->second;
    StoreTcp4(packet, ip, tcp, tcplen);
    return true;
}

bool TunPacketProcess::ProcessMiniServerPacket6(uint8_t *packet, ck_ipv6hdr &ip, ck_tcphdr &tcp,
                                                size_t tcplen)
{
    const auto entry = tcp_port_map_.find(tcp.dest);
    if (entry == tcp_port_map_.end()) {
        return false;
    }
    std::swap(ip.saddr, ip.daddr);
    tcp.source = entry->second;
    StoreTcp6(packet, ip, tcp, tcplen);
    return true;
}

bool TunPacketProcess::ProcessIpPacket(uint8_t *packet, size_t packet_size, const ck_iphdr &ip,
                                       uint8_t **send_data, size_t *send_size)
{
    const size_t header_len = ip.ihl * 4u;
    if (ip.protocol == IPPROTO_UDP) {
        const size_t total_len = ntohs(ip.tot_len);
        if (total_len - header_len < kUdpHeaderSize) {
            return false;
        }
        const ck_udphdr udp = LoadHeader<ck_udphdr>(packet + header_len);
        if (udp.source == htons(forword_port_)) {
            // From the relay: the payload is a whole packet for the device.
            const size_t inner_offset = header_len + kUdpHeaderSize;
            if (inner_offset == packet_size) {
                return false;
            }
            *send_data = packet + inner_offset;
            *send_size = packet_size - inner_offset;
            return true;
        }
    }
    SendIpPacket(packet, packet_size);
    return false;
}

bool TunPacketProcess::ProcessIpPacket6(uint8_t *packet, size_t packet_size, const ck_ipv6hdr &ip,
                                        uint8_t **send_data, size_t *send_size)
{
    if (ip.nexthdr == IPPROTO_UDP) {
        const size_t inner_offset = kIpv6HeaderSize + kUdpHeaderSize;
        if (packet_size < inner_offset) {
            return false;
        }
        const ck_udphdr udp = LoadHeader<ck_udphdr>(packet + kIpv6HeaderSize);
        if (udp.source == htons(forword_port_)) {
            if (inner_offset == packet_size) {
                return false;
            }
            *send_data = packet + inner_offset;
            *send_size = packet_size - inner_offset;
            return true;
        }
    }
    SendIpPacket(packet, packet_size);
    return false;
}

void TunPacketProcess::SendIpPacket(const uint8_t *data, size_t size)
{
    if (mini_server_addr_.sin_family != AF_INET) {
        return;
    }
    if (udp_socket_ < 0) {
        // On failure the packet is lost and the next datagram tries again.
        udp_socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (udp_socket_ < 0) {
            return;
        }
    }
    // Like any packet on the wire a datagram may be lost: the loop never waits
    // for the relay, and senders retransmit.
    const ssize_t sent =
        sendto(udp_socket_, data, size, MSG_DONTWAIT,
               reinterpret_cast<const sockaddr *>(&mini_server_addr_), sizeof(mini_server_addr_));
    (void)sent;
}

void TunPacketProcess::StoreTcp4(uint8_t *packet, ck_iphdr &ip, ck_tcphdr &tcp, size_t tcplen)
{
    const size_t header_len = ip.ihl * 4u;
    uint8_t *const tcp_at = packet + header_len;

    ip.check = 0;
    StoreHeader(packet, ip);
    ip.check = IpChecksum(packet, header_len);
    StoreHeader(packet, ip);

    tcp.check = 0;
    StoreHeader(tcp_at, tcp);
    tcp.check = TcpChecksum(tcp_at, tcplen, ip.saddr, ip.daddr);
    StoreHeader(tcp_at, tcp);
}

void TunPacketProcess::StoreTcp6(uint8_t *packet, ck_ipv6hdr &ip, ck_tcphdr &tcp, size_t tcplen)
{
    uint8_t *const tcp_at = packet + kIpv6HeaderSize;
    StoreHeader(packet, ip);

    tcp.check = 0;
    StoreHeader(tcp_at, tcp);
    tcp.check = Tcp6Checksum(tcp_at, tcplen, ip.saddr, ip.daddr);
    StoreHeader(tcp_at, tcp);
}

// Sums little-endian machine words instead of big-endian 16-bit pairs: the ones'
// complement sum does not depend on byte order except for a final byte swap
// (RFC 1071), and wide accumulators keep every carry until the end. The result
// is bit-identical to summing byte pairs.
uint16_t TunPacketProcess::PartChecksum(uint16_t init_sum, const uint8_t *buffer, size_t len)
{
    unsigned __int128 sum = SwapBytes(init_sum);
#ifdef __SSE2__
    // 32 bytes a round: eight 32-bit words, each widened into a 64-bit lane. The
    // four lanes together hold the carries of 2^30 rounds, far beyond any packet.
    if (len >= 32) {
        const __m128i zero = _mm_setzero_si128();
        __m128i lanes_a = zero;
        __m128i lanes_b = zero;
        __m128i lanes_c = zero;
        __m128i lanes_d = zero;
        do {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buffer));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buffer + 16));
            lanes_a = _mm_add_epi64(lanes_a, _mm_unpacklo_epi32(low, zero));
            lanes_b = _mm_add_epi64(lanes_b, _mm_unpackhi_epi32(low, zero));
            lanes_c = _mm_add_epi64(lanes_c, _mm_unpacklo_epi32(high, zero));
            lanes_d = _mm_add_epi64(lanes_d, _mm_unpackhi_epi32(high, zero));
            buffer += 32;
            len -= 32;
        } while (len >= 32);
        const __m128i lanes =
            _mm_add_epi64(_mm_add_epi64(lanes_a, lanes_b), _mm_add_epi64(lanes_c, lanes_d));
        sum += static_cast<uint64_t>(_mm_cvtsi128_si64(lanes));
        sum += static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes)));
    }
#endif
    while (len >= 8) {
        sum += LoadWord<uint64_t>(buffer);
        buffer += 8;
        len -= 8;
    }
    if (len >= 4) {
        sum += LoadWord<uint32_t>(buffer);
        buffer += 4;
        len -= 4;
    }
    if (len >= 2) {
        sum += LoadWord<uint16_t>(buffer);
        buffer += 2;
        len -= 2;
    }
    if (len == 1) {
        // The odd byte is the high byte of a final big-endian pair, which is the
        // low byte in the swapped little-endian sum.
        sum += buffer[0];
    }
    return SwapBytes(FoldSum(sum));
}

uint16_t TunPacketProcess::IpChecksum(const uint8_t *hdr, size_t len)
{
    return htons(static_cast<uint16_t>(~PartChecksum(0, hdr, len)));
}

uint16_t TunPacketProcess::TcpChecksum(const uint8_t *tcp, size_t tcplen, uint32_t saddr,
                                       uint32_t daddr)
{
    uint8_t pseudo[12] = {};
    std::memcpy(pseudo, &saddr, 4);
    std::memcpy(pseudo + 4, &daddr, 4);
    pseudo[9] = IPPROTO_TCP;
    pseudo[10] = static_cast<uint8_t>(tcplen >> 8);
    pseudo[11] = static_cast<uint8_t>(tcplen & 0xFF);
    const uint16_t sum = PartChecksum(PartChecksum(0, pseudo, sizeof(pseudo)), tcp, tcplen);
    return htons(static_cast<uint16_t>(~sum));
}

uint16_t TunPacketProcess::Tcp6Checksum(const uint8_t *tcp, size_t tcplen, const uint8_t *saddr,
                                        const uint8_t *daddr)
{
    uint8_t pseudo[40] = {};
    std::memcpy(pseudo, saddr, 16);
    std::memcpy(pseudo + 16, daddr, 16);
    const uint32_t length = htonl(static_cast<uint32_t>(tcplen));
    std::memcpy(pseudo + 32, &length, 4);
    pseudo[39] = IPPROTO_TCP;
    const uint16_t sum = PartChecksum(PartChecksum(0, pseudo, sizeof(pseudo)), tcp, tcplen);
    return htons(static_cast<uint16_t>(~sum));
}
