/*
 * Drives TunPacketProcess::ProcessPacket with hand-built IPv4 and IPv6 packets, while a
 * LoopbackRelay records what reaches it. TCP from the app is rewritten in place and answered to
 * the device, and a SYN is also copied whole to the relay. Segments from the relay are mapped back
 * through a per-port table that IPv4 and IPv6 share. Other packets go to the relay whole, UDP from
 * the relay's own address and port is unwrapped, and malformed headers are dropped. Each test gets
 * a fresh relay and processor.
 */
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

// process_ is declared after relay_ and members initialise in that order, so relay_.port() already
// has its value when process_ is built.
class TunPacketProcessTest : public ::testing::Test {
protected:
    // answered means the processor wants bytes sent back to the device. offset and answer say
    // where in the input buffer those bytes lie.
    struct Outcome {
        bool answered = false;
        size_t offset = 0; // where the answer starts inside the packet
        Packet answer;
    };

    // Any answer must lie inside the buffer that was passed in, so the processor is shown to work
    // on the packet itself and not on storage of its own.
    Outcome Process(Packet &packet)
    {
        Outcome outcome;
        uint8_t *send_data = nullptr;
        size_t send_size = 0;
        outcome.answered =
            process_.ProcessPacket(packet.data(), packet.size(), &send_data, &send_size);
        if (outcome.answered) {
            EXPECT_GE(send_data, packet.data());
            EXPECT_LE(send_data + send_size, packet.data() + packet.size());
            outcome.offset = static_cast<size_t>(send_data - packet.data());
            outcome.answer.assign(send_data, send_data + send_size);
        }
        return outcome;
    }

    // Sends an application segment through and returns the redirected packet.
    Packet Redirect(const TcpParams &params)
    {
        Packet packet = BuildTcp(params);
        // A redirect is expected to be answered in place from offset 0, so callers can use the
        // returned copy directly.
        const Outcome outcome = Process(packet);
        EXPECT_TRUE(outcome.answered);
        EXPECT_EQ(0u, outcome.offset);
        return outcome.answer;
    }

    LoopbackRelay relay_;
    TunPacketProcess process_{kRelay4, relay_.port()};
};

// Describes one IP family. ip_option_words lets the IPv4 variant put options before TCP, so the
// TCP offset is not always 20.
struct Family {
    const char *name;
    std::string app;
    std::string remote;
    size_t ip_option_words;
};

class RedirectTest : public TunPacketProcessTest, public ::testing::WithParamInterface<Family> {
protected:
    TcpParams FromApp(uint16_t sport, uint16_t dport, uint8_t flags, size_t payload = 0) const
    {
        return {GetParam().app, sport,   GetParam().remote,         dport,
                flags,          payload, GetParam().ip_option_words};
    }
    // This has the same address pair as the app's segments but the relay's port as source. The
    // processor should swap the addresses and restore the remote port from the entry for dport.
    TcpParams FromRelay(uint16_t dport, uint8_t flags, size_t payload = 0) const
    {
        return {GetParam().app, relay_.port(), GetParam().remote,         dport,
                flags,          payload,       GetParam().ip_option_words};
    }
};

