// Parts of the simulator that bound what an attacker can make it hold: the
// memory of nonces, the firewall table, the failure records and the log.
#include "attempt_limiter.h"
#include "knock_guard.h"
#include "knock_keys.h"
#include "log_gate.h"
#include "log_text.h"
#include "replay_window.h"
#include "syn_firewall.h"

#include <arpa/inet.h>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

using controller_sim::AttemptLimiter;
using controller_sim::ReplayWindow;
using controller_sim::SynFirewall;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Sets only the first two bytes, low byte first, and leaves the rest zero, so each number below
// 65536 gives its own nonce; for example, 258 gives bytes 0x02 and 0x01.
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
    // The checks below show the meaning of the two numbers: a timestamp 31 seconds from now either
    // way is refused as stale, and Size never goes above 10.
    ReplayWindow window(30, 10);
    EXPECT_EQ(ReplayWindow::Result::kFresh, window.Admit(Nonce(1), kNow, kNow));
    EXPECT_EQ(ReplayWindow::Result::kReplayed, window.Admit(Nonce(1), kNow, kNow));
    EXPECT_EQ(ReplayWindow::Result::kStale, window.Admit(Nonce(2), kNow - 31, kNow));
    EXPECT_EQ(ReplayWindow::Result::kStale, window.Admit(Nonce(2), kNow + 31, kNow));

    // Past seconds fill the memory; new knocks push them out, and their
    // seconds are refused from then on, so their nonces cannot come back.
    for (int i = 0; i < 9; ++i) {
        // Nine nonces, each in its own second from kNow-20 to kNow-12, all within the 30-second
        // skew; with nonce 1 at kNow they fill the ten places.
        EXPECT_EQ(ReplayWindow::Result::kFresh, window.Admit(Nonce(100 + i), kNow - 20 + i, kNow));
    }
    // This eleventh entry overflows the capacity, so the test asks only that Size stays within 10,
    // not which entry went.
    EXPECT_EQ(ReplayWindow::Result::kFresh, window.Admit(Nonce(3), kNow + 5, kNow));
    EXPECT_LE(window.Size(), 10u);
    // kNow-20 lies inside the skew, yet it is refused: once its second was pushed out, the
    // window's lower edge moved past it, so nonce 100 cannot pass as fresh.
    EXPECT_EQ(ReplayWindow::Result::kStale, window.Admit(Nonce(100), kNow - 20, kNow));

    // Even when the current second alone outgrows the memory, fresh knocks
    // are taken.
    for (int i = 0; i < 50; ++i) {
        // Fifty distinct nonces in one second, five times the capacity, must all be taken; the
        // streamed index names the first one that is not.
        EXPECT_EQ(ReplayWindow::Result::kFresh, window.Admit(Nonce(200 + i), kNow, kNow)) << i;
    }
    // Nonce 1 from the first Admit is still remembered after the current second overflowed, so
    // that second's own entries were not pushed out.
    EXPECT_EQ(ReplayWindow::Result::kReplayed, window.Admit(Nonce(1), kNow, kNow));

    // Seconds that leave the window are dropped whole.
    EXPECT_EQ(ReplayWindow::Result::kFresh, window.Admit(Nonce(1), kNow + 40, kNow + 40));
    EXPECT_EQ(1u, window.Size());
}

// Gives the address in network byte order, as inet_pton stores it in in_addr.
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
    // 3000 unproven knocks, each from its own source and each with no grant and no account, all at
    // the same instant; the equality below shows that only kMaxPublicSources of them fit.
    for (int i = 0; i < 3000; ++i) {
        firewall.Admit(Address(Source(i)), "", "", start, until);
    }
    EXPECT_EQ(SynFirewall::kMaxPublicSources, firewall.PublicSources());
    // Entries that just opened keep their place for a moment...
    EXPECT_FALSE(firewall.Admit(Address("192.0.2.1"), "", "", start, until));
    // ... then the one refreshed longest ago makes way.
    const auto later = start + SynFirewall::kMinPublicResidency;
    // Once the residency has passed, the least recently refreshed entry goes; every entry opened
    // at the same time, and the check on Source(0), the first one admitted, shows it was the one
    // taken.
    EXPECT_TRUE(firewall.Admit(Address("192.0.2.1"), "", "", later, later + 30s));
    EXPECT_FALSE(firewall.IsOpen(Address(Source(0))));
    // A proven knock always finds room, and its source keeps the grant.
    EXPECT_TRUE(firewall.Admit(Address("192.0.2.2"), "user:alice", "alice", start, until));
    EXPECT_EQ(std::set<std::string>{"user:alice"}, firewall.GrantsOf(Address("192.0.2.2"), start));
    // A public admission carries no grant, so the displacing source holds an empty set.
    EXPECT_TRUE(firewall.GrantsOf(Address("192.0.2.1"), start).empty());
}

