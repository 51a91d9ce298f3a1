// The external (web) login with the test build of the web view library, which
// follows the login address's redirects and reports each address from a
// thread of its own. This program runs from a folder whose "../lib" holds
// that library as "libwebviewwrap.so", where the client looks for it.
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <cstring>

#include "logcapture.h"
#include "login/hxloginframe.h"
#include "login/hxweblogincode.h"
#include "login/hxweblogindialog.h"
#include "main/hxmainwindow.h"
#include "test_http_server.h"
#include "window_testbed.h"

using ui_test::Child;
using ui_test::SimulatedClient;

namespace {

// The timeout for steps that wait on the simulated controller's login exchange.
constexpr int kLoginMs = 20000;
// How long the dialog is watched for a code that must never be taken.
constexpr int kQuietMs = 1500;
// Must match the text of the UI scenario exactly, since ScenarioWithoutWebLogin finds it by plain
// search.
const char kWebLoginSnippet[] = R"("web_login": {"port": 0, "user": "demo"})";

// The scenario without the login page: the controller offers no external login.
std::string ScenarioWithoutWebLogin()
{
    std::string scenario = ui_test::UiScenario();
    const size_t at = scenario.find(kWebLoginSnippet);
    // The web login block is swapped for an empty thirdauthconfig list, so the controller offers
    // no external login.
    scenario.replace(at, std::strlen(kWebLoginSnippet), R"("thirdauthconfig": [])");
    return scenario;
}

// The client is declared first so it exists before the frame is built from its context, server and
// config. The destructor closes message boxes and deletes any main windows a login left.
struct Window {
    SimulatedClient client;
    HXLoginFrame frame;

