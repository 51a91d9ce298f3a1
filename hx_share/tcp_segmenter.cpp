/*
 * Start checks the IP and TCP headers of one large segment, then records where the payload begins
 * and the pseudo header sum without the length. Each Next call copies every header plus the next
 * slice of at most mss payload bytes into the single buffer. StoreIpLengths and StoreTcpFields
 * then rewrite that copy's lengths, IPv4 identification and checksum, sequence number, flags and
 * TCP checksum. The source packet is only read, so it must stay in place from Start to the last
 * Next. A failed Start leaves done_ set, so Next yields nothing.
 */
#include "tcp_segmenter.h"

#include "packet_bytes.h"
#include "tun_packet_process.h"

#include <algorithm>
#include <cstring>

using namespace packet_bytes;

namespace {

constexpr size_t kIpv4TotLenAt = 2;
constexpr size_t kIpv4IdAt = 4;
constexpr size_t kIpv4CheckAt = 10;
constexpr size_t kIpv6PayloadLenAt = 4;
constexpr size_t kTcpSeqAt = 4;
constexpr size_t kTcpDoffAt = 12;
constexpr size_t kTcpFlagsAt = 13;
constexpr size_t kTcpCheckAt = 16;
constexpr uint8_t kTcpFin = 0x01;
constexpr uint8_t kTcpPsh = 0x08;
constexpr uint8_t kTcpCwr = 0x80;

} // namespace

TcpSegmenter::TcpSegmenter(size_t max_segment_size) : buffer_(max_segment_size) {}

bool TcpSegmenter::Start(const uint8_t *packet, size_t size, size_t tcp_offset, size_t mss,
                         bool partial)
{
    // Set first, so every early return below leaves Next returning false.
    done_ = true;
    if (mss == 0 || size > buffer_.size() || size < kIpv4HeaderSize ||
        tcp_offset + kTcpHeaderSize > size) {
        return false;
    }
    const uint8_t version = packet[0] >> 4;
    // IHL counts 32-bit words, so a first byte of 0x45 gives 20 bytes; IPv6 takes only its fixed
    // header here.
    const size_t ip_header_size = version == 6 ? kIpv6HeaderSize : (packet[0] & 0x0F) * 4u;
    // IPv4 allows no gap between the IP and TCP headers, while IPv6 may have extension headers
    // before tcp_offset.
    if ((version != 4 && version != 6) || ip_header_size < kIpv4HeaderSize ||
        tcp_offset < ip_header_size || (version == 4 && tcp_offset != ip_header_size)) {
        return false;
    }
    const size_t tcp_header_size = (packet[tcp_offset + kTcpDoffAt] >> 4) * 4u;
    if (tcp_header_size < kTcpHeaderSize || tcp_offset + tcp_header_size > size) {
        return false;
    }
    packet_ = packet;
    v6_ = version == 6;
    tcp_offset_ = tcp_offset;
    payload_offset_ = tcp_offset + tcp_header_size;
    payload_size_ = size - payload_offset_;
    mss_ = mss;
    cut_ = 0;
    pieces_made_ = 0;
    // The partial sum covers the whole segment's length; each piece adds its own.
    pseudo_sum_ = partial ? OnesSub(Get16(packet + tcp_offset + kTcpCheckAt),
                                    static_cast<uint16_t>(size - tcp_offset))
                          : TcpPseudoSumWithoutLength(packet);
    done_ = false;
    return true;
}

bool TcpSegmenter::Next(const uint8_t **piece, size_t *piece_size)
{
    if (done_) {
        return false;
    }
    // An empty payload makes one header-only piece, since last is true at once. For example, 3000
    // payload bytes with mss 1400 give pieces of 1400, 1400 and 200.
    const size_t chunk = std::min(mss_, payload_size_ - cut_);
    const bool first = pieces_made_ == 0;
    const bool last = cut_ + chunk == payload_size_;
    uint8_t *const out = buffer_.data();
    // The headers are copied afresh from the original for each piece, so the Store helpers adjust
    // the original sequence number, identification and flags rather than the previous piece's.
    std::memcpy(out, packet_, payload_offset_);
    std::memcpy(out + payload_offset_, packet_ + payload_offset_ + cut_, chunk);
    const size_t size = payload_offset_ + chunk;

    StoreIpLengths(out, size);
    StoreTcpFields(out + tcp_offset_, size - tcp_offset_, first, last);

    cut_ += chunk;
    ++pieces_made_;
    done_ = last;
    *piece = out;
    *piece_size = size;
    return true;
}

void TcpSegmenter::StoreIpLengths(uint8_t *piece, size_t piece_size) const
{
    if (v6_) {
        Put16(piece + kIpv6PayloadLenAt, static_cast<uint16_t>(piece_size - kIpv6HeaderSize));
        return;
    }
    Put16(piece + kIpv4TotLenAt, static_cast<uint16_t>(piece_size));
    // The piece index is added before it is incremented, so the first piece keeps the segment's
    // own identification.
    Put16(piece + kIpv4IdAt, static_cast<uint16_t>(Get16(piece + kIpv4IdAt) + pieces_made_));
    Put16(piece + kIpv4CheckAt, 0);
    const uint16_t check = TunPacketProcess::IpChecksum(piece, tcp_offset_);
    // IpChecksum already returns network order, so its bytes are copied as they are.
    std::memcpy(piece + kIpv4CheckAt, &check, sizeof(check));
}

void TcpSegmenter::StoreTcpFields(uint8_t *tcp, size_t tcplen, bool first, bool last) const
{
    // cut_ still counts only earlier pieces' payload: with mss 1400, the second piece gets the
    // original sequence number plus 1400.
    Put32(tcp + kTcpSeqAt, Get32(tcp + kTcpSeqAt) + static_cast<uint32_t>(cut_));
    uint8_t flags = tcp[kTcpFlagsAt];
    if (!last) {
        flags &= static_cast<uint8_t>(~(kTcpFin | kTcpPsh));
    }
    if (!first) {
        flags &= static_cast<uint8_t>(~kTcpCwr);
    }
    tcp[kTcpFlagsAt] = flags;
    Put16(tcp + kTcpCheckAt, 0);
    // The pseudo sum is completed with this piece's own TCP length, header plus payload.
    const uint16_t pseudo = OnesAdd(pseudo_sum_, static_cast<uint16_t>(tcplen));
    Put16(tcp + kTcpCheckAt,
          static_cast<uint16_t>(~TunPacketProcess::PartChecksum(pseudo, tcp, tcplen)));
}