TEST(SynFirewall, OneGrantOpensAFewSourcesAndExpiredEntriesGoFirst)
{
    SynFirewall firewall;
    const auto start = Clock::now();
    // One source more than the per-grant limit, each 1 ms later than the one before, so the order
    // of age is fixed.
    for (size_t i = 0; i <= SynFirewall::kMaxSourcesPerGrant; ++i) {
        firewall.Admit(Address(Source(static_cast<int>(i))), "user:mallory", "mallory",
                       start + std::chrono::milliseconds(i), start + 30s);
    }
    // The oldest holder lost the grant; the newest have it.
    EXPECT_TRUE(firewall.GrantsOf(Address(Source(0)), start).empty());
    EXPECT_EQ(1u,
              firewall.GrantsOf(Address(Source(SynFirewall::kMaxSourcesPerGrant)), start).size());

    // Every entry ran until start+30s, so all of them lapse; Expire returns true here, where it
    // removed entries.
    EXPECT_TRUE(firewall.Expire(start + 31s));
    EXPECT_TRUE(firewall.OpenSources().empty());
    // An empty table reports time_point::max as its next expiry.
    EXPECT_EQ(Clock::time_point::max(), firewall.NextExpiry());
}

// The listener's filter is rebuilt only when the generation moves, so a
// change of sources that left it alone would keep a closed source open or
// an admitted one shut.
TEST(SynFirewall, GenerationMovesExactlyWhenTheSourcesChange)
{
    SynFirewall firewall;
    const auto start = Clock::now();
    const uint32_t alice = Address("192.0.2.1");
    // One change to the table, with its label for failure messages and whether it must bump
    // Generation.
    struct Step {
        const char *what;
        std::function<void()> act;
        bool moves;
    };
    // The steps run in order on one table: the refresh moves the expiry of the first source to
    // 40s, which is why expiring at 39s removes nothing and at 41s removes it.
    const Step steps[] = {
        {"new source", [&] { firewall.Admit(alice, "", "", start, start + 30s); }, true},
        {"refresh", [&] { firewall.Admit(alice, "", "", start + 1s, start + 40s); }, false},
        {"grant on an open source",
         [&] { firewall.Admit(alice, "user:alice", "alice", start + 2s, start + 40s); }, false},
        {"nothing expired", [&] { firewall.Expire(start + 39s); }, false},
        {"expiry", [&] { firewall.Expire(start + 41s); }, true},
        {"public half filled",
         [&] {
             // The table is empty after the expiry; this adds one source more than
             // kMaxPublicSources, all at 50s, so the last of them is refused.
             for (int i = 0; i <= static_cast<int>(SynFirewall::kMaxPublicSources); ++i) {
                 firewall.Admit(Address(Source(i)), "", "", start + 50s, start + 90s);
             }
         },
         true},
    };
    for (const Step &step : steps) {
        const uint64_t before = firewall.Generation();
        step.act();
        // Only whether the generation moved is compared, so several bumps within one step count
        // the same as one.
        EXPECT_EQ(step.moves, firewall.Generation() != before) << step.what;
    }
    // The last public knock found no room: nothing changed for it.
    const uint64_t full = firewall.Generation();
    // Same instant as the entries that filled the table, so none has served its residency and the
    // knock is refused without any change.
    EXPECT_FALSE(firewall.Admit(Address("192.0.2.9"), "", "", start + 50s, start + 90s));
    EXPECT_EQ(full, firewall.Generation());
    // Displacing one public entry for another is a change.
    EXPECT_TRUE(firewall.Admit(Address("192.0.2.9"), "", "", start + 52s, start + 90s));
    EXPECT_NE(full, firewall.Generation());
}

