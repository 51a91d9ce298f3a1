// The platform library against the controller simulator on loopback.
#include "certificate_maker.h"
#include "knock_keys.h"
#include "platform_testbed.h"
#include "platformsdk.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using namespace platform_test;
using Event = EventLog::Event;

// Kept as an int so it compares with the result JsonIntAt reads from a step event.
constexpr int kLoginCancelled = static_cast<int>(0xF4010035u);

class PlatformLibraryTest : public ::testing::Test {
protected:
    // CertificateTest overrides this with an empty SetUp and calls Start itself with its own
    // fixture.
    void SetUp() override { Start(std::make_unique<ControllerFixture>()); }

    // Starts the library on the fixture's data folder, which InstallClient filled and whose
    // platformsdk.conf points at the simulator's port. It then sends every event to events_. A
    // failing ASSERT here ends only this helper, not the test.
    void Start(std::unique_ptr<ControllerFixture> controller)
    {
        controller_ = std::move(controller);
        ASSERT_EQ(0, QRVSDPInit(controller_->DataFolder().c_str(), 0));
        ASSERT_EQ(0, QRVSDPSetEventCallBack(&EventLog::Callback, &events_));
    }

    void TearDown() override
    {
        // The library is finished before the simulator is destroyed. Tests that already called
        // Fini get a second call here, whose result is not checked.
        QRVSDPFini();
        controller_.reset();
    }

    int Port() const { return controller_->Port(); }

    // The user's one-time password; `step` 1 gives the next time step's,
    // for a second code within one step (each code serves once).
    std::string Otp(const std::string &user, int step = 0)
    {
        // Reads the code from the simulator's "otp" control answer.
        return JsonStringAt(controller_->Control(R"({"cmd":"otp","user":")" + user +
                                                 R"(","step":)" + std::to_string(step) + "}"),
                            "code");
    }

    std::string DeviceId()
    {
        // The library fills a buffer of QRVSDP_DEVICE_ID_SIZE. A later test shows the identifier
        // is 36 characters.
        char buffer[QRVSDP_DEVICE_ID_SIZE] = {};
        EXPECT_EQ(0, QRVSDPDeviceId(buffer, sizeof(buffer)));
        return buffer;
    }

    void ExpectStep(int type, int result)
    {
        // Waits for the next step event of this type. Steps of other types before it are skipped
        // for good.
        const Event step = events_.NextStep(type);
        EXPECT_EQ(result, JsonIntAt(step.text, "content.result")) << step.text;
    }

    // Only the final step, type 2 with result 0, is awaited. Earlier events stay in the log, where
    // All() can still read them.
    void LogIn(const std::string &user, const std::string &password)
    {
        ASSERT_EQ(0, QRVSDPLogin(0, LoginText(Port(), user, password).c_str()));
        ExpectStep(2, 0);
    }

    // access_key_ must already be set from a code 10 event, or the key in this text is empty.
    std::string Identity(const std::string &user, const std::string &userid)
    {
        return R"({"userid":")" + userid + R"(","username":")" + user + R"(","accesskey":")" +
               access_key_ + "\"}";
    }

    std::unique_ptr<ControllerFixture> controller_;
    EventLog events_;
    std::string access_key_;
};

TEST_F(PlatformLibraryTest, PasswordLoginReportsStepsThenProfileKeyAndPushesBeforeSuccess)
{
    // Each Next call only looks past the previous match, so this sequence checks the order: steps
    // 0 and 1, the address as event 2, the profile as event 9, a 32-character key as event 10, the
    // pushed answers, and the resources, all before the final step 2.
    ASSERT_EQ(0, QRVSDPLogin(0, LoginText(Port(), "alice", "alice-pw").c_str()));
    ExpectStep(0, 0);
    ExpectStep(1, 0);
    EXPECT_EQ("127.0.0.1:" + std::to_string(Port()), events_.NextCode(2).text);
    const Event profile = events_.NextCode(9);
    EXPECT_EQ("alice", JsonStringAt(profile.text, "content.user"));
    EXPECT_EQ("u-alice", JsonStringAt(profile.text, "content.userid"));
    EXPECT_EQ(DeviceId(), JsonStringAt(profile.text, "content.entityid"));
    EXPECT_EQ(1, JsonIntAt(profile.text, "content.passwordstate"));
    EXPECT_EQ("alice@example.com", JsonStringAt(profile.text, "content.email"));
    EXPECT_EQ(32u, events_.NextCode(10).text.size());
    EXPECT_EQ(1, JsonArraySizeAt(events_.NextAnswer("menu").text, "content.menus"));
    EXPECT_EQ(1, JsonArraySizeAt(events_.NextAnswer("resgroup").text, "content.resgroups"));
    EXPECT_EQ("rgba(255, 0, 0, 0.5)",
              JsonStringAt(events_.NextAnswer("watermark").text, "content.color"));
    // Two gateways, as the scenario's "gateways" list holds.
    EXPECT_EQ(2, JsonArraySizeAt(events_.NextAnswer("network").text, "content"));
    const Event resources = events_.NextAnswer("resource");
    EXPECT_EQ(100, JsonIntAt(resources.text, "result"));
    EXPECT_TRUE(JsonBoolAt(resources.text, "content.resapplyauth"));
    // Two services, matching the scenario's two "resources".
    EXPECT_EQ(2, JsonArraySizeAt(resources.text, "content.services"));
    const Event success = events_.NextStep(2);
    EXPECT_EQ(0, JsonIntAt(success.text, "content.result"));

    // Every event came from one thread of the library, not from this one.
    const auto all = events_.All();
    // Checks every event delivered in the test, including ones taken earlier.
    for (const Event &event : all) {
        EXPECT_NE(std::this_thread::get_id(), event.thread);
        EXPECT_EQ(all.front().thread, event.thread);
    }
}

