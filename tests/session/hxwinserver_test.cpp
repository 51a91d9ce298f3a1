/*
 * Drives HXWinServer through HXContext against platformsdk_double, which records each library
 * call, lets a test set return codes, and delivers numbered events. A TestHttpServer answers the
 * location lookup. init() builds fresh temporary program and data folders and writes a product.ini
 * that points the lookup at that server. It then loads HXConfig with one server node, a proxy and
 * a log level, and creates the context and a ContextSignals recorder. cleanup() waits for pending
 * events, then tears these down in reverse order. Most tests call StartSession() and then deliver
 * events or call request methods, comparing recorded signals, stored context state, library calls
 * or captured logs.
 */
#include "context_signals.h"
#include "core/hxconfig.h"
#include "core/hxcontext.h"
#include "hxprotocolpacket.h"
#include "hxwinserver.h"
#include "logcapture.h"
#include "platformsdk_double.h"
#include "test_http_server.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace sdk = platformsdk_double;
using hx_test::HttpReply;
using hx_test::TestHttpServer;
using namespace std::chrono_literals;

namespace {

// Every lookup in these tests receives this answer by default; its cip equals kLocation, the text
// the location report must carry.
const char kLocationAnswer[] =
    "var returnCitySN = {\"cip\": \"203.0.113.7\", \"cname\": \"测试\"};";
const char kLocation[] = "203.0.113.7";
// Delivered as event 10 and read back through GetAccessKey; the logging tests require that its
// value never appears in a log message.
const char kAccessKey[] = "ak-7f3e9c1d-secret";
// Written into the config in init() and expected as the number argument of the library's init
// call.
const int kLogLevel = 3;
// Request kind of the location report; WaitForLocationReport counts only SendRequest calls with
// this number.
const int kLocationReport = 18;
// The argument serverOffline must carry when a connection loss follows a disposal in the auth
// scene.
const QString kConnectionLost = QString::fromUtf8("与服务器断开连接");

// A userinfo answer delivered as event 9; its userid and department are read back through
// GetUserInfo, and its entityid appears in the installed-apps request.
const std::string kProfile =
    R"({"command":"userinfo","content":{"entityid":"ent-7","user":"zhangwei","userid":"u-1001",)"
    R"("email":"zhangwei@example.cn","department":"研发部"}})";

// Builds an answer by plain concatenation, so content must already be JSON and the strings must
// need no escaping. For example, Answer("email", 100) gives
// {"command":"email","result":100,"nextcmd":"","comment":"","content":{}}.
std::string Answer(const std::string &command, int result, const std::string &content = "{}",
                   const std::string &nextcmd = "", const std::string &comment = "")
{
    return "{\"command\":\"" + command + "\",\"result\":" + std::to_string(result) +
           ",\"nextcmd\":\"" + nextcmd + "\",\"comment\":\"" + comment +
           "\",\"content\":" + content + "}";
}

// A "disposal" answer with result 100. Its content carries the given action and scene plus a fixed
// multiauth, policy name and shared key; the shared key is what the offline-disposal test later
// reads back.
std::string Disposal(const std::string &action, const std::string &scene = "")
{
    return Answer("disposal", 100,
                  "{\"action\":\"" + action + "\",\"scene\":\"" + scene +
                      R"j(","multiauth":"otp-qrv","policyname":"办公网","sharedkey":"JBSWY3DP"})j");
}

// Content object of a loginlogo or syslogo push: a file name and Base64 data.
std::string Logo(const std::string &fileName, const std::string &base64)
{
    return "{\"filename\":\"" + fileName + "\",\"data\":\"" + base64 + "\"}";
}

// Formats a signal as ContextSignals::Emitted records it: the name, then the arguments joined by
// ", " in parentheses, e.g. Signal("testSendSpa", {"100", "ok"}) gives "testSendSpa(100, ok)".
QString Signal(const char *name, const QStringList &arguments = {})
{
    return QString::fromLatin1(name) + "(" + arguments.join(", ") + ")";
}

// Receives what the session hands to the desktop's URL handler.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // URLs in the order the desktop services handed them over.
    QList<QUrl> opened;

public slots:
    // Registered by name through setUrlHandler, so it has to stay a slot for QDesktopServices to
    // invoke it.
    void open(const QUrl &url) { opened << url; }
};

} // namespace

// Lets std::string serve as a QTest column type in the event and command tables.
Q_DECLARE_METATYPE(std::string)

class HXWinServerTest : public QObject {
    Q_OBJECT

private slots:
    // sdk::Reset clears recorded calls and set return codes from the previous test. The lookup
    // server is started first because its URL goes into product.ini, and that file must exist
    // before the config is loaded.
    void init()
    {
        sdk::Reset();
        root_ = std::make_unique<QTemporaryDir>();
        QVERIFY(root_->isValid());
        location_ = std::make_unique<TestHttpServer>();
        location_->SetDefaultReply(HttpReply::Status(200, kLocationAnswer));
        WriteProductSettings(location_->Url("/cityjson"));

        // The node and proxy added here are the addresses, port, user and agent that the request
        // and login tests expect inside the encoded texts.
        config_ = std::make_unique<HXConfig>(HXConfig::Folders{ProgramFolder(), DataFolder()});
        QVERIFY(config_->Load());
        ServerNode node;
        node.nodeName = "北京";
        node.serverAddr = "198.51.100.10";
        node.backupAddr = "198.51.100.11";
        node.serverPort = "55860";
        node.user = "zhangwei";
        node.password = "Pw-2024";
        config_->AppendNode(node);
        config_->SaveAgent(AgentConfig{"10.0.0.8", 3128, "proxy-user", "proxy-pw"});
        QVERIFY(config_->SetLogLevel(kLogLevel));

        context_ = std::make_unique<HXContext>();
        signals_ = std::make_unique<ContextSignals>(*context_);
    }

    // Waiting for delivery first keeps an event callback from reaching a context that is already
    // destroyed. The recorder is reset before the context it watches, and the URL handlers are
    // removed because the catcher they point to lives only as long as its test.
    void cleanup()
    {
        sdk::WaitUntilDelivered();
        signals_.reset();
        context_.reset();
        config_.reset();
        location_.reset();
        root_.reset();
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
    }

    // ---- Life cycle -------------------------------------------------------------

    void initSetsUpTheLibraryAndReportsTheLocation()
    {
        // Initialise returns 0 on success; the failure test shows it hands back the library's own
        // code otherwise.
        QCOMPARE(context_->Initialise(*config_), 0);

        const auto init = sdk::CallsOf("QRVSDPInit");
        QCOMPARE(init.size(), size_t(1));
        QCOMPARE(QString::fromStdString(init[0].text), DataFolder());
        QCOMPARE(init[0].number, kLogLevel);
        const auto callback = sdk::CallsOf("QRVSDPSetEventCallBack");
        QCOMPARE(callback.size(), size_t(1));
        // The user pointer registered with the callback is the session object itself, which is how
        // delivered events reach it.
        QCOMPARE(callback[0].user, static_cast<void *>(Session()));

        // The lookup runs in the background after Initialise; its result arrives as a SendRequest
        // of kind kLocationReport whose text is the address.
        const sdk::Call report = WaitForLocationReport(1);
        QCOMPARE(QString::fromStdString(report.text), QString(kLocation));
        QCOMPARE(QString::fromStdString(location_->Requests().at(0).target), QString("/cityjson"));
    }

