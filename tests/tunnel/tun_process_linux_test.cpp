#include "tun_process_linux.h"
#include "tunnel_packets.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Argv = std::vector<std::string>;

const std::string kApp = "10.8.0.5";
const std::string kRemote = "172.16.3.4";
constexpr uint16_t kAppPort = 40000;
constexpr int kWaitMs = 5000;

// Stands in for the system tools: records every command and answers the
// address listing with listing_before for the first count times, then with a
// listing that shows the address.
class FakeTools {
public:
    void set_listings_before(int count, const std::string &listing_before)
    {
        empty_listings_ = count;
        listing_before_ = listing_before;
    }

    TunProcessLinux::CommandFunction Runner()
    {
        return [this](const Argv &argv, std::string *output) {
            std::lock_guard<std::mutex> lock(mutex_);
            commands_.push_back(argv);
            if (output) {
                *output = empty_listings_-- > 0 ? listing_before_
                                                : "4: rozidi: <POINTOPOINT,UP>\n"
                                                  "    inet6 fd00:1::5/128 scope global\n";
            }
            changed_.notify_all();
            return 0;
        };
    }

    // Waits until at least count commands ran; returns all of them.
    std::vector<Argv> WaitForCommands(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                          [&] { return commands_.size() >= count; });
        return commands_;
    }

    std::vector<Argv> Commands()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int empty_listings_ = 1 << 30;
    std::string listing_before_;
    std::vector<Argv> commands_;
};

// The device is one end of a datagram socket pair; the test holds the other.
class TunProcessLinuxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends_));
    }

    void TearDown() override
    {
        loop_.reset();
        close(ends_[0]);
        close(ends_[1]);
    }

    void StartLoop(std::chrono::milliseconds retry_period = 10ms,
                   TunProcessLinux::DeviceMode mode = TunProcessLinux::DeviceMode::kPlain)
    {
        loop_ = std::make_unique<TunProcessLinux>(tools_.Runner(), retry_period);
        ASSERT_EQ(0, loop_->Start("127.0.0.1", relay_.port(), device_end(), mode));
    }

    int device_end() const { return ends_[0]; }
    int test_end() const { return ends_[1]; }

    void Inject(const Packet &packet)
    {
        ASSERT_EQ(static_cast<ssize_t>(packet.size()),
                  write(test_end(), packet.data(), packet.size()));
    }

    // The next packet written back into the device; empty after wait_ms.
    Packet WrittenBack(int wait_ms = kWaitMs)
    {
        pollfd ready = {test_end(), POLLIN, 0};
        if (poll(&ready, 1, wait_ms) != 1) {
            return Packet();
        }
        Packet packet(65536);
        const ssize_t n = read(test_end(), packet.data(), packet.size());
        packet.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return packet;
    }

    int ends_[2] = {-1, -1};
    LoopbackRelay relay_;
    FakeTools tools_;
    std::unique_ptr<TunProcessLinux> loop_;
};

TEST_F(TunProcessLinuxTest, RewritesPacketsFromTheDeviceAndWritesThemBack)
{
    StartLoop();
    const Packet syn = BuildTcp({kApp, kAppPort, kRemote, 443, kTcpSyn});
    Inject(syn);
    const Packet to_relay = WrittenBack();
    ASSERT_FALSE(to_relay.empty());
    EXPECT_EQ(relay_.port(), ReadTcp(to_relay).dport);
    EXPECT_TRUE(ChecksumsVerify(to_relay));
    EXPECT_EQ(syn, relay_.Receive(kWaitMs)) << "the SYN copy reaches the relay";

    Inject(BuildTcp({kApp, relay_.port(), kRemote, kAppPort, kTcpSyn | kTcpAck, 5}));
    const Packet to_app = WrittenBack();
    ASSERT_FALSE(to_app.empty());
    EXPECT_EQ(443, ReadTcp(to_app).sport);
    EXPECT_EQ(kAppPort, ReadTcp(to_app).dport);
    EXPECT_TRUE(ChecksumsVerify(to_app));
}