TEST_F(PlatformLibraryTest, WrongPasswordIsRefusedAtLoginAndRepeatedFailuresDemandACaptcha)
{
    // The knock is answered whatever password it proves, so that it tells
    // nothing; the login over TLS refuses the password.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_EQ(0, QRVSDPLogin(0, LoginText(Port(), "alice", "wrong").c_str()));
        ExpectStep(0, 0);
        ExpectStep(2, -101);
    }
    const std::string captcha_request =
        RequestText("captcha", R"({"ip":"127.0.0.1","backupip":"","username":"alice"})");
    // Request kind 19 is answered as event 13. Flag 1 means a captcha is required, and the captcha
    // is 4 characters long.
    ASSERT_EQ(0, QRVSDPSendRequest(19, captcha_request.c_str()));
    Event captcha = events_.NextCode(13);
    EXPECT_EQ(110, JsonIntAt(captcha.text, "result"));
    EXPECT_EQ(1, JsonIntAt(captcha.text, "content.flag"));
    EXPECT_EQ(4u, JsonStringAt(captcha.text, "content.captcha").size());

    // The right password alone is no longer enough.
    ASSERT_EQ(0, QRVSDPLogin(0, LoginText(Port(), "alice", "alice-pw").c_str()));
    ExpectStep(0, 0);
    ExpectStep(2, -102);

    // Each attempt asks for a captcha first. The wrong text "XXXX" gets a result of its own, -103,
    // different from the -102 for a missing captcha.
    ASSERT_EQ(0, QRVSDPSendRequest(19, captcha_request.c_str()));
    captcha = events_.NextCode(13);
    ASSERT_EQ(0, QRVSDPLogin(0, LoginText(Port(), "alice", "alice-pw", "XXXX").c_str()));
    ExpectStep(2, -103);

    ASSERT_EQ(0, QRVSDPSendRequest(19, captcha_request.c_str()));
    captcha = events_.NextCode(13);
    const std::string typed = JsonStringAt(captcha.text, "content.captcha");
    ASSERT_EQ(0, QRVSDPLogin(0, LoginText(Port(), "alice", "alice-pw", typed).c_str()));
    ExpectStep(2, 0);

    ASSERT_EQ(0, QRVSDPSendRequest(19, captcha_request.c_str()));
    // After the successful login the flag is 0 again.
    EXPECT_EQ(0, JsonIntAt(events_.NextCode(13).text, "content.flag"));
}

TEST_F(PlatformLibraryTest, UnknownUserAndRefusedExternalCodeEndTheLogin)
{
    ASSERT_EQ(0, QRVSDPLogin(0, LoginText(Port(), "nobody", "pw").c_str()));
    ExpectStep(0, 0);
    ExpectStep(2, -101);
    // Kind 3 is the external login. "bad-code" is not among the scenario's external_codes, which
    // only map "good-code" to alice.
    ASSERT_EQ(0, QRVSDPLogin(3, ExternalLoginText(Port(), "wechat", "bad-code").c_str()));
    ExpectStep(2, -104);
}

TEST_F(PlatformLibraryTest, SecondFactorAnnouncedByEventOneIsAnsweredWithACode)
{
    ASSERT_EQ(0, QRVSDPLogin(0, LoginText(Port(), "otto", "otto-pw").c_str()));
    // otto has an otp_secret, so the verification answer names "otp" as the next command, and
    // event 1 follows to announce the second factor.
    const Event verify = events_.NextAnswer("verifyV2");
    EXPECT_EQ("otp", JsonStringAt(verify.text, "nextcmd"));
    EXPECT_TRUE(JsonBoolAt(verify.text, "content.status"));
    EXPECT_EQ(60, JsonIntAt(verify.text, "content.checktimeout"));
    events_.NextCode(1);

    // Kind 15 carries the code. A malformed code is refused with result 101 and a comment, and the
    // login stays open for another try.
    ASSERT_EQ(0, QRVSDPSendRequest(15, "000000x"));
    const Event refused = events_.NextAnswer("otp");
    EXPECT_EQ(101, JsonIntAt(refused.text, "result"));
    EXPECT_FALSE(JsonStringAt(refused.text, "comment").empty());

    ASSERT_EQ(0, QRVSDPSendRequest(15, Otp("otto").c_str()));
    EXPECT_EQ(100, JsonIntAt(events_.NextAnswer("otp").text, "result"));
    ExpectStep(2, 0);
}