// By the tests below: from the third failure on, the wait is 1000 ms and doubles up to 8000 ms; a
// record is forgotten 60000 ms after its last failure; at most 100 records are kept.
constexpr AttemptLimiter::Policy kPolicy{3, 1000ms, 8000ms, 60000ms, 100};

TEST(AttemptLimiter, WaitsDoubleAfterTheFreeFailuresUpToTheLongest)
{
    AttemptLimiter limiter(kPolicy);
    const auto now = Clock::now();
    // Traced: failures 1 and 2 wait nothing, 3 waits 1000, 4 waits 2000, 5 waits 4000, 6 waits
    // 8000, and 7 stays at 8000 instead of 16000.
    const std::chrono::milliseconds expected[] = {0ms, 0ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms};
    for (const auto wait : expected) {
        limiter.Fail("alice", now);
        EXPECT_EQ(wait, limiter.Wait("alice", now));
    }
    // The wait counts from the last failure, so 8000 ms after it none is left.
    EXPECT_EQ(0ms, limiter.Wait("alice", now + 8000ms));
    EXPECT_EQ(0ms, limiter.Wait("bob", now));
    // Forgotten a while after the last failure.
    EXPECT_EQ(7, limiter.Failures("alice", now));
    // Failures already reads 0 at the forgetting time, before Expire has removed the record;
    // Expire then drops it and Size becomes 0.
    EXPECT_EQ(0, limiter.Failures("alice", now + 60000ms));
    limiter.Expire(now + 60000ms);
    EXPECT_EQ(0u, limiter.Size());
}

TEST(AttemptLimiter, StaysBoundedAndKeepsTheRecordsOfKeysUnderAttack)
{
    AttemptLimiter limiter(kPolicy);
    const auto now = Clock::now();
    // Five failures put this name past the free ones, into back-off.
    for (int i = 0; i < 5; ++i) {
        limiter.Fail("victim", now);
    }
    // A flood of new names, one failure each.
    for (int i = 0; i < 1000; ++i) {
        // Each new name fails 1 ms later than the one before, so the first record is the oldest by
        // far, yet the checks below require that it stays: the limit of 100 does not drop records
        // by age alone.
        limiter.Fail("name" + std::to_string(i), now + std::chrono::milliseconds(i));
    }
    EXPECT_EQ(100u, limiter.Size());
    EXPECT_EQ(5, limiter.Failures("victim", now));
    EXPECT_GT(limiter.Wait("victim", now).count(), 0);

    // RaiseTo gives a name with no record a count of 3 at once.
    limiter.RaiseTo("carol", 3, now);
    EXPECT_EQ(3, limiter.Failures("carol", now));
    // Forget drops the record at once, with no wait for expiry.
    limiter.Forget("victim");
    EXPECT_EQ(0, limiter.Failures("victim", now));
}

TEST(LogText, EscapesWhatCouldForgeALineAndCutsLongTexts)
{
    // Printable ASCII and valid UTF-8 pass unchanged; control bytes, the backslash itself and the
    // other byte sequences shown become \xHH, so no output can hold a raw line break or pass for
    // an escape it did not make. Text over 64 bytes keeps its first 64 bytes and adds its full
    // length.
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
    // The sink collects every line that the gate lets through, in order.
    controller_sim::LogGate gate([&](const std::string &line) { lines.push_back(line); });
    for (int i = 0; i < 1000; ++i) {
        // 1000 unproven lines in a tight loop; only a burst of them may pass.
        gate.Note("refused " + std::to_string(i));
    }
    // Write is not rationed, so the operator line always appears; the bound allows the burst plus
    // two more lines.
    gate.Write("operator line");
    EXPECT_LE(lines.size(), static_cast<size_t>(controller_sim::LogGate::kBurst) + 2);
    EXPECT_EQ("operator line", lines.back());
    // After the pause the gate lets lines through again, and the next Note is preceded by a line
    // that sums up the ones dropped.
    std::this_thread::sleep_for(200ms);
    gate.Note("later");
    EXPECT_NE(std::string::npos, lines[lines.size() - 2].find("were not logged"));
    EXPECT_EQ("later", lines.back());
}

