// Frames from a device with offloads: a virtio_net_hdr, then a packet or a TCP
// segment of up to 64 KiB. A redirected segment goes back to the kernel, which
// cuts it and finishes its checksum; the test does that with its own reference
// segmenter and checks every resulting packet independently.
#include "tun_packet_process.h"
#include "tunnel_packets.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

const std::string kApp4 = "10.8.0.5";
// Where the loopback relay listens, and so the address its datagrams come from.
const std::string kRelay4 = "127.0.0.1";
const std::string kRemote4 = "172.16.3.4";
const std::string kApp6 = "fd00:1::5";
const std::string kRemote6 = "2001:db8::7";
constexpr uint16_t kAppPort = 40000;
constexpr uint16_t kHttps = 443;

class FrameTest : public ::testing::Test {
protected:
    struct Outcome {
        bool answered = false;
        size_t offset = 0; // where the answer starts inside the frame
        Packet frame;
    };

    // Runs an exactly sized heap copy, so that a sanitizer build sees any
    // access beyond the frame.
    Outcome Process(const Packet &frame)
    {
        auto exact = std::make_unique<uint8_t[]>(frame.size());
        std::copy(frame.begin(), frame.end(), exact.get());
        Outcome outcome;
        uint8_t *send_data = nullptr;
        size_t send_size = 0;
        outcome.answered = process_.ProcessFrame(exact.get(), frame.size(), &send_data, &send_size);
        if (outcome.answered) {
            EXPECT_GE(send_data, exact.get());
            EXPECT_LE(send_data + send_size, exact.get() + frame.size());
            outcome.offset = static_cast<size_t>(send_data - exact.get());
            outcome.frame.assign(send_data, send_data + send_size);
        }
        return outcome;
    }

    LoopbackRelay relay_;
    TunPacketProcess process_{kRelay4, relay_.port()};
};

struct SegmentCase {
    const char *name;
    bool v6;
    bool from_relay;
    bool gso;
    bool needs_csum;
    size_t payload;
    uint16_t gso_size;
    size_t tcp_option_words;
    size_t ip_option_words;
    uint8_t flags;
    bool ecn;
};

void PrintTo(const SegmentCase &c, std::ostream *os)
{
    *os << c.name;
}

class RedirectedSegmentTest : public FrameTest, public ::testing::WithParamInterface<SegmentCase> {
protected:
    std::string App() const { return GetParam().v6 ? kApp6 : kApp4; }
    std::string Remote() const { return GetParam().v6 ? kRemote6 : kRemote4; }
};