TEST_F(PlatformLibraryTest, ApprovalChallengeIsAnsweredWithAnApproverOfTheList)
{
    ASSERT_EQ(0, QRVSDPLogin(0, LoginText(Port(), "gina", "gina-pw").c_str()));
    const Event verify = events_.NextAnswer("verifyV2");
    EXPECT_EQ("goldbank", JsonStringAt(verify.text, "nextcmd"));
    // The approver list comes from gina's "approvers" in the scenario.
    EXPECT_EQ("mgr-1", JsonStringAt(verify.text, "content.apmainacctlist.0.mainacctid"));
    // For the "goldbank" challenge a one-time code is refused. Only an approver's mainacctid from
    // the list is accepted.
    ASSERT_EQ(0, QRVSDPSendRequest(15, Otp("gina").c_str()));
    EXPECT_EQ(101, JsonIntAt(events_.NextAnswer("goldbank").text, "result"));
    ASSERT_EQ(0, QRVSDPSendRequest(15, "mgr-1"));
    EXPECT_EQ(100, JsonIntAt(events_.NextAnswer("goldbank").text, "result"));
    ExpectStep(2, 0);
}

TEST_F(PlatformLibraryTest, AccessAnswerAsksForChallengeThenDeviceTrust)
{
    // ada's "announce": "access" makes the first answer "access". Because otp_bound is false,
    // status is false and the shared key is ada's secret from the scenario. device_binding then
    // adds "devicebind" after the challenge.
    ASSERT_EQ(0, QRVSDPLogin(0, LoginText(Port(), "ada", "ada-pw").c_str()));
    const Event access = events_.NextAnswer("access");
    EXPECT_EQ(100, JsonIntAt(access.text, "result"));
    EXPECT_EQ("challengeV2", JsonStringAt(access.text, "nextcmd"));
    EXPECT_FALSE(JsonBoolAt(access.text, "content.status"));
    EXPECT_EQ("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", JsonStringAt(access.text, "content.sharedkey"));

    ASSERT_EQ(0, QRVSDPSendRequest(15, Otp("ada").c_str()));
    const Event challenge = events_.NextAnswer("challengeV2");
    EXPECT_EQ(100, JsonIntAt(challenge.text, "result"));
    EXPECT_EQ("devicebind", JsonStringAt(challenge.text, "nextcmd"));

    // Kind 1 with no text accepts the binding. The bound entity is this device.
    ASSERT_EQ(0, QRVSDPSendRequest(1, nullptr));
    const Event bound = events_.NextAnswer("devicebind");
    EXPECT_EQ(100, JsonIntAt(bound.text, "result"));
    EXPECT_EQ(DeviceId(), JsonStringAt(bound.text, "content.entityid"));
    ExpectStep(2, 0);
}

TEST_F(PlatformLibraryTest, RefusingDeviceTrustByLoggingOutCancelsTheLogin)
{
    ASSERT_EQ(0, QRVSDPLogin(0, LoginText(Port(), "bea", "bea-pw").c_str()));
    const Event access = events_.NextAnswer("access");
    // bea has no second factor, so device binding comes next at once.
    EXPECT_EQ("devicebind", JsonStringAt(access.text, "nextcmd"));
    ASSERT_EQ(0, QRVSDPLogout());
    ExpectStep(2, kLoginCancelled);
    // Requests that need a session are refused at once afterwards.
    EXPECT_EQ(-4, QRVSDPSendRequest(10, RequestText("devicelist", "{}").c_str()));
}

TEST_F(PlatformLibraryTest, QrCodeLoginWaitsForTheScanAndTheConfirmation)
{
    // Kind 2 with empty credentials asks for a QR code. The simulator's control commands then act
    // as the phone: the scan gives state 1, and the confirmation gives state 2 with the user's
    // name.
    ASSERT_EQ(0, QRVSDPLogin(2, LoginText(Port(), "", "").c_str()));
    const std::string token = JsonStringAt(events_.NextAnswer("qrcode").text, "content.token");
    ASSERT_EQ(32u, token.size());

    EXPECT_EQ(1, JsonIntAt(controller_->Control(R"({"cmd":"qr_scan","token":")" + token + "\"}"),
                           "sessions"));
    EXPECT_EQ(1, JsonIntAt(events_.NextAnswer("authorityresultV2").text, "content.state"));
    EXPECT_EQ(
        1, JsonIntAt(controller_->Control(R"({"cmd":"qr_confirm","user":"alice"})"), "sessions"));
    const Event confirmed = events_.NextAnswer("authorityresultV2");
    EXPECT_EQ(2, JsonIntAt(confirmed.text, "content.state"));
    EXPECT_EQ("alice", JsonStringAt(confirmed.text, "content.username"));
    EXPECT_EQ("alice", JsonStringAt(events_.NextCode(9).text, "content.user"));
    ExpectStep(2, 0);
}