    // With the library init returning -5, Initialise passes -5 back. The session object exists,
    // but no callback is registered, no handlers run, and after 300 ms no lookup or request has
    // been made. Finalise still calls the library's fini once.
    void initFailureSetsUpNothing()
    {
        sdk::SetReturnCode("QRVSDPInit", -5);
        QCOMPARE(context_->Initialise(*config_), -5);
        QVERIFY(context_->Server() != nullptr); // allocated, not started

        QVERIFY(sdk::CallsOf("QRVSDPSetEventCallBack").empty());
        // No handlers: even a command handed over directly finds none.
        Session()->OnEventCallBack(11, Answer("menu", 100, R"({"menus":[]})"));
        QVERIFY(context_->GetMenuList().empty());
        QTest::qWait(300);
        QCOMPARE(location_->RequestCount(), size_t(0));
        QVERIFY(sdk::CallsOf("QRVSDPSendRequest").empty());

        context_->Finalise();
        QCOMPARE(sdk::CallsOf("QRVSDPFini").size(), size_t(1));
    }

    // A second Finalise does nothing more: the session pointer is already null and fini is not
    // called again.
    void finaliseReleasesTheSessionAndTheLibraryOnce()
    {
        StartSession();
        context_->Finalise();
        QVERIFY(context_->Server() == nullptr);
        context_->Finalise();
        QCOMPARE(sdk::CallsOf("QRVSDPFini").size(), size_t(1));
    }

    // ---- Events -----------------------------------------------------------------

    void events_data()
    {
        // Each row gives an event code, its text and the signals expected in order. The rows show
        // several rules. Codes 5 and 6 turn text that is not a number into 0. Code 4 emits a
        // disconnection and then a reconnection error. Codes 10, 18 and 20, and codes with no
        // route, emit nothing.
        QTest::addColumn<int>("code");
        QTest::addColumn<std::string>("text");
        QTest::addColumn<QStringList>("emitted");

        QTest::newRow("0 login step")
            << 0
            << std::string(
                   R"({"command":"loginstep","content":{"type":2,"result":0,"comment":"登录成功"}})")
            << QStringList{Signal("loginStepResult", {"2", "0", "登录成功"})};
        QTest::newRow("1 challenge") << 1 << std::string() << QStringList{Signal("challengeAuth")};
        QTest::newRow("2 connected")
            << 2 << std::string("198.51.100.10:55860") << QStringList{Signal("serverConnected")};
        QTest::newRow("3 connection lost")
            << 3 << std::string() << QStringList{Signal("serverDisconnected")};
        QTest::newRow("4 reconnection failed")
            << 4 << std::string()
            << QStringList{Signal("serverDisconnected"), Signal("serverReconnectedError")};
        QTest::newRow("5 gateway up")
            << 5 << std::string("1") << QStringList{Signal("gatewayConnected", {"1"})};
        QTest::newRow("5 not a number")
            << 5 << std::string("first") << QStringList{Signal("gatewayConnected", {"0"})};
        QTest::newRow("6 gateway down")
            << 6 << std::string("2") << QStringList{Signal("gatewayDisconnected", {"2"})};
        QTest::newRow("6 not a number")
            << 6 << std::string("") << QStringList{Signal("gatewayDisconnected", {"0"})};
        QTest::newRow("7 visit result")
            << 7
            << std::string(
                   R"({"command":"visit","content":{"type":1,"result":-3,"comment":"资源不可达"}})")
            << QStringList{Signal("visitResult", {"-3", "资源不可达"})};
        // Event 8 passes its whole text on as the captcha, with flag 1.
        QTest::newRow("8 captcha text")
            << 8 << std::string("K7PQ") << QStringList{Signal("updateCaptcha", {"1", "K7PQ"})};
        QTest::newRow("9 profile") << 9 << kProfile << QStringList{Signal("userInfoUpdate")};
        QTest::newRow("10 access key") << 10 << std::string(kAccessKey) << QStringList{};
        QTest::newRow("12 test knock") << 12 << Answer("knock", 100, "{}", "", "ok")
                                       << QStringList{Signal("testSendSpa", {"100", "ok"})};
        QTest::newRow("12 test knock unanswered")
            << 12 << Answer("knock", -10, "{}", "", "无应答")
            << QStringList{Signal("testSendSpa", {"-10", "无应答"})};
        QTest::newRow("13 captcha required")
            << 13
            << std::string(
                   R"({"command":"captcha","result":110,"entityid":"e1","remain":2,"content":{"flag":1,"captcha":"X9Q2"}})")
            << QStringList{Signal("updateCaptcha", {"1", "X9Q2"})};
        // A captcha answer with result 100 emits nothing; the row above shows that 110 is the
        // result that shows a captcha.
        QTest::newRow("13 captcha answer 100 shows nothing")
            << 13
            << std::string(
                   R"({"command":"captcha","result":100,"content":{"flag":1,"captcha":"X9Q2"}})")
            << QStringList{};
        // The featureConfigUpdate flag is false when the answer's result is 110 and true when it
        // is 101.
        QTest::newRow("14 login configuration")
            << 14
            << Answer("servergroup", 110,
                      "{\"thirdauthconfig\":[{\"type\":\"wechat\",\"loginurl\":\"https://"
                      "sso.example.cn/wx\"}]}")
            << QStringList{Signal("featureConfigUpdate", {"false"})};
        QTest::newRow("14 login configuration refused")
            << 14 << Answer("servergroup", 101)
            << QStringList{Signal("featureConfigUpdate", {"true"})};
        QTest::newRow("15 token") << 15
                                  << Answer("token", 110, R"({"token":"tk-1"})", "", "验证通过")
                                  << QStringList{Signal("knockTokenResult", {"true", "验证通过"})};
        QTest::newRow("15 token refused")
            << 15 << Answer("token", 101, "{}", "", "验证码错误")
            << QStringList{Signal("knockTokenResult", {"false", "验证码错误"})};
        QTest::newRow("16 reset password")
            << 16 << Answer("resetpasswd", 110, "{}", "", "修改成功")
            << QStringList{Signal("resetPasswordResult", {"true", "修改成功"})};
        // For a password reset only 110 counts as success, so 100 yields false.
        QTest::newRow("16 reset password with 100")
            << 16 << Answer("resetpasswd", 100, "{}", "", "x")
            << QStringList{Signal("resetPasswordResult", {"false", "x"})};
        QTest::newRow("17 multi-factor configuration")
            << 17 << Answer("servergroup", 110, "{}", "", "允许")
            << QStringList{Signal("multiauthConfigResult", {"true", "允许"})};
        QTest::newRow("18 failed request")
            << 18 << Answer("resource", 401, "{}", "", "no session") << QStringList{};
        QTest::newRow("19 tunnel failed")
            << 19 << std::string() << QStringList{Signal("tunStop", {"启动虚拟网卡失败"})};
        QTest::newRow("20 tunnel dns") << 20 << std::string("resolved") << QStringList{};
        QTest::newRow("21 unknown") << 21 << std::string("x") << QStringList{};
        QTest::newRow("-1 unknown") << -1 << std::string("x") << QStringList{};
    }

