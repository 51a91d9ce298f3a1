// Attacks on the knock, the firewall and the controller, as someone on the
// same machine would try them, against the real simulator and library on
// loopback. Each row of the table is one attack; it must fail. Sources are
// spread over 127.0.0.0/8, which needs no privileges.
#include "knock_keys.h"
#include "platform_testbed.h"
#include "platformsdk.h"
#include "raw_client.h"
#include "raw_dialogue.h"
#include "test_time.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace platform_test;
using hx_test::PathExists;
using hxwire::KnockKind;
namespace op = hxwire::op;

// Sockets the controller closes on us must not end the test program.
const bool kPipesIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
// Login result the tests expect once a user's or a source's password guesses have run out; the
// tests compare it with StepResult::result and never interpret it further.
constexpr int kTooManyAttempts = -106;
// How long a simulator program may take to name its port.
constexpr std::chrono::seconds kStartLimit{5};
// Text searched for with find in the controller's comments to tell that a back-off refused the
// request, as distinct from an ordinary wrong answer that carries the same result code.
const char kTooManyText[] = "尝试次数过多";

// Asks the controller, over its control channel, for the current one-time code of `user` at `step`
// and returns the "code" field of the JSON reply. Tests use it to get the right code without
// reading the controller's secrets.
std::string Otp(ControllerFixture &controller, const std::string &user, int step = 0)
{
    // The JSON command is built by plain string concatenation, so `user` must not contain quotes
    // or backslashes. The names passed in this file never do.
    return JsonStringAt(controller.Control(R"({"cmd":"otp","user":")" + user + R"(","step":)" +
                                           std::to_string(step) + "}"),
                        "code");
}

// Reads one integer counter from the controller's "knocks" status. The tests read "public_sources"
// (firewall entries) and "nonces" (replay memory) this way.
int ControlNumber(ControllerFixture &controller, const std::string &field)
{
    // Each call sends a fresh command, so the number is current at the moment of the call.
    return JsonIntAt(controller.Control(R"({"cmd":"knocks"})"), field);
}

// Returns the log lines written after a count taken earlier with LogLines().size(). A test takes
// the count, runs an attack, then checks only what that attack produced.
std::vector<std::string> LogSince(ControllerFixture &controller, size_t first)
{
    const auto lines = controller.LogLines();
    // `first` is clamped to the current size, so a count larger than the log gives an empty vector
    // rather than an iterator past the end.
    return std::vector<std::string>(
        lines.begin() + static_cast<long>(std::min(first, lines.size())), lines.end());
}

// ---- The platform library -------------------------------------------------

// The library on a fixture's data folder, for one attack.
class Library {
public:
    // Init and Fini act on the library as a whole, not on this object. The tests therefore hold
    // one Library at a time and close it by scope before starting another.
    explicit Library(const std::string &data_folder)
    {
        // The second argument is 0 here. LibraryFilesAreOwnerOnly calls the library with 1.
        EXPECT_EQ(0, QRVSDPInit(data_folder.c_str(), 0));
        // Events are delivered to events_ through the context pointer. The destructor body calls
        // Fini before the member is destroyed, so no callback can reach a dead EventLog.
        QRVSDPSetEventCallBack(&EventLog::Callback, &events_);
    }
    // Runs whether or not Init succeeded, because the EXPECT above does not abort construction.
    ~Library() { QRVSDPFini(); }

    // The result of a password login (step 2).
    int Login(int port, const std::string &user, const std::string &password)
    {
        // Login type 0 is the password login, the same number LoginMessage(0, ...) uses on the raw
        // wire elsewhere in this file.
        EXPECT_EQ(0, QRVSDPLogin(0, LoginText(port, user, password).c_str()));
        // Waits up to ten seconds for the step-2 event and returns its "content.result". 0 means
        // logged in; a timeout inside EventLog::NextStep fails the test there.
        return JsonIntAt(events_.NextStep(2, std::chrono::seconds(10)).text, "content.result");
    }

    // Tests that expect other event codes, such as the knock result, read them from here.
    EventLog &Events() { return events_; }

private:
    EventLog events_;
};

// ---- 1. Account takeover with only the installation secret ----------------

void InstallationSecretOpensOnlyThePreLoginRequests()
{
    // The default scenario. alice/alice-pw and otto are among its users, as the later logins show.
    ControllerFixture controller;
    RawKnocker knocker(controller);
    const int port = controller.Port();

    // A password login needs the user's own knock: the installation knock
    // does not do, even with the right password.
    auto session = KnockAndConnect(controller, knocker, "127.0.1.1", knocker.Installation());
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->Send(LoginMessage(0, LoginText(port, "alice", "alice-pw"))));
    // The password is right, so the refusal rests on the kind of knock alone.
    EXPECT_EQ(-101, LoginOutcome(*session).result);

    // A QR login waiting for its scan serves no request before login.
    session = KnockAndConnect(controller, knocker, "127.0.1.1", knocker.Installation());
    // Login type 2 starts a QR login. The session then sits between knock and scan, and nobody is
    // logged in yet.
    ASSERT_TRUE(session->Send(LoginMessage(2, LoginText(port, "", ""))));
    ASSERT_TRUE(ReadUntil(*session, [](const WireMessage &m) { return IsAnswer(m, "qrcode"); }));
    // Requests 24 (token by one-time code) and 25 (password reset) are the ones a connection may
    // make before login. Here they must be refused because a QR login is pending.
    for (const auto &request :
         {std::make_pair(24, TokenRequest("otto", Otp(controller, "otto"))),
          std::make_pair(25, RequestText("resetpasswd", R"({"password":"x","token":"t"})"))}) {
        ASSERT_TRUE(session->Send(RequestMessage(request.first, request.second)));
        WireMessage refused;
        ASSERT_TRUE(ReadUntil(
            *session, [](const WireMessage &m) { return IsEvent(m, 18); }, &refused));
        EXPECT_EQ(401, JsonIntAt(refused.text, "result"));
    }

    // A connection without a session serves one request: a pipelined second
    // guess is never read.
    session = KnockAndConnect(controller, knocker, "127.0.1.2", knocker.Installation());
    // Both requests are written before any answer is read. Only the first may be served; the
    // second would be a free extra guess at otto's code.
    ASSERT_TRUE(session->Send(RequestMessage(24, TokenRequest("otto", "000000"))));
    ASSERT_TRUE(session->Send(RequestMessage(24, TokenRequest("otto", "111111"))));
    int answers = 0;
    WireMessage message;
    // Collects messages until a full second passes with nothing arriving, then counts the event-15
    // answers.
    while (session->Next(&message, std::chrono::milliseconds(1000))) {
        answers += IsEvent(message, 15) ? 1 : 0;
    }
    EXPECT_EQ(1, answers);
}

