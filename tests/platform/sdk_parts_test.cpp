// Parts of the platform library reached directly: settings file, device
// identity, the login texts it reads addresses from, and the dialer.
#include "device_identity.h"
#include "dialer.h"
#include "platform_client.h"
#include "platform_testbed.h"
#include "sdk_settings.h"
#include "test_time.h"
#include "thread_signals.h"
#include "unique_fd.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>

namespace {

using platformsdk::SdkSettings;

TEST(SdkSettings, ReadsKnownNamesAndRefusesAnythingElseWhole)
{
    SdkSettings settings;
    std::string error;
    ASSERT_TRUE(platformsdk::ParseSdkSettings(
        "# timings\n\nknock_timeout_ms = 250\r\n reconnect_attempts=0 # never\n"
        "tunnel_launcher = /run/qrvsdp-tunnel/launcher.sock\n",
        &settings, &error))
        << error;
    EXPECT_EQ(250, settings.knock_timeout_ms);
    EXPECT_EQ(0, settings.reconnect_attempts);
    EXPECT_EQ(55860, settings.default_port);
    EXPECT_EQ("/run/qrvsdp-tunnel/launcher.sock", settings.tunnel_launcher);

    // The bad lines cover a missing "=", an unknown name, ports 0 and 65536, a unit suffix and an
    // empty value. They also cover an oversized number, a relative or empty launcher path, a
    // control character, and a launcher path 109 characters long.
    for (const std::string &bad : std::initializer_list<std::string>{
             "knock_timeout_ms", "colour = 3", "default_port = 0", "default_port = 65536",
             "knock_timeout_ms = 12ms", "knock_timeout_ms =", "reconnect_attempts = 99999999999999",
             "tunnel_launcher = launcher.sock", "tunnel_launcher =",
             "tunnel_launcher = /run/x\x01.sock", "tunnel_launcher = /" + std::string(108, 'x')}) {
        SdkSettings unchanged;
        unchanged.knock_timeout_ms = 1234;
        const std::string text = "connect_timeout_ms = 99\n" + bad + "\n";
        EXPECT_FALSE(platformsdk::ParseSdkSettings(text, &unchanged, &error)) << bad;
        EXPECT_NE(std::string::npos, error.find("line 2")) << error;
        EXPECT_EQ(1234, unchanged.knock_timeout_ms);
        EXPECT_EQ(5000, unchanged.connect_timeout_ms);
    }
}

// Identifiers of 1 to 36 characters pass, while 37 characters fail. Empty ones fail too, as do
// ones with a space or path separators.
TEST(DeviceIdentity, AcceptsOnlyShortPlainIdentifiers)
{
    EXPECT_TRUE(platformsdk::IsValidDeviceId("3f2a6c1e-0d4b-4a57-9a51-0c8e2f7d1b01"));
    EXPECT_TRUE(platformsdk::IsValidDeviceId("A"));
    EXPECT_FALSE(platformsdk::IsValidDeviceId(""));
    EXPECT_FALSE(platformsdk::IsValidDeviceId(std::string(37, 'a')));
    EXPECT_FALSE(platformsdk::IsValidDeviceId("a b"));
    EXPECT_FALSE(platformsdk::IsValidDeviceId("a/../b"));

    platform_test::TempFolder folder;
    std::string id, again, error;
    // The first call creates the identifier file and the second reads the same value back. A
    // folder that does not exist makes the call fail with an error text.
    ASSERT_TRUE(platformsdk::LoadOrCreateDeviceId(folder.Path() + "/id", &id, &error)) << error;
    ASSERT_TRUE(platformsdk::LoadOrCreateDeviceId(folder.Path() + "/id", &again, &error));
    EXPECT_EQ(id, again);
    EXPECT_FALSE(platformsdk::LoadOrCreateDeviceId(folder.Path() + "/missing/id", &id, &error));
    EXPECT_FALSE(error.empty());
}

// A loginparam text (ip, backupip, port, user) and a servergroup text (main, backup) both fill
// hosts. An empty backup is dropped, and servergroup leaves port 0. The bad texts cover empty
// input, no content, an empty ip, port 70000 and content given as an array.
TEST(ControllerTarget, TakesAddressesPortAndCredentialsFromLoginAndRequestTexts)
{
    platformsdk::ControllerTarget target;
    ASSERT_TRUE(platformsdk::ParseControllerTarget(
        R"({"command":"loginparam","content":{"ip":"10.0.0.1","backupip":"10.0.0.2","port":443,"user":"u","password":"p"}})",
        &target));
    // The main host comes before the backup host.
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2"}), target.hosts);
    EXPECT_EQ(443, target.port);
    EXPECT_EQ("u", target.user);
    ASSERT_TRUE(platformsdk::ParseControllerTarget(
        R"({"command":"servergroup","content":{"main":"10.0.0.3","backup":""}})", &target));
    EXPECT_EQ(std::vector<std::string>{"10.0.0.3"}, target.hosts);
    EXPECT_EQ(0, target.port);
    for (const char *bad : {"", "{}", R"({"content":{}})", R"({"content":{"ip":""}})",
                            R"({"content":{"ip":"h","port":70000}})", R"({"content":[]})"}) {
        EXPECT_FALSE(platformsdk::ParseControllerTarget(bad, &target)) << bad;
    }
}

// The dialer against the simulator, which listens on 127.0.0.1 only:
// 127.0.0.3 stands for a host that never answers a knock. What it leaves
// behind is what the knock, login and request paths report.
TEST(Dialer, EndsAtTheFirstHostThatLetsItInAndTellsWhyNoneDid)
{
    using platformsdk::Dialer;
    using Outcome = Dialer::Outcome;
    using Finish = Dialer::Finish;
    // kBefore signals the cancel eventfd before Dial starts. kOnKnock signals it from the knocked
    // callback, after a host has let the dialer in.
    enum class Cancel { kNever, kBefore, kOnKnock };
    struct Case {
        const char *name;
        std::vector<std::string> hosts;
        Finish finish;
        bool trusted;
        Cancel cancel;
        Outcome outcome;
        std::string host;
        bool knocked;
        int code; // knock_result when the dial ends at the knock, else result
    };
    const std::string kSilent = "127.0.0.3";
    const std::string kController = "127.0.0.1";
    // In the first case the connection succeeds, yet result still holds kResultKnockUnanswered
    // left by the silent host tried first. In the last case the second host is never knocked once
    // the first knock has cancelled the dial.
    const Case cases[] = {
        {"silent host gives way to the next",
         {kSilent, kController},
         Finish::kAtConnection,
         true,
         Cancel::kNever,
         Outcome::kConnected,
         kController,
         true,
         platformsdk::kResultKnockUnanswered},
        {"knock alone ends at the first answer",
         {kController, kSilent},
         Finish::kAtKnock,
         true,
         Cancel::kNever,
         Outcome::kKnocked,
         kController,
         true,
         platformsdk::kResultKnockUnanswered},
        {"no host answers",
         {kSilent},
         Finish::kAtKnock,
         true,
         Cancel::kNever,
         Outcome::kFailed,
         "",
         false,
         platformsdk::kResultKnockUnanswered},
        {"let in but the controller is not trusted",
         {kController},
         Finish::kAtConnection,
         false,
         Cancel::kNever,
         Outcome::kFailed,
         "",
         true,
         platformsdk::kResultNoTrustFile},
        {"cancelled before the knock",
         {kController},
         Finish::kAtKnock,
         true,
         Cancel::kBefore,
         Outcome::kCancelled,
         "",
         false,
         platformsdk::kResultKnockUnanswered},
        {"cancelled once let in",
         {kController, kController},
         Finish::kAtConnection,
         true,
         Cancel::kOnKnock,
         Outcome::kCancelled,
         "",
         true,
         platformsdk::kResultConnectFailed},
    };

    // One simulator serves every case. Each case builds its own environment, log and cancel
    // eventfd from the client files in the data folder's platform directory.
    platform_test::ControllerFixture controller;
    const std::string own = controller.DataFolder() + "/platform";
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        platformsdk::ClientEnvironment environment;
        // An untrusted case points trust_files at a file that does not exist. The knock still gets
        // in, but the dial fails with kResultNoTrustFile.
        environment.trust_files = {own + (test.trusted ? "/controller-ca.pem" : "/missing.pem")};
        environment.knock_secret_files = {own + "/knock.secret"};
        environment.knock_key_files = {own + "/controller-knock.pub"};
        environment.settings.knock_timeout_ms =
            static_cast<int>(hx_test::Scaled(std::chrono::milliseconds(300)).count());
        platformsdk::SdkLog log(own + "/dialer.log", platformsdk::SdkLog::kDebug);
        // The non-blocking eventfd is the Dialer's cancel handle, and UniqueFd closes it at the
        // end of each case.
        UniqueFd cancel(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (test.cancel == Cancel::kBefore) {
            hxwire::SignalFd(cancel.Get());
        }
        const Dialer dialer(&environment, &log, cancel.Get());
        platformsdk::ControllerTarget target;
        target.hosts = test.hosts;
        target.port = controller.Port();
        int knocked_calls = 0;
        // The callback runs once for each knock that is let in. knocked_calls must therefore be 1
        // exactly when the case expects a knock.
        const Dialer::Dialed dialed = dialer.Dial(dialer.PlanFor(target), target, test.finish, [&] {
            ++knocked_calls;
            if (test.cancel == Cancel::kOnKnock) {
                hxwire::SignalFd(cancel.Get());
            }
        });
        EXPECT_EQ(test.outcome, dialed.outcome);
        EXPECT_EQ(test.host, dialed.host);
        EXPECT_EQ(test.knocked, dialed.knocked);
        EXPECT_EQ(test.knocked ? 1 : 0, knocked_calls);
        // A channel must be present exactly for the kConnected outcome.
        EXPECT_EQ(test.outcome == Outcome::kConnected, dialed.channel != nullptr);
        EXPECT_EQ(test.code, test.finish == Finish::kAtKnock ? dialed.knock_result : dialed.result);
    }
}

// The knock secret path lies in an empty folder, so PlanFor yields no plan. Dial then reports
// kNoPlan with kResultNoKnockSecret and an error text, and never runs the knock callback, whose
// ADD_FAILURE would fail the test. A cancel fd of -1 is passed.
TEST(Dialer, WithoutTheInstallationSecretThereIsNoPlanAndNoKnock)
{
    platform_test::TempFolder folder;
    platformsdk::ClientEnvironment environment;
    environment.knock_secret_files = {folder.Path() + "/knock.secret"};
    platformsdk::SdkLog log(folder.Path() + "/dialer.log", platformsdk::SdkLog::kDebug);
    const platformsdk::Dialer dialer(&environment, &log, -1);
    platformsdk::ControllerTarget target;
    target.hosts = {"127.0.0.1"};
    target.port = 9;
    const platformsdk::Dialer::Dialed dialed =
        dialer.Dial(dialer.PlanFor(target), target, platformsdk::Dialer::Finish::kAtConnection,
                    [] { ADD_FAILURE() << "knocked without a plan"; });
    EXPECT_EQ(platformsdk::Dialer::Outcome::kNoPlan, dialed.outcome);
    EXPECT_EQ(platformsdk::kResultNoKnockSecret, dialed.result);
    EXPECT_FALSE(dialed.error.empty());
}

} // namespace
