// Parts of the simulator that bound what an attacker can make it hold: the
// memory of nonces, the firewall table, the failure records and the log.
#include "attempt_limiter.h"
#include "log_gate.h"
#include "log_text.h"
#include "replay_window.h"
#include "syn_firewall.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

using controller_sim::AttemptLimiter;
using controller_sim::ReplayWindow;
using controller_sim::SynFirewall;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

hxwire::KnockNonce Nonce(int number)
{
    hxwire::KnockNonce nonce{};
    nonce[0] = static_cast<unsigned char>(number);
    nonce[1] = static_cast<unsigned char>(number >> 8);
    return nonce;
}

TEST(ReplayWindow, RefusesReplaysAndOldTimesAndKeepsMemoryBoundedWithoutRefusingFreshKnocks)
{
    constexpr int64_t kNow = 1000;
    ReplayWindow window(30, 10);
    EXPECT_EQ(ReplayWindow::Result::kFresh, window.Admit(Nonce(1), kNow, kNow));
    EXPECT_EQ(ReplayWindow::Result::kReplayed, window.Admit(Nonce(1), kNow, kNow));
    EXPECT_EQ(ReplayWindow::Result::kStale, window.Admit(Nonce(2), kNow - 31, kNow));
    EXPECT_EQ(ReplayWindow::Result::kStale, window.Admit(Nonce(2), kNow + 31, kNow));

    // Past seconds fill the memory; new knocks push them out, and their
    // seconds are refused from then on, so their nonces cannot come back.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(ReplayWindow::Result::kFresh, window.Admit(Nonce(100 + i), kNow - 20 + i, kNow));
    }
    EXPECT_EQ(ReplayWindow::Result::kFresh, window.Admit(Nonce(3), kNow + 5, kNow));
    EXPECT_LE(window.Size(), 10u);
    EXPECT_EQ(ReplayWindow::Result::kStale, window.Admit(Nonce(100), kNow - 20, kNow));

    // Even when the current second alone outgrows the memory, fresh knocks
    // are taken.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(ReplayWindow::Result::kFresh, window.Admit(Nonce(200 + i), kNow, kNow)) << i;
    }
    EXPECT_EQ(ReplayWindow::Result::kReplayed, window.Admit(Nonce(1), kNow, kNow));

    // Seconds that leave the window are dropped whole.
    EXPECT_EQ(ReplayWindow::Result::kFresh, window.Admit(Nonce(1), kNow + 40, kNow + 40));
    EXPECT_EQ(1u, window.Size());
}

uint32_t Address(const std::string &text)
{
    in_addr address{};
    inet_pton(AF_INET, text.c_str(), &address);
    return address.s_addr;
}

std::string Source(int i)
{
    return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
}

TEST(SynFirewall, PublicKnocksCannotTakeTheTableFromOthers)
{
    SynFirewall firewall;
    const auto start = Clock::now();
    const auto until = start + 30s;
    for (int i = 0; i < 3000; ++i) {
        firewall.Admit(Address(Source(i)), "", start, until);
    }
    EXPECT_EQ(SynFirewall::kMaxPublicSources, firewall.PublicSources());
    // Entries that just opened keep their place for a moment...
    EXPECT_FALSE(firewall.Admit(Address("192.0.2.1"), "", start, until));
    // ... then the one refreshed longest ago makes way.
    const auto later = start + SynFirewall::kMinPublicResidency;
    EXPECT_TRUE(firewall.Admit(Address("192.0.2.1"), "", later, later + 30s));
    EXPECT_FALSE(firewall.IsOpen(Address(Source(0))));
    // A proven knock always finds room, and its source keeps the grant.
    EXPECT_TRUE(firewall.Admit(Address("192.0.2.2"), "user:alice", start, until));
    EXPECT_EQ(std::set<std::string>{"user:alice"}, firewall.GrantsOf(Address("192.0.2.2"), start));
    EXPECT_TRUE(firewall.GrantsOf(Address("192.0.2.1"), start).empty());
}