// Packets that produce nothing leave the device silent: the next packet written
// back is the answer to the packet that followed them.
TEST_F(TunProcessLinuxTest, WritesNothingBackForDroppedOrRelayedPackets)
{
    StartLoop();
    const Packet syn = BuildTcp({kApp, kAppPort, kRemote, 443, kTcpSyn});
    const Packet icmp = BuildIcmpEcho(kApp, kRemote);
    Packet oversized = BuildUdp(kApp, 5000, kRemote, 53, Packet(5000, 0x5A));

    Inject(Packet(syn.begin(), syn.begin() + 19));
    Inject(icmp);
    Inject(BuildTcp({kApp, relay_.port(), kRemote, kAppPort + 1, kTcpAck}));
    // Longer than the read buffer: the read is cut and tot_len no longer fits.
    Inject(oversized);
    Inject(syn);

    const Packet first = WrittenBack();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(kTcpSyn, ReadTcp(first).flags);
    EXPECT_EQ(relay_.port(), ReadTcp(first).dport);
    EXPECT_EQ(icmp, relay_.Receive(kWaitMs));
    EXPECT_EQ(syn, relay_.Receive(kWaitMs));
    EXPECT_TRUE(relay_.Drain().empty());
}

// With offloads every read is a frame and every write one too: a large segment
// goes back whole behind its header, a relay datagram's packet behind an empty
// one.
TEST_F(TunProcessLinuxTest, CarriesFramesWithOffloads)
{
    StartLoop(10ms, TunProcessLinux::DeviceMode::kOffload);
    Inject(Frame({}, BuildTcp({kApp, kAppPort, kRemote, 443, kTcpSyn})));
    ASSERT_FALSE(WrittenBack().empty());
    ASSERT_FALSE(relay_.Receive(kWaitMs).empty());

    Packet segment = BuildTcp({kApp, relay_.port(), kRemote, kAppPort, kTcpAck, 60000, 0, 3});
    VnetHeader header = MakePartial(segment);
    header.gso_type = kGsoTcpV4;
    header.gso_size = 1448;
    Inject(Frame(header, segment));
    const Packet answer = WrittenBack();
    ASSERT_EQ(kVnetSize + segment.size(), answer.size());
    EXPECT_EQ(header, FrameHeader(answer));
    EXPECT_EQ(443, ReadTcp(FramePacket(answer)).sport);

    const Packet inner = BuildUdp(kRemote, 53, kApp, 5353, {7, 7, 7});
    Inject(Frame({}, BuildUdp("127.0.0.1", relay_.port(), kRemote, 9, inner)));
    EXPECT_EQ(Frame({}, inner), WrittenBack());
    EXPECT_EQ(0u, loop_->write_failures());
}

// A read that fills the whole frame buffer may have been cut: it is counted and
// dropped, and the loop goes on with the next frame.
TEST_F(TunProcessLinuxTest, DropsAFrameThatFillsTheBuffer)
{
    StartLoop(10ms, TunProcessLinux::DeviceMode::kOffload);
    Packet huge = BuildUdp(kApp, 5000, kRemote, 53, Packet(64 * 1024, 0x5A));
    Inject(Frame({}, huge));
    const Packet syn = BuildTcp({kApp, kAppPort, kRemote, 443, kTcpSyn});
    Inject(Frame({}, syn));

    const Packet first = WrittenBack();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(kTcpSyn, ReadTcp(FramePacket(first)).flags);
    EXPECT_EQ(syn, relay_.Receive(kWaitMs)) << "the cut frame never reaches the relay";
    EXPECT_EQ(1u, loop_->oversized_reads());
}

// Writes the device refuses are counted, not ignored, and the loop keeps going.
TEST_F(TunProcessLinuxTest, CountsWritesTheDeviceRefuses)
{
    // The test end reads nothing meanwhile, and the device end may hold only a
    // few unread datagrams, so further writes back fail at once on the
    // non-blocking device end.
    const int smallest = 1;
    ASSERT_EQ(0, setsockopt(device_end(), SOL_SOCKET, SO_SNDBUF, &smallest, sizeof(smallest)));
    StartLoop();
    constexpr int kPackets = 40;
    for (int i = 0; i < kPackets; ++i) {
        Inject(BuildTcp({kApp, static_cast<uint16_t>(kAppPort + i), kRemote, 443, kTcpSyn}));
    }
    // Nothing is read back until the loop has handled every packet: reading
    // would make room for writes that were meant to fail.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    uint64_t settled = 0;
    for (int quiet = 0; quiet < 20 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(10ms);
        const uint64_t now = loop_->write_failures();
        quiet = now == settled && now > 0 ? quiet + 1 : 0;
        settled = now;
    }
    // Every packet is either written back or counted.
    uint64_t written_back = 0;
    while (written_back + loop_->write_failures() < kPackets &&
           std::chrono::steady_clock::now() < deadline) {
        written_back += WrittenBack(10).empty() ? 0 : 1;
    }
    const uint64_t failures = loop_->write_failures();
    EXPECT_EQ(static_cast<uint64_t>(kPackets), written_back + failures);
    EXPECT_GT(failures, 0u);

    Inject(BuildTcp({kApp, kAppPort, kRemote, 443, kTcpSyn}));
    EXPECT_FALSE(WrittenBack().empty());
    EXPECT_EQ(failures, loop_->write_failures());
}

