// The simulator's single-packet authorisation: knocks are judged, and the TCP
// port opens only to the sources of valid knocks, for a limited time.
#include "knock_packet.h"
#include "platform_testbed.h"
#include "unique_fd.h"

#include <arpa/inet.h>
#include <ctime>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

using namespace platform_test;
using hxwire::KnockKind;
using hxwire::KnockPacket;

constexpr int kOpenSeconds = 1;

std::string ShortWindowScenario()
{
    std::string scenario = TestScenario();
    const std::string secret = "\"knock_secret\": \"test-installation-secret\",";
    scenario.replace(scenario.find(secret), secret.size(),
                     secret + " \"firewall_open_seconds\": " + std::to_string(kOpenSeconds) + ",");
    return scenario;
}

sockaddr_in Address(const std::string &ip, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    return address;
}

hxwire::UniqueFd BoundSocket(int type, const std::string &source)
{
    hxwire::UniqueFd fd(socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in local = Address(source, 0);
    if (!fd.Valid() || bind(fd.Get(), reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0) {
        ADD_FAILURE() << "cannot bind to " << source;
    }
    return fd;
}

class KnockFirewallTest : public ::testing::Test {
protected:
    KnockFirewallTest() : controller_(ShortWindowScenario()) {}

    KnockPacket Packet(KnockKind kind, const std::string &identity, int64_t age_seconds = 0)
    {
        KnockPacket packet;
        packet.kind = kind;
        packet.identity = identity;
        packet.timestamp = static_cast<int64_t>(time(nullptr)) - age_seconds;
        packet.nonce = hxwire::RandomKnockNonce();
        return packet;
    }

    // Sends a datagram from the source; true when an answer made for its
    // nonce with the key comes back.
    bool Knock(const std::string &source, const std::string &datagram, const KnockPacket &packet,
               const hxwire::KnockKey &key)
    {
        hxwire::UniqueFd fd = BoundSocket(SOCK_DGRAM, source);
        const sockaddr_in controller = Address("127.0.0.1", controller_.Port());
        sendto(fd.Get(), datagram.data(), datagram.size(), 0,
               reinterpret_cast<const sockaddr *>(&controller), sizeof(controller));
        pollfd ready{fd.Get(), POLLIN, 0};
        if (poll(&ready, 1, 300) != 1) {
            return false;
        }
        unsigned char answer[512];
        const ssize_t size = recv(fd.Get(), answer, sizeof(answer), 0);
        uint16_t open_seconds = 0;
        return size > 0 &&
               hxwire::CheckKnockAnswer(answer, static_cast<size_t>(size), packet.nonce, key,
                                        &open_seconds) &&
               open_seconds == kOpenSeconds;
    }

    // True when a TCP connection from the source completes within 300 ms.
    bool Connects(const std::string &source)
    {
        hxwire::UniqueFd fd = BoundSocket(SOCK_STREAM | SOCK_NONBLOCK, source);
        const sockaddr_in controller = Address("127.0.0.1", controller_.Port());
        if (connect(fd.Get(), reinterpret_cast<const sockaddr *>(&controller),
                    sizeof(controller)) == 0) {
            return true;
        }
        pollfd ready{fd.Get(), POLLOUT, 0};
        if (poll(&ready, 1, 300) != 1) {
            return false;
        }
        int failure = 0;
        socklen_t length = sizeof(failure);
        getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &failure, &length);
        return failure == 0;
    }

    bool Logged(const std::string &text)
    {
        for (const std::string &line : controller_.LogLines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    ControllerFixture controller_;
    const hxwire::KnockKey alice_ = hxwire::DeriveUserKnockKey("alice", "alice-pw");
};

TEST_F(KnockFirewallTest, ValidKnockOpensThePortToItsSourceOnlyAndForALimitedTime)
{
    EXPECT_FALSE(Connects("127.0.0.2"));
    const KnockPacket packet = Packet(KnockKind::kUser, "alice");
    ASSERT_TRUE(Knock("127.0.0.2", hxwire::BuildKnock(packet, alice_), packet, alice_));
    EXPECT_TRUE(Connects("127.0.0.2"));
    EXPECT_FALSE(Connects("127.0.0.3"));
    EXPECT_EQ(R"({"ok":true,"open":["127.0.0.2"]})", controller_.Control(R"({"cmd":"firewall"})"));

    std::this_thread::sleep_for(std::chrono::milliseconds(kOpenSeconds * 1000 + 300));
    EXPECT_FALSE(Connects("127.0.0.2"));
    EXPECT_EQ(R"({"ok":true,"open":[]})", controller_.Control(R"({"cmd":"firewall"})"));
}

TEST_F(KnockFirewallTest, InstallationKnockOpensThePortToo)
{
    const hxwire::KnockKey key = hxwire::DeriveInstallationKnockKey("test-installation-secret");
    const KnockPacket packet = Packet(KnockKind::kInstallation, "");
    ASSERT_TRUE(Knock("127.0.0.6", hxwire::BuildKnock(packet, key), packet, key));
    EXPECT_TRUE(Connects("127.0.0.6"));
}

TEST_F(KnockFirewallTest, RefusedKnocksGetNoAnswerAndLeaveThePortClosed)
{
    // A knock accepted from one source, to be replayed from another.
    const KnockPacket accepted = Packet(KnockKind::kUser, "alice");
    const std::string replayed = hxwire::BuildKnock(accepted, alice_);
    ASSERT_TRUE(Knock("127.0.0.4", replayed, accepted, alice_));

    const hxwire::KnockKey wrong = hxwire::DeriveUserKnockKey("alice", "guess");
    const KnockPacket fresh = Packet(KnockKind::kUser, "alice");
    const KnockPacket stale = Packet(KnockKind::kUser, "alice", 120);
    const KnockPacket future = Packet(KnockKind::kUser, "alice", -120);
    const KnockPacket stranger = Packet(KnockKind::kUser, "mallory");
    const KnockPacket session = Packet(KnockKind::kResume, "no-such-session");
    std::string truncated = hxwire::BuildKnock(fresh, alice_);
    truncated.pop_back();
    struct Case {
        const char *name;
        std::string datagram;
        const KnockPacket *packet;
        const char *verdict;
    };
    const Case cases[] = {
        {"wrong key", hxwire::BuildKnock(fresh, wrong), &fresh, "wrong key"},
        {"replayed nonce", replayed, &accepted, "replayed"},
        {"stale timestamp", hxwire::BuildKnock(stale, alice_), &stale, "stale"},
        {"timestamp in the future", hxwire::BuildKnock(future, alice_), &future, "stale"},
        {"unknown user", hxwire::BuildKnock(stranger, alice_), &stranger, "unknown identity"},
        {"unknown session", hxwire::BuildKnock(session, alice_), &session, "unknown identity"},
        {"truncated", truncated, &fresh, "malformed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Knock("127.0.0.5", c.datagram, *c.packet, alice_));
        EXPECT_FALSE(Connects("127.0.0.5"));
        EXPECT_TRUE(Logged(std::string("refused: ") + c.verdict));
    }
}

} // namespace