    // StartSession has already cleared the startup signals. DeliverEventAndWait returns the
    // callback's result, and ContextSignals::Deliver flushes queued signals before the list is
    // read.
    void events()
    {
        QFETCH(int, code);
        QFETCH(std::string, text);
        QFETCH(QStringList, emitted);
        StartSession();

        QCOMPARE(sdk::DeliverEventAndWait(code, text), 0);
        ContextSignals::Deliver();
        QCOMPARE(signals_->Emitted(), emitted);
    }

    // Checks what these events store rather than what they emit: the profile fields, the access
    // key, and the first third-party login URL as feature text 0.
    void eventsStoreProfileKeyAndLoginAddress()
    {
        StartSession();
        sdk::DeliverEvent(9, kProfile);
        sdk::DeliverEvent(10, kAccessKey);
        sdk::DeliverEvent(14, Answer("servergroup", 110,
                                     "{\"thirdauthconfig\":[{\"type\":\"wechat\",\"loginurl\":"
                                     "\"https://sso.example.cn/wx\"}]}"));
        // DeliverEvent does not wait, so all three events must be processed before the context is
        // read.
        sdk::WaitUntilDelivered();

        const UserInfo user = context_->GetUserInfo();
        QCOMPARE(QString::fromStdString(user.userid), QString("u-1001"));
        QCOMPARE(QString::fromStdString(user.department), QString("研发部"));
        QCOMPARE(user.passwordstate, 2);
        QCOMPARE(context_->GetAccessKey(), QString(kAccessKey));
        QCOMPARE(context_->GetFeatureText(0), QString("https://sso.example.cn/wx"));
    }

    // A failed-request event logs its comment at ERROR in the "app" category and emits nothing.
    void failedRequestIsLogged()
    {
        StartSession();
        LogCapture log;
        sdk::DeliverEventAndWait(18, Answer("resource", 401, "{}", "", "no session"));
        QVERIFY(Logged(log, log4cpp::Priority::ERROR, "request error, no session"));
    }

    // The log carries the answer's comment, while the tunStop signal always carries the same fixed
    // text.
    void tunnelFailureIsLoggedWithItsReason()
    {
        StartSession();
        LogCapture log;
        sdk::DeliverEventAndWait(19, Answer("tunnel", -17, "{}", "", "another tunnel runs"));
        QVERIFY(Logged(log, log4cpp::Priority::ERROR, "tunnel failed, another tunnel runs"));
        ContextSignals::Deliver();
        QCOMPARE(signals_->Emitted(), QStringList{Signal("tunStop", {"启动虚拟网卡失败"})});
    }

    void tunnelResolverBackEndIsLogged()
    {
        StartSession();
        LogCapture log;
        sdk::DeliverEventAndWait(20, "resolvconf");
        QVERIFY(Logged(log, log4cpp::Priority::INFO, "tunnel dns through resolvconf"));
    }

    // A connection loss starts a second lookup, which ends in a second location report.
    void connectionLossStartsANewLookup()
    {
        StartSession();
        sdk::DeliverEventAndWait(3, "");
        QVERIFY(location_->WaitForRequests(2));
        WaitForLocationReport(2);
    }

    // ---- Commands (event 11) ------------------------------------------------------