TEST_F(PlatformLibraryTest, ExpiredQrCodeIsReportedAndANewLoginGetsANewCode)
{
    ASSERT_EQ(0, QRVSDPLogin(2, LoginText(Port(), "", "").c_str()));
    const std::string first = JsonStringAt(events_.NextAnswer("qrcode").text, "content.token");
    // Expiry arrives as state 3. A new kind 2 login must be given a different token.
    controller_->Control(R"({"cmd":"qr_expire"})");
    EXPECT_EQ(3, JsonIntAt(events_.NextAnswer("authorityresultV2").text, "content.state"));
    ASSERT_EQ(0, QRVSDPLogin(2, LoginText(Port(), "", "").c_str()));
    EXPECT_NE(first, JsonStringAt(events_.NextAnswer("qrcode").text, "content.token"));
}

TEST_F(PlatformLibraryTest, ExternalLoginWithAKnownCodeLogsTheUserIn)
{
    ASSERT_EQ(0, QRVSDPLogin(3, ExternalLoginText(Port(), "wechat", "good-code").c_str()));
    EXPECT_EQ("alice", JsonStringAt(events_.NextCode(9).text, "content.user"));
    ExpectStep(2, 0);
}

TEST_F(PlatformLibraryTest, RequestsBeforeLoginAreAnsweredWithoutASession)
{
    // Kinds 22 and 23 need no session. They are answered as events 14 and 17 with result 110.
    // Event 14 carries the scenario's single thirdauthconfig entry.
    const std::string where = R"("ip":"127.0.0.1","backupip":"",)";
    const std::string agent = R"("agent":{"ip":"","port":0,"user":"","password":""})";
    ASSERT_EQ(0,
              QRVSDPSendRequest(22, RequestText("servergroup",
                                                R"({"main":"127.0.0.1","backup":"",)" + agent + "}")
                                        .c_str()));
    const Event config = events_.NextCode(14);
    EXPECT_EQ(110, JsonIntAt(config.text, "result"));
    EXPECT_EQ(1, JsonArraySizeAt(config.text, "content.thirdauthconfig"));
    ASSERT_EQ(0,
              QRVSDPSendRequest(23, RequestText("servergroup",
                                                R"({"main":"127.0.0.1","backup":"",)" + agent + "}")
                                        .c_str()));
    EXPECT_EQ(110, JsonIntAt(events_.NextCode(17).text, "result"));

    // Password reset: a token for a valid one-time password, then the reset.
    ASSERT_EQ(0, QRVSDPSendRequest(
                     24, RequestText("token",
                                     "{" + where +
                                         R"("username":"otto","code":"1","multiauth":"otp-qrv",)" +
                                         agent + "}")
                             .c_str()));
    EXPECT_EQ(101, JsonIntAt(events_.NextCode(15).text, "result"));
    ASSERT_EQ(0, QRVSDPSendRequest(
                     24, RequestText("token", "{" + where + R"("username":"otto","code":")" +
                                                  Otp("otto") + R"(","multiauth":"otp-qrv",)" +
                                                  agent + "}")
                             .c_str()));
    const Event token = events_.NextCode(15);
    EXPECT_EQ(110, JsonIntAt(token.text, "result"));
    const std::string reset = "{" + where + R"("password":"otto-new","token":")" +
                              JsonStringAt(token.text, "content.token") + "\"," + agent + "}";
    // Kind 25 resets the password, answered as event 16. The new password then passes the first
    // login step.
    ASSERT_EQ(0, QRVSDPSendRequest(25, RequestText("resetpasswd", reset).c_str()));
    EXPECT_EQ(110, JsonIntAt(events_.NextCode(16).text, "result"));
    // A token serves once.
    ASSERT_EQ(0, QRVSDPSendRequest(25, RequestText("resetpasswd", reset).c_str()));
    EXPECT_EQ(101, JsonIntAt(events_.NextCode(16).text, "result"));

    ASSERT_EQ(0, QRVSDPLogin(0, LoginText(Port(), "otto", "otto-new").c_str()));
    ExpectStep(0, 0);
}