TEST(SynFirewall, OneAccountHoldsAFewSourcesHoweverManySessionsItHas)
{
    // Hundreds of sessions of one account, each proving knocks from several
    // addresses.
    SynFirewall firewall;
    const auto start = Clock::now();
    int source = 0;
    // 252 sessions of 8 addresses each make 2016 sources, all of one account, each a microsecond
    // apart so that age orders them.
    for (int session = 0; session < 252; ++session) {
        for (int i = 0; i < 8; ++i, ++source) {
            firewall.Admit(Address(Source(source)), "session:" + std::to_string(session), "mallory",
                           start + std::chrono::microseconds(source), start + 30s);
        }
    }
    size_t holding = 0;
    for (int i = 0; i < source; ++i) {
        holding += firewall.GrantsOf(Address(Source(i)), start).empty() ? 0 : 1;
    }
    // Every session has its own grant, so only the per-account limit can explain this count.
    EXPECT_EQ(SynFirewall::kMaxSourcesPerAccount, holding);
    // The newest hold the grants.
    EXPECT_FALSE(firewall.GrantsOf(Address(Source(source - 1)), start).empty());
    // Another account still gets in and keeps its grant while that limit is reached.
    EXPECT_TRUE(firewall.Admit(Address("192.0.2.9"), "user:alice", "alice", start, start + 30s));
    EXPECT_EQ(std::set<std::string>{"user:alice"}, firewall.GrantsOf(Address("192.0.2.9"), start));
}

TEST(SynFirewall, AccountsShareATableThatProvenKnocksFilled)
{
    SynFirewall firewall;
    const auto start = Clock::now();
    const auto until = start + 30s;
    // Each account fills its own limit, so together they fill the table exactly when the division
    // leaves nothing over; the ASSERT below checks that.
    const size_t accounts = SynFirewall::kMaxOpenSources / SynFirewall::kMaxSourcesPerAccount;
    int source = 0;
    for (size_t account = 0; account < accounts; ++account) {
        for (size_t i = 0; i < SynFirewall::kMaxSourcesPerAccount; ++i, ++source) {
            // Sessions of their own, so that only the account's limit binds.
            const std::string name = "user" + std::to_string(account);
            // Each source gets a session of its own, so the per-grant limit never binds, and the
            // small offsets give each entry its own age.
            ASSERT_TRUE(firewall.Admit(Address(Source(source)),
                                       "session:" + name + "-" + std::to_string(i), name,
                                       start + 1ms + std::chrono::microseconds(source), until));
        }
    }
    ASSERT_EQ(SynFirewall::kMaxOpenSources, firewall.OpenSources().size());
    // The cases run in order on the full table, each from a new source, so the newcomer's second
    // knock sees its first.
    const struct {
        const char *what;
        std::string grant;
        std::string account;
        bool admitted;
    } cases[] = {
        // Unproven knocks cannot take the place of a proven entry...
        {"unproven knock", "", "", false},
        // ... a proven one of an account with fewer sources can ...
        {"proven knock of a new account", "user:newcomer", "newcomer", true},
        {"its second source", "user:newcomer", "newcomer", true},
        // ... but not once the busiest have no more than one source more.
        {"proven knock of a full account", "session:user0-new", "user0", false},
    };
    for (const auto &c : cases) {
        const uint32_t from = Address(Source(source++));
        EXPECT_EQ(c.admitted, firewall.Admit(from, c.grant, c.account, start + 1s, until))
            << c.what;
        // IsOpen must agree with what Admit returned.
        EXPECT_EQ(c.admitted, firewall.IsOpen(from)) << c.what;
    }
    // The admitted cases displaced other entries, so the table never grew past its limit.
    EXPECT_EQ(SynFirewall::kMaxOpenSources, firewall.OpenSources().size());
}