    void commands_data()
    {
        // Every row is delivered as event 11, and the expected signals follow from the command
        // name and result in the text.
        QTest::addColumn<std::string>("text");
        QTest::addColumn<QStringList>("emitted");

        const std::string devices =
            R"([{"name":"工作站","entityid":"dev-1","online":"on"},{"name":"phone","entityid":"dev-2"}])";
        QTest::newRow("network") << Answer("network", 100,
                                           R"([{"gwhost":"10.1.0.1","gwname":"gw"}])")
                                 << QStringList{Signal("gatewayUpdate")};
        QTest::newRow("resgroup") << Answer("resgroup", 100, R"({"resgroups":[]})")
                                  << QStringList{Signal("resourceGroupUpdate")};
        QTest::newRow("resource") << Answer("resource", 100,
                                            R"({"resapplyauth":true,"services":[]})")
                                  << QStringList{Signal("resourceListResult", {"1"})};
        QTest::newRow("menu") << Answer("menu", 100, R"({"menus":[]})")
                              << QStringList{Signal("menuListUpdate")};
        QTest::newRow("watermark") << Answer("watermark", 100, R"({"switch":true})")
                                   << QStringList{Signal("watermarkUpdate")};
        QTest::newRow("devicelist")
            << Answer("devicelist", 100, devices) << QStringList{Signal("deviceUpdate")};
        QTest::newRow("offline") << Answer("offline", 100, R"({"entityid":"dev-2"})")
                                 << QStringList{Signal("offlineDeviceResult", {"dev-2", "true"})};
        QTest::newRow("devicebind") << Answer("devicebind", 100, R"({"entityid":"dev-2"})")
                                    << QStringList{Signal("bindDeviceResult", {"dev-2", "true"})};
        QTest::newRow("devicebind refused")
            << Answer("devicebind", 101, R"({"entityid":"dev-9"})")
            << QStringList{Signal("bindDeviceResult", {"dev-9", "false"})};
        QTest::newRow("modifypwd")
            << Answer("modifypwd", 100, "{}", "", "修改成功")
            << QStringList{Signal("modifyPasswordResult", {"true", "修改成功"})};
        QTest::newRow("modifypwd with 110")
            << Answer("modifypwd", 110, "{}", "", "ok")
            << QStringList{Signal("modifyPasswordResult", {"false", "ok"})};
        // A shared key answer is only stored; it emits nothing.
        QTest::newRow("sharedkey")
            << Answer("sharedkey", 100, R"({"sharedkey":"JBSWY3DP"})") << QStringList{};
        QTest::newRow("softwaresite") << Answer("softwaresite", 100, R"({"softwareList":[]})")
                                      << QStringList{Signal("softwareRecvEnd")};
        QTest::newRow("visibleres") << Answer("visibleres", 100, R"({"resources":[]})")
                                    << QStringList{Signal("applyResourceListResult")};
        QTest::newRow("applyres comment is UTF-8")
            << Answer("applyres", 100, "{}", "", "申请已提交")
            << QStringList{Signal("approveResult", {"true", "申请已提交"})};
        QTest::newRow("appcollection") << Answer("appcollection", 100, R"({"apps":[]})")
                                       << QStringList{Signal("applicationCollectionRecvEnd")};
        QTest::newRow("qrcode") << Answer("qrcode", 100, R"({"token":"qr-55"})")
                                << QStringList{Signal("qrcodeKnock", {"qr-55"})};
        // authorityresultV2 emits the state for results 100 and 110, but nothing for 101.
        QTest::newRow("authorityresultV2 100") << Answer("authorityresultV2", 100, R"({"state":2})")
                                               << QStringList{Signal("qrcodeAuthKnock", {"2"})};
        QTest::newRow("authorityresultV2 110") << Answer("authorityresultV2", 110, R"({"state":1})")
                                               << QStringList{Signal("qrcodeAuthKnock", {"1"})};
        QTest::newRow("authorityresultV2 101")
            << Answer("authorityresultV2", 101, R"({"state":3})") << QStringList{};
        QTest::newRow("offline_notify")
            << Answer("offline_notify", 100, R"({"message":"账号已在别处登录"})")
            << QStringList{Signal("serverOffline", {"账号已在别处登录"})};
        QTest::newRow("version") << Answer("version", 100, R"({"latest":"3.9.0"})")
                                 << QStringList{};
        QTest::newRow("verifyV2") << Answer("verifyV2", 100, R"({"multiauth":"otp-qrv"})", "otp")
                                  << QStringList{};
        // One sysconfig answer can emit two signals, in this order.
        QTest::newRow("sysconfig")
            << Answer("sysconfig", 100, R"({"uploaddumpswitch":true,"eventtrackswitch":true})")
            << QStringList{Signal("startUploadDump"),
                           Signal("startUploadEventTrackData", {"true"})};
        QTest::newRow("addcomresV2")
            << Answer("addcomresV2", 100) << QStringList{Signal("commonResourceUpdate")};
        // Adding and removing common resources both accept 100 and 110 as success.
        QTest::newRow("delcomresV2 with 110")
            << Answer("delcomresV2", 110) << QStringList{Signal("commonResourceUpdate")};
        QTest::newRow("addcomresV2 refused")
            << Answer("addcomresV2", 101, "{}", "", "资源不存在")
            << QStringList{Signal("commonResourceRefused", {"资源不存在"})};
        QTest::newRow("autoopen") << Answer("autoopen", 100, R"({"type":"app","value":"r-1"})")
                                  << QStringList{};
        QTest::newRow("loginlogo")
            << Answer("loginlogo", 100, R"({"filename":"login_logo.png","data":"AA=="})")
            << QStringList{};

        // A failed answer is still handed on: empty records, false flags.
        QTest::newRow("devicelist failed")
            << Answer("devicelist", 200, devices) << QStringList{Signal("deviceUpdate")};
        // A failed resource answer still emits, but with its flag as 0.
        QTest::newRow("resource failed") << Answer("resource", 500, R"({"resapplyauth":true})")
                                         << QStringList{Signal("resourceListResult", {"0"})};
        // A failed offline answer emits an empty device id and false.
        QTest::newRow("offline failed")
            << Answer("offline", 101, R"({"entityid":"dev-2"})", "", "设备不存在")
            << QStringList{Signal("offlineDeviceResult", {"", "false"})};

        // Challenge answers.
        const std::string otpContent = R"({"multiauth":"otp-qrv","status":true})";
        // For challenge answers, nextcmd decides what follows: "otp" asks again, "devicebind" asks
        // for binding, and an empty nextcmd emits nothing.
        QTest::newRow("otp answer asks again")
            << Answer("otp", 100, otpContent, "otp") << QStringList{Signal("challengeAuth")};
        QTest::newRow("sms answer asks for binding")
            << Answer("sms", 100, "{}", "devicebind") << QStringList{Signal("needBindDevice")};
        QTest::newRow("email answer done") << Answer("email", 100) << QStringList{};
        QTest::newRow("challengeV2 refused")
            << Answer("challengeV2", 101, "{}", "", "验证码错误")
            << QStringList{Signal("challengeAuthResult", {"0", "验证码错误"})};
        // For a challenge answer 110 is not success, so it reports a failure with the answer's
        // comment.
        QTest::newRow("challenge answer 110 is no success")
            << Answer("otp", 110, "{}", "", "x")
            << QStringList{Signal("challengeAuthResult", {"0", "x"})};

        // "access": acts only on a passing header.
        const std::string accessChallenge =
            Answer("access", 100, R"({"action":"","multiauth":"otp-qrv"})", "challengeV2");
        // An access answer that passes is first handed on whole, then its nextcmd is acted on.
        QTest::newRow("access with challenge")
            << accessChallenge
            << QStringList{Signal("accessPolicyDisopal", {QString::fromStdString(accessChallenge)}),
                           Signal("challengeAuth")};
        const std::string accessBind = Answer("access", 110, R"({"action":""})", "devicebind");
        QTest::newRow("access asks for binding")
            << accessBind
            << QStringList{Signal("accessPolicyDisopal", {QString::fromStdString(accessBind)}),
                           Signal("needBindDevice")};
        const std::string accessOffline =
            Answer("access", 100, R"({"action":"offline"})", "devicebind");
        // With action "offline", the devicebind nextcmd is not acted on.
        QTest::newRow("access offline never binds")
            << accessOffline
            << QStringList{Signal("accessPolicyDisopal", {QString::fromStdString(accessOffline)})};
        // A failing access answer emits nothing at all, not even the whole-text signal.
        QTest::newRow("access failed")
            << Answer("access", 403, R"({"action":""})", "challengeV2") << QStringList{};

        // Unknown commands, letter case included, are ignored.
        QTest::newRow("Menu") << Answer("Menu", 100, R"({"menus":[]})") << QStringList{};
        QTest::newRow("OFFLINE_NOTIFY")
            << Answer("OFFLINE_NOTIFY", 100, R"({"message":"x"})") << QStringList{};
        QTest::newRow("no command") << std::string(R"({"result":100})") << QStringList{};
        // Command lookup is exact and needs valid JSON with a command, so all four rows are
        // ignored.
        QTest::newRow("not JSON") << std::string("offline_notify") << QStringList{};
    }

    void commands()
    {
        QFETCH(std::string, text);
        QFETCH(QStringList, emitted);
        StartSession();

        QCOMPARE(sdk::DeliverEventAndWait(11, text), 0);
        ContextSignals::Deliver();
        QCOMPARE(signals_->Emitted(), emitted);
    }