TEST_F(PlatformLibraryTest, EveryRequestKindIsAnsweredWithItsEvent)
{
    LogIn("alice", "alice-pw");
    // The loop keeps the last code 10 event, the access key, which Identity and the applyres cases
    // need.
    for (const Event &event : events_.All()) {
        if (event.code == 10) {
            access_key_ = event.text;
        }
    }
    const std::string identity = Identity("alice", "u-alice");
    const std::string where = R"({"ip":"127.0.0.1","backupip":"","username":"alice","agent":{}})";
    struct Case {
        int kind;
        std::string text;
        int event;
        std::string command; // "" for events without a command
        int result;
    };
    // The cases run in order, and some depend on it: the wrong old password is tried before the
    // right one. The ssoV2 results differ because only r-oa has "issso" true in the scenario. An
    // unknown device, a forged access key and text that is not JSON give 101, 401 and 400. The
    // last of these arrives as event 18.
    const Case cases[] = {
        {10, RequestText("devicelist", identity), 11, "devicelist", 100},
        {5, RequestText("resource", identity), 11, "resource", 100},
        {9, RequestText("visibleres", identity), 11, "visibleres", 100},
        {8,
         RequestText("applyres", R"({"userid":"u-alice","username":"alice","accesskey":")" +
                                     access_key_ + R"(","resid":["r-crm"],"type":"0"})"),
         11, "applyres", 100},
        {7,
         RequestText("applyres", R"({"userid":"u-alice","username":"alice","accesskey":")" +
                                     access_key_ + R"(","resid":["r-hr"],"type":"1"})"),
         11, "applyres", 100},
        {4, RequestText("addcomresV2", R"({"userid":"u-alice","resid":["r-oa"]})"), 11,
         "addcomresV2", 100},
        {4, RequestText("delcomresV2", R"({"userid":"u-alice","resid":["r-mail"]})"), 11,
         "delcomresV2", 100},
        {14,
         RequestText("ssoV2",
                     R"({"userid":"","username":"","appcode":"","link":"","resid":"r-oa"})"),
         11, "ssoV2", 100},
        {14,
         RequestText("ssoV2",
                     R"({"userid":"","username":"","appcode":"","link":"","resid":"r-mail"})"),
         11, "ssoV2", 101},
        {13, RequestText("appinstall", R"({"entityid":"x","apps":[]})"), 11, "appinstall", 100},
        {2, "dev-phone", 11, "devicebind", 100},
        {3, "dev-phone", 11, "offline", 100},
        {3, "no-such-device", 11, "offline", 101},
        {0, RequestText("modifypwd", R"({"oldpwd":"wrong","newpwd":"alice-new"})"), 11, "modifypwd",
         101},
        {0, RequestText("modifypwd", R"({"oldpwd":"alice-pw","newpwd":"alice-new"})"), 11,
         "modifypwd", 100},
        {19, RequestText("captcha", where), 13, "captcha", 110},
        {22, RequestText("servergroup", R"({"main":"127.0.0.1","backup":"","agent":{}})"), 14,
         "servergroup", 110},
        {23, RequestText("servergroup", R"({"main":"127.0.0.1","backup":"","agent":{}})"), 17,
         "servergroup", 110},
        {24,
         RequestText("token",
                     R"({"ip":"127.0.0.1","username":"alice","code":"1","multiauth":"otp-qrv"})"),
         15, "token", 101},
        {25, RequestText("resetpasswd", R"({"ip":"127.0.0.1","password":"x","token":"forged"})"),
         16, "resetpasswd", 101},
        {15, "123456", 11, "otp", 101},
        {10,
         RequestText("devicelist",
                     R"({"userid":"u-alice","username":"alice","accesskey":"forged"})"),
         11, "devicelist", 401},
        {5, "not json", 18, "resource", 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " " + c.text);
        ASSERT_EQ(0, QRVSDPSendRequest(c.kind, c.text.c_str()));
        // Matching on both the event code and the command skips unrelated events, such as pushes,
        // that arrive in between.
        const Event answer = events_.Next([&](const Event &event) {
            return event.code == c.event && JsonStringAt(event.text, "command") == c.command;
        });
        EXPECT_EQ(c.result, JsonIntAt(answer.text, "result")) << answer.text;
    }

    // What the answers changed is visible in later answers.
    ASSERT_EQ(0, QRVSDPSendRequest(9, RequestText("visibleres", identity).c_str()));
    const std::string visible = events_.NextAnswer("visibleres").text;
    EXPECT_EQ("1", JsonStringAt(visible, "content.resources.0.status")); // applied for
    EXPECT_EQ("1",
              JsonStringAt(visible, "content.resources.1.status")); // refused, applied for again
    ASSERT_EQ(0, QRVSDPSendRequest(10, RequestText("devicelist", identity).c_str()));
    const std::string devices = events_.NextAnswer("devicelist").text;
    EXPECT_EQ(2, JsonArraySizeAt(devices, "content"));

    // Tunnel on reports the connection and each gateway; off reports the loss.
    ASSERT_EQ(0, QRVSDPSendRequest(12, nullptr));
    events_.NextCode(2);
    EXPECT_EQ("0", events_.NextCode(5).text);
    EXPECT_EQ("1", events_.NextCode(6).text);
    // Kind 11 turns the tunnel off and reports event 3. With the simulator's tunnel_fail set,
    // turning it on again reports event 19.
    ASSERT_EQ(0, QRVSDPSendRequest(11, nullptr));
    events_.NextCode(3);
    controller_->Control(R"({"cmd":"tunnel_fail","fail":true})");
    ASSERT_EQ(0, QRVSDPSendRequest(12, nullptr));
    events_.NextCode(19);

    // The location report is taken without an answer; unknown kinds and
    // missing texts are refused at the call.
    ASSERT_EQ(0, QRVSDPSendRequest(18, "203.0.113.5"));
    // These return -2 at the call: kind 6 with text, kind 10 without text, and kind 99.
    EXPECT_EQ(-2, QRVSDPSendRequest(6, "x"));
    EXPECT_EQ(-2, QRVSDPSendRequest(10, nullptr));
    EXPECT_EQ(-2, QRVSDPSendRequest(99, "x"));
}