// A SYN comes back the same size, with the addresses swapped and the destination port turned to
// the relay's. Data and the relay's reply then follow the same mapping.
TEST_P(RedirectTest, FlowIsTurnedToTheRelayAndBack)
{
    const Packet syn = BuildTcp(FromApp(kAppPort, kHttps, kTcpSyn));
    Packet packet = syn;
    const Outcome outcome = Process(packet);
    ASSERT_TRUE(outcome.answered);
    EXPECT_EQ(0u, outcome.offset);
    EXPECT_EQ(syn.size(), outcome.answer.size());
    // Only the destination port changes, to the relay's, and the app's source port is kept so the
    // relay can tell flows apart.
    const TcpFields to_relay = ReadTcp(outcome.answer);
    EXPECT_EQ(GetParam().remote, to_relay.src);
    EXPECT_EQ(kAppPort, to_relay.sport);
    EXPECT_EQ(GetParam().app, to_relay.dst);
    EXPECT_EQ(relay_.port(), to_relay.dport);
    EXPECT_EQ(kTcpSyn, to_relay.flags);
    EXPECT_TRUE(ChecksumsVerify(outcome.answer));
    // The relay learns the asked-for destination from an untouched copy.
    EXPECT_EQ(std::vector<Packet>{syn}, relay_.Drain());

    // A data segment is redirected the same way but produces no relay copy.
    const Packet data = Redirect(FromApp(kAppPort, kHttps, kTcpAck, 1001));
    EXPECT_EQ(relay_.port(), ReadTcp(data).dport);
    EXPECT_TRUE(ChecksumsVerify(data));
    EXPECT_TRUE(relay_.Drain().empty()) << "only SYN segments are copied";

    // The relay's reply is mapped back through the entry the SYN made: the remote is the source
    // with port 443, and the app is the destination with its own port.
    const Packet answer = Redirect(FromRelay(kAppPort, kTcpAck, 777));
    const TcpFields to_app = ReadTcp(answer);
    EXPECT_EQ(GetParam().remote, to_app.src);
    EXPECT_EQ(kHttps, to_app.sport);
    EXPECT_EQ(GetParam().app, to_app.dst);
    EXPECT_EQ(kAppPort, to_app.dport);
    EXPECT_TRUE(ChecksumsVerify(answer));
    EXPECT_TRUE(relay_.Drain().empty());
}

// Entries are keyed by the app's source port alone, so the later SYN to 8443 replaces the one to
// 443 and the relay's SYN-ACK comes back from 8443.
TEST_P(RedirectTest, SecondSynFromTheSamePortOverwritesTheEntry)
{
    Redirect(FromApp(kAppPort, kHttps, kTcpSyn));
    Redirect(FromApp(kAppPort, 8443, kTcpSyn));
    EXPECT_EQ(8443, ReadTcp(Redirect(FromRelay(kAppPort, kTcpAck | kTcpSyn))).sport);
}

// Redirecting toward the relay needs no table entry, and only the way back does.
TEST_P(RedirectTest, SegmentWithoutSynOrEntryIsStillRedirected)
{
    const Packet data = Redirect(FromApp(kAppPort, kHttps, kTcpAck, 10));
    EXPECT_EQ(relay_.port(), ReadTcp(data).dport);
    EXPECT_TRUE(ChecksumsVerify(data));
}

// kAppPort + 1 has no entry, so the segment is not answered and the buffer must stay byte for byte
// as it was.
TEST_P(RedirectTest, RelaySegmentForAPortWithoutEntryIsDropped)
{
    Redirect(FromApp(kAppPort, kHttps, kTcpSyn));
    const Packet stray = BuildTcp(FromRelay(kAppPort + 1, kTcpAck | kTcpFin));
    Packet packet = stray;
    EXPECT_FALSE(Process(packet).answered);
    EXPECT_EQ(stray, packet);
}