TEST(SynFirewall, OneGrantOpensAFewSourcesAndExpiredEntriesGoFirst)
{
    SynFirewall firewall;
    const auto start = Clock::now();
    for (size_t i = 0; i <= SynFirewall::kMaxSourcesPerGrant; ++i) {
        firewall.Admit(Address(Source(static_cast<int>(i))), "user:mallory",
                       start + std::chrono::milliseconds(i), start + 30s);
    }
    // The oldest holder lost the grant; the newest have it.
    EXPECT_TRUE(firewall.GrantsOf(Address(Source(0)), start).empty());
    EXPECT_EQ(1u,
              firewall.GrantsOf(Address(Source(SynFirewall::kMaxSourcesPerGrant)), start).size());

    EXPECT_TRUE(firewall.Expire(start + 31s));
    EXPECT_TRUE(firewall.OpenSources().empty());
    EXPECT_EQ(Clock::time_point::max(), firewall.NextExpiry());
}

constexpr AttemptLimiter::Policy kPolicy{3, 1000ms, 8000ms, 60000ms, 100};

TEST(AttemptLimiter, WaitsDoubleAfterTheFreeFailuresUpToTheLongest)
{
    AttemptLimiter limiter(kPolicy);
    const auto now = Clock::now();
    const std::chrono::milliseconds expected[] = {0ms, 0ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms};
    for (const auto wait : expected) {
        limiter.Fail("alice", now);
        EXPECT_EQ(wait, limiter.Wait("alice", now));
    }
    EXPECT_EQ(0ms, limiter.Wait("alice", now + 8000ms));
    EXPECT_EQ(0ms, limiter.Wait("bob", now));
    // Forgotten a while after the last failure.
    EXPECT_EQ(7, limiter.Failures("alice", now));
    EXPECT_EQ(0, limiter.Failures("alice", now + 60000ms));
    limiter.Expire(now + 60000ms);
    EXPECT_EQ(0u, limiter.Size());
}

TEST(AttemptLimiter, StaysBoundedAndKeepsTheRecordsOfKeysUnderAttack)
{
    AttemptLimiter limiter(kPolicy);
    const auto now = Clock::now();
    for (int i = 0; i < 5; ++i) {
        limiter.Fail("victim", now);
    }
    // A flood of new names, one failure each.
    for (int i = 0; i < 1000; ++i) {
        limiter.Fail("name" + std::to_string(i), now + std::chrono::milliseconds(i));
    }
    EXPECT_EQ(100u, limiter.Size());
    EXPECT_EQ(5, limiter.Failures("victim", now));
    EXPECT_GT(limiter.Wait("victim", now).count(), 0);

    limiter.RaiseTo("carol", 3, now);
    EXPECT_EQ(3, limiter.Failures("carol", now));
    limiter.Forget("victim");
    EXPECT_EQ(0, limiter.Failures("victim", now));
}

TEST(LogText, EscapesWhatCouldForgeALineAndCutsLongTexts)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"alice", "alice"},
        {"张三", "张三"},
        {"a\nb", "a\\x0ab"},
        {"\x1b[2J", "\\x1b[2J"},
        {"back\\slash", "back\\x5cslash"},
        {"\xc2\x9b"
         "31m",
         "\\xc2\\x9b31m"},
        {"\xff\xfe", "\\xff\\xfe"},
        {std::string(100, 'x'), std::string(64, 'x') + "...(100 bytes)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.out, controller_sim::EscapeForLog(c.in)) << c.in;
    }
}

TEST(LogGate, PassesABurstOfUnprovenLinesThenSumsUpTheRest)
{
    std::vector<std::string> lines;
    controller_sim::LogGate gate([&](const std::string &line) { lines.push_back(line); });
    for (int i = 0; i < 1000; ++i) {
        gate.Note("refused " + std::to_string(i));
    }
    gate.Write("operator line");
    EXPECT_LE(lines.size(), static_cast<size_t>(controller_sim::LogGate::kBurst) + 2);
    EXPECT_EQ("operator line", lines.back());
    std::this_thread::sleep_for(200ms);
    gate.Note("later");
    EXPECT_NE(std::string::npos, lines[lines.size() - 2].find("were not logged"));
    EXPECT_EQ("later", lines.back());
}

} // namespace