TEST_F(PlatformLibraryTest, LostConnectionIsResumedOrReportedAsFailed)
{
    LogIn("alice", "alice-pw");
    // The control answer counts the sessions dropped. A plain drop gives event 3, then event 2
    // when the session resumes. With resume false, event 4 follows event 3 instead, and requests
    // then get -4.
    EXPECT_EQ(1, JsonIntAt(controller_->Control(R"({"cmd":"drop"})"), "sessions"));
    events_.NextCode(3);
    events_.NextCode(2);
    // The resumed session still carries requests.
    ASSERT_EQ(0, QRVSDPSendRequest(
                     13, RequestText("appinstall", R"({"entityid":"x","apps":[]})").c_str()));
    EXPECT_EQ(100, JsonIntAt(events_.NextAnswer("appinstall").text, "result"));

    EXPECT_EQ(1, JsonIntAt(controller_->Control(R"({"cmd":"drop","resume":false})"), "sessions"));
    events_.NextCode(3);
    events_.NextCode(4);
    EXPECT_EQ(-4, QRVSDPSendRequest(13, RequestText("appinstall", "{}").c_str()));
}

TEST_F(PlatformLibraryTest, PushedNoticesReachTheClientAndOfflineEndsTheSession)
{
    ASSERT_EQ(0, QRVSDPLogin(0, LoginText(Port(), "otto", "otto-pw").c_str()));
    events_.NextCode(1);
    ASSERT_EQ(0, QRVSDPSendRequest(15, Otp("otto").c_str()));
    ExpectStep(2, 0);
    // Once logged in, a code is taken only for a re-authentication asked by
    // a disposal.
    ASSERT_EQ(0, QRVSDPSendRequest(15, Otp("otto").c_str()));
    EXPECT_EQ(101, JsonIntAt(events_.NextAnswer("otp").text, "result"));
    controller_->Control(
        R"({"cmd":"notice","command":"disposal","content":{"action":"otp","scene":"auth"}})");
    EXPECT_EQ("otp", JsonStringAt(events_.NextAnswer("disposal").text, "content.action"));
    // Step 1 asks for the next time step's code, since the code sent above may not serve a second
    // time.
    ASSERT_EQ(0, QRVSDPSendRequest(15, Otp("otto", 1).c_str()));
    EXPECT_EQ(100, JsonIntAt(events_.NextAnswer("otp").text, "result"));
    controller_->Control(R"({"cmd":"gateway","index":1,"up":true})");
    // Gateway index 1 turning up arrives as event 5 with the text "1".
    EXPECT_EQ("1", events_.NextCode(5).text);
    // A gateway list changed at run time arrives as "network"; with the tunnel
    // off no states follow. A gateway without a host is refused.
    controller_->Control(
        R"({"cmd":"gateways","gateways":[{"gwhost":"10.0.0.9:443","gwname":"gw-new"}]})");
    const std::string network = events_.NextAnswer("network").text;
    EXPECT_EQ(1, JsonArraySizeAt(network, "content"));
    EXPECT_EQ("gw-new", JsonStringAt(network, "content.0.gwname"));
    EXPECT_FALSE(JsonBoolAt(
        controller_->Control(R"({"cmd":"gateways","gateways":[{"gwname":"no host"}]})"), "ok"));
    // The simulator's "push" command delivers the given text as event 7 unchanged.
    controller_->Control(
        R"({"cmd":"push","event":7,"text":"{\"command\":\"visit\",\"content\":{\"type\":0,\"result\":1,\"comment\":\"x\"}}"})");
    EXPECT_EQ(1, JsonIntAt(events_.NextCode(7).text, "content.result"));
    controller_->Control(
        R"({"cmd":"notice","command":"offline_notify","content":{"message":"bye"}})");
    EXPECT_EQ("bye", JsonStringAt(events_.NextAnswer("offline_notify").text, "content.message"));
    // The controller ended the session: no reconnection follows.
    EXPECT_TRUE(events_.NoneWithin(
        [](const Event &event) { return event.code == 3 || event.code == 4; }, 300ms));
}

