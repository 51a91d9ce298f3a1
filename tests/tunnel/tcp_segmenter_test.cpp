// The segmenter against the test's reference segmenter (the kernel's way of
// cutting) and against independent checks of every piece.
#include "tcp_segmenter.h"
#include "tunnel_packets.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// This is the buffer limit given to TcpSegmenter, so a segment of up to 64 KiB fits. The refusal
// test shrinks the limit to one byte below a packet's size.
constexpr size_t kMaxSegment = 64 * 1024;
// Piece i is expected to carry this ID plus i, kept to 16 bits.
constexpr uint16_t kFirstIpv4Id = 0x1234; // as the test packets carry it

// Each row builds one packet. A ':' in src selects IPv6, the option word counts and hop_by_hop go
// straight to BuildTcp, and partial chooses whether the segmenter gets the partial-checksum form
// or the complete one.
struct CutCase {
    const char *name;
    std::string src;
    std::string dst;
    bool hop_by_hop;
    size_t ip_option_words;
    size_t tcp_option_words;
    size_t payload;
    uint16_t mss;
    bool partial;
};

// Lets gtest name a failing case by its row name instead of dumping the struct's bytes.
void PrintTo(const CutCase &c, std::ostream *os)
{
    *os << c.name;
}

class TcpSegmenterTest : public ::testing::TestWithParam<CutCase> {};

// Reads a big-endian 16-bit field at byte offset at. It is used for the IPv4 total length (2), the
// IPv4 ID (4) and the IPv6 payload length (4).
uint16_t Read16(const Packet &packet, size_t at)
{
    return static_cast<uint16_t>(packet[at] << 8 | packet[at + 1]);
}