// The three families are plain IPv4, IPv4 with 3 option words before TCP, and IPv6.
INSTANTIATE_TEST_SUITE_P(Families, RedirectTest,
                         ::testing::Values(Family{"ipv4", kApp4, kRemote4, 0},
                                           Family{"ipv4_options", kApp4, kRemote4, 3},
                                           Family{"ipv6", kApp6, kRemote6, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// An IPv6 SYN's entry answers an IPv4 relay segment for the same port, so the table holds ports
// without regard to family.
TEST_F(TunPacketProcessTest, PortTableIsSharedAcrossIpVersions)
{
    Redirect({kApp6, kAppPort, kRemote6, kHttps, kTcpSyn});
    const Packet answer = Redirect({kApp4, relay_.port(), kRemote4, kAppPort, kTcpAck});
    EXPECT_EQ(kHttps, ReadTcp(answer).sport);
    EXPECT_TRUE(ChecksumsVerify(answer));
}

TEST_F(TunPacketProcessTest, OtherPacketsGoToTheRelayWhole)
{
    Packet tcp_behind_extension = BuildTcp({kApp6, kAppPort, kRemote6, kHttps, kTcpSyn});
    tcp_behind_extension[6] = 0; // hop-by-hop options first
    const struct {
        const char *what;
        Packet packet;
    } cases[] = {
        {"ICMP echo", BuildIcmpEcho(kApp4, kRemote4)},
        {"IPv4 UDP", BuildUdp(kApp4, 5353, kRemote4, 53, {1, 2, 3})},
        {"IPv6 UDP", BuildUdp(kApp6, 5353, kRemote6, 53, {1, 2, 3})},
        {"UDP to the relay port", BuildUdp(kApp4, 5353, kRemote4, relay_.port(), {1})},
        {"IPv6 TCP behind an extension header", tcp_behind_extension},
    };
    // Each packet is not answered, is left unchanged in the buffer, and reaches the relay exactly
    // once as a whole. UDP to the relay's port is among them because only the source side marks
    // relay traffic.
    for (const auto &c : cases) {
        Packet packet = c.packet;
        EXPECT_FALSE(Process(packet).answered) << c.what;
        EXPECT_EQ(c.packet, packet) << c.what;
        EXPECT_EQ(std::vector<Packet>{c.packet}, relay_.Drain()) << c.what;
    }
}

TEST_F(TunPacketProcessTest, DatagramsFromTheRelayAreUnwrapped)
{
    const Packet inner4 = BuildIcmpEcho(kRemote4, kApp4);
    const Packet inner6 = BuildTcp({kRemote6, 80, kApp6, kAppPort, kTcpAck, 3});
    const struct {
        const char *what;
        Packet outer;
        size_t offset;
        Packet inner;
    } cases[] = {
        {"IPv4 inside", BuildUdp(kRelay4, relay_.port(), kRemote4, 9, inner4), 28, inner4},
        {"IPv6 inside", BuildUdp(kRelay4, relay_.port(), kRemote4, 9, inner6), 28, inner6},
        {"any payload",
         BuildUdp(kRelay4, relay_.port(), kRemote4, 9, {0xDE, 0xAD}),
         28,
         {0xDE, 0xAD}},
    };
    for (const auto &c : cases) {
        Packet packet = c.outer;
        const Outcome outcome = Process(packet);
        EXPECT_TRUE(outcome.answered) << c.what;
        EXPECT_EQ(c.offset, outcome.offset) << c.what;
        EXPECT_EQ(c.inner, outcome.answer) << c.what;
        EXPECT_TRUE(relay_.Drain().empty()) << c.what;
    }
}

// Any local user can send from the relay's port on another address of the
// host: such a datagram is an ordinary one, carried to the relay whole, and
// what it holds never reaches the device.
TEST_F(TunPacketProcessTest, DatagramsFromTheRelayPortOfAnotherAddressGoToTheRelay)
{
    const Packet forged_answer = BuildUdp(kRemote4, 53, kApp4, 5353, {1, 2, 3});
    const struct {
        const char *what;
        Packet outer;
    } cases[] = {
        {"the host's LAN address",
         BuildUdp("192.168.1.20", relay_.port(), kRemote4, 9, forged_answer)},
        {"the tunnel's own address", BuildUdp(kApp4, relay_.port(), kRemote4, 9, forged_answer)},
        {"the relay's address, another port",
         BuildUdp(kRelay4, static_cast<uint16_t>(relay_.port() + 1), kRemote4, 9, forged_answer)},
        {"IPv6, the relay's port", BuildUdp(kApp6, relay_.port(), kRemote6, 9, forged_answer)},
        {"IPv6, nothing inside", BuildUdp(kApp6, relay_.port(), kRemote6, 9, {})},
    };
    // Only the pair of relay address and relay port unwraps. Any other source address, a
    // neighbouring port, or IPv6 from the relay's port is an ordinary datagram carried whole, and
    // that holds even for an empty one.
    for (const auto &c : cases) {
        Packet packet = c.outer;
        EXPECT_FALSE(Process(packet).answered) << c.what;
        EXPECT_EQ(std::vector<Packet>{c.outer}, relay_.Drain()) << c.what;
    }
}

// Header fields are outside input: whatever they claim, nothing is read or
// written beyond the packet, nothing is answered and nothing reaches the relay.
TEST_F(TunPacketProcessTest, MalformedPacketsAreDropped)
{
    // These are valid packets that the cases below bend so that one header field disagrees with
    // the bytes present. syn4 is 60 bytes: 20 of IPv4, 20 of TCP and 20 of payload.
    const Packet syn4 = BuildTcp({kApp4, kAppPort, kRemote4, kHttps, kTcpSyn, 20});
    const Packet syn6 = BuildTcp({kApp6, kAppPort, kRemote6, kHttps, kTcpSyn, 20});
    const Packet from_relay4 = BuildUdp(kRelay4, relay_.port(), kRemote4, 9, {});
    const Packet udp6 = BuildUdp(kApp6, relay_.port(), kRemote6, 9, {});
    // Resizes the packet to size, then overwrites single bytes, so each case differs from a valid
    // packet in only one way.
    auto edited = [](Packet packet, size_t size,
                     std::initializer_list<std::pair<size_t, int>> bytes) {
        packet.resize(size);
        for (const auto &[at, value] : bytes) {
            packet[at] = static_cast<uint8_t>(value);
        }
        return packet;
    };
    // With syn4 at 60 bytes, a tot_len of 61 claims one byte more than was read, and a tot_len of
    // 39 leaves 19 bytes for a 20-byte TCP header. The empty datagram from the relay itself is
    // dropped, because there is no inner packet to answer with.
    const struct {
        const char *what;
        Packet packet;
    } cases[] = {
        {"empty", {}},
        {"shorter than an IPv4 header", edited(syn4, 19, {})},
        {"ihl below 5", edited(syn4, syn4.size(), {{0, 0x44}})},
        {"ihl zero", edited(syn4, syn4.size(), {{0, 0x40}})},
        {"ihl beyond tot_len", edited(syn4, syn4.size(), {{0, 0x4F}, {2, 0}, {3, 40}})},
        {"tot_len beyond the bytes read", edited(syn4, syn4.size(), {{2, 0}, {3, 61}})},
        {"tot_len below ihl", edited(syn4, syn4.size(), {{2, 0}, {3, 12}})},
        {"TCP header cut short", edited(syn4, 30, {{2, 0}, {3, 30}})},
        {"TCP header cut by tot_len", edited(syn4, syn4.size(), {{2, 0}, {3, 39}})},
        {"UDP header cut short", edited(from_relay4, 27, {{2, 0}, {3, 27}})},
        {"shorter than an IPv6 header", edited(syn6, 39, {})},
        {"IPv6 TCP header cut short", edited(syn6, 59, {})},
        {"IPv6 UDP header cut short", edited(udp6, 47, {})},
        {"unknown IP version", edited(syn4, syn4.size(), {{0, 0x55}})},
        {"IPv4 relay datagram with nothing inside", from_relay4},
    };
    for (const auto &c : cases) {
        Packet packet = c.packet;
        // Exactly sized heap copies let a sanitizer build see any overrun.
        auto exact = std::make_unique<uint8_t[]>(packet.size());
        std::copy(packet.begin(), packet.end(), exact.get());
        uint8_t *send_data = nullptr;
        size_t send_size = 0;
        EXPECT_FALSE(process_.ProcessPacket(exact.get(), packet.size(), &send_data, &send_size))
            << c.what;
        // After a refusal the input bytes must be unchanged, so a failed parse leaves no partial
        // edits behind.
        EXPECT_TRUE(std::equal(packet.begin(), packet.end(), exact.get())) << c.what;
        EXPECT_TRUE(relay_.Drain().empty()) << c.what;
    }
}

} // namespace
