// The network test against the controller simulator through the real platform
// library: the controller's port stays shut to plain TCP until a knock opens
// it, directly or through a SOCKS5 proxy.
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include "login/hxnetworktestdialog.h"
#include "platform_testbed.h"
#include "socks5_proxy.h"
#include "window_testbed.h"

using ui_test::Child;
using ui_test::SimulatedClient;

namespace {

// Upper bound for polling a knock or its log line, as these answers come back asynchronously.
constexpr int kAnswerMs = 15000;
// Expected log texts, compared verbatim against lines with their time stamps cut off.
const char kRefused[] = "连接失败，SDP采用单包授权技术，先认证，后连接!";
const char kConnected[] = "连接成功!";
const char kKnocked[] = "SPA 发送成功,动态防火墙开启!";

// The log's messages, newest first, without their time stamps.
QStringList Messages(HXNetworkTestDialog &dialog)
{
    // Lines come out in the text edit's order, newest first.
    QStringList messages;
    const QStringList lines =
        Child<QTextEdit>(&dialog, "textEdit_test_log")->toPlainText().split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // "yyyy-MM-dd hh:mm:ss: message"
        if (line.size() > 21) {
            messages << line.mid(21);
        }
    }
    return messages;
}

void Click(HXNetworkTestDialog &dialog, const char *button)
{
    QTest::mouseClick(Child<QPushButton>(&dialog, button), Qt::LeftButton);
}

} // namespace

class HXNetworkTestDialogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui_test::ApplyClientLook(); }

    // The proxy column is one of none, socks5, socks5-auth or down. afterKnock is the TCP result
    // expected once the knock has been answered.
    void tcpIsRefusedUntilTheKnockOpensTheFirewall_data()
    {
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("afterKnock");
        QTest::newRow("direct") << "none" << kConnected;
        QTest::newRow("through the proxy") << "socks5" << kConnected;
        QTest::newRow("through the proxy with a password") << "socks5-auth" << kConnected;
        // A proxy that is not there: the test must not fall back to a direct path.
        QTest::newRow("through a proxy that is down") << "down" << kRefused;
    }

    void tcpIsRefusedUntilTheKnockOpensTheFirewall()
    {
        QFETCH(QString, proxy);
        QFETCH(QString, afterKnock);
        // Only the direct row runs without the proxy program; every proxy row is skipped.
        if (proxy != QLatin1String("none") && !hx_test::Socks5Proxy::Installed()) {
            QSKIP("microsocks is not installed");
        }
        SimulatedClient client;
        const bool auth = proxy == QLatin1String("socks5-auth");
        // The proxy object is built for every row. Only the auth row gives it credentials, and the
        // agent below must carry the same pair.
        hx_test::Socks5Proxy socks(auth ? "proxy-user" : "", auth ? "Proxy@2024" : "");
        if (proxy != QLatin1String("none")) {
            AgentConfig agent;
            agent.ip = "127.0.0.1";
            // In the down row, the agent points at a free loopback port, so nothing is listening
            // there.
            agent.port =
                proxy == QLatin1String("down") ? hx_test::FreeLoopbackPort() : socks.port();
            agent.user = auth ? "proxy-user" : "";
            agent.password = auth ? "Proxy@2024" : "";
            // Saved before the dialog is built, so the dialog is created with the proxy settings.
            client.Config().SaveAgent(agent);
        }
        HXNetworkTestDialog dialog(QStringLiteral("demo"), QStringLiteral("Demo@2024"),
                                   client.Context(), client.Server(), client.Config());
        dialog.show();
        // Both the TCP and knock addresses show the simulator's loopback port.
        const QString address = QStringLiteral("127.0.0.1 : %1").arg(client.Controller().Port());
        QCOMPARE(Child<QLabel>(&dialog, "label_server_addr")->text(), address);
        QCOMPARE(Child<QLabel>(&dialog, "label_server_spa")->text(), address);

        Click(dialog, "button_tcp_test");
        // Before any knock the port is shut, so the log holds only the refusal.
        QCOMPARE(Messages(dialog), QStringList(kRefused));

        Click(dialog, "button_spa_test");
        // The knock button stays disabled while its answer is pending and comes back on once the
        // answer arrives.
        QVERIFY(!Child<QPushButton>(&dialog, "button_spa_test")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(Child<QPushButton>(&dialog, "button_spa_test")->isEnabled(),
                                 kAnswerMs);
        // In every row, including down, the knock itself is logged as sent.
        QCOMPARE(Messages(dialog).first(), QString::fromUtf8(kKnocked));

        Click(dialog, "button_tcp_test");
        // Three lines, newest first. Only the second TCP test depends on the row; with the proxy
        // down, it is still refused.
        QCOMPARE(Messages(dialog), QStringList({afterKnock, kKnocked, kRefused}));
        // The screenshot name carries the row's proxy kind, so each row gives its own image.
        ui_test::Shot(&dialog, "network-test-" + proxy);
    }

    // Each row expects its failure only as the start of the newest log line. This allows the "no
    // controller key" message to have more text after its prefix.
    void failuresAreLogLines_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("pinnedKey");
        QTest::addColumn<QString>("message");
        QTest::newRow("no password") << "demo"
                                     << "" << true << "用户名或密码不能为空!";
        QTest::newRow("no user") << ""
                                 << "Demo@2024" << true << "用户名或密码不能为空!";
        // The knock's answer says nothing about the password: a wrong one is
        // answered too, and refused only at the login.
        QTest::newRow("wrong password") << "demo"
                                        << "wrong" << true << QString::fromUtf8(kKnocked);
        // Without the controller's pinned key there is nothing to knock with.
        QTest::newRow("no controller key") << "demo"
                                           << "Demo@2024" << false << "连接失败 :";
    }

    void failuresAreLogLines()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, pinnedKey);
        QFETCH(QString, message);
        SimulatedClient client;
        if (!pinnedKey) {
            // Deleting the pinned knock key before the dialog exists leaves the knock with no key
            // to use.
            QVERIFY(QFile::remove(QString::fromStdString(client.Controller().DataFolder()) +
                                  "/platform/controller-knock.pub"));
        }
        HXNetworkTestDialog dialog(user, password, client.Context(), client.Server(),
                                   client.Config());
        dialog.show();
        Click(dialog, "button_spa_test");
        // Waits for any line, since a failure may come either at once or only after the knock's
        // answer.
        QTRY_VERIFY_WITH_TIMEOUT(!Messages(dialog).isEmpty(), kAnswerMs);
        QVERIFY2(Messages(dialog).first().startsWith(message),
                 qPrintable(Messages(dialog).first()));
        // The button is enabled again after a failure too, not only after success.
        QVERIFY(Child<QPushButton>(&dialog, "button_spa_test")->isEnabled());
    }
};

QTEST_MAIN(HXNetworkTestDialogTest)
#include "hxnetworktestdialog_test.moc"