// Whatever form the segment arrives in, what the kernel makes of the answer is
// a run of packets that each verify and each carry the redirected addresses and
// ports, with the payload intact.
TEST_P(RedirectedSegmentTest, KernelCutsAndFinishesTheAnswerIntoRedirectedPackets)
{
    const SegmentCase &c = GetParam();
    // The flow's SYN, complete as the kernel sends one without offloads.
    ASSERT_TRUE(
        Process(Frame({}, BuildTcp({App(), kAppPort, Remote(), kHttps, kTcpSyn}))).answered);
    relay_.Drain();

    const uint16_t sport = c.from_relay ? relay_.port() : kAppPort;
    const uint16_t dport = c.from_relay ? kAppPort : kHttps;
    Packet segment = BuildTcp(
        {App(), sport, Remote(), dport, c.flags, c.payload, c.ip_option_words, c.tcp_option_words});
    const Packet payload = TcpPayload(segment);
    VnetHeader header;
    if (c.needs_csum) {
        header = MakePartial(segment);
    }
    if (c.gso) {
        header.gso_type =
            static_cast<uint8_t>((c.v6 ? kGsoTcpV6 : kGsoTcpV4) | (c.ecn ? kGsoEcn : 0));
        header.gso_size = c.gso_size;
        header.hdr_len = static_cast<uint16_t>(segment.size() - payload.size());
    }

    const Outcome outcome = Process(Frame(header, segment));
    ASSERT_TRUE(outcome.answered);
    EXPECT_EQ(0u, outcome.offset);
    ASSERT_EQ(kVnetSize + segment.size(), outcome.frame.size());
    EXPECT_TRUE(relay_.Drain().empty());

    const VnetHeader answer_header = FrameHeader(outcome.frame);
    EXPECT_EQ(header.gso_type, answer_header.gso_type);
    EXPECT_EQ(header.gso_size, answer_header.gso_size);
    EXPECT_EQ(header.hdr_len, answer_header.hdr_len);
    if (c.gso || c.needs_csum) {
        // A large segment always goes back with its checksum partial.
        EXPECT_EQ(kNeedsCsum, answer_header.flags & kNeedsCsum);
        EXPECT_EQ(TransportOffset(segment), answer_header.csum_start);
        EXPECT_EQ(16, answer_header.csum_offset);
    } else {
        EXPECT_EQ(header, answer_header);
    }

    const std::vector<Packet> packets = ReferenceSegment(answer_header, FramePacket(outcome.frame));
    const size_t mss = c.gso ? c.gso_size : payload.size();
    const size_t expected_count = payload.empty() ? 1 : (payload.size() + mss - 1) / mss;
    ASSERT_EQ(expected_count, packets.size());
    Packet carried;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const Packet &packet = packets[i];
        EXPECT_TRUE(ChecksumsVerify(packet));
        const TcpFields fields = ReadTcp(packet);
        EXPECT_EQ(Remote(), fields.src);
        EXPECT_EQ(App(), fields.dst);
        EXPECT_EQ(c.from_relay ? kHttps : kAppPort, fields.sport);
        EXPECT_EQ(c.from_relay ? kAppPort : relay_.port(), fields.dport);
        EXPECT_EQ(kTcpFirstSeq + i * mss, TcpSeq(packet));
        const Packet piece_payload = TcpPayload(packet);
        EXPECT_LE(piece_payload.size(), mss);
        carried.insert(carried.end(), piece_payload.begin(), piece_payload.end());
    }
    EXPECT_EQ(payload, carried);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Frames, RedirectedSegmentTest,
    ::testing::Values(
        //           name                       v6     relay  gso    csum   payload  mss  tcp ip flags
        SegmentCase{"ipv4_tso",                  false, false, true,  true,  30000, 1448, 3, 0, kTcpAck | kTcpPsh, false},
        SegmentCase{"ipv4_tso_from_relay",       false, true,  true,  true,  30000, 1448, 3, 0, kTcpAck | kTcpPsh, false},
        SegmentCase{"ipv4_options_tso",          false, false, true,  true,  9000,  1440, 3, 2, kTcpAck, false},
        SegmentCase{"ipv4_tso_exact_multiple",   false, true,  true,  true,  4 * 1460, 1460, 0, 0, kTcpAck | kTcpFin, false},
        SegmentCase{"ipv4_tso_below_mss",        false, false, true,  true,  500,   1448, 3, 0, kTcpAck | kTcpPsh, false},
        SegmentCase{"ipv4_tso_without_csum",     false, false, true,  false, 20001, 1448, 3, 0, kTcpAck, false},
        SegmentCase{"ipv4_single_partial",       false, true,  false, true,  1000,  0,    3, 0, kTcpAck | kTcpPsh, false},
        SegmentCase{"ipv4_single_odd_partial",   false, false, false, true,  999,   0,    0, 0, kTcpAck, false},
        SegmentCase{"ipv4_complete",             false, false, false, false, 1000,  0,    3, 0, kTcpAck, false},
        SegmentCase{"ipv6_tso",                  true,  false, true,  true,  30001, 1428, 3, 0, kTcpAck | kTcpPsh, false},
        SegmentCase{"ipv6_tso_from_relay",       true,  true,  true,  true,  64000, 1428, 3, 0, kTcpAck | kTcpPsh, false},
        SegmentCase{"ipv6_tso_ecn",              true,  false, true,  true,  7000,  1428, 3, 0, kTcpAck | kTcpCwr | kTcpFin, true},
        SegmentCase{"ipv6_tso_without_csum",     true,  true,  true,  false, 20001, 1428, 0, 0, kTcpAck, false},
        SegmentCase{"ipv6_single_partial",       true,  false, false, true,  1200,  0,    3, 0, kTcpAck, false},
        SegmentCase{"ipv6_complete_from_relay",  true,  true,  false, false, 1200,  0,    3, 0, kTcpAck, false}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

// The relay reads its SYN copy as a packet off the wire, so a partial checksum is
// finished first: the copy is the SYN as it would have been sent without
// offloads, and the redirected SYN goes back complete.
TEST_F(FrameTest, SynCopyCarriesAFinishedChecksum)
{
    for (const auto &[app, remote] : {std::pair(kApp4, kRemote4), std::pair(kApp6, kRemote6)}) {
        SCOPED_TRACE(app);
        const Packet syn = BuildTcp({app, kAppPort, remote, kHttps, kTcpSyn, 0, 0, 5});
        Packet partial = syn;
        const VnetHeader header = MakePartial(partial);

        const Outcome outcome = Process(Frame(header, partial));
        ASSERT_TRUE(outcome.answered);
        EXPECT_EQ(std::vector<Packet>{syn}, relay_.Drain());
        EXPECT_EQ(0, FrameHeader(outcome.frame).flags & kNeedsCsum);
        const Packet answer = FramePacket(outcome.frame);
        EXPECT_TRUE(ChecksumsVerify(answer));
        EXPECT_EQ(relay_.port(), ReadTcp(answer).dport);
    }
}

// TCP behind IPv6 extension headers takes the relay's datagram path, which
// carries whole packets only: a large segment is cut exactly as the kernel
// would have cut it.
TEST_F(FrameTest, LargeSegmentForTheRelayIsCutIntoWholePackets)
{
    constexpr uint16_t kMss = 1400;
    const Packet original = BuildTcp({kApp6, kAppPort, kRemote6, kHttps,
                                      kTcpAck | kTcpPsh | kTcpFin | kTcpCwr, 10000, 0, 3, true});
    Packet segment = original;
    VnetHeader header = MakePartial(segment);
    header.gso_type = kGsoTcpV6 | kGsoEcn;
    header.gso_size = kMss;

    EXPECT_FALSE(Process(Frame(header, segment)).answered);
    const std::vector<Packet> pieces = relay_.Drain();
    ASSERT_EQ(8u, pieces.size());
    EXPECT_EQ(ReferenceSegment(header, segment), pieces);
    Packet carried;
    for (size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE("piece " + std::to_string(i));
        EXPECT_TRUE(ChecksumsVerify(pieces[i]));
        const uint8_t flags = ReadTcp(pieces[i]).flags;
        const bool last = i + 1 == pieces.size();
        EXPECT_EQ(last, (flags & kTcpFin) != 0);
        EXPECT_EQ(last, (flags & kTcpPsh) != 0);
        EXPECT_EQ(i == 0, (flags & kTcpCwr) != 0);
        const Packet payload = TcpPayload(pieces[i]);
        carried.insert(carried.end(), payload.begin(), payload.end());
    }
    EXPECT_EQ(TcpPayload(original), carried);

    // The same segment with a finished checksum over the whole is cut alike.
    VnetHeader complete_header = header;
    complete_header.flags = 0;
    complete_header.csum_start = 0;
    complete_header.csum_offset = 0;
    EXPECT_FALSE(Process(Frame(complete_header, original)).answered);
    EXPECT_EQ(pieces, relay_.Drain());
}

TEST_F(FrameTest, PartialChecksumsAreFinishedBeforeTheRelay)
{
    const struct {
        const char *what;
        Packet packet;
    } cases[] = {
        {"IPv4 UDP", BuildUdp(kApp4, 5353, kRemote4, 53, Packet(333, 0xA5))},
        {"IPv6 UDP", BuildUdp(kApp6, 5353, kRemote6, 53, Packet(1200, 0x5A))},
        {"IPv6 TCP behind an extension header",
         BuildTcp({kApp6, kAppPort, kRemote6, kHttps, kTcpAck, 700, 0, 3, true})},
    };
    for (const auto &c : cases) {
        Packet partial = c.packet;
        const VnetHeader header = MakePartial(partial);
        ASSERT_NE(c.packet, partial) << c.what;
        EXPECT_FALSE(Process(Frame(header, partial)).answered) << c.what;
        EXPECT_EQ(std::vector<Packet>{c.packet}, relay_.Drain()) << c.what;
    }
    // Packets that come complete go as they are.
    const Packet icmp = BuildIcmpEcho(kApp4, kRemote4);
    EXPECT_FALSE(Process(Frame({}, icmp)).answered);
    EXPECT_EQ(std::vector<Packet>{icmp}, relay_.Drain());
}

// A packet put back by the relay is whole and checksummed: it goes into the
// device behind an all-zero header, laid over the outer headers.
TEST_F(FrameTest, PacketsFromTheRelayGoBackWithAnEmptyHeader)
{
    const Packet inner4 = BuildUdp(kRemote4, 53, kApp4, 5353, {1, 2, 3});
    const Packet inner6 = BuildTcp({kRemote6, 80, kApp6, kAppPort, kTcpAck, 3});
    VnetHeader valid;
    valid.flags = 2; // DATA_VALID, as the kernel marks a checked datagram
    const struct {
        const char *what;
        Packet outer;
        size_t offset;
        Packet inner;
    } cases[] = {
        {"IPv4 inside", BuildUdp(kRelay4, relay_.port(), kRemote4, 9, inner4), 28, inner4},
        {"IPv6 inside", BuildUdp(kRelay4, relay_.port(), kRemote4, 9, inner6), 28, inner6},
    };
    for (const auto &c : cases) {
        const Outcome outcome = Process(Frame(valid, c.outer));
        ASSERT_TRUE(outcome.answered) << c.what;
        EXPECT_EQ(c.offset, outcome.offset) << c.what;
        EXPECT_EQ(Frame({}, c.inner), outcome.frame) << c.what;
        EXPECT_TRUE(relay_.Drain().empty()) << c.what;
    }
}

// Headers are outside input as much as the packets behind them: whatever they
// claim, nothing is answered, nothing reaches the relay, and nothing is read or
// written beyond the frame.
TEST_F(FrameTest, FramesWithHeadersThatDoNotFitAreDropped)
{
    Packet segment4 = BuildTcp({kApp4, kAppPort, kRemote4, kHttps, kTcpAck, 5000, 0, 3});
    const VnetHeader partial4 = MakePartial(segment4);
    Packet segment6 = BuildTcp({kApp6, kAppPort, kRemote6, kHttps, kTcpAck, 5000, 0, 3});
    const VnetHeader partial6 = MakePartial(segment6);
    Packet behind_extension =
        BuildTcp({kApp6, kAppPort, kRemote6, kHttps, kTcpAck, 5000, 0, 3, true});
    const VnetHeader partial_behind = MakePartial(behind_extension);
    Packet udp4 = BuildUdp(kApp4, 5353, kRemote4, 53, Packet(100, 1));
    const VnetHeader partial_udp = MakePartial(udp4);
    Packet syn4 = BuildTcp({kApp4, kAppPort, kRemote4, kHttps, kTcpSyn, 3000});
    const VnetHeader partial_syn = MakePartial(syn4);

    auto with = [](VnetHeader header, uint8_t gso_type, uint16_t gso_size) {
        header.gso_type = gso_type;
        header.gso_size = gso_size;
        return header;
    };
    auto moved = [](VnetHeader header, uint16_t start, uint16_t offset) {
        header.csum_start = start;
        header.csum_offset = offset;
        return header;
    };
    Packet cut_chain = behind_extension;
    cut_chain.resize(45);
    cut_chain[4] = 0;
    cut_chain[5] = 5;

    const struct {
        const char *what;
        Packet frame;
    } cases[] = {
        {"shorter than the header", Packet(5, 0)},
        {"header alone", Packet(kVnetSize, 0)},
        {"IPv6 segmentation on IPv4", Frame(with(partial4, kGsoTcpV6, 1448), segment4)},
        {"IPv4 segmentation on IPv6", Frame(with(partial6, kGsoTcpV4, 1448), segment6)},
        {"UDP segmentation on TCP", Frame(with(partial4, 3, 1448), segment4)},
        {"segments of zero bytes", Frame(with(partial4, kGsoTcpV4, 0), segment4)},
        {"checksum starting at the IP header", Frame(moved(partial4, 0, 16), segment4)},
        {"checksum at the TCP ports", Frame(moved(partial6, 40, 0), segment6)},
        {"a SYN to be cut", Frame(with(partial_syn, kGsoTcpV4, 1448), syn4)},
        {"segmentation on a datagram", Frame(with(partial_udp, kGsoTcpV4, 1448), udp4)},
        {"checksum field behind the datagram", Frame(moved(partial_udp, 20, 200), udp4)},
        {"checksum starting behind the datagram", Frame(moved(partial_udp, 128, 0), udp4)},
        {"segment behind an extension, checksum elsewhere",
         Frame(with(moved(partial_behind, 40, 16), kGsoTcpV6, 1400), behind_extension)},
        {"extension chain running off the packet",
         Frame(with(partial_behind, kGsoTcpV6, 1400), cut_chain)},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(Process(c.frame).answered) << c.what;
        EXPECT_TRUE(relay_.Drain().empty()) << c.what;
    }
}

} // namespace