// Knocks sealed to one guard, as a client would send them.
class KnockGuardTest : public ::testing::Test {
protected:
    // The secret goes into both the mac1 key and the guard; the password gives the knock key of
    // the known identity.
    static constexpr char kSecret[] = "installation-secret";
    static constexpr char kPassword[] = "right-password";

    // A new key pair for each test; the public key, and from it the mac1 key, come from this pair.
    KnockGuardTest() : key_(hxwire::GenerateKnockKeyPair())
    {
        controller_ = hxwire::KnockPublicKeyOf(key_.get());
        mac1_ = hxwire::DeriveMac1Key(controller_, kSecret);
        alice_ = hxwire::DeriveUserKnockKey("alice", kPassword);
    }

    // The private key goes through PEM into a copy, so the guard owns a key of its own while key_
    // stays for the fixture; knocks stamped before not_before are refused as stale, as the restart
    // test shows.
    std::unique_ptr<controller_sim::KnockGuard> MakeGuard(int64_t not_before = 0)
    {
        hxwire::PkeyPtr copy =
            hxwire::KnockPrivateKeyFromPem(hxwire::KnockPrivateKeyPem(key_.get()), &error_);
        return std::make_unique<controller_sim::KnockGuard>(
            std::move(copy), kSecret, 30, controller_sim::ReplayWindow::kDefaultCapacity,
            not_before);
    }

    // A random nonce makes each call a new datagram; the key returned through answer is not used.
    std::string UserKnock(const hxwire::KnockKey &proof, int64_t timestamp,
                          const hxwire::KnockPublicKey &to)
    {
        hxwire::KnockPacket packet;
        packet.kind = hxwire::KnockKind::kUser;
        packet.identity = "alice";
        packet.timestamp = timestamp;
        packet.nonce = hxwire::RandomKnockNonce();
        hxwire::KnockKey answer{};
        return hxwire::SealKnock(packet, proof, to, mac1_, &answer);
    }

    // The lookup knows only the one identity and gives its knock key; any other identity makes it
    // return false.
    controller_sim::KnockGuard::Outcome Check(controller_sim::KnockGuard &guard,
                                              const std::string &knock, int64_t now)
    {
        return guard.Check(reinterpret_cast<const unsigned char *>(knock.data()), knock.size(), now,
                           [this](hxwire::KnockKind, const std::string &identity,
                                  controller_sim::KnockBook::Found *found) {
                               if (identity != "alice") {
                                   return false;
                               }
                               *found = {alice_, "alice"};
                               return true;
                           });
    }

    hxwire::PkeyPtr key_;
    hxwire::KnockPublicKey controller_{};
    hxwire::KnockKey mac1_{};
    hxwire::KnockKey alice_{};
    std::string error_;
};

TEST_F(KnockGuardTest, WrongPasswordsInKnocksCountAsGuessesAndTheBackOffHidesTheRightOne)
{
    using Verdict = controller_sim::KnockGuard::Verdict;
    const int64_t now = time(nullptr);
    const hxwire::KnockKey wrong = hxwire::DeriveUserKnockKey("alice", "wrong-password");
    // The number of free failures in the user limits drives where the cases change over.
    const int free = controller_sim::kUserLimits.free_failures;
    // In back-off the right password still carries its grant (the real user
    // is not locked out), but its source is admitted as a wrong one's is.
    const struct {
        int wrong_knocks;
        bool right_displaces;
    } cases[] = {{0, true}, {free - 1, true}, {free, false}, {20, false}};
    for (const auto &c : cases) {
        // A new guard for each case, so that no failure count carries over from one case to the
        // next.
        auto guard = MakeGuard();
        for (int i = 0; i < c.wrong_knocks; ++i) {
            const auto outcome = Check(*guard, UserKnock(wrong, now, controller_), now);
            // A wrong password is answered as any other knock.
            ASSERT_EQ(Verdict::kAccepted, outcome.verdict);
            ASSERT_FALSE(outcome.proven);
            ASSERT_FALSE(outcome.displaces);
        }
        const auto right = Check(*guard, UserKnock(alice_, now, controller_), now);
        EXPECT_EQ(Verdict::kAccepted, right.verdict) << c.wrong_knocks;
        EXPECT_TRUE(right.proven) << c.wrong_knocks;
        EXPECT_EQ("alice", right.account) << c.wrong_knocks;
        EXPECT_EQ(c.right_displaces, right.displaces) << c.wrong_knocks;
    }
}

