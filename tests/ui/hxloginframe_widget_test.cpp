// The login window against a recording session: the decisions it makes on
// its own (keys, stage lights, the prompt's life, the countdown).
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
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
    // The folder is declared first, so its path exists for config and it is removed last, after
    // frame, server, context and config are destroyed. frame is a unique_ptr so that a test can
    // destroy it early.
    QTemporaryDir folder;
    HXConfig config{HXConfig::Folders{folder.path() + "/program", folder.path() + "/data"}};
    HXContext context;
    RecordingServer server;
    std::unique_ptr<HXLoginFrame> frame;

    Window()
    {
        // The node is appended with credentials and selected as the last index, so tests can click
        // login without typing. Load runs before AppendNode.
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
        // Clear drops the calls the frame made while being built and shown, so CallsOf counts only
        // the test's own actions.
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
        // Adds each label's bool match as 0 or 1 over the four step labels, so the result runs
        // from 0 to 4.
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
        // Keypad Enter sends nothing. Return sends one LoginWithCaptcha whose first argument is
        // "0", where entering QR mode sends "2".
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
        // Clearing just the password is enough: one message is shown and nothing is sent.
        window.Child<QLineEdit>("edit_password")->clear();
        QTest::mouseClick(window.Child<QPushButton>("button_login"), Qt::LeftButton);
        QCOMPARE(ui_test::VisibleMessages(), QStringList(QStringLiteral("用户名及密码不能为空")));
        QVERIFY(window.server.CallsOf("LoginWithCaptcha").isEmpty());
    }

    void aLoginThatCannotBeSentEndsAtOnce()
    {
        Window window;
        // When the login call returns -1, the frame goes back to idle at once, re-enables the
        // button and shows a single message.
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
        // Stages 0 to 3 each light exactly one of the four labels. Stages 4, 1000 and -1 light
        // none.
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
        // The login is clicked first, so the frame is logging in when the stage arrives.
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
        // The stage-2 failure with code -101 arrives while the prompt's modal loop runs.
        // Afterwards the QPointer is null, so the prompt was deleted, no code was submitted, one
        // failure message shows and the phase is idle.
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
        // The challenge is set before login, so the prompt and the countdown use "sms" and a
        // 2-second wait.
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
        // After the code is sent, the button counts 2s, 1s, 0s, then shows the logging-in text and
        // stays disabled, matching HXLoginFlow's countdown.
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
        // Cancelling the prompt logs out once, submits no code and returns the phase to idle.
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
        // The second click logs out once and leaves the phase at kEnded, not idle.
        QCOMPARE(window.server.CallsOf("Logout").size(), 1);
        QCOMPARE(window.frame->Phase(), int(HXLoginFrame::kEnded));
        window.context.NotifyChallengeAuth();
        // The 200 ms wait gives any queued prompt time to appear before the top-level windows are
        // scanned for a visible one.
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
        // The window must really be active and the edit focused, so that destruction moves focus
        // out of it. The test has no check after reset: it passes when destruction finishes.
        QApplication::setActiveWindow(window.frame.get());
        QLineEdit *name = window.Child<QLineEdit>("edit_username");
        name->setFocus();
        QTest::keyClicks(name, "x");
        QTRY_VERIFY(window.frame->isActiveWindow() && name->hasFocus());
        QCOMPARE(QApplication::focusWidget(), name);
        window.frame.reset();
    }

    void tabReachesEveryControlInReadingOrder()
    {
        Window window;
        QApplication::setActiveWindow(window.frame.get());
        QLineEdit *name = window.Child<QLineEdit>("edit_username");
        name->setFocus();
        QTRY_VERIFY(window.frame->isActiveWindow() && name->hasFocus());
        QStringList chain;
        // Tabs at most 20 times, stopping when focus returns to the user name, so a chain that
        // never closes still ends. Each control appears once, starting with edit_username.
        for (int step = 0; step < 20; ++step) {
            chain << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (QApplication::focusWidget() == name) {
                break;
            }
        }
        // The captcha, the QR-code switch and the strip of other logins are
        // hidden in this window, and hidden controls take no focus.
        QCOMPARE(chain,
                 QStringList({"edit_username", "edit_password", "checkbox_auto_login",
                              "checkbox_save_passwd", "button_login", "button_server_config",
                              "button_frame_menu", "button_frame_min", "button_frame_close"}));
    }

    void keysWorkTheFocusedControl_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("logins");
        // Space and Return on the focused login button each start one login. Space on the
        // save-password box toggles it and starts none.
        QTest::newRow("space on the login button") << "button_login" << int(Qt::Key_Space) << "1";
        QTest::newRow("Return on the login button") << "button_login" << int(Qt::Key_Return) << "1";
        QTest::newRow("space on a check box")
            << "checkbox_save_passwd" << int(Qt::Key_Space) << "0";
    }

    void keysWorkTheFocusedControl()
    {
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(QString, logins);
        Window window;
        auto *box = window.Child<QCheckBox>("checkbox_save_passwd");
        const bool saved = box->isChecked();
        QWidget *target = window.frame->findChild<QWidget *>(control);
        QApplication::setActiveWindow(window.frame.get());
        target->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->hasFocus());
        QTest::keyClick(target, Qt::Key(key));
        QCOMPARE(QString::number(window.server.CallsOf("LoginWithCaptcha").size()), logins);
        // The box flips only in its own row. In every row, the config's save-password setting
        // follows the box.
        QCOMPARE(box->isChecked(),
                 control == QLatin1String("checkbox_save_passwd") ? !saved : saved);
        QCOMPARE(window.config.IsSavePasswords(), box->isChecked());
    }

    void placeholdersAreDrawnApartFromText()
    {
        Window window;
        auto *name = window.Child<QLineEdit>("edit_username");
        name->clear();
        const QPalette palette = name->palette();
        QVERIFY(palette.color(QPalette::PlaceholderText) != palette.color(QPalette::Text));
        // What is drawn: the darkest pixel right of the field's icon, once
        // with the placeholder and once with the same words typed.
        const auto darkest = [name]() {
            // The grab skips a 4-pixel margin and the first 40 columns, where the icon sits, and
            // keeps the lowest gray level. Typed words must come out more than 40 levels darker
            // than the same words as placeholder.
            const QImage image = name->grab().toImage();
            int dark = 255;
            for (int y = 4; y < image.height() - 4; ++y) {
                for (int x = 40; x < image.width() - 4; ++x) {
                    dark = std::min(dark, qGray(image.pixel(x, y)));
                }
            }
            return dark;
        };
        const int placeholder = darkest();
        name->setText(name->placeholderText());
        const int typed = darkest();
        QVERIFY2(placeholder - typed > 40,
                 qPrintable(QStringLiteral("placeholder %1, text %2").arg(placeholder).arg(typed)));
        ui_test::Shot(window.frame.get(), "login-typed-name");
    }

    void thePromptStaysOverTheWindowAndOnTheScreen()
    {
        Window window;
        QTest::mouseClick(window.Child<QPushButton>("button_login"), Qt::LeftButton);
        QRect prompt;
        WhenShown<HXTokenAuthWidget>([&](HXTokenAuthWidget *shown) {
            // The geometry is taken inside the handler while the prompt is shown; the cancel click
            // then closes it.
            prompt = shown->frameGeometry();
            ui_test::Shot(shown, "second-factor-prompt");
            QTest::mouseClick(shown->findChild<QPushButton *>("button_cancel"), Qt::LeftButton);
        });
        window.context.NotifyChallengeAuth();
        const QRect frame = window.frame->frameGeometry();
        // The prompt must lie inside the login window and on the screen's available area.
        QVERIFY2(frame.contains(prompt), qPrintable(QStringLiteral("prompt %1,%2 %3x%4")
                                                        .arg(prompt.x())
                                                        .arg(prompt.y())
                                                        .arg(prompt.width())
                                                        .arg(prompt.height())));
        QVERIFY(window.frame->screen()->availableGeometry().contains(prompt));
        // Still right of the window's edge, as the design places it.
        QCOMPARE(prompt.x(), frame.x() + 15);
    }

    // Each row gives a stored image and whether the product's own logo is expected instead.
    void logoIsTheControllersOrTheProductsOwn_data() { ui_test::AddStoredLogoRows(); }

    void logoIsTheControllersOrTheProductsOwn()
    {
        QFETCH(QImage, stored);
        QFETCH(bool, productLogo);
        QTemporaryDir folder;
        HXConfig config{HXConfig::Folders{folder.path() + "/program", folder.path() + "/data"}};
        config.Load();
        // The logo is stored in the data folder before the frame is built, so the constructor
        // finds it.
        QVERIFY(ui_test::StoreLogo(stored, folder.path() + "/data", "login_logo.png"));
        // A node, so that no first-start dialog waits for an answer.
        ServerNode node;
        node.serverAddr = QStringLiteral("192.0.2.10");
        node.serverPort = QStringLiteral("55860");
        config.AppendNode(node);
        HXContext context;
        RecordingServer server;
        HXLoginFrame frame(context, &server, config);
        auto *label = ui_test::Child<QLabel>(&frame, "label_logo");
        // The product logo comes through the style sheet with a null pixmap. Otherwise the pixmap
        // is set and the style sheet does not name the product logo.
        QCOMPARE(label->styleSheet().contains(QStringLiteral("login/logo.png")), productLogo);
        QCOMPARE(label->pixmap(Qt::ReturnByValue).isNull(), productLogo);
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
        // Even with the node's external-login flag set, the strip stays hidden, RequestLoginConfig
        // is never called, and RequestServerConfig is called exactly once.
        QVERIFY(!frame.findChild<QWidget *>(QStringLiteral("thrid_login_widget"))->isVisible());
        QVERIFY(server.CallsOf("RequestLoginConfig").isEmpty());
        QCOMPARE(server.CallsOf("RequestServerConfig").size(), 1);
    }
};

// Creates the application and runs every private slot in declaration order, each _data slot
// feeding the rows of its test.
QTEST_MAIN(HXLoginFrameWidgetTest)
#include "hxloginframe_widget_test.moc"