    // Each push is delivered without waiting, then all are awaited together, and the stored
    // context state is compared field by field.
    void pushedAnswersReachTheContext()
    {
        StartSession();
        const std::vector<std::string> pushes = {
            Answer("menu", 100,
                   R"({"menus":[{"menuid":9,"menunamezh":"设置","sortname":2},)"
                   R"({"menuid":3,"menunamezh":"应用","sortname":1},)"
                   R"({"menuid":1,"menunamezh":"首页","sortname":1}]})"),
            Answer(
                "network", 100,
                R"([{"gwhost":"10.1.0.1","gwname":"华北"},{"gwhost":"10.2.0.1","gwname":"华南"}])"),
            Answer("resgroup", 100, R"({"resgroups":[{"groupid":"g1","groupname":"办公"}]})"),
            Answer("resource", 100,
                   R"({"resapplyauth":true,"services":[{"resid":"r-1","name":"邮件"}]})"),
            Answer("visibleres", 100, R"({"resources":[{"resid":"r-9","status":"0"}]})"),
            Answer("devicelist", 100, R"([{"name":"工作站","entityid":"dev-1","online":"on"}])"),
            Answer("watermark", 100, R"j({"switch":true,"color":"rgba(255, 0, 0, 0.5)"})j"),
            Answer("sharedkey", 100, R"({"sharedkey":"JBSWY3DP"})"),
            Answer("softwaresite", 100, R"({"softwareList":[{"softwareId":"s1"}]})"),
            Answer("appcollection", 100, R"({"apps":[{"appid":4,"appname":"OA"}]})"),
            Answer("version", 100, R"({"latest":"3.9.0","force":1})"),
            Answer("autoopen", 100, R"({"type":"app","value":"r-1"})"),
            Answer("verifyV2", 100, R"({"multiauth":"otp-qrv","checktimeout":60})", "otp"),
            Answer("sysconfig", 100,
                   "{\"uploaddumpswitch\":false,\"uploaddumpaddr\":\"https://dump.example.cn\","
                   "\"eventtrackswitch\":true,\"eventtrackrequest\":\"{\\\"url\\\":\\\"https://"
                   "t.example.cn\\\"}\"}"),
        };
        for (const std::string &push : pushes) {
            sdk::DeliverEvent(11, push);
        }
        sdk::WaitUntilDelivered();

        const std::vector<MenuItem> menus = context_->GetMenuList();
        // The menus come back sorted by sortname, then by menuid: ids 1 and 3 share sortname 1 and
        // precede 9. A fourth entry with sortname 4 is appended by the session itself.
        QCOMPARE(menus.size(), size_t(4));
        QCOMPARE(menus[0].menuid, 1);
        QCOMPARE(menus[1].menuid, 3);
        QCOMPARE(menus[2].menuid, 9);
        QCOMPARE(QString::fromStdString(menus[3].menunamezh), QString("数据中心"));
        QCOMPARE(menus[3].sortname, 4);
        QCOMPARE(context_->GetGatewayList().size(), size_t(2));
        QCOMPARE(QString::fromStdString(context_->GetResourceGroups().at(0).groupname),
                 QString("办公"));
        QCOMPARE(QString::fromStdString(context_->GetResourceList().at(0).name), QString("邮件"));
        QVERIFY(context_->GetResourceApplyAuth());
        QCOMPARE(QString::fromStdString(context_->GetApplicableResources().at(0).resid),
                 QString("r-9"));
        DeviceInfo device;
        QVERIFY(context_->FindDevice("dev-1", device));
        QVERIFY(device.online);
        // Only devices in the latest list can be found, and dev-2 was never in this one.
        QVERIFY(!context_->FindDevice("dev-2", device));
        // rgba(255, 0, 0, 0.5) becomes ARGB 0x7FFF0000: 0.5 × 255 = 127.5 gives alpha 0x7F, then
        // red FF, green 00, blue 00.
        QCOMPARE(context_->GetWatermark().color, 0x7FFF0000u);
        QCOMPARE(context_->GetSharedKey(), QString("JBSWY3DP"));
        QCOMPARE(context_->GetSoftwareList().size(), size_t(1));
        QCOMPARE(context_->GetApplicationCollection().at(0).appid, 4);
        QCOMPARE(QString::fromStdString(context_->GetVersionInfo().latest), QString("3.9.0"));
        QCOMPARE(QString::fromStdString(context_->GetAutoOpen().value), QString("r-1"));
        QCOMPARE(context_->GetChallengeInfo().checktimeout, 60);
        // The eventtrackrequest value is itself JSON inside a string; its url is parsed out into
        // eventTrackRequest.
        const SysConfig feature = context_->GetFeatureConfig();
        QCOMPARE(QString::fromStdString(feature.uploaddumpaddr),
                 QString("https://dump.example.cn"));
        QCOMPARE(QString::fromStdString(feature.eventTrackRequest.url),
                 QString("https://t.example.cn"));

        // A failing answer replaces what an earlier one stored.
        sdk::DeliverEventAndWait(11, Answer("devicelist", 200, R"([{"entityid":"dev-3"}])"));
        // A failing devicelist answer replaces the stored list with an empty one instead of
        // keeping the earlier device.
        QVERIFY(context_->GetDeviceList().empty());
    }

    void logosAreStoredOnlyUnderPlainNames()
    {
        StartSession();
        // The PNG bytes are turned back into Base64 so the pushed data is valid image content.
        const QByteArray png =
            QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPj"
                                   "/HwADAgH/ryJPMgAAAABJRU5ErkJggg==");
        const std::string data = png.toBase64().toStdString();
        sdk::DeliverEvent(11, Answer("loginlogo", 100, Logo("login_logo.png", data)));
        sdk::DeliverEvent(11, Answer("syslogo", 100, Logo("brand.png", data)));
        sdk::DeliverEvent(11, Answer("syslogo", 100, Logo("../../escape.png", data)));
        sdk::WaitUntilDelivered();

