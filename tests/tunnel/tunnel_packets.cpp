#include "tunnel_packets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t kIpv4HeaderSize = 20;
constexpr size_t kIpv6HeaderSize = 40;
constexpr size_t kTcpHeaderSize = 20;
constexpr size_t kUdpHeaderSize = 8;
constexpr uint8_t kProtoIcmp = 1;
constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kProtoUdp = 17;
// Extension header numbers that WalkToTransport steps over; any other next-header value ends the
// walk as the transport protocol.
constexpr uint8_t kHopByHop = 0;
constexpr uint8_t kRouting = 43;
constexpr uint8_t kDestinationOptions = 60;
constexpr size_t kHopByHopSize = 8;
// Checksum field offsets inside the TCP and UDP headers, used both to store finished sums and as
// csum_offset for offloads.
constexpr size_t kTcpCheckAt = 16;
constexpr size_t kUdpCheckAt = 6;

bool IsV6(const std::string &address)
{
    return address.find(':') != std::string::npos;
}

// Throws on text inet_pton rejects, so a mistyped address fails the test instead of yielding a
// zero address.
Packet AddressBytes(const std::string &text)
{
    Packet bytes(IsV6(text) ? 16 : 4);
    if (inet_pton(IsV6(text) ? AF_INET6 : AF_INET, text.c_str(), bytes.data()) != 1) {
        throw std::invalid_argument("bad address in test: " + text);
    }
    return bytes;
}

std::string AddressText(const uint8_t *bytes, bool v6)
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof(text));
    return text;
}

// Stores big-endian (network order): 0x1234 becomes 0x12 then 0x34.
void Put16(Packet &packet, size_t at, uint16_t value)
{
    packet[at] = static_cast<uint8_t>(value >> 8);
    packet[at + 1] = static_cast<uint8_t>(value & 0xFF);
}

uint16_t Get16(const Packet &packet, size_t at)
{
    return static_cast<uint16_t>(packet[at] << 8 | packet[at + 1]);
}

// IPv6 counts every byte after the transport offset; IPv4 uses tot_len, so bytes past it are
// excluded, e.g. tot_len 60 with a 20-byte header gives 40.
size_t SegmentSize(const Packet &packet)
{
    return (packet[0] >> 4) == 6 ? packet.size() - TransportOffset(packet)
                                 : Get16(packet, 2) - TransportOffset(packet);
}

// One's-complement add with end-around carry: 0xFFFF + 0x0002 = 0x10001, folded to 0x0002.
uint16_t OnesAdd(uint16_t a, uint16_t b)
{
    const uint32_t sum = static_cast<uint32_t>(a) + b;
    return static_cast<uint16_t>((sum & 0xFFFF) + (sum >> 16));
}

// Data offset nibble in 32-bit words: 0x50 gives 20 bytes, 0x80 gives 32.
size_t TcpHeaderSize(const Packet &packet)
{
    return (packet[TransportOffset(packet) + 12] >> 4) * 4u;
}

// The pseudo header sum of the packet's own addresses and protocol.
uint16_t PseudoHeaderSum(const Packet &packet, uint8_t protocol, size_t segment_size)
{
    // Returns the uncomplemented sum so callers can pass it as BytePairSum's init and chain the
    // segment onto it.
    Packet pseudo;
    if ((packet[0] >> 4) == 6) {
        // IPv6 pseudo header: both 16-byte addresses, a 32-bit length, three zero bytes and the
        // protocol.
        pseudo.assign(packet.begin() + 8, packet.begin() + 40);
        const Packet tail = {0,
                             0,
                             static_cast<uint8_t>(segment_size >> 8),
                             static_cast<uint8_t>(segment_size & 0xFF),
                             0,
                             0,
                             0,
                             protocol};
        pseudo.insert(pseudo.end(), tail.begin(), tail.end());
    } else {
        // IPv4 pseudo header: both 4-byte addresses, a zero byte, the protocol and a 16-bit
        // length.
        pseudo.assign(packet.begin() + 12, packet.begin() + 20);
        const Packet tail = {0, protocol, static_cast<uint8_t>(segment_size >> 8),
                             static_cast<uint8_t>(segment_size & 0xFF)};
        pseudo.insert(pseudo.end(), tail.begin(), tail.end());
    }
    return BytePairSum(0, pseudo.data(), pseudo.size());
}

