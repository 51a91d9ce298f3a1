// The simulator's single-packet authorisation: knocks are judged, and the TCP
// port opens only to the sources of valid knocks, for a limited time.
#include "knock_keys.h"
#include "platform_testbed.h"
#include "raw_client.h"

#include <gtest/gtest.h>

namespace {

using namespace platform_test;
using hxwire::KnockKind;

// Length of the firewall's opening window in this suite, in seconds. The first test sleeps for
// this plus 300 ms before it checks that the opening has lapsed: 1 * 1000 + 300 = 1300 ms.
constexpr int kOpenSeconds = 1;

// Adds a "firewall_open_seconds" member straight after the knock_secret member of the standard
// scenario, so the text becomes ... "knock_secret": "test-installation-secret",
// "firewall_open_seconds": 1, ... If TestScenario ever stops containing that exact member text,
// find returns npos and replace throws std::out_of_range.
std::string ShortWindowScenario()
{
    std::string scenario = TestScenario();
    const std::string secret = "\"knock_secret\": \"test-installation-secret\",";
    scenario.replace(scenario.find(secret), secret.size(),
                     secret + " \"firewall_open_seconds\": " + std::to_string(kOpenSeconds) + ",");
    return scenario;
}

class KnockFirewallTest : public ::testing::Test {
protected:
    // controller_ is declared before knocker_, so it is built first and the knocker is constructed
    // from a simulator that is already running.
    KnockFirewallTest() : controller_(ShortWindowScenario()), knocker_(controller_) {}

    // Tries the simulator's TCP port with the given loopback address as the source, which is the
    // address the firewall judges.
    bool Connects(const std::string &source)
    {
        return platform_test::Connects(source, controller_.Port());
    }

    // Substring search over every line the simulator has logged so far. The refusal cases look for
    // their verdict text this way.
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
    RawKnocker knocker_;
};

TEST_F(KnockFirewallTest, ValidKnockOpensThePortToItsSourceOnlyAndForALimitedTime)
{
    // Before any knock, the port is closed to this source.
    EXPECT_FALSE(Connects("127.0.0.2"));
    ASSERT_TRUE(knocker_.Send("127.0.0.2", knocker_.User("alice", "alice-pw")));
    EXPECT_TRUE(Connects("127.0.0.2"));
    EXPECT_FALSE(Connects("127.0.0.3"));
    EXPECT_EQ(R"({"ok":true,"open":["127.0.0.2"]})", controller_.Control(R"({"cmd":"firewall"})"));

    std::this_thread::sleep_for(std::chrono::milliseconds(kOpenSeconds * 1000 + 300));
    EXPECT_FALSE(Connects("127.0.0.2"));
    EXPECT_EQ(R"({"ok":true,"open":[]})", controller_.Control(R"({"cmd":"firewall"})"));
}

TEST_F(KnockFirewallTest, InstallationKnockOpensThePortToo)
{
    ASSERT_TRUE(knocker_.Send("127.0.0.6", knocker_.Installation()));
    EXPECT_TRUE(Connects("127.0.0.6"));
}

TEST_F(KnockFirewallTest, RefusedKnocksGetNoAnswerAndLeaveThePortClosed)
{
    // A knock accepted from one source, to be replayed from another.
    const RawKnocker::Knock accepted = knocker_.Installation();
    ASSERT_TRUE(knocker_.Send("127.0.0.4", accepted));

    // A fresh packet with the current time and a new nonce. The first two cases then differ from a
    // good knock only in the keys used to seal it, not in age or replay.
    hxwire::KnockPacket packet;
    packet.kind = KnockKind::kInstallation;
    packet.timestamp = static_cast<int64_t>(time(nullptr));
    packet.nonce = hxwire::RandomKnockNonce();
    // SealKnock writes a key through this last argument; the test never reads it.
    hxwire::KnockKey unused{};
    const hxwire::KnockPublicKey other_controller =
        hxwire::KnockPublicKeyOf(hxwire::GenerateKnockKeyPair().get());
    const hxwire::KnockKey own_secret =
        hxwire::DeriveInstallationKnockKey("test-installation-secret");
    // Two damaged copies of a good knock: one loses its last byte, the other has the low bit of
    // byte 100 flipped. Both must be judged "malformed".
    std::string truncated = knocker_.Installation().datagram;
    truncated.pop_back();
    std::string flipped = knocker_.Installation().datagram;
    flipped[100] = static_cast<char>(flipped[100] ^ 0x01);
    struct Case {
        const char *name;
        std::string datagram;
        const char *verdict;
    };
    const Case cases[] = {
        {"another installation's secret (mac1)",
         hxwire::SealKnock(packet, hxwire::DeriveInstallationKnockKey("other"),
                           knocker_.ControllerKey(),
                           hxwire::DeriveMac1Key(knocker_.ControllerKey(), "other"), &unused),
         "malformed"},
        {"sealed to another controller",
         hxwire::SealKnock(packet, own_secret, other_controller, knocker_.Mac1Key(), &unused),
         "not sealed to this controller"},
        {"proof under another secret",
         knocker_.Make(KnockKind::kInstallation, "", hxwire::DeriveInstallationKnockKey("other"))
             .datagram,
         "wrong key"},
        {"replayed nonce", accepted.datagram, "replayed"},
        {"stale timestamp", knocker_.Installation(120).datagram, "stale"},
        {"timestamp in the future", knocker_.Installation(-120).datagram, "stale"},
        {"truncated", truncated, "malformed"},
        {"changed on the way", flipped, "malformed"},
        {"not a knock at all", std::string(64, 'x'), "malformed"},
    };
    for (const Case &c : cases) {
        // SCOPED_TRACE adds the case name to any failure reported inside this iteration.
        SCOPED_TRACE(c.name);
        // Fire is used here; its result is not checked, unlike Send's result in the other tests,
        // since refused knocks get no answer.
        knocker_.Fire("127.0.0.5", c.datagram);
        EXPECT_FALSE(Connects("127.0.0.5"));
        EXPECT_TRUE(Logged(std::string("refused: ") + c.verdict));
    }
}

} // namespace