TEST_F(KnockGuardTest, RepeatedDatagramsAreRefusedBeforeTheyAreOpened)
{
    using Verdict = controller_sim::KnockGuard::Verdict;
    const int64_t now = time(nullptr);
    // A second key pair: a knock sealed to it still carries the right mac1, since mac1_ is passed
    // to SealKnock, but this guard cannot open it.
    const hxwire::KnockPublicKey elsewhere =
        hxwire::KnockPublicKeyOf(hxwire::GenerateKnockKeyPair().get());
    const struct {
        const char *what;
        std::string knock;
        Verdict first;
    } cases[] = {
        {"valid knock", UserKnock(alice_, now, controller_), Verdict::kAccepted},
        // Passes mac1 but cannot be opened: its repetition is refused
        // before the public-key step, or it would be "not sealed" again.
        {"knock sealed to another key", UserKnock(alice_, now, elsewhere), Verdict::kUnsealed},
    };
    auto guard = MakeGuard();
    // One guard for both cases; each datagram is checked twice, and the second check must be
    // refused as replayed.
    for (const auto &c : cases) {
        EXPECT_EQ(c.first, Check(*guard, c.knock, now).verdict) << c.what;
        EXPECT_EQ(Verdict::kReplayed, Check(*guard, c.knock, now).verdict) << c.what;
    }
}

TEST_F(KnockGuardTest, KnocksFromBeforeARestartAreStale)
{
    using Verdict = controller_sim::KnockGuard::Verdict;
    const int64_t started = time(nullptr);
    const struct {
        int64_t stamped;
        Verdict verdict;
    } cases[] = {{started - 20, Verdict::kStale},
                 {started - 1, Verdict::kStale},
                 {started, Verdict::kAccepted},
                 {started + 1, Verdict::kAccepted}};
    // The guard's not_before is the start time, so a knock stamped even one second earlier is
    // stale although it lies within the 30-second skew.
    auto guard = MakeGuard(started);
    for (const auto &c : cases) {
        // started+1 serves as now, so every stamp here is within the skew and only not_before
        // decides.
        EXPECT_EQ(c.verdict,
                  Check(*guard, UserKnock(alice_, c.stamped, controller_), started + 1).verdict)
            << c.stamped - started;
    }
}

TEST(LogGate, RationsTheLinesOfEachAccountApart)
{
    std::vector<std::string> lines;
    controller_sim::LogGate gate([&](const std::string &line) { lines.push_back(line); });
    // 3000 lines under one account, far beyond its burst.
    for (int i = 0; i < 3000; ++i) {
        gate.Account("mallory", "knock " + std::to_string(i));
    }
    const size_t burst = static_cast<size_t>(controller_sim::LogGate::kAccountBurst);
    // At most that account's burst plus one more line got through.
    EXPECT_LE(lines.size(), burst + 1);
    // Another account, an unproven line and an operator line each still pass: rationing one
    // account leaves the rest alone.
    gate.Account("alice", "knock of alice");
    gate.Note("unproven");
    gate.Write("operator line");
    const std::vector<std::string> last(lines.end() - 3, lines.end());
    EXPECT_EQ((std::vector<std::string>{"knock of alice", "unproven", "operator line"}), last);
    // After the pause, the next line of the rationed account comes right after a summary that
    // names that account.
    std::this_thread::sleep_for(600ms);
    gate.Account("mallory", "later");
    EXPECT_NE(std::string::npos, lines[lines.size() - 2].find("mallory were not logged"));
    EXPECT_EQ("later", lines.back());
}

} // namespace