// An IP header for a transport segment of segment_size bytes, with room behind it.
Packet IpHeader(const std::string &src, const std::string &dst, uint8_t protocol,
                size_t segment_size, size_t option_words = 0, bool hop_by_hop = false)
{
    const Packet saddr = AddressBytes(src);
    const Packet daddr = AddressBytes(dst);
    if (IsV6(src)) {
        const size_t extension_size = hop_by_hop ? kHopByHopSize : 0;
        Packet packet(kIpv6HeaderSize + extension_size + segment_size);
        packet[0] = 0x60;
        // Payload length covers the extension header as well as the segment.
        Put16(packet, 4, static_cast<uint16_t>(extension_size + segment_size));
        // With hop-by-hop the base header points at it, and the extension's first byte carries the
        // real protocol.
        packet[6] = hop_by_hop ? kHopByHop : protocol;
        packet[7] = 64;
        std::copy(saddr.begin(), saddr.end(), packet.begin() + 8);
        std::copy(daddr.begin(), daddr.end(), packet.begin() + 24);
        if (hop_by_hop) {
            // Next header, length 0 (8 bytes), then a PadN option filling the rest.
            const Packet extension = {protocol, 0, 1, 4, 0, 0, 0, 0};
            std::copy(extension.begin(), extension.end(), packet.begin() + kIpv6HeaderSize);
        }
        return packet;
    }
    // Options widen the header: two option words give 28 bytes and a first byte of 0x47.
    const size_t header_size = kIpv4HeaderSize + option_words * 4;
    Packet packet(header_size + segment_size);
    packet[0] = static_cast<uint8_t>(0x40 | (header_size / 4));
    Put16(packet, 2, static_cast<uint16_t>(packet.size()));
    // Fixed ID and the don't-fragment flag; CutPiece adds each piece's index to this ID.
    Put16(packet, 4, 0x1234);
    Put16(packet, 6, 0x4000);
    packet[8] = 64;
    packet[9] = protocol;
    std::copy(saddr.begin(), saddr.end(), packet.begin() + 12);
    std::copy(daddr.begin(), daddr.end(), packet.begin() + 16);
    for (size_t i = kIpv4HeaderSize; i < header_size; ++i) {
        packet[i] = 1; // no-operation option
    }
    // The checksum field is still zero from construction, so storing the complement makes the
    // whole header sum to 0xFFFF.
    Put16(packet, 10, static_cast<uint16_t>(~BytePairSum(0, packet.data(), header_size)));
    return packet;
}

// Each byte depends on its absolute position (byte 0 is 3, byte 1 is 10), so misplaced or shifted
// payload shows up in comparisons.
void FillPattern(Packet &packet, size_t from)
{
    for (size_t i = from; i < packet.size(); ++i) {
        packet[i] = static_cast<uint8_t>(i * 7 + 3);
    }
}

} // namespace

// Sums big-endian 16-bit words, padding an odd last byte as the high half: {0x01,0x02,0x03} gives
// 0x0102 + 0x0300 = 0x0402. Carries are folded back until the result fits.
uint16_t BytePairSum(uint16_t init, const uint8_t *data, size_t len)
{
    uint32_t sum = init;
    size_t i = 0;
    for (; i + 1 < len; i += 2) {
        sum += data[i] * 256u + data[i + 1];
    }
    if (i < len) {
        sum += data[i] * 256u;
    }
    while (sum > 0xFFFF) {
        sum = (sum >> 16) + (sum & 0xFFFF);
    }
    return static_cast<uint16_t>(sum);
}