        const QString icons = DataFolder() + "/res/icon";
        // The login logo keeps its name, the system logo is stored as sys_logo.png whatever name
        // it came with, and the name with parent steps is refused, so only two files exist.
        QCOMPARE(QDir(icons).entryList(QDir::Files),
                 (QStringList{"login_logo.png", "sys_logo.png"}));
        QVERIFY(!QFile::exists(DataFolder() + "/escape.png"));
        QVERIFY(!QFile::exists(DataFolder() + "/res/escape.png"));
    }

    // ---- Disposal, access and challenge flows ----------------------------------------

    void offlineDisposalIgnoresFurtherDisposalsUntilTheNextLogin_data()
    {
        // The block after an offline disposal must be lifted by a password login and by a web
        // login alike.
        QTest::addColumn<int>("login");
        QTest::newRow("password login") << 0;
        QTest::newRow("web login") << 1;
    }

    // After an offline disposal, a later challenge disposal emits nothing and stores nothing.
    // After either login it is handed on, and its action is stored as nextcmd along with the
    // shared key.
    void offlineDisposalIgnoresFurtherDisposalsUntilTheNextLogin()
    {
        QFETCH(int, login);
        StartSession();
        const std::string offline = Disposal("offline");
        const std::string challenge = Disposal("challengeV2");

        sdk::DeliverEventAndWait(11, offline);
        sdk::DeliverEventAndWait(11, challenge);
        ContextSignals::Deliver();
        QCOMPARE(signals_->Emitted(),
                 QStringList{Signal("accessPolicyDisopal", {QString::fromStdString(offline)})});
        QCOMPARE(context_->GetAccessPolicyAnswer(), QString::fromStdString(offline));
        QVERIFY(context_->GetChallengeInfo().nextcmd.empty());

        HXIServer *server = context_->Server();
        QCOMPARE(
            login == 0 ? server->LoginWithCaptcha(0, "") : server->LoginWithCode("wechat", "c"), 0);
        // Cleared after the login so that only signals from the second challenge disposal are
        // compared.
        signals_->Clear();
        sdk::DeliverEventAndWait(11, challenge);
        ContextSignals::Deliver();
        QCOMPARE(signals_->Emitted(),
                 QStringList{Signal("accessPolicyDisopal", {QString::fromStdString(challenge)})});
        const ChallengeInfo stored = context_->GetChallengeInfo();
        QCOMPARE(QString::fromStdString(stored.nextcmd), QString("challengeV2"));
        QCOMPARE(QString::fromStdString(stored.sharedkey), QString("JBSWY3DP"));
    }

    void logoutAndEveryLoginForgetThePreviousUser_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("logout") << "Logout";
        QTest::newRow("password login") << "LoginWithCaptcha";
        QTest::newRow("web login") << "LoginWithCode";
    }

    // Profile, access key and an auth-scene disposal set up a session. Then Logout or either login
    // must forget the user id, the access key, the stored nextcmd and the access-policy answer.
    void logoutAndEveryLoginForgetThePreviousUser()
    {
        QFETCH(QString, operation);
        StartSession();
        sdk::DeliverEvent(9, kProfile);
        sdk::DeliverEvent(10, kAccessKey);
        sdk::DeliverEventAndWait(11, Disposal("otp", "auth"));
        QVERIFY(!context_->GetUserInfo().userid.empty());

        HXIServer *server = context_->Server();
        if (operation == "Logout") {
            server->Logout();
        } else if (operation == "LoginWithCaptcha") {
            server->LoginWithCaptcha(0, "");
        } else {
            server->LoginWithCode("wechat", "c");
        }
        QVERIFY(context_->GetUserInfo().userid.empty());
        QVERIFY(context_->GetAccessKey().isEmpty());
        QVERIFY(context_->GetChallengeInfo().nextcmd.empty());
        QVERIFY(!context_->HasAccessPolicyAnswer());
    }

    // After a disposal in the auth scene, a connection loss reports the session as offline instead
    // of disconnected, and no new lookup starts, so after 300 ms there is still one request.
    void connectionLossAfterReauthenticationRequestGoesOffline()
    {
        StartSession();
        sdk::DeliverEvent(11, Disposal("otp", "auth"));
        sdk::DeliverEvent(3, "");
        sdk::WaitUntilDelivered();
        ContextSignals::Deliver();
        QCOMPARE(signals_->Spy("serverOffline").size(), 1);
        QCOMPARE(signals_->Spy("serverOffline").at(0).at(0).toString(), kConnectionLost);
        QCOMPARE(signals_->Spy("serverDisconnected").size(), 0);
        QTest::qWait(300);
        QCOMPARE(location_->RequestCount(), size_t(1)); // no new lookup

        // The flag is spent: the next loss takes the usual path.
        signals_->Clear();
        sdk::DeliverEventAndWait(3, "");
        ContextSignals::Deliver();
        QCOMPARE(signals_->Emitted(), QStringList{Signal("serverDisconnected")});
        QVERIFY(location_->WaitForRequests(2));
    }

    // The same loss after a disposal in another scene takes the usual disconnection path.
    void challengeOutsideTheAuthSceneKeepsTheUsualDisconnection()
    {
        StartSession();
        sdk::DeliverEvent(11, Disposal("sms", "login"));
        sdk::DeliverEventAndWait(3, "");
        ContextSignals::Deliver();
        QCOMPARE(signals_->Spy("serverDisconnected").size(), 1);
        QCOMPARE(signals_->Spy("serverOffline").size(), 0);
    }

    // A successful answer to the pending challenge clears the reauthentication flag, logs that at
    // DEBUG, and leaves the next loss as a plain disconnection.
    void successfulChallengeAnswerEndsTheReauthentication()
    {
        StartSession();
        LogCapture log;
        sdk::DeliverEvent(11, Disposal("email", "auth"));
        sdk::DeliverEvent(11, Answer("email", 100));
        sdk::DeliverEventAndWait(3, "");
        ContextSignals::Deliver();
        QVERIFY(Logged(log, log4cpp::Priority::DEBUG, "rechallenge is successed!"));
        QCOMPARE(signals_->Spy("serverDisconnected").size(), 1);
        QCOMPARE(signals_->Spy("serverOffline").size(), 0);
    }

    // Three ssoV2 answers: a web link, a local file link and a refusal. Only the web link reaches
    // the catcher. The other two are reported through ssoResult, the file link with -1 and the
    // refusal with its result and comment.
    void singleSignOnOpensOnlyWebLinksAndLogsNoSecret()
    {
        StartSession();
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        QDesktopServices::setUrlHandler("http", &catcher, "open");
        LogCapture log;

        const QString link =
            "https://oa.example.cn/sso/login?ticket=ST-93af21c7&user=zw#token=abc123";
        sdk::DeliverEventAndWait(11,
                                 Answer("ssoV2", 100, "{\"link\":\"" + link.toStdString() + "\"}"));
        sdk::DeliverEventAndWait(11,
                                 Answer("ssoV2", 100, "{\"link\":\"file:///home/zw/.bashrc\"}"));
        sdk::DeliverEventAndWait(11,
                                 Answer("ssoV2", 101, R"({"link":""})", "", "资源未配置单点登录"));
        ContextSignals::Deliver();

        QCOMPARE(catcher.opened, QList<QUrl>{QUrl(link)});
        // The user hears of the link that was not opened.
        QCOMPARE(signals_->Emitted(),
                 (QStringList{Signal("ssoResult", {"-1", "单点登录地址无法用浏览器打开!"}),
                              Signal("ssoResult", {"101", "资源未配置单点登录"})}));
        // No record may hold the ticket or the fragment value, and one must hold the link with its
        // query and fragment masked as "***".
        bool answerLogged = false;
        for (const LogCapture::Record &record : log.Records()) {
            QVERIFY2(record.message.find("ST-93af21c7") == std::string::npos,
                     record.message.c_str());
            QVERIFY2(record.message.find("abc123") == std::string::npos, record.message.c_str());
            answerLogged |=
                record.message.find("https://oa.example.cn/sso/login?***#***") != std::string::npos;
        }
        QVERIFY(answerLogged);
    }

    // QTRY_COMPARE is used because the report arrives only after the desktop fails to open the
    // link.
    void singleSignOnLinkTheDesktopCannotOpenIsReported()
    {
        StartSession();
        // No handler is set, and the offscreen desktop opens nothing.
        sdk::DeliverEventAndWait(11, Answer("ssoV2", 100, "{\"link\":\"https://oa.example.cn/\"}"));
        QTRY_COMPARE(signals_->Emitted(),
                     QStringList{Signal(
                         "ssoResult", {"-1", "无法打开单点登录地址:系统中没有可打开它的浏览器!"})});
    }

    void onlyWebLinksGoToTheDesktop_data()
    {
        // HXIsWebLink accepts http and https in any letter case, ignores surrounding spaces and
        // needs a host. Other schemes, plain paths and an empty string are rejected.
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("web");
        QTest::newRow("https") << "https://oa.example.cn/sso?t=1" << true;
        QTest::newRow("http with port") << "http://10.0.0.5:8080/" << true;
        QTest::newRow("scheme in capitals") << "HTTPS://oa.example.cn/" << true;
        QTest::newRow("spaces around") << "  https://oa.example.cn/  " << true;
        QTest::newRow("local file") << "file:///home/zw/.bashrc" << false;
        QTest::newRow("ftp") << "ftp://files.example.cn/" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("desktop entry named http") << "/tmp/http.desktop" << false;
        QTest::newRow("other handler") << "ssh://oa.example.cn" << false;
        QTest::newRow("no host") << "http:///etc/passwd" << false;
        QTest::newRow("no scheme") << "oa.example.cn/sso" << false;
        QTest::newRow("empty") << "" << false;
    }

    void onlyWebLinksGoToTheDesktop()
    {
        QFETCH(QString, link);
        QFETCH(bool, web);
        QCOMPARE(HXIsWebLink(link), web);
    }

    // ---- Requests -----------------------------------------------------------------

    void requestsCarryTheirTextAndKind()
    {
        // Profile, access key and token are delivered first because the encoded requests take the
        // user id, user name, entity id, key and token from them.
        StartSession();
        sdk::DeliverEvent(9, kProfile);
        sdk::DeliverEvent(10, kAccessKey);
        sdk::DeliverEventAndWait(15, Answer("token", 110, R"({"token":"tk-42"})"));
        HXIServer &server = *context_->Server();
        using namespace HXProtocolPacket;

        // These values repeat what init() saved and what the profile and key supplied, so that the
        // encoders rebuild the exact text the session should send.
        const AgentConfig proxy{"10.0.0.8", 3128, "proxy-user", "proxy-pw"};
        const AccessIdentity identity{"u-1001", "zhangwei", kAccessKey};
        TokenInfo token;
        token.username = "zhangwei";
        token.multiauth = "otp-qrv";
        token.code = "123456";
        token.ip = "198.51.100.10";
        token.backupip = "198.51.100.11";
        token.agent = proxy;
        ResetPasswordInfo reset;
        reset.password = "新密码-1";
        reset.token = "tk-42";
        reset.ip = "198.51.100.10";
        reset.backupip = "198.51.100.11";
        reset.agent = proxy;
        CaptchaRequest captcha;
        captcha.ip = "198.51.100.10";
        captcha.backupip = "198.51.100.11";
        captcha.agent = proxy;
        captcha.username = "zhangwei";
        SsoRequest sso;
        sso.appcode = "oa";
        sso.link = "https://oa.example.cn";
        sso.resid = "r-1";
        // An apply call with true is expected with type "0", and one with false with type "1",
        // each under its own kind.
        ResourceApply apply{"u-1001", "zhangwei", kAccessKey, {"r-1", "r-2"}, "0"};
        ResourceApply reapply = apply;
        reapply.type = "1";
        const std::vector<InstalledApp> apps = {{4, "OA", "2.1", 1, "2024-03-01"}};

        // Each case names a call, the request kind it must produce, whether text is attached, and
        // the exact text, built by the same protocol encoder.
        struct Case {
            const char *name;
            std::function<int()> call;
            int kind;
            bool hasText;
            std::string text;
        };
        const std::vector<Case> cases = {
            {"RequestServerConfig", [&] { return server.RequestServerConfig(); }, 23, true,
             Encode_ServerGroup({"198.51.100.10", "198.51.100.11", proxy})},
            {"RequestLoginConfig", [&] { return server.RequestLoginConfig(); }, 22, true,
             Encode_ServerGroup({"198.51.100.10", "198.51.100.11", proxy})},
            {"ResetPassword", [&] { return server.ResetPassword("新密码-1"); }, 25, true,
             Encode_ResetPassword(reset)},
            {"RequestToken", [&] { return server.RequestToken("otp-qrv", "zhangwei", "123456"); },
             24, true, Encode_Token(token)},
            {"RequestCaptcha", [&] { return server.RequestCaptcha("zhangwei"); }, 19, true,
             Encode_Captcha(captcha)},
            {"ModifyPassword", [&] { return server.ModifyPassword("旧-1", "新-2"); }, 0, true,
             Encode_ModifyPassword("旧-1", "新-2")},
            {"AcceptDeviceBinding", [&] { return server.AcceptDeviceBinding(); }, 1, false, ""},
            {"ChangeDeviceBinding", [&] { return server.ChangeDeviceBinding("dev-2", true); }, 2,
             true, "dev-2"},
            {"TakeDeviceOffline", [&] { return server.TakeDeviceOffline("dev-3"); }, 3, true,
             "dev-3"},
            {"SubmitAuthCode", [&] { return server.SubmitAuthCode("654321"); }, 15, true, "654321"},
            {"RequestDeviceList", [&] { return server.RequestDeviceList(); }, 10, true,
             Encode_DeviceList(identity)},
            {"RequestResources", [&] { return server.RequestResources(); }, 5, true,
             Encode_Resources(identity)},
            {"RequestVisibleResources", [&] { return server.RequestVisibleResources(); }, 9, true,
             Encode_VisibleResources(identity)},
            {"RequestSso", [&] { return server.RequestSso("oa", "https://oa.example.cn", "r-1"); },
             14, true, Encode_Sso(sso)},
            {"ApplyResources apply",
             [&] {
                 return server.ApplyResources({"r-1", "r-2"}, true);
             },
             8, true, Encode_ApplyResources(apply)},
            {"ApplyResources again",
             [&] {
                 return server.ApplyResources({"r-1", "r-2"}, false);
             },
             7, true, Encode_ApplyResources(reapply)},
            {"ChangeCommonResources add",
             [&] { return server.ChangeCommonResources(true, {"r-5"}); }, 4, true,
             Encode_CommonResources(true, {"u-1001", {"r-5"}})},
            {"ChangeCommonResources remove",
             [&] { return server.ChangeCommonResources(false, {}); }, 4, true,
             Encode_CommonResources(false, {"u-1001", {}})},
            {"ReportInstalledApps",
             [&] {
                 // The installed list is set on the context first, because the request reads it
                 // from there and encodes it with the profile's entityid.
                 context_->SetInstalledApps(apps);
                 return server.ReportInstalledApps();
             },
             13, true, Encode_InstalledApps("ent-7", apps)},
            {"ConnectTunnel", [&] { return server.ConnectTunnel(); }, 12, false, ""},
            {"DisconnectTunnel", [&] { return server.DisconnectTunnel(); }, 11, false, ""},
        };
        // Counting before and after makes each case prove it sent exactly one request, and the
        // last recorded call is checked against that case.
        for (const Case &c : cases) {
            const size_t before = sdk::CallsOf("QRVSDPSendRequest").size();
            QVERIFY2(c.call() == 0, c.name);
            const auto calls = sdk::CallsOf("QRVSDPSendRequest");
            QVERIFY2(calls.size() == before + 1, c.name);
            QVERIFY2(calls.back().number == c.kind, c.name);
            QVERIFY2(calls.back().has_text == c.hasText, c.name);
            QVERIFY2(calls.back().text == c.text,
                     (std::string(c.name) + ": " + calls.back().text).c_str());
        }

        // A library failure is handed back unchanged.
        sdk::SetReturnCode("QRVSDPSendRequest", -4);
        // With SendRequest set to return -4, both a request that carries text and one that does
        // not hand -4 back.
        QCOMPARE(server.RequestResources(), -4);
        QCOMPARE(server.ConnectTunnel(), -4);
    }

    void emptyInstalledListSendsNothing()
    {
        StartSession();
        const size_t before = sdk::CallsOf("QRVSDPSendRequest").size();
        // With no installed apps, the call returns 0 without sending a request.
        QCOMPARE(context_->Server()->ReportInstalledApps(), 0);
        QCOMPARE(sdk::CallsOf("QRVSDPSendRequest").size(), before);
    }

    void deviceListRequestIsLoggedWithoutTheAccessKey()
    {
        StartSession();
        sdk::DeliverEvent(9, kProfile);
        sdk::DeliverEventAndWait(10, kAccessKey);
        LogCapture log;
        // The request's log line must name the method and show the accesskey as "***"; the loop
        // also rejects any record that holds the key itself.
        QCOMPARE(context_->Server()->RequestDeviceList(), 0);

        bool logged = false;
        for (const LogCapture::Record &record : log.Records()) {
            QVERIFY2(record.message.find(kAccessKey) == std::string::npos, record.message.c_str());
            logged |= record.message.find(":RequestDeviceList:") != std::string::npos &&
                      record.message.find(R"("accesskey":"***")") != std::string::npos;
        }
        QVERIFY(logged);
    }

    void knockAndLoginsCarryTheLocation()
    {
        StartSession();
        HXIServer &server = *context_->Server();
        using HXProtocolPacket::Encode_LoginParam;

        // A template of the login text: the configured node and proxy, plus the address from the
        // location lookup as ipaddr.
        LoginParam param;
        param.ip = "198.51.100.10";
        param.backupip = "198.51.100.11";
        param.port = 55860;
        param.user = "zhangwei";
        param.password = "Pw-2024";
        param.version = "3.8.1.0219";
        param.osversion = "linux";
        param.ipaddr = kLocation;
        param.agent = AgentConfig{"10.0.0.8", 3128, "proxy-user", "proxy-pw"};

        // Knock sends the template with the given user and password in place of the configured
        // ones.
        QCOMPARE(server.Knock("li", "other-pw"), 0);
        LoginParam knock = param;
        knock.user = "li";
        knock.password = "other-pw";
        QCOMPARE(sdk::CallsOf("QRVSDPKnock").back().text, Encode_LoginParam(knock));

        // The first argument goes to the library as the number, and the captcha is added to the
        // text.
        QCOMPARE(server.LoginWithCaptcha(2, "AB12"), 0);
        LoginParam login = param;
        login.captcha = "AB12";
        QCOMPARE(sdk::CallsOf("QRVSDPLogin").back().number, 2);
        QCOMPARE(sdk::CallsOf("QRVSDPLogin").back().text, Encode_LoginParam(login));

        // A code login is sent with number 3, without user and password, and with the mode and
        // code set.
        QCOMPARE(server.LoginWithCode("wechat", "code-9"), 0);
        LoginParam external = param;
        external.user.clear();
        external.password.clear();
        external.mode = "wechat";
        external.code = "code-9";
        QCOMPARE(sdk::CallsOf("QRVSDPLogin").back().number, 3);
        QCOMPARE(sdk::CallsOf("QRVSDPLogin").back().text, Encode_LoginParam(external));

        // Return codes from login, knock and logout are passed back unchanged.
        sdk::SetReturnCode("QRVSDPLogin", -1);
        sdk::SetReturnCode("QRVSDPKnock", -2);
        sdk::SetReturnCode("QRVSDPLogout", -4);
        QCOMPARE(server.LoginWithCaptcha(0, ""), -1);
        QCOMPARE(server.Knock("a", "b"), -2);
        QCOMPARE(server.Logout(), -4);
    }

    void deviceIdComesFromTheLibraryOrIsEmpty()
    {
        StartSession();
        sdk::SetDeviceId("6c2f1a9e-31b4-4c8e-9a57-0e3d2b8f4a11");
        // The device id is whatever the library reports, asked for with number 37; if the library
        // fails, it is empty.
        QCOMPARE(context_->Server()->GetDeviceId(),
                 QString("6c2f1a9e-31b4-4c8e-9a57-0e3d2b8f4a11"));
        QCOMPARE(sdk::CallsOf("QRVSDPDeviceId").back().number, 37);
        sdk::SetReturnCode("QRVSDPDeviceId", -1);
        QCOMPARE(context_->Server()->GetDeviceId(), QString());
    }