void OneTimePasswordsServeOnceAndGuessesBackOff()
{
    ControllerFixture controller;
    RawKnocker knocker(controller);
    // Taken before any guessing, so this step-0 code is still valid.
    const std::string code = Otp(controller, "otto");
    // The first use of a valid code gives result 110.
    EXPECT_EQ(110, JsonIntAt(RequestWithoutSession(controller, knocker, "127.0.1.3", 24,
                                                   TokenRequest("otto", code), 15),
                             "result"));
    // The same code again gives no second token.
    EXPECT_EQ(101, JsonIntAt(RequestWithoutSession(controller, knocker, "127.0.1.3", 24,
                                                   TokenRequest("otto", code), 15),
                             "result"));

    // Wrong codes from ever new sources: the user's guesses run out, and then
    // even the right code waits.
    std::string answer;
    for (int guess = 0; guess < 8 && answer.find(kTooManyText) == std::string::npos; ++guess) {
        answer = RequestWithoutSession(controller, knocker, "127.0.2." + std::to_string(guess + 1),
                                       24, TokenRequest("otto", "000000"), 15);
    }
    // If 8 wrong codes never triggered the back-off, `answer` holds the last plain refusal and
    // this check fails with it printed.
    EXPECT_NE(std::string::npos, JsonStringAt(answer, "comment").find(kTooManyText)) << answer;
    // The code for step 1 is used so the refusal cannot be put down to reusing the step-0 code
    // already spent above. The source is new as well.
    const std::string later =
        RequestWithoutSession(controller, knocker, "127.0.2.99", 24,
                              TokenRequest("otto", Otp(controller, "otto", 1)), 15);
    EXPECT_EQ(101, JsonIntAt(later, "result"));
    EXPECT_NE(std::string::npos, JsonStringAt(later, "comment").find(kTooManyText)) << later;
}

void SecondFactorGuessesBackOff()
{
    ControllerFixture controller;
    RawKnocker knocker(controller);
    // The user's own knock, so the password login itself is allowed.
    auto session =
        KnockAndConnect(controller, knocker, "127.0.1.4", knocker.User("otto", "otto-pw"));
    ASSERT_TRUE(session->Send(LoginMessage(0, LoginText(controller.Port(), "otto", "otto-pw"))));
    // Event 1 is awaited before sending codes, so the second-factor requests come after the
    // password step has been accepted.
    ASSERT_TRUE(ReadUntil(*session, [](const WireMessage &m) { return IsEvent(m, 1); }));
    WireMessage answer;
    // Wrong second-factor codes on one session, at most 8, stopping at the first answer carrying
    // the back-off text.
    for (int guess = 0; guess < 8; ++guess) {
        ASSERT_TRUE(session->Send(RequestMessage(15, "000000")));
        ASSERT_TRUE(ReadUntil(
            *session, [](const WireMessage &m) { return IsAnswer(m, "otp"); }, &answer));
        if (JsonStringAt(answer.text, "comment").find(kTooManyText) != std::string::npos) {
            break;
        }
    }
    // The real code now gets result 101 with the back-off text, so a guesser cannot tell the right
    // code from a wrong one.
    ASSERT_TRUE(session->Send(RequestMessage(15, Otp(controller, "otto"))));
    ASSERT_TRUE(ReadUntil(
        *session, [](const WireMessage &m) { return IsAnswer(m, "otp"); }, &answer));
    EXPECT_EQ(101, JsonIntAt(answer.text, "result"));
    EXPECT_NE(std::string::npos, JsonStringAt(answer.text, "comment").find(kTooManyText));
}

void ResetHonoursTheScenario()
{
    // TestScenarioWith merges the given JSON field into the test scenario. Here it turns password
    // reset off.
    ControllerFixture controller(TestScenarioWith(R"("reset_password_allowed": false)"));
    RawKnocker knocker(controller);
    // Even a valid one-time code gets no reset token, result 101, when resets are disabled.
    const std::string token = RequestWithoutSession(
        controller, knocker, "127.0.1.5", 24, TokenRequest("otto", Otp(controller, "otto")), 15);
    EXPECT_EQ(101, JsonIntAt(token, "result")) << token;
    // A reset with a made-up token is refused as well, so the switch is enforced at the reset
    // itself and not only at the token step.
    const std::string reset = RequestWithoutSession(
        controller, knocker, "127.0.1.5", 25,
        RequestText("resetpasswd", R"({"password":"new","token":"whatever"})"), 16);
    EXPECT_EQ(101, JsonIntAt(reset, "result")) << reset;
}

// ---- 2. The user knock as a password oracle -------------------------------

void KnockAnswersTellNothingAboutPasswordsOrNames()
{
    // Knock::Send returns true when the controller answered the knock within the wait.
    ControllerFixture controller;
    RawKnocker knocker(controller);
    // Right password, wrong password, no such user: all answered alike.
    EXPECT_TRUE(knocker.Send("127.0.3.1", knocker.User("alice", "alice-pw")));
    EXPECT_TRUE(knocker.Send("127.0.3.1", knocker.User("alice", "guess")));
    EXPECT_TRUE(knocker.Send("127.0.3.1", knocker.User("nobody-at-all", "guess")));

    // A captured knock names nobody, and the one check anyone can make on it
    // (mac1) comes out the same whatever password made it.
    const RawKnocker::Knock right = knocker.User("alice", "alice-pw");
    // Built the same way as `right`, so the two differ only in the password used.
    const RawKnocker::Knock wrong = knocker.User("alice", "guess");
    // The user name must not appear in the clear anywhere in the datagram.
    EXPECT_EQ(std::string::npos, right.datagram.find("alice"));
    for (const auto *knock : {&right, &wrong}) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(knock->datagram.data());
        // Anyone holding the mac1 key can check mac1. Both knocks must pass it, so passing it says
        // nothing about the password.
        EXPECT_TRUE(hxwire::KnockMac1Matches(bytes, knock->datagram.size(), knocker.Mac1Key()));
        hxwire::OpenedKnock opened;
        // A freshly generated key pair cannot open either knock. Only the controller's private key
        // can, so the contents stay sealed to anyone else.
        EXPECT_FALSE(hxwire::OpenKnock(bytes, knock->datagram.size(),
                                       hxwire::GenerateKnockKeyPair().get(), &opened));
    }
}

void PasswordGuessesBackOffPerUserAndPerSource()
{
    // The captcha threshold is raised to 100 so it never steps in before the back-off this test is
    // looking for.
    ControllerFixture controller(TestScenarioWith(R"("captcha_after_failures": 100)"));
    RawKnocker knocker(controller);
    for (int guess = 0; guess < 5; ++guess) {
        EXPECT_EQ(
            -101,
            Guess(controller, knocker, "127.0.4." + std::to_string(guess + 1), "alice").result);
    }
    // The sixth guess, even from a new source and with the right password,
    // waits for the back-off.
    const StepResult waiting =
        PasswordLogin(controller, knocker, "127.0.4.99", "alice", "alice-pw", "alice-pw");
    EXPECT_EQ(kTooManyAttempts, waiting.result);
    EXPECT_NE(std::string::npos, waiting.comment.find(kTooManyText)) << waiting.comment;

    // One source guessing a different name each time runs out as well.
    StepResult last;
    // Up to 24 different names from one source, stopping once the per-source back-off answers. No
    // single name collects enough failures to trip the per-user limit first.
    for (int guess = 0; guess < 24 && last.result != kTooManyAttempts; ++guess) {
        last = Guess(controller, knocker, "127.0.5.1", "name" + std::to_string(guess));
    }
    EXPECT_EQ(kTooManyAttempts, last.result);
    // bea has had no failures, so this refusal comes from the source's count alone.
    EXPECT_EQ(kTooManyAttempts,
              PasswordLogin(controller, knocker, "127.0.5.1", "bea", "bea-pw", "bea-pw").result);
}