Packet BuildTcp(const TcpParams &params)
{
    // Options extend the header; the data offset at 521 is this size in words.
    const size_t header_size = kTcpHeaderSize + params.tcp_option_words * 4;
    const size_t segment_size = header_size + params.payload_size;
    Packet packet = IpHeader(params.src, params.dst, kProtoTcp, segment_size,
                             params.ip_option_words, params.hop_by_hop);
    const size_t at = TransportOffset(packet);
    Put16(packet, at, params.sport);
    Put16(packet, at + 2, params.dport);
    Put16(packet, at + 4, static_cast<uint16_t>(kTcpFirstSeq >> 16));
    Put16(packet, at + 6, static_cast<uint16_t>(kTcpFirstSeq & 0xFFFF));
    packet[at + 12] = static_cast<uint8_t>(header_size / 4 << 4);
    packet[at + 13] = params.flags;
    Put16(packet, at + 14, 0xFFFF);
    // Two no-operations and a timestamp option where there is room, then no-operations.
    const Packet timestamp = {1, 1, 8, 10, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // Three or more option words start with the 12-byte NOP, NOP, timestamp block; fewer words, or
    // the bytes past it, are all NOPs.
    for (size_t i = 0; i < params.tcp_option_words * 4; ++i) {
        packet[at + kTcpHeaderSize + i] =
            params.tcp_option_words >= 3 && i < timestamp.size() ? timestamp[i] : 1;
    }
    FillPattern(packet, at + header_size);
    // Summed while the checksum field is still zero; the stored complement makes ChecksumsVerify
    // see 0xFFFF.
    const uint16_t sum = BytePairSum(PseudoHeaderSum(packet, kProtoTcp, segment_size),
                                     packet.data() + at, segment_size);
    Put16(packet, at + kTcpCheckAt, static_cast<uint16_t>(~sum));
    return packet;
}

Packet BuildUdp(const std::string &src, uint16_t sport, const std::string &dst, uint16_t dport,
                const Packet &payload)
{
    const size_t segment_size = kUdpHeaderSize + payload.size();
    Packet packet = IpHeader(src, dst, kProtoUdp, segment_size);
    const size_t at = TransportOffset(packet);
    Put16(packet, at, sport);
    Put16(packet, at + 2, dport);
    // UDP length equals the whole segment, header included.
    Put16(packet, at + 4, static_cast<uint16_t>(segment_size));
    std::copy(payload.begin(), payload.end(), packet.begin() + at + kUdpHeaderSize);
    const uint16_t sum = BytePairSum(PseudoHeaderSum(packet, kProtoUdp, segment_size),
                                     packet.data() + at, segment_size);
    Put16(packet, at + 6, static_cast<uint16_t>(~sum));
    return packet;
}

Packet BuildIcmpEcho(const std::string &src, const std::string &dst)
{
    constexpr size_t kEchoSize = 16;
    // ICMPv4 checksums cover only the 16-byte message, with no pseudo header; the bytes after type
    // and code come from FillPattern.
    Packet packet = IpHeader(src, dst, kProtoIcmp, kEchoSize);
    const size_t at = TransportOffset(packet);
    packet[at] = 8; // echo request
    FillPattern(packet, at + 4);
    Put16(packet, at + 2, static_cast<uint16_t>(~BytePairSum(0, packet.data() + at, kEchoSize)));
    return packet;
}

TcpFields ReadTcp(const Packet &packet)
{
    // Family from the version nibble; addresses sit at 8 and 24 for IPv6, 12 and 16 for IPv4.
    const bool v6 = (packet[0] >> 4) == 6;
    const size_t at = TransportOffset(packet);
    TcpFields fields;
    fields.src = AddressText(packet.data() + (v6 ? 8 : 12), v6);
    fields.dst = AddressText(packet.data() + (v6 ? 24 : 16), v6);
    fields.sport = Get16(packet, at);
    fields.dport = Get16(packet, at + 2);
    fields.flags = packet[at + 13];
    return fields;
}

namespace {

// Walks the IPv6 extension headers a test packet may carry; returns where the
// transport header starts and stores its protocol.
size_t WalkToTransport(const Packet &packet, uint8_t &protocol)
{
    if ((packet[0] >> 4) != 6) {
        protocol = packet[9];
        // IPv4 transport starts at IHL words, e.g. 0x45 gives 20.
        return (packet[0] & 0x0F) * 4u;
    }
    protocol = packet[6];
    size_t at = kIpv6HeaderSize;
    while (protocol == kHopByHop || protocol == kRouting || protocol == kDestinationOptions) {
        protocol = packet[at];
        // Extension length counts 8-byte units beyond the first: the builder's hop-by-hop with
        // length 0 spans 8 bytes, putting TCP at 48.
        at += (packet[at + 1] + 1u) * 8;
    }
    return at;
}

} // namespace

size_t TransportOffset(const Packet &packet)
{
    uint8_t protocol;
    return WalkToTransport(packet, protocol);
}

uint8_t TransportProtocol(const Packet &packet)
{
    uint8_t protocol;
    WalkToTransport(packet, protocol);
    return protocol;
}

Packet TcpPayload(const Packet &packet)
{
    return Packet(packet.begin() + TransportOffset(packet) + TcpHeaderSize(packet), packet.end());
}

uint32_t TcpSeq(const Packet &packet)
{
    const size_t at = TransportOffset(packet);
    return static_cast<uint32_t>(Get16(packet, at + 4)) << 16 | Get16(packet, at + 6);
}

bool ChecksumsVerify(const Packet &packet)
{
    const bool v6 = (packet[0] >> 4) == 6;
    const size_t at = TransportOffset(packet);
    // An IPv4 header with its stored checksum must sum to 0xFFFF; IPv6 has no header checksum.
    if (!v6 && BytePairSum(0, packet.data(), at) != 0xFFFF) {
        return false;
    }
    const size_t segment_size = SegmentSize(packet);
    return BytePairSum(PseudoHeaderSum(packet, TransportProtocol(packet), segment_size),
                       packet.data() + at, segment_size) == 0xFFFF;
}

bool VnetHeader::operator==(const VnetHeader &other) const
{
    return flags == other.flags && gso_type == other.gso_type && hdr_len == other.hdr_len &&
           gso_size == other.gso_size && csum_start == other.csum_start &&
           csum_offset == other.csum_offset;
}

Packet Frame(const VnetHeader &header, const Packet &packet)
{
    // flags and gso_type take one byte each, then four 16-bit fields little-endian, ten bytes
    // before the packet; FrameHeader reads them back in the same order.
    Packet frame = {header.flags, header.gso_type};
    for (uint16_t field :
         {header.hdr_len, header.gso_size, header.csum_start, header.csum_offset}) {
        frame.push_back(static_cast<uint8_t>(field & 0xFF));
        frame.push_back(static_cast<uint8_t>(field >> 8));
    }
    frame.insert(frame.end(), packet.begin(), packet.end());
    return frame;
}

VnetHeader FrameHeader(const Packet &frame)
{
    auto little = [&frame](size_t at) {
        return static_cast<uint16_t>(frame[at] | frame[at + 1] << 8);
    };
    VnetHeader header;
    header.flags = frame[0];
    header.gso_type = frame[1];
    header.hdr_len = little(2);
    header.gso_size = little(4);
    header.csum_start = little(6);
    header.csum_offset = little(8);
    return header;
}

Packet FramePacket(const Packet &frame)
{
    return Packet(frame.begin() + kVnetSize, frame.end());
}

// Modifies the packet: its checksum field gets the uncomplemented pseudo header sum, which the
// header's csum_start and csum_offset tell the finisher to sum from and overwrite. hdr_len covers
// IP and transport headers.
VnetHeader MakePartial(Packet &packet)
{
    const size_t at = TransportOffset(packet);
    const uint8_t protocol = TransportProtocol(packet);
    const bool tcp = protocol == kProtoTcp;
    VnetHeader header;
    header.flags = kNeedsCsum;
    header.csum_start = static_cast<uint16_t>(at);
    header.csum_offset = static_cast<uint16_t>(tcp ? kTcpCheckAt : kUdpCheckAt);
    header.hdr_len = static_cast<uint16_t>(at + (tcp ? TcpHeaderSize(packet) : kUdpHeaderSize));
    Put16(packet, at + header.csum_offset, PseudoHeaderSum(packet, protocol, SegmentSize(packet)));
    return header;
}

namespace {

// One packet cut from a segment as the kernel's TCP segmentation does; the
// partial checksum's length is replaced by the piece's before it is finished.
Packet CutPiece(const Packet &segment, size_t tcp_at, size_t payload_at, size_t from, size_t size,
                size_t index, bool last)
{
    // Each piece keeps all headers up to the payload, then takes size bytes starting from offset
    // from.
    Packet piece(segment.begin(), segment.begin() + payload_at);
    piece.insert(piece.end(), segment.begin() + payload_at + from,
                 segment.begin() + payload_at + from + size);
    if ((piece[0] >> 4) == 6) {
        Put16(piece, 4, static_cast<uint16_t>(piece.size() - kIpv6HeaderSize));
    } else {
        Put16(piece, 2, static_cast<uint16_t>(piece.size()));
        // IPv4 pieces get consecutive IDs and a header checksum recomputed over a zeroed field.
        Put16(piece, 4, static_cast<uint16_t>(Get16(piece, 4) + index));
        Put16(piece, 10, 0);
        Put16(piece, 10, static_cast<uint16_t>(~BytePairSum(0, piece.data(), tcp_at)));
    }
    // Sequence advances by the payload offset: the piece starting 1448 bytes in has seq + 1448.
    const uint32_t seq = TcpSeq(segment) + static_cast<uint32_t>(from);
    Put16(piece, tcp_at + 4, static_cast<uint16_t>(seq >> 16));
    Put16(piece, tcp_at + 6, static_cast<uint16_t>(seq & 0xFFFF));
    // FIN and PSH stay only on the last piece, CWR only on the first.
    if (!last) {
        piece[tcp_at + 13] &= static_cast<uint8_t>(~(kTcpFin | kTcpPsh));
    }
    if (index > 0) {
        piece[tcp_at + 13] &= static_cast<uint8_t>(~kTcpCwr);
    }
    // The partial sum holds the whole segment's length; adding the complement of the old length
    // and then the new one swaps it, e.g. 1032 for 532, before the full sum is complemented into
    // the field.
    const uint16_t old_length = static_cast<uint16_t>(segment.size() - tcp_at);
    const uint16_t new_length = static_cast<uint16_t>(piece.size() - tcp_at);
    const uint16_t partial =
        OnesAdd(OnesAdd(Get16(piece, tcp_at + kTcpCheckAt), static_cast<uint16_t>(~old_length)),
                new_length);
    Put16(piece, tcp_at + kTcpCheckAt, partial);
    Put16(piece, tcp_at + kTcpCheckAt,
          static_cast<uint16_t>(~BytePairSum(0, piece.data() + tcp_at, new_length)));
    return piece;
}

} // namespace

std::vector<Packet> ReferenceSegment(const VnetHeader &header, const Packet &packet)
{
    // The ECN bit is masked off, so ECN variants are cut the same way.
    const uint8_t gso_type = header.gso_type & static_cast<uint8_t>(~kGsoEcn);
    if (gso_type == kGsoNone) {
        if ((header.flags & kNeedsCsum) == 0) {
            return {packet};
        }
        Packet finished = packet;
        // No segmentation: the partial pseudo sum already in the field is summed with the rest
        // from csum_start, and the complement replaces it.
        const size_t field = header.csum_start + header.csum_offset;
        const uint16_t sum = BytePairSum(0, finished.data() + header.csum_start,
                                         finished.size() - header.csum_start);
        Put16(finished, field, static_cast<uint16_t>(~sum));
        return {finished};
    }
    // The kernel takes a segment only with its checksum left partial.
    if ((header.flags & kNeedsCsum) == 0 || header.gso_size == 0) {
        return {};
    }
    const size_t tcp_at = header.csum_start;
    // Assumes TCP at csum_start and reads its data offset to find the payload.
    const size_t payload_at = tcp_at + (packet[tcp_at + 12] >> 4) * 4u;
    const size_t payload = packet.size() - payload_at;
    std::vector<Packet> pieces;
    // index == 0 keeps one piece for a header-only segment; a 3000-byte payload with gso_size 1448
    // gives 1448, 1448 and 104, with last set only on the third.
    for (size_t from = 0, index = 0; from < payload || index == 0;
         from += header.gso_size, ++index) {
        const size_t size = std::min<size_t>(header.gso_size, payload - from);
        pieces.push_back(
            CutPiece(packet, tcp_at, payload_at, from, size, index, from + size == payload));
    }
    return pieces;
}

LoopbackRelay::LoopbackRelay()
{
    // Binding port 0 lets the system choose a free port, which getsockname reads back into port_.
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        // The socket is closed before throwing, since a constructor that throws never reaches the
        // destructor.
        if (fd_ >= 0) {
            close(fd_);
        }
        throw std::runtime_error("cannot bind a UDP socket on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

LoopbackRelay::~LoopbackRelay()
{
    close(fd_);
}

// Reads without blocking until recv fails, so it returns only the datagrams already queued and
// returns empty when none are.
std::vector<Packet> LoopbackRelay::Drain()
{
    std::vector<Packet> datagrams;
    for (;;) {
        Packet datagram(65536);
        const ssize_t n = recv(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT);
        if (n < 0) {
            return datagrams;
        }
        datagram.resize(static_cast<size_t>(n));
        datagrams.push_back(datagram);
    }
}

// Empty on timeout or a failed read; otherwise exactly one datagram, trimmed to its length.
Packet LoopbackRelay::Receive(int timeout_ms)
{
    pollfd ready = {fd_, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) != 1) {
        return Packet();
    }
    Packet datagram(65536);
    const ssize_t n = recv(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT);
    datagram.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return datagram;
}