TEST_F(TunProcessLinuxTest, RetriesTheIpv6AddressUntilItShows)
{
    const struct {
        const char *name;
        const char *listing_before;
    } cases[] = {
        {"nothing listed", ""},
        {"only the kernel's link-local address",
         "4: rozidi: <POINTOPOINT,UP>\n    inet6 fe80::3c1a:5ff:fe2b:1/64 scope link\n"},
        {"another global address", "    inet6 fd00:1::55/128 scope global\n"},
        {"the address as a prefix of a longer one", "    inet6 fd00:1::5:1/128 scope global\n"},
    };
    const Argv list = {"ip", "-6", "addr", "show", "rozidi"};
    const Argv apply = {"ifconfig", "rozidi", "inet6", "add", "fd00:1::5"};
    const std::vector<Argv> expected = {list, apply, list, apply, list};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeTools tools;
        tools.set_listings_before(2, c.listing_before);
        TunProcessLinux loop(tools.Runner(), 10ms);
        ASSERT_EQ(0, loop.Start("127.0.0.1", relay_.port(), device_end()));
        loop.CheckV6Addr("fd00:1::5");
        EXPECT_EQ(expected, tools.WaitForCommands(expected.size()));
        std::this_thread::sleep_for(100ms); // ten periods
        EXPECT_EQ(expected, tools.Commands()) << "the timer stops once the address shows";
    }
}

TEST_F(TunProcessLinuxTest, AnyWritingOfTheAddressMatchesTheListing)
{
    tools_.set_listings_before(0, "");
    StartLoop();
    loop_->CheckV6Addr("fd00:1:0:0::5");
    const Argv list = {"ip", "-6", "addr", "show", "rozidi"};
    EXPECT_EQ(std::vector<Argv>{list}, tools_.WaitForCommands(1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(std::vector<Argv>{list}, tools_.Commands());
}

// IPv6 switched off on the host: the address never shows.
TEST_F(TunProcessLinuxTest, GivesUpOnTheIpv6AddressAfterBoundedTries)
{
    testing::internal::CaptureStderr();
    StartLoop(1ms);
    loop_->CheckV6Addr("fd00:1::5");
    const size_t all = 2 * TunProcessLinux::kMaxV6Tries + 1;
    EXPECT_EQ(all, tools_.WaitForCommands(all).size());
    std::this_thread::sleep_for(50ms); // fifty periods
    loop_.reset();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(all, tools_.Commands().size());
    EXPECT_EQ("IPv6 address fd00:1::5 not on rozidi after 30 tries, given up\n", errors);
}

TEST_F(TunProcessLinuxTest, RefusesAnAddressThatIsNotIpv6)
{
    StartLoop();
    for (const char *bad : {"fd00:1::5; reboot", "10.8.0.5", "fd00::5/64", ""}) {
        loop_->CheckV6Addr(bad);
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(tools_.Commands().empty());
}

TEST_F(TunProcessLinuxTest, StartRefusesAnUnusableRelayAddressOrPort)
{
    const struct {
        std::string addr;
        int port;
    } cases[] = {
        {"127.0.0.1", 0}, {"127.0.0.1", 65536}, {"127.0.0.1", -1}, {"fd00::1", 9000}, {"", 9000}};
    for (const auto &c : cases) {
        TunProcessLinux loop(tools_.Runner(), 10ms);
        EXPECT_EQ(-1, loop.Start(c.addr, c.port, device_end())) << c.addr << " " << c.port;
    }
}

// Teardown must not depend on the loop thread having entered the loop yet, nor
// wait for a pending timer.
TEST_F(TunProcessLinuxTest, TeardownJoinsTheLoopPromptly)
{
    for (int round = 0; round < 50; ++round) {
        TunProcessLinux loop(tools_.Runner(), TunProcessLinux::kV6RetryPeriod);
        ASSERT_EQ(0, loop.Start("127.0.0.1", relay_.port(), device_end()));
        if (round % 2) {
            loop.CheckV6Addr("fd00:1::5");
        }
    }
    const auto begin = std::chrono::steady_clock::now();
    {
        TunProcessLinux loop(tools_.Runner(), TunProcessLinux::kV6RetryPeriod);
        ASSERT_EQ(0, loop.Start("127.0.0.1", relay_.port(), device_end()));
        loop.CheckV6Addr("fd00:1::5");
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 900ms);
    EXPECT_TRUE(tools_.Commands().empty()) << "no timer tick before teardown";
}

} // namespace