    explicit Window(const std::string &scenario = ui_test::UiScenario())
        : client(scenario), frame(client.Context(), client.Server(), client.Config())
    {
        frame.show();
    }
    ~Window()
    {
        ui_test::CloseMessages();
        ui_test::DeleteMainWindows();
    }
    QWidget *Strip() { return Child<QWidget>(&frame, "thrid_login_widget"); }
    // Logged in means the frame has made a main window and that window is visible.
    bool LoggedIn() const
    {
        return frame.MainWindow() != nullptr && frame.MainWindow()->isVisible();
    }
};

// True when any captured log record contains the text as a substring.
bool LogMentions(const LogCapture &log, const std::string &text)
{
    for (const LogCapture::Record &record : log.Records()) {
        if (record.message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

class HXWebLoginTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ui_test::ApplyClientLook();
        // On failure, the path where the library was looked for is printed.
        QVERIFY2(QFile::exists(HXWebLoginDialog::LibraryPath()),
                 qPrintable(HXWebLoginDialog::LibraryPath()));
    }
    void cleanup() { ui_test::CloseMessages(); }

    void codeIsTakenOnlyFromTheNamedRedirect_data()
    {
        QTest::addColumn<QString>("navigated");
        QTest::addColumn<QString>("code");
        const QString login = QStringLiteral(
            "https://idp.example/sso?appid=1&redirect_uri=https%3A%2F%2Fsdp.example%2Fcb&state=s1");
        QTest::addColumn<QString>("loginAddress");

        // A code is taken only from the named redirect's scheme, host and port, with the state the
        // login asked for.
        QTest::newRow("the redirect") << "https://sdp.example/cb?code=c1&state=s1"
                                      << "c1" << login;
        // Host case does not matter, and 443 is the default https port, so both match the
        // redirect.
        QTest::newRow("host in capitals") << "https://SDP.example:443/cb?code=c1&state=s1"
                                          << "c1" << login;
        QTest::newRow("the provider's own page") << "https://idp.example/sso?code=c1&state=s1"
                                                 << "" << login;
        QTest::newRow("another host") << "https://evil.example/cb?code=c1&state=s1"
                                      << "" << login;
        // Port 8443 differs from the implied 443.
        QTest::newRow("another port") << "https://sdp.example:8443/cb?code=c1&state=s1"
                                      << "" << login;
        // The scheme must match: http is refused where https was named.
        QTest::newRow("plain http") << "http://sdp.example/cb?code=c1&state=s1"
                                    << "" << login;
        // When the login address carries a state, a wrong or missing state refuses the code.
        QTest::newRow("wrong state") << "https://sdp.example/cb?code=c1&state=s2"
                                     << "" << login;
        QTest::newRow("no state") << "https://sdp.example/cb?code=c1"
                                  << "" << login;
        QTest::newRow("no code") << "https://sdp.example/cb?state=s1"
                                 << "" << login;
        // With no state in the login address, a code without a state is accepted.
        QTest::newRow("no state asked for")
            << "https://sdp.example/cb?code=c1"
            << "c1"
            << "https://idp.example/sso?redirect_uri=https%3A%2F%2Fsdp.example%2Fcb";
        // With no redirect_uri, no address can match, so nothing is taken.
        QTest::newRow("no redirect named") << "https://sdp.example/cb?code=c1"
                                           << ""
                                           << "https://idp.example/sso?state=s1";
    }

    void codeIsTakenOnlyFromTheNamedRedirect()
    {
        QFETCH(QString, navigated);
        QFETCH(QString, code);
        QFETCH(QString, loginAddress);
        QCOMPARE(HXWebLoginCode(QUrl(loginAddress), QUrl(navigated)), code);
    }

    void stripShowsWhenTheControllerOffersTheLogin_data()
    {
        QTest::addColumn<bool>("offered");
        QTest::newRow("offered") << true;
        QTest::newRow("not offered") << false;
    }

    void stripShowsWhenTheControllerOffersTheLogin()
    {
        QFETCH(bool, offered);
        Window window(offered ? ui_test::UiScenario() : ScenarioWithoutWebLogin());
        // The node starts without the flag; the login configuration sets it.
        QTRY_COMPARE_WITH_TIMEOUT(window.client.Config().GetSelectedNode().wechatLogin, offered,
                                  kLoginMs);
        // The strip follows the configuration's flag, shown only when the login is offered.
        QTRY_COMPARE(window.Strip()->isVisible(), offered);
        if (offered) {
            ui_test::Shot(&window.frame, "login-external-strip");
        }
    }

    // The log capture is created before the window, so it records the whole login.
    void redirectWithACodeLogsIn()
    {
        LogCapture log;
        Window window;
        QTRY_VERIFY_WITH_TIMEOUT(window.Strip()->isVisible(), kLoginMs);
        QTest::mouseClick(Child<QPushButton>(&window.frame, "button_wechat_login"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(window.LoggedIn(), kLoginMs);
        QCOMPARE(QString::fromStdString(window.client.Context().GetUserInfo().user),
                 QStringLiteral("demo"));
        // The success message is logged with the code masked as "***" (the message text is spelled
        // as it stands).
        QVERIFY(LogMentions(log, "web login sucess: ***"));
    }

    void anAddressWithoutARedirectIsRefusedAtOnce()
    {
        Window window;
        QTRY_VERIFY_WITH_TIMEOUT(window.Strip()->isVisible(), kLoginMs);
        // A provider address that names nowhere to come back to: the view
        // would wait for ever.
        window.client.Context().ClearFeatureTexts();
        // The login address now lacks redirect_uri, and the click must refuse it before any web
        // view opens.
        window.client.Context().SetFeatureText(QStringLiteral("https://idp.example/sso?state=s1"));
        QTest::mouseClick(Child<QPushButton>(&window.frame, "button_wechat_login"), Qt::LeftButton);
        QCOMPARE(
            ui_test::VisibleMessages(),
            QStringList(QStringLiteral("登录地址未指明回调地址，无法完成网页登录，请联系管理员")));
        // No visible web login dialog may exist among the top-level widgets.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            QVERIFY(!(qobject_cast<HXWebLoginDialog *>(widget) && widget->isVisible()));
        }
        // The frame returns to idle, and its own login button stays usable.
        QCOMPARE(window.frame.Phase(), int(HXLoginFrame::kIdle));
        QVERIFY(Child<QPushButton>(&window.frame, "button_login")->isEnabled());
    }

    void codesElsewhereAreIgnored_data()
    {
        // %1 is filled with the provider's port.
        QTest::addColumn<QString>("target");
        // The first hop carries the right code on a host the login address
        // does not name, then on the right host without the state.
        QTest::newRow("foreign host") << "http://localhost:%1/cb?code=wechat-code-of-bea&state=s1";
        // The right host and path, but without the state the login address carries.
        QTest::newRow("missing state") << "http://127.0.0.1:%1/cb?code=wechat-code-of-bea";
    }

    void codesElsewhereAreIgnored()
    {
        QFETCH(QString, target);
        LogCapture log;
        // The first request gets a 302 to the target; every later one gets an empty 200 page.
        hx_test::TestHttpServer provider;
        const QString redirect = QStringLiteral("http://127.0.0.1:%1/cb").arg(provider.port());
        hx_test::HttpReply hop = hx_test::HttpReply::Status(302);
        hop.headers.emplace_back("Location", target.arg(provider.port()).toStdString());
        provider.QueueReply(hop);
        provider.SetDefaultReply(hx_test::HttpReply::Status(200, "<html></html>"));

        HXWebLoginDialog dialog;
        dialog.show();
        QVERIFY(dialog.Load(QStringLiteral("http://127.0.0.1:%1/sso?redirect_uri=%2&state=s1")
                                .arg(provider.port())
                                .arg(QString::fromLatin1(QUrl::toPercentEncoding(redirect)))));
        QVERIFY(provider.WaitForRequests(1));
        // After the hop, the dialog is watched for 1.5 seconds; it must stay open with no result.
        QTest::qWait(kQuietMs);
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.Result().isEmpty());
        ui_test::Shot(&dialog, "web-login-test-view");
        // The refused code must not appear anywhere in the log.
        QVERIFY(!LogMentions(log, "wechat-code-of-bea"));
        QTest::mouseClick(Child<QPushButton>(&dialog, "button_close"), Qt::LeftButton);
        // Closing the dialog without a code rejects it.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
};

QTEST_MAIN(HXWebLoginTest)
#include "hxweblogin_test.moc"