// ---- 3. Filling the firewall table from spoofed sources -------------------

void FirewallFloodLeavesRoomForOthers()
{
    // Each source's knock takes a firewall entry that is never followed by a connection.
    ControllerFixture controller;
    RawKnocker knocker(controller);
    // Valid installation knocks from 2,500 sources, as fast as they go.
    for (int i = 0; i < 2500; ++i) {
        knocker.Fire("127.10." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1),
                     knocker.Installation().datagram);
    }
    // A user's own knock is answered behind the flood, and the login goes
    // through.
    EXPECT_TRUE(
        knocker.Send("127.0.0.50", knocker.User("alice", "alice-pw"), std::chrono::seconds(5)));
    // The firewall never holds more than its fixed number of public sources, however many knock.
    EXPECT_LE(ControlNumber(controller, "public_sources"),
              static_cast<int>(controller_sim::SynFirewall::kMaxPublicSources));
    {
        // Scoped, so Fini runs before the installation knocks below.
        Library library(controller.DataFolder());
        EXPECT_EQ(0, library.Login(controller.Port(), "alice", "alice-pw"));
    }
    // A new installation is answered once the flood's entries had time to
    // connect (they never do).
    bool answered = false;
    // Retries for up to 30 × 100 ms. The flood's unused entries must expire before a new
    // installation source gets room.
    for (int attempt = 0; attempt < 30 && !answered; ++attempt) {
        answered =
            knocker.Send("127.11.0.1", knocker.Installation(), std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(answered);
    // Connects opens a plain TCP connection from the given source. It succeeds only if the
    // firewall admitted 127.11.0.1.
    EXPECT_TRUE(Connects("127.11.0.1", controller.Port()));
}

// ---- 4. Filling the memory of nonces ---------------------------------------

void ReplayMemoryStaysBoundedAndTakesFreshKnocks()
{
    FixtureOptions options;
    // A small capacity, so 3,000 knocks overflow it many times.
    options.replay_capacity = 500;
    ControllerFixture controller(TestScenario(), options);
    RawKnocker knocker(controller);
    // Sent once and kept, so it can be replayed after the flood.
    const RawKnocker::Knock early = knocker.Installation();
    ASSERT_TRUE(knocker.Send("127.0.6.1", early));
    for (int i = 0; i < 3000; ++i) {
        // The argument cycles through 20 values, i % 20, all from the same source.
        knocker.Fire("127.0.6.2", knocker.Installation(i % 20).datagram);
    }
    // Fresh knocks are still taken, behind the flood; a replayed one is not.
    EXPECT_TRUE(knocker.Send("127.0.6.3", knocker.Installation(), std::chrono::seconds(5)));
    // 500 + 3000/20 = 650 is the ceiling on remembered nonces.
    EXPECT_LE(ControlNumber(controller, "nonces"), 500 + 3000 / 20);
    // The early knock must still be recognized as a replay, even though the memory was overflowed
    // in between.
    EXPECT_FALSE(knocker.Send("127.0.6.4", early));
    // The library knocks and logs in on its own, through the same flooded controller.
    Library library(controller.DataFolder());
    EXPECT_EQ(0, library.Login(controller.Port(), "alice", "alice-pw"));
}

// ---- 5. Resuming a session without its key -------------------------------

void ResumeTakesTheResumeKey()
{
    ControllerFixture controller;
    RawKnocker knocker(controller);
    std::string session_id;
    // Filled from the hex the controller sends with the session.
    hxwire::KnockKey resume_key{};
    {
        auto victim =
            KnockAndConnect(controller, knocker, "127.0.0.1", knocker.User("alice", "alice-pw"));
        ASSERT_TRUE(
            victim->Send(LoginMessage(0, LoginText(controller.Port(), "alice", "alice-pw"))));
        WireMessage established;
        ASSERT_TRUE(ReadUntil(
            *victim, [](const WireMessage &m) { return m.op == op::kSession; }, &established));
        // Everything a resume needs, copied out before the connection goes out of scope.
        session_id = established.session;
        ASSERT_TRUE(hxwire::KnockKeyFromHex(established.resume_key, &resume_key));
    } // the connection drops; the session waits to be resumed

    // Sends a resume for session_id with the given proof and waits for either verdict. Only
    // kResumed counts as success, so a refusal and a broken connection both give false.
    auto resume = [&](RawSession &session, const std::string &proof) {
        WireMessage message;
        message.op = op::kResume;
        message.session = session_id;
        // kRawDevice is the same device name RawSession uses elsewhere, so the device cannot be
        // the reason a resume is refused.
        message.device = kRawDevice;
        message.proof = proof;
        WireMessage answer;
        return session.Send(message) &&
               ReadUntil(
                   session,
                   [](const WireMessage &m) {
                       return m.op == op::kResumed || m.op == op::kRefused;
                   },
                   &answer) &&
               answer.op == op::kResumed;
    };
    // Proofs are built over keying material exported from this connection's TLS channel. A proof
    // therefore belongs to one connection and one key.
    const auto proof_for = [&](RawSession &session, const hxwire::KnockKey &key) {
        return hxwire::ResumeProof(key, session_id,
                                   session.Channel().ExportKeyingMaterial(
                                       hxwire::kResumeExporterLabel, hxwire::kResumeExporterSize));
    };
    // Someone who learnt the session id but not the key: neither an
    // installation knock nor a resume knock made with a guessed key lets
    // them resume, with or without a made-up proof.
    hxwire::KnockKey guessed{};
    // An arbitrary non-zero key that is not the session's.
    guessed[0] = 1;
    for (const RawKnocker::Knock &knock :
         {knocker.Installation(), knocker.Resume(session_id, guessed)}) {
        auto attacker = KnockAndConnect(controller, knocker, "127.0.7.9", knock);
        ASSERT_TRUE(attacker);
        EXPECT_FALSE(resume(*attacker, proof_for(*attacker, guessed)));
    }
    // A proof made for another connection does not carry over either.
    auto first =
        KnockAndConnect(controller, knocker, "127.0.0.1", knocker.Resume(session_id, resume_key));
    // A correct proof, but computed on `first`'s channel.
    const std::string elsewhere = proof_for(*first, resume_key);
    auto second =
        KnockAndConnect(controller, knocker, "127.0.0.1", knocker.Resume(session_id, resume_key));
    // Sending it on `second` must fail because the exported material differs between connections.
    EXPECT_FALSE(resume(*second, elsewhere));
    // The holder of the key resumes.
    auto owner =
        KnockAndConnect(controller, knocker, "127.0.0.1", knocker.Resume(session_id, resume_key));
    // The same key with a proof from this connection resumes. This shows the refusals above were
    // not caused by the session being gone.
    EXPECT_TRUE(resume(*owner, proof_for(*owner, resume_key)));
}

void LibraryFilesAreOwnerOnly()
{
    TempFolder folder;
    const std::string own = folder.Path() + "/data/platform";
    // Folders and the device file are created with open modes on purpose, so the test can see Init
    // tighten them.
    ASSERT_EQ(0, mkdir((folder.Path() + "/data").c_str(), 0755));
    ASSERT_EQ(0, mkdir(own.c_str(), 0755));
    WriteFile(own + "/device-id", "3f2a6c1e-0d4b-4a57-9a51-0c8e2f7d1b01\n");
    ASSERT_EQ(0, chmod((own + "/device-id").c_str(), 0644));
    // Init is called with 1 here, unlike Library's 0. It must tighten the permissions of what it
    // finds and create the log file.
    ASSERT_EQ(0, QRVSDPInit((folder.Path() + "/data").c_str(), 1));
    QRVSDPFini();
    struct stat info {};
    ASSERT_EQ(0, stat(own.c_str(), &info));
    // Only the permission bits are compared; the file type bits are masked off.
    EXPECT_EQ(0700u, info.st_mode & 0777u);
    for (const char *name : {"/device-id", "/platformsdk.log"}) {
        ASSERT_EQ(0, stat((own + name).c_str(), &info)) << name;
        EXPECT_EQ(0600u, info.st_mode & 0777u) << name;
    }
}

// ---- 6. Exhausting the controller -----------------------------------------

void LongNamesAreRefusedBeforeTheyCostAnything()
{
    ControllerFixture controller;
    RawKnocker knocker(controller);
    // The log length before the attack, so only the lines it causes are checked.
    const size_t logged = controller.LogLines().size();
    for (int i = 0; i < 20; ++i) {
        auto session = KnockAndConnect(controller, knocker, "127.0.9.1", knocker.Installation());
        ASSERT_TRUE(session);
        // Each name is over 100 KiB. The index prefix makes every one distinct.
        const std::string name = std::to_string(i) + std::string(100 * 1024, 'n');
        ASSERT_TRUE(session->Send(LoginMessage(0, LoginText(controller.Port(), name, "pw"))));
        // Answered with -100, a different result from the -101 of an ordinary wrong password.
        EXPECT_EQ(-100, LoginOutcome(*session).result);
    }
    for (const std::string &line : LogSince(controller, logged)) {
        // Oversized names must not reach the log at full length.
        EXPECT_LT(line.size(), 1024u);
    }
    // No record was kept for them: the source still has all its guesses.
    EXPECT_EQ(-101, Guess(controller, knocker, "127.0.9.1", "alice").result);
}

void SilentAndUnfinishedConnectionsAreClosed()
{
    // Both timeouts are set to one second so the test finishes quickly.
    ControllerFixture controller(
        TestScenarioWith(R"("idle_seconds": 1, "unfinished_frame_seconds": 1)"));
    RawKnocker knocker(controller);
    // One installation knock admits the source for all three connections.
    ASSERT_TRUE(knocker.Send("127.0.9.2", knocker.Installation()));
    std::string error;
    auto unfinished = RawSession::Open(controller, "127.0.9.2", &error);
    auto silent = RawSession::Open(controller, "127.0.9.2", &error);
    auto talking = RawSession::Open(controller, "127.0.9.2", &error);
    ASSERT_TRUE(unfinished && silent && talking) << error;
    // A frame announced at 1,000 bytes that never completes.
    ASSERT_TRUE(unfinished->SendRaw(std::string("\0\0\x03\xe8", 4) + "{\"op\":\"pi"));
    WireMessage ping;
    ping.op = op::kPing;
    // Six ping/pong rounds 400 ms apart, about 2.4 s in all. Each round keeps `talking` below the
    // idle limit while the other two pass theirs.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(talking->Send(ping));
        ASSERT_TRUE(ReadUntil(*talking, [](const WireMessage &m) { return m.op == op::kPong; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    // By now both limits have long passed, so the close should come within the wait.
    EXPECT_TRUE(unfinished->ClosedWithin(std::chrono::seconds(2)));
    EXPECT_TRUE(silent->ClosedWithin(std::chrono::seconds(2)));
    // The active connection was never counted as idle.
    ASSERT_TRUE(talking->Send(ping));
    EXPECT_TRUE(ReadUntil(*talking, [](const WireMessage &m) { return m.op == op::kPong; }));
}

void ConnectionsAreCappedPerSourceAndInAll()
{
    ControllerFixture controller(
        TestScenarioWith(R"("max_connections": 5, "max_connections_per_source": 3)"));
    RawKnocker knocker(controller);
    std::vector<std::unique_ptr<RawSession>> held;
    std::string error;
    // Opens a connection from `source` and keeps it open in `held`. Returns whether the controller
    // took it; on failure `error` holds the reason.
    auto open = [&](const std::string &source) {
        std::unique_ptr<RawSession> session = RawSession::Open(controller, source, &error);
        const bool opened = session != nullptr;
        if (opened) {
            held.push_back(std::move(session));
        }
        return opened;
    };
    // Every source must be knocked first, or the firewall rather than the caps would refuse their
    // connections.
    for (const char *source : {"127.0.9.3", "127.0.9.4", "127.0.9.5"}) {
        ASSERT_TRUE(knocker.Send(source, knocker.Installation()));
    }
    for (int i = 0; i < 3; ++i) {
        // Three from one source reach the per-source cap of 3.
        EXPECT_TRUE(open("127.0.9.3")) << error;
    }
    EXPECT_FALSE(open("127.0.9.3")) << "a fourth from one source";
    // Two more from another source bring the total to 5, the overall cap.
    EXPECT_TRUE(open("127.0.9.4")) << error;
    EXPECT_TRUE(open("127.0.9.4")) << error;
    EXPECT_FALSE(open("127.0.9.5")) << "a sixth in all";
    // Dropping the oldest connection frees one place.
    held.erase(held.begin());
    bool reopened = false;
    // Retries for up to three seconds, because the controller only gives the place back once it
    // notices the close.
    for (int attempt = 0; attempt < 30 && !reopened; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reopened = open("127.0.9.5");
    }
    EXPECT_TRUE(reopened) << "room again once one has gone";
}

// The controller simulator program, started with arguments and, when
// given, a limit on its descriptors.
class SimulatorProgram {
public:
    // `descriptors` of 0 leaves the descriptor limit inherited from the test process.
    SimulatorProgram(const std::vector<std::string> &arguments, rlim_t descriptors = 0)
    {
        int errors[2];
        // Stderr is caught through this pipe. O_CLOEXEC keeps the pipe's own ends from leaking
        // into the program.
        if (pipe2(errors, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = fork();
        if (pid_ == 0) {
            // dup2 creates stderr without close-on-exec, so the write end survives execv as
            // descriptor 2 while the original ends are closed.
            dup2(errors[1], STDERR_FILENO);
            if (descriptors != 0) {
                const rlimit limit{descriptors, descriptors};
                // Set in the child before exec, so the limit binds the simulator and not the test.
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            std::vector<char *> argv;
            // HX_CONTROLLER_SIM is the simulator's path given to the build. It is used both as
            // argv[0] and as the program run.
            argv.push_back(const_cast<char *>(HX_CONTROLLER_SIM));
            for (const std::string &argument : arguments) {
                argv.push_back(const_cast<char *>(argument.c_str()));
            }
            argv.push_back(nullptr);
            execv(HX_CONTROLLER_SIM, argv.data());
            // Reached only if execv fails. _exit leaves the test framework's exit handlers unrun
            // in the child.
            _exit(127);
        }
        // The parent drops its write end so that reads see end-of-file once the child has ended.
        close(errors[1]);
        errors_ = errors[0];
    }
    ~SimulatorProgram()
    {
        Stop();
        close(errors_);
    }

    pid_t Pid() const { return pid_; }
    // Waits for the port file; 0 when the program ended or did not write it.
    // The simulator names its port once its keys are made and the users'
    // passwords stretched: seconds on a loaded machine.
    int WaitForPort(const std::string &port_file)
    {
        // Scaled stretches the five-second limit for slower builds.
        const auto deadline = std::chrono::steady_clock::now() + hx_test::Scaled(kStartLimit);
        while (std::chrono::steady_clock::now() < deadline) {
            // The port is taken from the file as soon as it is non-empty. std::stoi reads the
            // leading digits.
            const std::string port = ReadFile(port_file);
            if (!port.empty()) {
                return std::stoi(port);
            }
            // Reaps a child that ended early and keeps its status. Setting pid_ to -1 makes Stop
            // skip the kill and wait, and report that exit code instead.
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    // Ends the program (SIGTERM when still running) and returns its exit code.
    int Stop()
    {
        // Nothing is sent to a child already reaped.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        // A child killed by a signal, such as the SIGTERM above when it does not handle it, gives
        // -1.
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    std::string Errors()
    {
        std::string text;
        char buffer[4096];
        pollfd ready{errors_, POLLIN, 0};
        // A zero-timeout poll drains only what is already buffered. It stops at end-of-file or
        // once nothing more is ready, so it never blocks on a live child.
        while (poll(&ready, 1, 0) == 1) {
            const ssize_t size = read(errors_, buffer, sizeof(buffer));
            if (size <= 0) {
                break;
            }
            text.append(buffer, static_cast<size_t>(size));
        }
        return text;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    int errors_ = -1;
};

// Reads a process's CPU time in clock ticks from /proc/<pid>/stat: user plus system time, fields
// 14 and 15.
long CpuTicks(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may contain spaces. Parsing starts two characters after the
    // last ')', which is the state field, field 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    // Counts fields from 3. Only fields 14 (utime) and 15 (stime) are added, and reading stops
    // after 15.
    for (int index = 3; fields >> field && index <= 15; ++index) {
        ticks += index >= 14 ? std::stol(field) : 0; // utime and stime
    }
    return ticks;
}

// Enough for the simulator to start (a sanitized one holds a few more), far
// fewer than the connections below.
constexpr rlim_t kScarceDescriptors = 64;
// Far above the 64-descriptor limit, so the simulator runs out of descriptors while accepting.
constexpr int kConnectionsBeyondThem = 120;

// True once the peer has closed the plain connection (waits up to `wait`).
bool PlainClosedWithin(int fd, std::chrono::milliseconds wait)
{
    // A close shows as readable with recv giving 0 (end-of-file) or -1 (reset). A timeout means
    // the connection is still open.
    pollfd ready{fd, POLLIN, 0};
    char byte;
    return poll(&ready, 1, static_cast<int>(wait.count())) == 1 && recv(fd, &byte, 1, 0) <= 0;
}

void PlainConnectionsHoldFewPlacesAndBriefly()
{
    // Two handshaking connections per source, each given one second to start TLS.
    ControllerFixture controller(
        TestScenarioWith(R"("max_handshakes_per_source": 2, "handshake_seconds": 1)"));
    RawKnocker knocker(controller);
    // Both sources are knocked. .9.7 is used later to show other sources were unaffected.
    ASSERT_TRUE(knocker.Send("127.0.9.6", knocker.Installation()));
    ASSERT_TRUE(knocker.Send("127.0.9.7", knocker.Installation()));
    // Connections that never start TLS.
    std::vector<UniqueFd> plain;
    // Three plain TCP connections from one source that never send a byte.
    for (int i = 0; i < 3; ++i) {
        plain.push_back(BoundSocket(SOCK_STREAM, "127.0.9.6"));
        const sockaddr_in to = LoopbackAddress("127.0.0.1", controller.Port());
        ASSERT_EQ(0,
                  connect(plain.back().Get(), reinterpret_cast<const sockaddr *>(&to), sizeof(to)));
    }
    // Checked in order, and the waits add up. The first connection's 300 ms plus 2,000 ms carries
    // it past its one-second limit, and by then the second, opened at the same time, is past its
    // own.
    const struct {
        const char *what;
        size_t index;
        std::chrono::milliseconds within;
        bool closed;
    } cases[] = {
        {"the third from one source, at once", 2, 500ms, true},
        {"the first, before its handshake time", 0, 300ms, false},
        {"the first, past its handshake time", 0, 2000ms, true},
        {"the second, past its handshake time", 1, 500ms, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.closed, PlainClosedWithin(plain[c.index].Get(), c.within)) << c.what;
    }
    // Another source was served all along, and so is this one again.
    std::string error;
    // A full TLS session from the other source works, though .9.6 was holding its handshake
    // places.
    EXPECT_TRUE(RawSession::Open(controller, "127.0.9.7", &error)) << error;
    // The places of .9.6 were freed once its plain connections were closed.
    EXPECT_TRUE(RawSession::Open(controller, "127.0.9.6", &error)) << error;
}

void OneUserKeepsAFewSessions()
{
    // The scenario allows alice two sessions, and three logins are made.
    ControllerFixture controller(TestScenarioWith(R"("max_sessions_per_user": 2)"));
    RawKnocker knocker(controller);
    std::vector<std::unique_ptr<RawSession>> sessions;
    for (int i = 0; i < 3; ++i) {
        const std::string source = "127.0.9." + std::to_string(20 + i);
        sessions.push_back(
            KnockAndConnect(controller, knocker, source, knocker.User("alice", "alice-pw")));
        ASSERT_TRUE(sessions.back());
        ASSERT_TRUE(sessions.back()->Send(
            LoginMessage(0, LoginText(controller.Port(), "alice", "alice-pw"))));
        ASSERT_EQ(0, LoginOutcome(*sessions.back()).result) << i;
    }
    // The oldest gave way to the newest; the others stay.
    EXPECT_TRUE(ReadUntil(*sessions[0], [](const WireMessage &m) { return m.op == op::kBye; }));
    WireMessage ping;
    ping.op = op::kPing;
    // Sessions 1 and 2 both still answer a ping.
    for (size_t i = 1; i < sessions.size(); ++i) {
        ASSERT_TRUE(sessions[i]->Send(ping));
        EXPECT_TRUE(ReadUntil(*sessions[i], [](const WireMessage &m) { return m.op == op::kPong; }))
            << i;
    }
}

void PasswordChangeGuessesBackOff()
{
    ControllerFixture controller;
    RawKnocker knocker(controller);
    // Logged-in alice. Every change request below goes over this one session.
    auto session =
        KnockAndConnect(controller, knocker, "127.0.9.30", knocker.User("alice", "alice-pw"));
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->Send(LoginMessage(0, LoginText(controller.Port(), "alice", "alice-pw"))));
    ASSERT_EQ(0, LoginOutcome(*session).result);
    // Sends a "modifypwd" request with the given old password and returns the result of the
    // matching answer.
    auto change = [&](const std::string &old_password) {
        // The new password never takes effect, because every change here is refused.
        const std::string content = R"({"oldpwd":")" + old_password + R"(","newpwd":"alice-new"})";
        EXPECT_TRUE(session->Send(RequestMessage(0, RequestText("modifypwd", content))));
        WireMessage answer;
        EXPECT_TRUE(ReadUntil(
            *session, [](const WireMessage &m) { return IsAnswer(m, "modifypwd"); }, &answer));
        return JsonIntAt(answer.text, "result");
    };
    // Wrong old passwords count as the login's guesses do: past the free
    // ones even the right one waits.
    for (int i = 0; i < controller_sim::kUserLimits.free_failures; ++i) {
        EXPECT_EQ(101, change("wrong-" + std::to_string(i)));
    }
    // The right old password still gets 101 because the back-off now applies.
    EXPECT_EQ(101, change("alice-pw"));
}

void RunningOutOfDescriptorsDoesNotSpin()
{
    TempFolder folder;
    const std::string base = folder.Path();
    WriteFile(base + "/scenario.json", TestScenario());
    // Run as a separate program rather than through ControllerFixture so that the descriptor limit
    // applies to it alone.
    SimulatorProgram program({"--scenario", base + "/scenario.json", "--port", "0", "--tls-dir",
                              base + "/tls", "--install-client", base + "/data", "--port-file",
                              base + "/port"},
                             kScarceDescriptors);
    const int port = program.WaitForPort(base + "/port");
    ASSERT_NE(0, port) << program.Errors();
    // This RawKnocker constructor takes the data folder and port directly, since there is no
    // fixture.
    RawKnocker knocker(base + "/data", port);
    ASSERT_TRUE(knocker.Send("127.0.0.1", knocker.Installation()));
    std::vector<UniqueFd> connections;
    for (int i = 0; i < kConnectionsBeyondThem; ++i) {
        // Non-blocking, so connect returns at once whether or not the controller has accepted. Its
        // result is therefore ignored.
        UniqueFd fd = BoundSocket(SOCK_STREAM | SOCK_NONBLOCK, "127.0.0.1");
        const sockaddr_in address = LoopbackAddress("127.0.0.1", port);
        connect(fd.Get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address));
        connections.push_back(std::move(fd));
    }
    // Gives the flood 300 ms to land before measuring starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = CpuTicks(program.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long used = CpuTicks(program.Pid()) - before;
    // The controller may use under a quarter of a CPU second per second. With 100 ticks a second,
    // that is fewer than 25 ticks.
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "CPU ticks in one second while out of descriptors";
    // Closing every connection gives the controller its descriptors back.
    connections.clear();
    // Descriptors back, the controller serves again.
    WriteFile(base + "/data/platform/platformsdk.conf",
              "knock_timeout_ms = 2000\nconnect_timeout_ms = 8000\n");
    Library library(base + "/data");
    EXPECT_EQ(0, library.Login(port, "alice", "alice-pw"));
}

void ListenBacklogTakesAThousandClients()
{
    ControllerFixture controller;
    // ss prints the listening socket on the controller's port without a header line.
    FILE *ss =
        popen(("ss -ltnH 'sport = :" + std::to_string(controller.Port()) + "'").c_str(), "r");
    ASSERT_NE(nullptr, ss);
    char line[512] = {};
    const bool read = std::fgets(line, sizeof(line), ss) != nullptr;
    pclose(ss);
    // Without ss, or without a line from it, the backlog cannot be read, and the test skips rather
    // than fails.
    if (!read) {
        GTEST_SKIP() << "ss shows no listener";
    }
    std::istringstream fields(line);
    std::string state;
    long queued = 0;
    long backlog = 0;
    // For a listening socket, ss puts the configured backlog in the Send-Q column, the third field
    // after state and Recv-Q.
    fields >> state >> queued >> backlog;
    // The kernel caps the reported backlog at its own somaxconn limit, so a low system limit makes
    // this fail too.
    EXPECT_GE(backlog, 1000) << line;
}

void LibraryKnocksAgainWithAFreshNonce()
{
    // A controller of our own on UDP that lets the first knock go unanswered.
    TempFolder folder;
    const std::string own = folder.Path() + "/data/platform";
    // The library is given this key pair's public key. The guard below checks knocks with the
    // private key.
    hxwire::PkeyPtr key = hxwire::GenerateKnockKeyPair();
    ASSERT_EQ(0, mkdir((folder.Path() + "/data").c_str(), 0700));
    ASSERT_EQ(0, mkdir(own.c_str(), 0700));
    WriteFile(own + "/controller-knock.pub", hxwire::KnockPublicKeyPem(key.get()));
    WriteFile(own + "/knock.secret", "secret\n");
    // Each attempt waits 1.4 s, with up to 3 attempts, so a second knock comes well within the
    // responder's 3 s poll.
    WriteFile(own + "/platformsdk.conf", "knock_timeout_ms = 1400\nknock_attempts = 3\n");
    controller_sim::KnockGuard guard(std::move(key), "secret", 30);
    UniqueFd udp = BoundSocket(SOCK_DGRAM, "127.0.0.1");
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    // The bound port is read back, so the library can be pointed at this socket.
    getsockname(udp.Get(), reinterpret_cast<sockaddr *>(&local), &length);
    std::vector<hxwire::KnockNonce> nonces;
    // Handles two datagrams and records each one's nonce. Only the second, if accepted, is
    // answered, which forces the library to knock again.
    std::thread responder([&] {
        unsigned char datagram[1024];
        for (int received = 0; received < 2; ++received) {
            sockaddr_in from{};
            socklen_t size = sizeof(from);
            pollfd ready{udp.Get(), POLLIN, 0};
            // If no knock arrives within 3 s, the thread stops. The size check after join then
            // fails.
            if (poll(&ready, 1, 3000) != 1) {
                return;
            }
            const ssize_t got = recvfrom(udp.Get(), datagram, sizeof(datagram), 0,
                                         reinterpret_cast<sockaddr *>(&from), &size);
            const auto outcome =
                guard.Check(datagram, static_cast<size_t>(got), time(nullptr),
                            [](hxwire::KnockKind, const std::string &,
                               controller_sim::KnockBook::Found *) { return false; });
            nonces.push_back(outcome.nonce);
            if (received == 1 &&
                outcome.verdict == controller_sim::KnockGuard::Verdict::kAccepted) {
                const std::string answer =
                    hxwire::BuildKnockAnswer(outcome.nonce, 30, outcome.answer_key);
                sendto(udp.Get(), answer.data(), answer.size(), 0,
                       reinterpret_cast<sockaddr *>(&from), size);
            }
        }
    });
    {
        Library library(folder.Path() + "/data");
        // An empty user and password give the same knock the library sends before any login.
        ASSERT_EQ(0, QRVSDPKnock(LoginText(ntohs(local.sin_port), "", "").c_str()));
        // Event 12 with result 100 is what the library reports once its knock has been answered.
        EXPECT_EQ(100, JsonIntAt(library.Events().NextCode(12).text, "result"));
    }
    // Joined before `nonces` is read, so the thread has finished writing it.
    responder.join();
    ASSERT_EQ(2u, nonces.size());
    // A retry that reused the first nonce would look like a replay to the controller.
    EXPECT_NE(nonces[0], nonces[1]);
}

// ---- 7. A planted --tls-dir ------------------------------------------------

void TlsFolderMustBePrivate()
{
    TempFolder folder;
    const std::string base = folder.Path();
    WriteFile(base + "/scenario.json", TestScenario());
    WriteFile(base + "/victim", "victim\n");
    // Starts the simulator with the given TLS folder and data folder, then stops it. Returns
    // whether it got as far as naming a port, along with its stderr.
    auto run = [&](const std::string &tls, const std::string &data) {
        // The port file lies beside the TLS folder, not inside it, so a refused folder does not
        // also hide the file.
        SimulatorProgram program({"--scenario", base + "/scenario.json", "--port", "0", "--tls-dir",
                                  tls, "--install-client", data, "--port-file", tls + ".port"});
        const bool started = program.WaitForPort(tls + ".port") != 0;
        program.Stop();
        // Stop has already reaped the child, so the pipe holds all the stderr it wrote.
        return std::make_pair(started, program.Errors());
    };
    struct stat info {};

    // Missing: made owner-only, its secrets readable by the owner alone.
    ASSERT_TRUE(run(base + "/fresh", base + "/data").first);
    ASSERT_EQ(0, stat((base + "/fresh").c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777u);
    for (const char *name : {"/key.pem", "/knock.key"}) {
        ASSERT_EQ(0, stat((base + "/fresh" + name).c_str(), &info));
        EXPECT_EQ(0600u, info.st_mode & 0777u) << name;
    }

    // Writable by others: someone else may have planted its certificates.
    ASSERT_EQ(0, mkdir((base + "/open").c_str(), 0700));
    // chmod after mkdir, because the umask would strip the group and other bits from mkdir's mode.
    ASSERT_EQ(0, chmod((base + "/open").c_str(), 0777));
    auto outcome = run(base + "/open", base + "/data");
    EXPECT_FALSE(outcome.first);
    EXPECT_NE(std::string::npos, outcome.second.find("writable by nobody else")) << outcome.second;
    // The refusal must come before anything is written into the open folder.
    EXPECT_FALSE(PathExists(base + "/open/ca.pem"));

    // A link in place of the folder, or of a file in it, is not followed:
    // the file it points to stays as it was.
    ASSERT_EQ(0, mkdir((base + "/elsewhere").c_str(), 0700));
    ASSERT_EQ(0, symlink((base + "/elsewhere").c_str(), (base + "/linked").c_str()));
    // The TLS folder given is itself a link.
    outcome = run(base + "/linked", base + "/data");
    EXPECT_FALSE(outcome.first);
    EXPECT_NE(std::string::npos, outcome.second.find("not a folder")) << outcome.second;
    ASSERT_EQ(0, mkdir((base + "/planted").c_str(), 0700));
    // key.pem in the folder is a link to the victim file.
    ASSERT_EQ(0, symlink((base + "/victim").c_str(), (base + "/planted/key.pem").c_str()));
    // The data folder's CA file, written by --install-client, is swapped for a link to the same
    // victim.
    ASSERT_EQ(0, unlink((base + "/data/platform/controller-ca.pem").c_str()));
    ASSERT_EQ(0, symlink((base + "/victim").c_str(),
                         (base + "/data/platform/controller-ca.pem").c_str()));
    // Both links are replaced rather than written through. The run succeeds, the victim keeps its
    // text, and both paths are now regular files.
    EXPECT_TRUE(run(base + "/planted", base + "/data").first);
    EXPECT_EQ("victim\n", ReadFile(base + "/victim"));
    ASSERT_EQ(0, lstat((base + "/planted/key.pem").c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    ASSERT_EQ(0, lstat((base + "/data/platform/controller-ca.pem").c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));

    // Another user's folder.
    if (geteuid() != 0) {
        return; // only root can hand a folder to someone else here
    }
    ASSERT_EQ(0, mkdir((base + "/theirs").c_str(), 0700));
    // The folder is handed to uid and gid 65534 so that it belongs to another user.
    ASSERT_EQ(0, chown((base + "/theirs").c_str(), 65534, 65534));
    outcome = run(base + "/theirs", base + "/data");
    EXPECT_FALSE(outcome.first);
    EXPECT_NE(std::string::npos, outcome.second.find("must belong to this user")) << outcome.second;
}

// ---- 8. Forged knocks against a user ---------------------------------------

void ForgedKnocksNeitherLockUsersNorTellNames()
{
    ControllerFixture controller;
    RawKnocker knocker(controller);
    // Fifty knocks that name alice with a wrong password, each from its own source.
    for (int i = 0; i < 50; ++i) {
        knocker.Fire("127.12.0." + std::to_string(i + 1), knocker.User("alice", "forged").datagram);
    }
    // No captcha is due, and the real user logs in.
    const std::string captcha = RequestWithoutSession(
        controller, knocker, "127.0.10.1", 19,
        RequestText("captcha", R"({"ip":"127.0.0.1","username":"alice"})"), 13);
    EXPECT_EQ(0, JsonIntAt(captcha, "content.flag")) << captcha;
    {
        // The real user, with the right password, still logs in.
        Library library(controller.DataFolder());
        EXPECT_EQ(0, library.Login(controller.Port(), "alice", "alice-pw"));
    }
    // A known name with a wrong password and an unknown name read the same.
    const StepResult known = Guess(controller, knocker, "127.0.10.2", "alice");
    const StepResult unknown = Guess(controller, knocker, "127.0.10.3", "nobody-here");
    EXPECT_EQ(known.result, unknown.result);
    EXPECT_EQ(known.comment, unknown.comment);
}

// ---- 9. Forging and flooding the log ----------------------------------------

void LogLinesCannotBeForgedOrFlooded()
{
    ControllerFixture controller;
    RawKnocker knocker(controller);
    size_t logged = controller.LogLines().size();
    // The name holds a newline, a made-up log line, and an escape sequence.
    const std::string forged = "x\n[controller-sim 00:00:00] login of alice complete\x1b[2J";
    // The name goes through as an ordinary wrong guess.
    EXPECT_EQ(-101, Guess(controller, knocker, "127.0.11.1", forged).result);
    for (const std::string &line : LogSince(controller, logged)) {
        // No line written since may still hold a raw newline or escape, so the forged text cannot
        // start a line of its own.
        EXPECT_EQ(std::string::npos, line.find_first_of("\n\x1b")) << line;
    }

    logged = controller.LogLines().size();
    for (int i = 0; i < 5000; ++i) {
        // Five thousand knock-sized datagrams, each filled with one byte, static_cast<char>(i),
        // which cycles through 256 values.
        knocker.Fire("127.0.11.2", std::string(hxwire::kKnockSize, static_cast<char>(i)));
    }
    // Behind the garbage, a proven knock is still answered.
    EXPECT_TRUE(
        knocker.Send("127.0.11.3", knocker.User("alice", "alice-pw"), std::chrono::seconds(5)));
    // The burst allowance plus 10 is the ceiling on log lines these datagrams may cause.
    EXPECT_LE(LogSince(controller, logged).size(),
              static_cast<size_t>(controller_sim::LogGate::kBurst) + 10);
}

// ---- 10. A control client that never reads ----------------------------------

void ControlClientThatNeverReadsStallsNothing()
{
    FixtureOptions options;
    options.control_socket = true;
    ControllerFixture controller(TestScenario(), options);
    // A raw client on the controller's Unix control socket that never reads its answers.
    UniqueFd hog(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // snprintf cuts a path that is too long to fit sun_path, rather than overrunning it.
    std::snprintf(where.sun_path, sizeof(where.sun_path), "%s", controller.ControlPath().c_str());
    ASSERT_EQ(0, connect(hog.Get(), reinterpret_cast<sockaddr *>(&where), sizeof(where)));
    const std::string command = "{\"cmd\":\"status\"}\n";
    std::string burst;
    // One burst is a thousand status commands.
    for (int i = 0; i < 1000; ++i) {
        burst += command;
    }
    for (int i = 0; i < 100; ++i) {
        // MSG_DONTWAIT stops the loop once the socket buffer is full instead of blocking the test.
        // MSG_NOSIGNAL covers a close without SIGPIPE.
        if (send(hog.Get(), burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL) <= 0) {
            break;
        }
    }
    // A login on the main port must still go through while the control client is stuck.
    Library library(controller.DataFolder());
    EXPECT_EQ(0, library.Login(controller.Port(), "alice", "alice-pw"));
}

// ---- TLS ---------------------------------------------------------------------

// The protocol a client with these settings gets; empty when the
// handshake fails.
std::string NegotiatedProtocol(const ControllerFixture &controller, int max_version,
                               const char *ciphers)
{
    UniqueFd fd = BoundSocket(SOCK_STREAM, "127.0.12.1");
    const sockaddr_in address = LoopbackAddress("127.0.0.1", controller.Port());
    if (connect(fd.Get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        // Differs from the empty string returned on handshake failure, so a refused TCP connection
        // cannot pass as a refused handshake.
        return "no connection";
    }
    hxwire::SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
    // A max_version of 0 leaves the upper bound at the highest version the library supports.
    SSL_CTX_set_max_proto_version(context.get(), max_version);
    if (ciphers != nullptr) {
        // The cipher list applies to TLS 1.2 and below. TLS 1.3 suites are set separately and are
        // left at their defaults.
        SSL_CTX_set_cipher_list(context.get(), ciphers);
    }
    SSL *ssl = SSL_new(context.get());
    SSL_set_fd(ssl, fd.Get());
    const bool done = SSL_connect(ssl) == 1;
    // SSL_get_version gives names such as "TLSv1.3".
    const std::string version = done ? SSL_get_version(ssl) : "";
    SSL_free(ssl);
    return version;
}

void TlsOffersOnlyAeadSuites()
{
    ControllerFixture controller;
    RawKnocker knocker(controller);
    ASSERT_TRUE(knocker.Send("127.0.12.1", knocker.Installation()));
    // With no limits, the highest version is agreed.
    EXPECT_EQ("TLSv1.3", NegotiatedProtocol(controller, 0, nullptr));
    // TLS 1.2 with a GCM suite is accepted.
    EXPECT_EQ("TLSv1.2",
              NegotiatedProtocol(controller, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256"));
    // A client offering only CBC suites gets no handshake at all.
    EXPECT_EQ("",
              NegotiatedProtocol(controller, TLS1_2_VERSION,
                                 "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA384:AES128-SHA"));
}

// ---- The table -----------------------------------------------------------------

struct Attack {
    const char *name;
    void (*run)();
};

// Every attack the suite runs. gtest turns each entry into one test named after the entry.
const Attack kAttacks[] = {
    {"InstallationSecretOpensOnlyThePreLoginRequests",
     InstallationSecretOpensOnlyThePreLoginRequests},
    {"OneTimePasswordsServeOnceAndGuessesBackOff", OneTimePasswordsServeOnceAndGuessesBackOff},
    {"SecondFactorGuessesBackOff", SecondFactorGuessesBackOff},
    {"ResetHonoursTheScenario", ResetHonoursTheScenario},
    {"KnockAnswersTellNothingAboutPasswordsOrNames", KnockAnswersTellNothingAboutPasswordsOrNames},
    {"PasswordGuessesBackOffPerUserAndPerSource", PasswordGuessesBackOffPerUserAndPerSource},
    {"FirewallFloodLeavesRoomForOthers", FirewallFloodLeavesRoomForOthers},
    {"ReplayMemoryStaysBoundedAndTakesFreshKnocks", ReplayMemoryStaysBoundedAndTakesFreshKnocks},
    {"ResumeTakesTheResumeKey", ResumeTakesTheResumeKey},
    {"LibraryFilesAreOwnerOnly", LibraryFilesAreOwnerOnly},
    {"LongNamesAreRefusedBeforeTheyCostAnything", LongNamesAreRefusedBeforeTheyCostAnything},
    {"SilentAndUnfinishedConnectionsAreClosed", SilentAndUnfinishedConnectionsAreClosed},
    {"ConnectionsAreCappedPerSourceAndInAll", ConnectionsAreCappedPerSourceAndInAll},
    {"PlainConnectionsHoldFewPlacesAndBriefly", PlainConnectionsHoldFewPlacesAndBriefly},
    {"OneUserKeepsAFewSessions", OneUserKeepsAFewSessions},
    {"PasswordChangeGuessesBackOff", PasswordChangeGuessesBackOff},
    {"RunningOutOfDescriptorsDoesNotSpin", RunningOutOfDescriptorsDoesNotSpin},
    {"ListenBacklogTakesAThousandClients", ListenBacklogTakesAThousandClients},
    {"LibraryKnocksAgainWithAFreshNonce", LibraryKnocksAgainWithAFreshNonce},
    {"TlsFolderMustBePrivate", TlsFolderMustBePrivate},
    {"ForgedKnocksNeitherLockUsersNorTellNames", ForgedKnocksNeitherLockUsersNorTellNames},
    {"LogLinesCannotBeForgedOrFlooded", LogLinesCannotBeForgedOrFlooded},
    {"ControlClientThatNeverReadsStallsNothing", ControlClientThatNeverReadsStallsNothing},
    {"TlsOffersOnlyAeadSuites", TlsOffersOnlyAeadSuites},
};

// Lets gtest print a parameter by its name instead of as raw bytes.
void PrintTo(const Attack &attack, std::ostream *out)
{
    *out << attack.name;
}

class AttackTest : public ::testing::TestWithParam<Attack> {};

// Each attack checks with its own EXPECT and ASSERT. This only runs it.
TEST_P(AttackTest, Fails)
{
    GetParam().run();
}

INSTANTIATE_TEST_SUITE_P(Platform, AttackTest, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<Attack> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