private:
    QString ProgramFolder() const { return root_->path() + "/bin"; }
    QString DataFolder() const { return root_->path() + "/data"; }

    // Gives the session a product.ini whose [location] service_url points the lookup at this
    // test's server.
    void WriteProductSettings(const std::string &locationUrl)
    {
        const QString path = ProgramFolder() + "/extra/config/product.ini";
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("[location]\nservice_url=") + locationUrl.c_str() + "\n");
    }

    // Tests that use this assume the context's server is an HXWinServer.
    HXWinServer *Session() const { return static_cast<HXWinServer *>(context_->Server()); }

    // Initialises and waits for the first location report, so that the
    // lookup's request is not mistaken for one of the test's.
    void StartSession()
    {
        // The location report is waited for and the signals cleared, so that only signals caused
        // by the test are compared.
        QCOMPARE(context_->Initialise(*config_), 0);
        WaitForLocationReport(1);
        signals_->Clear();
    }

    sdk::Call WaitForLocationReport(size_t count)
    {
        // QVERIFY and QCOMPARE return from the function they are in, which must be void. Wrapping
        // them in a lambda lets this function return a Call, and a failure is still recorded for
        // the test.
        [&] { QVERIFY(sdk::WaitForCalls("QRVSDPSendRequest", count, 5s)); }();
        std::vector<sdk::Call> reports;
        for (const sdk::Call &call : sdk::CallsOf("QRVSDPSendRequest")) {
            if (call.number == kLocationReport) {
                reports.push_back(call);
            }
        }
        [&] { QCOMPARE(reports.size(), count); }();
        // On failure an empty Call is returned, so callers never index an empty list.
        return reports.empty() ? sdk::Call() : reports.back();
    }

    // Matches only "app" records at exactly the given priority whose message contains the text.
    static bool Logged(const LogCapture &log, log4cpp::Priority::Value priority,
                       const std::string &text)
    {
        for (const LogCapture::Record &record : log.Records()) {
            if (record.category == "app" && record.priority == priority &&
                record.message.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Built in init() and released explicitly in cleanup() in the reverse of this order, so each
    // object outlives those that use it.
    std::unique_ptr<QTemporaryDir> root_;
    std::unique_ptr<TestHttpServer> location_;
    std::unique_ptr<HXConfig> config_;
    std::unique_ptr<HXContext> context_;
    std::unique_ptr<ContextSignals> signals_;
};

QTEST_GUILESS_MAIN(HXWinServerTest)
#include "hxwinserver_test.moc"