TEST_F(PlatformLibraryTest, KnockAloneReportsTheControllerAnswerAsEventTwelve)
{
    // Right and wrong passwords alike: the answer says the port is open, not
    // whether the password was right.
    for (const char *password : {"alice-pw", "wrong"}) {
        // Knock alone answers as event 12 with result 100 for the wrong password too.
        ASSERT_EQ(0, QRVSDPKnock(LoginText(Port(), "alice", password).c_str()));
        EXPECT_EQ(100, JsonIntAt(events_.NextCode(12).text, "result")) << password;
    }
    // A knock sealed to a key the controller does not hold goes unanswered;
    // without a pinned key there is nothing to seal to.
    const std::string pinned = controller_->DataFolder() + "/platform/controller-knock.pub";
    // Writing a newly generated public key to the pinned path makes the client seal its knocks to
    // a key the simulator does not hold. That gives -10 with a comment. Removing the file then
    // gives -16.
    WriteFile(pinned, hxwire::KnockPublicKeyPem(hxwire::GenerateKnockKeyPair().get()));
    ASSERT_EQ(0, QRVSDPKnock(LoginText(Port(), "alice", "alice-pw").c_str()));
    const Event unanswered = events_.NextCode(12);
    EXPECT_EQ(-10, JsonIntAt(unanswered.text, "result"));
    EXPECT_FALSE(JsonStringAt(unanswered.text, "comment").empty());
    ASSERT_EQ(0, std::remove(pinned.c_str()));
    ASSERT_EQ(0, QRVSDPKnock(LoginText(Port(), "alice", "alice-pw").c_str()));
    EXPECT_EQ(-16, JsonIntAt(events_.NextCode(12).text, "result"));
    // Text that is not a login text, null text, and login kind 1 are all refused with -2 at the
    // call.
    EXPECT_EQ(-2, QRVSDPKnock("not a login text"));
    EXPECT_EQ(-2, QRVSDPKnock(nullptr));
    EXPECT_EQ(-2, QRVSDPLogin(1, LoginText(Port(), "alice", "alice-pw").c_str()));
}

TEST_F(PlatformLibraryTest, LogsOfLibraryAndSimulatorHoldNoSecrets)
{
    ASSERT_EQ(0, QRVSDPLogin(0, LoginText(Port(), "otto", "otto-pw").c_str()));
    events_.NextCode(1);
    const std::string code = Otp("otto");
    ASSERT_EQ(0, QRVSDPSendRequest(15, code.c_str()));
    ExpectStep(2, 0);
    ASSERT_EQ(
        0,
        QRVSDPSendRequest(
            0,
            RequestText("modifypwd", R"({"oldpwd":"otto-pw","newpwd":"otto-secret-2"})").c_str()));
    events_.NextAnswer("modifypwd");
    // The library is finished before its log file is read. The simulator's lines are added after
    // it, so one search covers both logs.
    QRVSDPFini();
    std::string logs = ReadFile(controller_->DataFolder() + "/platform/platformsdk.log");
    for (const std::string &line : controller_->LogLines()) {
        logs += line + "\n";
    }
    EXPECT_NE(std::string::npos, logs.find("otto"));
    // The user name must appear, but not the old password, the new password or the one-time code.
    for (const std::string &secret : {std::string("otto-pw"), std::string("otto-secret-2"), code}) {
        EXPECT_EQ(std::string::npos, logs.find(secret)) << secret;
    }
}

// Certificates that do not prove the controller's identity end the login at
// the connection step; there is no unverified fallback.
class CertificateTest : public PlatformLibraryTest {
protected:
    // Each certificate test builds its own fixture with Start, so it can choose the options first
    // or change the client's files before logging in.
    void SetUp() override {}
};

TEST_F(CertificateTest, ForeignAuthorityIsRefused)
{
    Start(std::make_unique<ControllerFixture>());
    controller_sim::ControllerCertificates other;
    std::string error;
    ASSERT_TRUE(controller_sim::MakeControllerCertificates({"127.0.0.1"}, &other, &error)) << error;
    // Overwrites the client's trust file with another authority's certificate. The connection step
    // then fails with -12 and a comment naming the certificate.
    WriteFile(controller_->DataFolder() + "/platform/controller-ca.pem", other.ca);
    ASSERT_EQ(0, QRVSDPLogin(0, LoginText(Port(), "alice", "alice-pw").c_str()));
    ExpectStep(0, 0);
    const Event step = events_.NextStep(1);
    EXPECT_EQ(-12, JsonIntAt(step.text, "content.result"));
    EXPECT_NE(std::string::npos, JsonStringAt(step.text, "content.comment").find("certificate"))
        << step.text;
}

