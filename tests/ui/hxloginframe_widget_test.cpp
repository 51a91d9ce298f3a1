// The login window against a recording session: the decisions it makes on
// its own (keys, stage lights, the prompt's life, the countdown).
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "login/hxloginframe.h"
#include "login/hxmessageboxwidget.h"
#include "login/hxtokenauthwidget.h"
#include "window_testbed.h"

using ui_test::RecordingServer;
using ui_test::WhenShown;

namespace {

// A login window on a node with an address, against a recording session.
struct Window {
    QTemporaryDir folder;
    HXConfig config{HXConfig::Folders{folder.path() + "/program", folder.path() + "/data"}};
    HXContext context;
    RecordingServer server;
    std::unique_ptr<HXLoginFrame> frame;

    Window()
    {
        config.Load();
        ServerNode node;
        node.serverAddr = QStringLiteral("192.0.2.10");
        node.serverPort = QStringLiteral("55860");
        node.user = QStringLiteral("demo");
        node.password = QStringLiteral("Demo@2024");
        config.AppendNode(node);
        config.SetSelectedIndex(config.GetNodeCount() - 1);
        frame = std::make_unique<HXLoginFrame>(context, &server, config);
        frame->show();
        server.Clear();
    }
    ~Window() { ui_test::CloseMessages(); }

    template <typename T> T *Child(const char *name)
    {
        return ui_test::Child<T>(frame.get(), name);
    }
    int Lit() const
    {
        int lit = 0;
        for (int i = 1; i <= 4; ++i) {
            lit += frame->findChild<QLabel *>(QStringLiteral("label_step%1_retsult").arg(i))
                       ->styleSheet()
                       .contains(QStringLiteral("login_step_on.png"));
        }
        return lit;
    }
};

} // namespace

class HXLoginFrameWidgetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui_test::ApplyClientLook(); }

    void returnLogsInButKeypadEnterDoesNot()
    {
        Window window;
        QTest::keyClick(window.Child<QLineEdit>("edit_password"), Qt::Key_Enter,
                        Qt::KeypadModifier);
        QVERIFY(window.server.CallsOf("LoginWithCaptcha").isEmpty());
        QTest::keyClick(window.Child<QLineEdit>("edit_password"), Qt::Key_Return);
        QCOMPARE(window.server.CallsOf("LoginWithCaptcha").size(), 1);
        QCOMPARE(window.server.CallsOf("LoginWithCaptcha").first().arguments.first(),
                 QStringLiteral("0"));
        // The button is disabled while the login runs, and Return with it.
        QTest::keyClick(window.Child<QLineEdit>("edit_password"), Qt::Key_Return);
        QCOMPARE(window.server.CallsOf("LoginWithCaptcha").size(), 1);
    }

    void emptyCredentialsAreRefusedBeforeAnythingIsSent()
    {
        Window window;
        window.Child<QLineEdit>("edit_password")->clear();
        QTest::mouseClick(window.Child<QPushButton>("button_login"), Qt::LeftButton);
        QCOMPARE(ui_test::VisibleMessages(), QStringList(QStringLiteral("用户名及密码不能为空")));
        QVERIFY(window.server.CallsOf("LoginWithCaptcha").isEmpty());
    }

    void aLoginThatCannotBeSentEndsAtOnce()
    {
        Window window;
        window.server.SetResult("LoginWithCaptcha", -1);
        QTest::mouseClick(window.Child<QPushButton>("button_login"), Qt::LeftButton);
        QCOMPARE(window.frame->Phase(), int(HXLoginFrame::kIdle));
        QVERIFY(window.Child<QPushButton>("button_login")->isEnabled());
        QCOMPARE(ui_test::VisibleMessages().size(), 1);
    }

    void stagesOutsideTheFourAreIgnored_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<int>("lit");
        QTest::newRow("knock") << 0 << 1;
        QTest::newRow("connected") << 1 << 1;
        QTest::newRow("last light") << 3 << 1;
        QTest::newRow("beyond the lights") << 4 << 0;
        QTest::newRow("far beyond") << 1000 << 0;
        QTest::newRow("negative stage") << -1 << 0;
    }

    void stagesOutsideTheFourAreIgnored()
    {
        QFETCH(int, stage);
        QFETCH(int, lit);
        Window window;
        QTest::mouseClick(window.Child<QPushButton>("button_login"), Qt::LeftButton);
        window.context.NotifyLoginStepResult(stage, 0, QString());
        QCOMPARE(window.Lit(), lit);
    }

    void aFailureInsideThePromptClosesItSafely()
    {
        Window window;
        QTest::mouseClick(window.Child<QPushButton>("button_login"), Qt::LeftButton);
        QPointer<HXTokenAuthWidget> seen;
        bool shown = false;
        WhenShown<HXTokenAuthWidget>([&](HXTokenAuthWidget *prompt) {
            seen = prompt;
            shown = true;
            // The login fails while the prompt's own event loop runs.
            window.context.NotifyLoginStepResult(2, -101, QStringLiteral("会话已结束"));
        });
        // The prompt runs modally inside this call.
        window.context.NotifyChallengeAuth();
        QVERIFY(shown);
        QVERIFY(seen.isNull());
        QVERIFY(window.server.CallsOf("SubmitAuthCode").isEmpty());
        QCOMPARE(ui_test::VisibleMessages(), QStringList(QStringLiteral("失败: 会话已结束")));
        QCOMPARE(window.frame->Phase(), int(HXLoginFrame::kIdle));
    }

    void countdownAfterTheCodeIsSent()
    {
        Window window;
        ChallengeInfo challenge;
        challenge.nextcmd = "sms";
        challenge.checktimeout = 2;
        window.context.SetChallengeInfo(challenge);
        QTest::mouseClick(window.Child<QPushButton>("button_login"), Qt::LeftButton);
        WhenShown<HXTokenAuthWidget>([](HXTokenAuthWidget *prompt) {
            QTest::keyClicks(prompt->findChild<QLineEdit *>("edit_code"), "123456");
            QTest::mouseClick(prompt->findChild<QPushButton *>("button_ok"), Qt::LeftButton);
        });
        window.context.NotifyChallengeAuth();
        QTRY_COMPARE(window.server.CallsOf("SubmitAuthCode").size(), 1);
        QCOMPARE(window.server.CallsOf("SubmitAuthCode").first().arguments, QStringList("123456"));
        auto *button = window.Child<QPushButton>("button_login");
        QTRY_COMPARE(button->text(), QStringLiteral("2s"));
        QTRY_COMPARE(button->text(), QStringLiteral("1s"));
        QTRY_COMPARE(button->text(), QStringLiteral("0s"));
        // The wait is over; the login goes on until the controller answers.
        QTRY_COMPARE(button->text(), QStringLiteral("登录中..."));
        QVERIFY(!button->isEnabled());
    }

    void aRejectedPromptResetsTheForm()
    {
        Window window;
        QTest::mouseClick(window.Child<QPushButton>("button_login"), Qt::LeftButton);
        WhenShown<HXTokenAuthWidget>([](HXTokenAuthWidget *prompt) {
            QTest::mouseClick(prompt->findChild<QPushButton *>("button_cancel"), Qt::LeftButton);
        });
        window.context.NotifyChallengeAuth();
        QTRY_COMPARE(window.frame->Phase(), int(HXLoginFrame::kIdle));
        QCOMPARE(window.server.CallsOf("Logout").size(), 1);
        QVERIFY(window.server.CallsOf("SubmitAuthCode").isEmpty());
    }

    void aPromptAfterTheLoginEndedIsIgnored()
    {
        Window window;
        // Into QR mode, which starts a QR login, and back to the password form.
        QTest::mouseClick(window.Child<QPushButton>("btn_login_type"), Qt::LeftButton);
        QCOMPARE(window.server.CallsOf("LoginWithCaptcha").first().arguments.first(),
                 QStringLiteral("2"));
        QTest::mouseClick(window.Child<QPushButton>("btn_login_type"), Qt::LeftButton);
        QCOMPARE(window.server.CallsOf("Logout").size(), 1);
        QCOMPARE(window.frame->Phase(), int(HXLoginFrame::kEnded));
        window.context.NotifyChallengeAuth();
        QTest::qWait(200);
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            QVERIFY(!(qobject_cast<HXTokenAuthWidget *>(widget) && widget->isVisible()));
        }
    }

    void closingWithTheFocusInAnEditIsSafe()
    {
        // Hiding a window that is being destroyed moves the focus out of the
        // edit, which then reports editingFinished to a form already gone.
        Window window;
        QApplication::setActiveWindow(window.frame.get());
        QLineEdit *name = window.Child<QLineEdit>("edit_username");
        name->setFocus();
        QTest::keyClicks(name, "x");
        QTRY_VERIFY(window.frame->isActiveWindow() && name->hasFocus());
        QCOMPARE(QApplication::focusWidget(), name);
        window.frame.reset();
    }

    void externalLoginNeedsTheWebViewLibrary()
    {
        // This program's "../lib" holds no libwebviewwrap.so: whatever the
        // node says, the strip stays hidden and no login configuration is asked.
        QTemporaryDir folder;
        HXConfig config{HXConfig::Folders{folder.path() + "/program", folder.path() + "/data"}};
        config.Load();
        ServerNode node;
        node.serverAddr = QStringLiteral("192.0.2.10");
        node.serverPort = QStringLiteral("55860");
        node.wechatLogin = true;
        config.AppendNode(node);
        HXContext context;
        RecordingServer server;
        HXLoginFrame frame(context, &server, config);
        frame.show();
        QVERIFY(!frame.findChild<QWidget *>(QStringLiteral("thrid_login_widget"))->isVisible());
        QVERIFY(server.CallsOf("RequestLoginConfig").isEmpty());
        QCOMPARE(server.CallsOf("RequestServerConfig").size(), 1);
    }
};

QTEST_MAIN(HXLoginFrameWidgetTest)
#include "hxloginframe_widget_test.moc"