// Each case is cut both by TcpSegmenter and by the reference segmenter, and the two results must
// match. Every piece is then checked on its own for checksums, length fields, IPv4 ID, sequence
// number, flags, unchanged headers and payload share.
TEST_P(TcpSegmenterTest, CutsAsTheKernelDoes)
{
    const CutCase &c = GetParam();
    // FIN, PSH and CWR each belong to only one piece after cutting: CWR to the first, FIN and PSH
    // to the last. ACK stays on all of them.
    const uint8_t flags = kTcpAck | kTcpPsh | kTcpFin | kTcpCwr;
    const Packet original = BuildTcp({c.src, 40000, c.dst, 443, flags, c.payload, c.ip_option_words,
                                      c.tcp_option_words, c.hop_by_hop});
    // The reference segmenter always takes the partial form with its header, so that form is built
    // even when the segmenter is given the complete packet.
    Packet partial = original;
    VnetHeader header = MakePartial(partial);
    header.gso_type = c.src.find(':') != std::string::npos ? kGsoTcpV6 : kGsoTcpV4;
    header.gso_size = c.mss;
    const Packet &input = c.partial ? partial : original;

    TcpSegmenter segmenter(kMaxSegment);
    // Start takes the TCP offset and whether the checksum is partial, and must succeed before Next
    // yields any piece.
    ASSERT_TRUE(
        segmenter.Start(input.data(), input.size(), TransportOffset(input), c.mss, c.partial));
    std::vector<Packet> pieces;
    const uint8_t *piece = nullptr;
    size_t piece_size = 0;
    while (segmenter.Next(&piece, &piece_size)) {
        pieces.emplace_back(piece, piece + piece_size);
    }
    // Once exhausted, Next keeps returning false.
    EXPECT_FALSE(segmenter.Next(&piece, &piece_size));

    EXPECT_EQ(ReferenceSegment(header, partial), pieces);
    // This is ceiling division, with a single header-only piece when there is no payload. For
    // example, 20000 bytes at mss 1448 give 13 full pieces plus one of 1176, so 14 pieces. 2920 at
    // 1460 gives exactly 2, with no empty third piece.
    const size_t expected = c.payload == 0 ? 1 : (c.payload + c.mss - 1) / c.mss;
    ASSERT_EQ(expected, pieces.size());
    Packet carried;
    for (size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE("piece " + std::to_string(i));
        const Packet &p = pieces[i];
        EXPECT_TRUE(ChecksumsVerify(p));
        if (c.src.find(':') == std::string::npos) {
            // The IPv4 total length covers the whole piece, and the IDs count up from the
            // original's.
            EXPECT_EQ(p.size(), Read16(p, 2));
            EXPECT_EQ(static_cast<uint16_t>(kFirstIpv4Id + i), Read16(p, 4));
        } else {
            // The IPv6 payload length leaves out the fixed 40-byte header but counts any extension
            // header.
            EXPECT_EQ(p.size() - 40, Read16(p, 4));
        }
        // Every piece but the last is full, so the sequence number advances by mss per piece.
        EXPECT_EQ(kTcpFirstSeq + i * c.mss, TcpSeq(p));
        const bool last = i + 1 == pieces.size();
        const uint8_t piece_flags = ReadTcp(p).flags;
        EXPECT_EQ(last, (piece_flags & kTcpFin) != 0);
        EXPECT_EQ(last, (piece_flags & kTcpPsh) != 0);
        EXPECT_EQ(i == 0, (piece_flags & kTcpCwr) != 0);
        EXPECT_EQ(kTcpAck, piece_flags & kTcpAck);
        // Headers and options travel unchanged apart from the fields above.
        const size_t headers = p.size() - TcpPayload(p).size();
        // Each piece repeats all headers of the original, so its header size is the original's
        // size less the whole payload.
        EXPECT_EQ(original.size() - c.payload, headers);
        const Packet payload = TcpPayload(p);
        EXPECT_LE(payload.size(), c.mss);
        carried.insert(carried.end(), payload.begin(), payload.end());
    }
    // Concatenating the payloads in order must give back the original payload, so no byte is lost,
    // repeated or moved.
    EXPECT_EQ(TcpPayload(original), carried);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Segments, TcpSegmenterTest,
    ::testing::Values(
        //       name                        src         dst            hbh    ipo tcpo payload mss  partial
        CutCase{"ipv4_partial",             "10.8.0.5", "172.16.3.4",  false, 0, 3, 20000, 1448, true},
        CutCase{"ipv4_complete",            "10.8.0.5", "172.16.3.4",  false, 0, 3, 20000, 1448, false},
        CutCase{"ipv4_options",             "10.8.0.5", "172.16.3.4",  false, 2, 5, 4001,  536,  true},
        CutCase{"ipv4_exact_multiple",      "10.8.0.5", "172.16.3.4",  false, 0, 0, 2920,  1460, true},
        CutCase{"ipv4_one_piece",           "10.8.0.5", "172.16.3.4",  false, 0, 3, 100,   1448, true},
        CutCase{"ipv4_no_payload",          "10.8.0.5", "172.16.3.4",  false, 0, 3, 0,     1448, true},
        CutCase{"ipv4_largest",             "10.8.0.5", "172.16.3.4",  false, 0, 3, 65535 - 52, 1448, true},
        CutCase{"ipv6_partial",             "fd00:1::5", "2001:db8::7", false, 0, 3, 30001, 1428, true},
        CutCase{"ipv6_complete",            "fd00:1::5", "2001:db8::7", false, 0, 3, 30001, 1428, false},
        CutCase{"ipv6_hop_by_hop",          "fd00:1::5", "2001:db8::7", true,  0, 3, 10000, 1400, true},
        CutCase{"ipv6_hop_by_hop_complete", "fd00:1::5", "2001:db8::7", true,  0, 0, 10000, 1400, false},
        CutCase{"ipv6_largest",             "fd00:1::5", "2001:db8::7", false, 0, 3, 65535 - 40 - 32, 1428, true}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST(TcpSegmenter, RefusesHeadersThatDoNotFit)
{
    // This is a 20-byte IPv4 header, then TCP at offset 20 with 3 option words, so the TCP
    // data-offset byte sits at packet offset 32.
    const Packet segment = BuildTcp({"10.8.0.5", 40000, "172.16.3.4", 443, kTcpAck, 3000, 0, 3});
    Packet doff_small = segment;
    // A data offset of 4 claims a 16-byte TCP header, below the 20-byte minimum.
    doff_small[32] = 4 << 4;
    Packet doff_large = BuildTcp({"10.8.0.5", 40000, "172.16.3.4", 443, kTcpAck, 10});
    // This packet is 20 + 20 + 10 bytes, and a data offset of 15 claims a 60-byte TCP header that
    // runs past its end.
    doff_large[32] = 15 << 4;
    Packet short_segment = segment;
    // The IPv4 header, the base TCP header and 8 bytes are kept, which is fewer than the 12 option
    // bytes the header still declares.
    short_segment.resize(20 + 20 + 8);
    Packet ihl_small = segment;
    // Version 4 with an ihl of 4 declares a 16-byte IPv4 header.
    ihl_small[0] = 0x44;
    const struct {
        const char *what;
        Packet packet;
        size_t tcp_offset;
        uint16_t mss;
        size_t max_segment;
    } cases[] = {
        {"mss of zero", segment, 20, 0, kMaxSegment},
        {"TCP header beyond the packet", segment, segment.size() - 19, 1448, kMaxSegment},
        {"TCP header inside the IPv4 header", segment, 16, 1448, kMaxSegment},
        {"TCP header behind IPv4 options that are not there", segment, 24, 1448, kMaxSegment},
        {"IPv4 header below 20 bytes", ihl_small, 16, 1448, kMaxSegment},
        {"data offset below 5", doff_small, 20, 1448, kMaxSegment},
        {"options beyond the packet", short_segment, 20, 1448, kMaxSegment},
        {"options beyond the bytes given", doff_large, 20, 1448, kMaxSegment},
        {"segment larger than the buffer", segment, 20, 1448, segment.size() - 1},
    };
    // Each case runs on an exactly sized heap copy, so a sanitizer build sees any read past the
    // end. After a refused Start, Next must also yield nothing.
    for (const auto &c : cases) {
        auto exact = std::make_unique<uint8_t[]>(c.packet.size());
        std::copy(c.packet.begin(), c.packet.end(), exact.get());
        TcpSegmenter segmenter(c.max_segment);
        EXPECT_FALSE(segmenter.Start(exact.get(), c.packet.size(), c.tcp_offset, c.mss, true))
            << c.what;
        const uint8_t *piece = nullptr;
        size_t piece_size = 0;
        EXPECT_FALSE(segmenter.Next(&piece, &piece_size)) << c.what;
    }
}

} // namespace