TEST_F(CertificateTest, CertificateForAnotherAddressIsRefused)
{
    FixtureOptions options;
    options.certificate_address = "127.0.0.9";
    Start(std::make_unique<ControllerFixture>(TestScenario(), options));
    ASSERT_EQ(0, QRVSDPLogin(0, LoginText(Port(), "alice", "alice-pw").c_str()));
    ExpectStep(0, 0);
    ExpectStep(1, -12);
}

TEST_F(CertificateTest, MissingTrustFileIsReported)
{
    Start(std::make_unique<ControllerFixture>());
    // Without the trust file, step 1 fails with -13.
    ASSERT_EQ(0, std::remove((controller_->DataFolder() + "/platform/controller-ca.pem").c_str()));
    ASSERT_EQ(0, QRVSDPLogin(0, LoginText(Port(), "alice", "alice-pw").c_str()));
    ExpectStep(0, 0);
    ExpectStep(1, -13);
}

TEST(PlatformLibrary, CallsBeforeInitAreRefusedAndTheDeviceIdStaysTheSame)
{
    TempFolder folder;
    const std::string data = folder.Path() + "/data";
    char buffer[QRVSDP_DEVICE_ID_SIZE] = {};
    // Before Init, every call returns -1. Init refuses a null or empty folder with -2, an
    // unwritable one with -5, and a second Init with -3.
    EXPECT_EQ(-1, QRVSDPDeviceId(buffer, sizeof(buffer)));
    EXPECT_EQ(-1, QRVSDPLogin(0, "{}"));
    EXPECT_EQ(-1, QRVSDPSendRequest(10, "{}"));
    EXPECT_EQ(-1, QRVSDPLogout());
    EXPECT_EQ(-1, QRVSDPFini());
    EXPECT_EQ(-2, QRVSDPInit(nullptr, 0));
    EXPECT_EQ(-2, QRVSDPInit("", 0));
    EXPECT_EQ(-5, QRVSDPInit("/proc/self/hx-not-writable", 0));

    ASSERT_EQ(0, QRVSDPInit(data.c_str(), 9));
    EXPECT_EQ(-3, QRVSDPInit(data.c_str(), 0));
    ASSERT_EQ(0, QRVSDPDeviceId(buffer, sizeof(buffer)));
    const std::string first = buffer;
    EXPECT_EQ(36u, first.size());
    // The identifier is kept with a trailing newline in platform/device-id. A second Init on the
    // same folder reads it back unchanged.
    EXPECT_EQ(first + "\n", ReadFile(data + "/platform/device-id"));
    char small[8] = {};
    // An 8-byte buffer is too small for the 36 characters and is refused with -2.
    EXPECT_EQ(-2, QRVSDPDeviceId(small, sizeof(small)));
    EXPECT_EQ(0, QRVSDPLogout()); // nothing to end, still accepted
    EXPECT_EQ(0, QRVSDPFini());

    ASSERT_EQ(0, QRVSDPInit(data.c_str(), 1));
    std::memset(buffer, 0, sizeof(buffer));
    ASSERT_EQ(0, QRVSDPDeviceId(buffer, sizeof(buffer)));
    EXPECT_EQ(first, buffer);
    EXPECT_EQ(0, QRVSDPFini());

    // A damaged identifier file is replaced by a new identifier.
    WriteFile(data + "/platform/device-id", "not an id!\n");
    ASSERT_EQ(0, QRVSDPInit(data.c_str(), 1));
    ASSERT_EQ(0, QRVSDPDeviceId(buffer, sizeof(buffer)));
    EXPECT_NE(first, buffer);
    EXPECT_EQ(36u, std::strlen(buffer));
    EXPECT_EQ(0, QRVSDPFini());
}

// Calls Fini on the thread that delivers the event. It stores 1 when Fini returns 0 and 2
// otherwise, so a hang leaves the value at 0.
int FinishFromCallback(int, const char *, void *finished)
{
    static_cast<std::atomic<int> *>(finished)->store(QRVSDPFini() == 0 ? 1 : 2);
    return 0;
}

TEST(PlatformLibrary, FiniFromInsideACallbackReturns)
{
    ControllerFixture controller;
    std::atomic<int> finished{0};
    ASSERT_EQ(0, QRVSDPInit(controller.DataFolder().c_str(), 1));
    ASSERT_EQ(0, QRVSDPSetEventCallBack(&FinishFromCallback, &finished));
    // The knock's event 12 runs the callback. The loop waits up to 500 × 10 ms = 5 s. The -1 from
    // Logout afterwards shows the library was finished.
    ASSERT_EQ(0, QRVSDPKnock(LoginText(controller.Port(), "alice", "alice-pw").c_str()));
    for (int i = 0; i < 500 && finished == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(1, finished.load());
    EXPECT_EQ(-1, QRVSDPLogout());
}

} // namespace
