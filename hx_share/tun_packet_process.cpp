#include "tun_packet_process.h"

#include "packet_bytes.h"

#include <arpa/inet.h>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <endian.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

using namespace packet_bytes;

namespace {

constexpr uint16_t kTcpCheckOffset = offsetof(ck_tcphdr, check);
constexpr uint8_t kIpVersion4 = 4;
constexpr uint8_t kIpVersion6 = 6;
// IPv6 extension headers walked to find TCP behind them, at most this many.
constexpr int kMaxExtensionHeaders = 8;
constexpr uint8_t kIpv6HopByHop = 0;
constexpr uint8_t kIpv6Routing = 43;
constexpr uint8_t kIpv6DestinationOptions = 60;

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

// The header as the kernel wrote it, fields in host order, and back.
ck_virtio_net_hdr LoadVnetHeader(const uint8_t *at)
{
    ck_virtio_net_hdr vnet = LoadHeader<ck_virtio_net_hdr>(at);
    vnet.hdr_len = le16toh(vnet.hdr_len);
    vnet.gso_size = le16toh(vnet.gso_size);
    vnet.csum_start = le16toh(vnet.csum_start);
    vnet.csum_offset = le16toh(vnet.csum_offset);
    return vnet;
}

void StoreVnetHeader(uint8_t *at, ck_virtio_net_hdr vnet)
{
    vnet.hdr_len = htole16(vnet.hdr_len);
    vnet.gso_size = htole16(vnet.gso_size);
    vnet.csum_start = htole16(vnet.csum_start);
    vnet.csum_offset = htole16(vnet.csum_offset);
    StoreHeader(at, vnet);
}

bool NeedsChecksum(const ck_virtio_net_hdr &vnet)
{
    return (vnet.flags & kVnetNeedsChecksum) != 0;
}

// The segmentation type without the ECN mark.
uint8_t GsoType(const ck_virtio_net_hdr &vnet)
{
    return static_cast<uint8_t>(vnet.gso_type & ~kVnetGsoEcn);
}

uint8_t TcpGsoType(bool v6)
{
    return v6 ? kVnetGsoTcpV6 : kVnetGsoTcpV4;
}

void ClearNeedsChecksum(ck_virtio_net_hdr &vnet)
{
    vnet.flags = static_cast<uint8_t>(vnet.flags & ~kVnetNeedsChecksum);
    vnet.csum_start = 0;
    vnet.csum_offset = 0;
}

// Finishes a partial checksum the way the kernel does when it cannot leave it
// to the device: the check field at start + offset holds the pseudo header sum,
// and everything from start to end is summed onto it. False when the field lies
// outside the packet.
bool FinishChecksum(uint8_t *packet, size_t end, const ck_virtio_net_hdr &vnet)
{
    const size_t start = vnet.csum_start;
    const size_t field = start + vnet.csum_offset;
    if (start >= end || field + sizeof(uint16_t) > end) {
        return false;
    }
    const uint16_t sum = TunPacketProcess::PartChecksum(0, packet + start, end - start);
    // A zero result is sent as all ones: zero means "no checksum" to UDP.
    const uint16_t check = static_cast<uint16_t>(~sum);
    Put16(packet + field, check == 0 ? 0xFFFF : check);
    return true;
}

// Where the TCP header of an IPv6 packet starts behind its extension headers;
// 0 when the chain ends in anything else or does not fit the packet.
size_t TcpOffsetBehindExtensions(const uint8_t *packet, size_t packet_size)
{
    uint8_t next = packet[6];
    size_t offset = kIpv6HeaderSize;
    for (int hops = 0; hops <= kMaxExtensionHeaders; ++hops) {
        if (next == IPPROTO_TCP) {
            return offset;
        }
        if (next != kIpv6HopByHop && next != kIpv6Routing && next != kIpv6DestinationOptions) {
            return 0;
        }
        if (offset + 2 > packet_size) {
            return 0;
        }
        next = packet[offset];
        offset += (packet[offset + 1] + 1u) * 8u;
    }
    return 0;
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
    return Dispatch(packet_data, packet_size, nullptr, send_data, send_size);
}

bool TunPacketProcess::ProcessFrame(uint8_t *frame_data, size_t frame_size, uint8_t **send_data,
                                    size_t *send_size)
{
    if (frame_size <= kVnetHeaderSize) {
        return false;
    }
    ck_virtio_net_hdr vnet = LoadVnetHeader(frame_data);
    uint8_t *const packet = frame_data + kVnetHeaderSize;
    uint8_t *answer = nullptr;
    size_t answer_size = 0;
    if (!Dispatch(packet, frame_size - kVnetHeaderSize, &vnet, &answer, &answer_size)) {
        return false;
    }
    if (answer == packet) {
        StoreVnetHeader(frame_data, vnet);
    } else {
        // Unwrapped from a relay datagram: a whole packet with its checksums,
        // and at least an outer IP and UDP header in front of it to hold ours.
        StoreVnetHeader(answer - kVnetHeaderSize, ck_virtio_net_hdr{});
    }
    *send_data = answer - kVnetHeaderSize;
    *send_size = answer_size + kVnetHeaderSize;
    return true;
}

bool TunPacketProcess::Dispatch(uint8_t *packet_data, size_t packet_size, ck_virtio_net_hdr *vnet,
                                uint8_t **send_data, size_t *send_size)
{
    // Header fields are read from the packet itself; every length they claim is
    // checked against the bytes read before anything behind them is touched.
    if (packet_size == 0) {
        return false;
    }
    const uint8_t version = packet_data[0] >> 4;
    if (version == kIpVersion4) {
        if (packet_size < kIpv4HeaderSize) {
            return false;
        }
        ck_iphdr ip = LoadHeader<ck_iphdr>(packet_data);
        const size_t header_len = ip.ihl * 4u;
        const size_t total_len = ntohs(ip.tot_len);
        if (header_len < kIpv4HeaderSize || total_len < header_len || total_len > packet_size) {
            return false;
        }
        if (ip.protocol == IPPROTO_TCP) {
            return ProcessTcpPacket(packet_data, packet_size, ip, vnet, send_data, send_size);
        }
        return ProcessIpPacket(packet_data, packet_size, ip, vnet, send_data, send_size);
    }
    if (version == kIpVersion6) {
        if (packet_size < kIpv6HeaderSize) {
            return false;
        }
        ck_ipv6hdr ip = LoadHeader<ck_ipv6hdr>(packet_data);
        // Extension headers are not followed: TCP behind them goes the non-TCP way.
        if (ip.nexthdr == IPPROTO_TCP) {
            return ProcessTcpPacket6(packet_data, packet_size, ip, vnet, send_data, send_size);
        }
        return ProcessIpPacket6(packet_data, packet_size, ip, vnet);
    }
    return false;
}

bool TunPacketProcess::ProcessTcpPacket(uint8_t *packet, size_t packet_size, ck_iphdr &ip,
                                        ck_virtio_net_hdr *vnet, uint8_t **send_data,
                                        size_t *send_size)
{
    const size_t header_len = ip.ihl * 4u;
    const size_t total_len = ntohs(ip.tot_len);
    if (total_len - header_len < kTcpHeaderSize) {
        return false;
    }
    const uint16_t port = htons(forword_port_);
    const size_t tcplen = total_len - header_len;
    ck_tcphdr tcp = LoadHeader<ck_tcphdr>(packet + header_len);
    const bool from_relay = tcp.source == port;
    ChecksumState checksum = ChecksumState::kComplete;
    if (vnet && !PrepareTcpOffload(packet, header_len, tcplen, !from_relay && tcp.syn, tcp, *vnet,
                                   checksum)) {
        return false;
    }

    bool answer;
    if (from_relay) {
        answer = ProcessMiniServerPacket(packet, ip, tcp, tcplen, checksum);
    } else {
        if (tcp.syn) {
            // The relay learns the destination the application asked for from
            // this untouched copy.
            SendIpPacket(packet, packet_size);
        }
        answer = ProcessAppPacket(packet, ip, tcp, tcplen, port, checksum);
    }
    if (answer) {
        *send_data = packet;
        *send_size = packet_size;
    }
    return answer;
}

bool TunPacketProcess::ProcessTcpPacket6(uint8_t *packet, size_t packet_size, ck_ipv6hdr &ip,
                                         ck_virtio_net_hdr *vnet, uint8_t **send_data,
                                         size_t *send_size)
{
    if (packet_size < kIpv6HeaderSize + kTcpHeaderSize) {
        return false;
    }
    const uint16_t port = htons(forword_port_);
    const size_t tcplen = packet_size - kIpv6HeaderSize;
    ck_tcphdr tcp = LoadHeader<ck_tcphdr>(packet + kIpv6HeaderSize);
    const bool from_relay = tcp.source == port;
    ChecksumState checksum = ChecksumState::kComplete;
    if (vnet && !PrepareTcpOffload(packet, kIpv6HeaderSize, tcplen, !from_relay && tcp.syn, tcp,
                                   *vnet, checksum)) {
        return false;
    }

    bool answer;
    if (from_relay) {
        answer = ProcessMiniServerPacket6(packet, ip, tcp, tcplen, checksum);
    } else {
        if (tcp.syn) {
            SendIpPacket(packet, packet_size);
        }
        answer = ProcessAppPacket6(packet, ip, tcp, tcplen, port, checksum);
    }
    if (answer) {
        *send_data = packet;
        *send_size = packet_size;
    }
    return answer;
}

// The two forms:
// - partial: NEEDS_CSUM at the TCP check field, which holds the pseudo header
//   sum over the whole segment; the kernel finishes it, and cuts a large
//   segment, once the frame is written back;
// - complete: a single packet whose checksums are recomputed after the rewrite.
// A large segment without NEEDS_CSUM is given the partial form, since the
// kernel cannot take one with a finished checksum.
bool TunPacketProcess::PrepareTcpOffload(uint8_t *packet, size_t tcp_offset, size_t tcplen,
                                         bool copy_to_relay, ck_tcphdr &tcp,
                                         ck_virtio_net_hdr &vnet, ChecksumState &checksum)
{
    const uint8_t gso = GsoType(vnet);
    if (gso != kVnetGsoNone) {
        // A SYN never carries more than one segment's data.
        const bool v6 = (packet[0] >> 4) == kIpVersion6;
        if (gso != TcpGsoType(v6) || vnet.gso_size == 0 || copy_to_relay) {
            return false;
        }
        if (!NeedsChecksum(vnet)) {
            tcp.check =
                htons(OnesAdd(TcpPseudoSumWithoutLength(packet), static_cast<uint16_t>(tcplen)));
            StoreHeader(packet + tcp_offset, tcp);
            vnet.flags |= kVnetNeedsChecksum;
            vnet.csum_start = static_cast<uint16_t>(tcp_offset);
            vnet.csum_offset = kTcpCheckOffset;
        }
    }
    if (!NeedsChecksum(vnet)) {
        checksum = ChecksumState::kComplete;
        return true;
    }
    if (vnet.csum_start != tcp_offset || vnet.csum_offset != kTcpCheckOffset) {
        return false;
    }
    if (copy_to_relay) {
        // The relay reads the copy as a packet off the wire.
        FinishChecksum(packet, tcp_offset + tcplen, vnet);
        tcp = LoadHeader<ck_tcphdr>(packet + tcp_offset);
        ClearNeedsChecksum(vnet);
        checksum = ChecksumState::kComplete;
        return true;
    }
    checksum = ChecksumState::kPartial;
    return true;
}

// A segment from A:pa to R:pr leaves as R:pa -> A:port, so the kernel hands it to
// the relay's listening socket, which sees the peer R:pa.
bool TunPacketProcess::ProcessAppPacket(uint8_t *packet, ck_iphdr &ip, ck_tcphdr &tcp,
                                        size_t tcplen, uint16_t transfer_port,
                                        ChecksumState checksum)
{
    if (tcp.syn) {
        tcp_port_map_[tcp.source] = tcp.dest;
    }
    std::swap(ip.saddr, ip.daddr);
    tcp.dest = transfer_port;
    StoreTcp4(packet, ip, tcp, tcplen, checksum);
    return true;
}

bool TunPacketProcess::ProcessAppPacket6(uint8_t *packet, ck_ipv6hdr &ip, ck_tcphdr &tcp,
                                         size_t tcplen, uint16_t transfer_port,
                                         ChecksumState checksum)
{
    if (tcp.syn) {
        tcp_port_map_[tcp.source] = tcp.dest;
    }
    std::swap(ip.saddr, ip.daddr);
    tcp.dest = transfer_port;
    StoreTcp6(packet, ip, tcp, tcplen, checksum);
    return true;
}

// A relay segment A:port -> R:pa reaches the application as R:pr -> A:pa.
bool TunPacketProcess::ProcessMiniServerPacket(uint8_t *packet, ck_iphdr &ip, ck_tcphdr &tcp,
                                               size_t tcplen, ChecksumState checksum)
{
    const auto entry = tcp_port_map_.find(tcp.dest);
    if (entry == tcp_port_map_.end()) {
        return false;
    }
    std::swap(ip.saddr, ip.daddr);
    tcp.source = entry->second;
    StoreTcp4(packet, ip, tcp, tcplen, checksum);
    return true;
}

bool TunPacketProcess::ProcessMiniServerPacket6(uint8_t *packet, ck_ipv6hdr &ip, ck_tcphdr &tcp,
                                                size_t tcplen, ChecksumState checksum)
{
    const auto entry = tcp_port_map_.find(tcp.dest);
    if (entry == tcp_port_map_.end()) {
        return false;
    }
    std::swap(ip.saddr, ip.daddr);
    tcp.source = entry->second;
    StoreTcp6(packet, ip, tcp, tcplen, checksum);
    return true;
}

bool TunPacketProcess::ProcessIpPacket(uint8_t *packet, size_t packet_size, const ck_iphdr &ip,
                                       const ck_virtio_net_hdr *vnet, uint8_t **send_data,
                                       size_t *send_size)
{
    const size_t header_len = ip.ihl * 4u;
    if (ip.protocol == IPPROTO_UDP) {
        const size_t total_len = ntohs(ip.tot_len);
        if (total_len - header_len < kUdpHeaderSize) {
            return false;
        }
        const ck_udphdr udp = LoadHeader<ck_udphdr>(packet + header_len);
        if (IsFromRelay(ip, udp)) {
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
    SendToRelay(packet, packet_size, vnet);
    return false;
}

// Any local user may bind the relay's port on another address of the host and
// send into the tunnel; only the relay's own socket may put packets back.
bool TunPacketProcess::IsFromRelay(const ck_iphdr &ip, const ck_udphdr &udp) const
{
    return mini_server_addr_.sin_family == AF_INET && udp.source == mini_server_addr_.sin_port &&
           ip.saddr == mini_server_addr_.sin_addr.s_addr;
}

// The relay sends its datagrams from its IPv4 address only: an IPv6 datagram is
// never one of them, whatever its port, and goes to the relay like any packet.
bool TunPacketProcess::ProcessIpPacket6(uint8_t *packet, size_t packet_size, const ck_ipv6hdr &ip,
                                        const ck_virtio_net_hdr *vnet)
{
    if (ip.nexthdr == IPPROTO_UDP && packet_size < kIpv6HeaderSize + kUdpHeaderSize) {
        return false;
    }
    SendToRelay(packet, packet_size, vnet);
    return false;
}

void TunPacketProcess::SendToRelay(uint8_t *packet, size_t packet_size,
                                   const ck_virtio_net_hdr *vnet)
{
    if (vnet && GsoType(*vnet) != kVnetGsoNone) {
        SendPiecesToRelay(packet, packet_size, *vnet);
        return;
    }
    if (vnet && NeedsChecksum(*vnet)) {
        // An IPv4 packet ends where its header says; the bytes read may run on.
        const size_t end = (packet[0] >> 4) == kIpVersion4
                               ? ntohs(LoadHeader<ck_iphdr>(packet).tot_len)
                               : packet_size;
        if (!FinishChecksum(packet, end, *vnet)) {
            return;
        }
    }
    SendIpPacket(packet, packet_size);
}

// The only large segments that come this way are TCP behind IPv6 extension
// headers; anything else claiming segmentation is dropped.
void TunPacketProcess::SendPiecesToRelay(const uint8_t *packet, size_t packet_size,
                                         const ck_virtio_net_hdr &vnet)
{
    const bool v6 = (packet[0] >> 4) == kIpVersion6;
    if (!v6 || GsoType(vnet) != kVnetGsoTcpV6) {
        return;
    }
    const size_t tcp_offset = TcpOffsetBehindExtensions(packet, packet_size);
    const bool partial = NeedsChecksum(vnet);
    if (tcp_offset == 0 ||
        (partial && (vnet.csum_start != tcp_offset || vnet.csum_offset != kTcpCheckOffset)) ||
        !segmenter_.Start(packet, packet_size, tcp_offset, vnet.gso_size, partial)) {
        return;
    }
    const uint8_t *piece = nullptr;
    size_t piece_size = 0;
    while (segmenter_.Next(&piece, &piece_size)) {
        SendIpPacket(piece, piece_size);
    }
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

void TunPacketProcess::StoreTcp4(uint8_t *packet, ck_iphdr &ip, ck_tcphdr &tcp, size_t tcplen,
                                 ChecksumState checksum)
{
    const size_t header_len = ip.ihl * 4u;
    uint8_t *const tcp_at = packet + header_len;
    if (checksum == ChecksumState::kPartial) {
        StoreHeader(packet, ip);
        StoreHeader(tcp_at, tcp);
        return;
    }

    ip.check = 0;
    StoreHeader(packet, ip);
    ip.check = IpChecksum(packet, header_len);
    StoreHeader(packet, ip);

    tcp.check = 0;
    StoreHeader(tcp_at, tcp);
    tcp.check = TcpChecksum(tcp_at, tcplen, ip.saddr, ip.daddr);
    StoreHeader(tcp_at, tcp);
}

void TunPacketProcess::StoreTcp6(uint8_t *packet, ck_ipv6hdr &ip, ck_tcphdr &tcp, size_t tcplen,
                                 ChecksumState checksum)
{
    uint8_t *const tcp_at = packet + kIpv6HeaderSize;
    StoreHeader(packet, ip);
    if (checksum == ChecksumState::kPartial) {
        StoreHeader(tcp_at, tcp);
        return;
    }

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
