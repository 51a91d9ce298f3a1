// The session through the real platform library against the controller
// simulator on loopback: what a login leaves in the context.
#include "context_signals.h"
#include "core/hxconfig.h"
#include "core/hxcontext.h"
#include "hxiserver.h"
#include "platform_testbed.h"
#include "test_http_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using hx_test::HttpReply;
using hx_test::TestHttpServer;

namespace {

// Each asynchronous step below is given up to 15 seconds.
const int kLoginLimitMs = 15000;
const char kLocation[] = "203.0.113.7";

// Checks every line the simulator has logged for text as a substring; the QTRY macros call it
// again until it matches.
bool SimulatorLogged(platform_test::ControllerFixture &controller, const std::string &text)
{
    for (const std::string &line : controller.LogLines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

class SessionIntegrationTest : public QObject {
    Q_OBJECT

private slots:
    void loginFillsTheContext()
    {
        platform_test::ControllerFixture controller;
        TestHttpServer lookup;
        // Every request to the lookup server gets this body, which carries kLocation as the
        // address field.
        lookup.SetDefaultReply(
            HttpReply::Status(200, std::string("var returnCitySN = {\"cip\": \"") + kLocation +
                                       "\", \"cid\": \"00\"};"));
        QTemporaryDir program;
        QVERIFY(program.isValid());
        // product.ini in the program folder points the location service at the local lookup
        // server.
        WriteFile(program.path() + "/extra/config/product.ini",
                  "[location]\nservice_url=" + lookup.Url("/cityjson") + "\n");

        HXConfig config(
            HXConfig::Folders{program.path(), QString::fromStdString(controller.DataFolder())});
        QVERIFY(config.Load());
        ServerNode node;
        node.nodeName = "simulator";
        node.serverAddr = "127.0.0.1";
        node.serverPort = QString::number(controller.Port());
        node.user = "alice";
        node.password = "alice-pw";
        // The simulator node holds the loopback port and the user the simulator accepts.
        config.AppendNode(node);

        HXContext context;
        ContextSignals received(context);
        // Initialise returns 0 on success; the server is taken from the context only after that.
        QCOMPARE(context.Initialise(config), 0);
        HXIServer &server = *context.Server();

        // Before the login, on connections of their own.
        QCOMPARE(server.RequestCaptcha("alice"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.Spy("updateCaptcha").size(), 1, kLoginLimitMs);
        QCOMPARE(server.RequestLoginConfig(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.Spy("featureConfigUpdate").size(), 1, kLoginLimitMs);
        // The first argument of the first featureConfigUpdate signal must be false.
        QCOMPARE(received.Spy("featureConfigUpdate").at(0).at(0).toBool(), false);
        QCOMPARE(context.GetFeatureText(0), QString("http://127.0.0.1:1/login"));

        QCOMPARE(server.LoginWithCaptcha(0, ""), 0);
        QSignalSpy &steps = received.Spy("loginStepResult");
        // Knock, connection, login, and the last stage reported on success.
        QTRY_COMPARE_WITH_TIMEOUT(steps.size(), 4, kLoginLimitMs);
        // Each step signal carries its own position as the first argument and 0 as the second, so
        // the steps arrive in order and all succeed.
        for (int step = 0; step < steps.size(); ++step) {
            QCOMPARE(steps.at(step).at(0).toInt(), step);
            QCOMPARE(steps.at(step).at(1).toInt(), 0);
        }

        const UserInfo user = context.GetUserInfo();
        QCOMPARE(QString::fromStdString(user.userid), QString("u-alice"));
        QCOMPARE(QString::fromStdString(user.email), QString("alice@example.com"));
        QCOMPARE(user.passwordstate, 1);
        QVERIFY(!context.GetAccessKey().isEmpty());

        const std::vector<MenuItem> menus = context.GetMenuList();
        QCOMPARE(menus.size(), size_t(2));
        QCOMPARE(QString::fromStdString(menus[0].menunamezh), QString("首页"));
        QCOMPARE(QString::fromStdString(menus[1].menunamezh), QString("数据中心"));
        QCOMPARE(menus[1].sortname, 2);

        // There is no wait here: the resource list result must already have arrived by the time
        // the fourth step was seen.
        QCOMPARE(received.Spy("resourceListResult").size(), 1);
        QCOMPARE(received.Spy("resourceListResult").at(0).at(0).toInt(), 1);
        const std::vector<ResourceInfo> resources = context.GetResourceList();
        QCOMPARE(resources.size(), size_t(2));
        QCOMPARE(QString::fromStdString(resources[1].resid), QString("r-oa"));
        QVERIFY(resources[1].issso);

        QCOMPARE(received.Spy("gatewayUpdate").size(), 1);
        const std::vector<GatewayInfo> gateways = context.GetGatewayList();
        QCOMPARE(gateways.size(), size_t(2));
        QCOMPARE(QString::fromStdString(gateways[0].gwname), QString("gw-up"));
        QCOMPARE(context.GetWatermark().color, 0x7FFF0000u);

        // The public address reached the controller, with the login or after it.
        QTRY_VERIFY_WITH_TIMEOUT(SimulatorLogged(controller, kLocation), kLoginLimitMs);

        // A request that needs the profile and the access key.
        QCOMPARE(server.RequestDeviceList(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.Spy("deviceUpdate").size(), 1, kLoginLimitMs);
        DeviceInfo phone;
        QVERIFY(context.FindDevice("dev-phone", phone));
        QCOMPARE(context.GetDeviceList().size(), size_t(2)); // the phone and this device

        context.Finalise();
    }

private:
    static void WriteFile(const QString &path, const std::string &content)
    {
        // The temporary folder starts empty, so extra/config must be created first. A failed
        // QVERIFY here returns from this helper only, and the test slot carries on.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content.c_str());
    }
};

QTEST_GUILESS_MAIN(SessionIntegrationTest)
#include "session_integration_test.moc"
