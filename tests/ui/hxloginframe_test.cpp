// The login window through the real platform library against the controller
// simulator: every way in, and what the user sees on the way.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

#include "login/hxcaptchawidget.h"
#include "login/hxloginframe.h"
#include "login/hxmessageboxwidget.h"
#include "login/hxtokenauthwidget.h"
#include "login/hxtrustdevicewidget.h"
#include "main/hxmainwindow.h"
#include "window_testbed.h"

using ui_test::Child;
using ui_test::SimulatedClient;
using ui_test::WhenShown;

namespace {

// The upper bound, in milliseconds, for each wait on the simulator. The QTRY macros return as soon
// as the condition holds, so this only limits how long a failing check takes.
constexpr int kLoginMs = 20000;
// How long a test waits to show that something does not happen, such as a login after leaving QR
// mode or after refused trust.
constexpr int kQuietMs = 1500;

bool StepLit(HXLoginFrame &frame, int step)
{
    // Labels are numbered from 1, so step 0 is label_step1_retsult. A step counts as lit when its
    // style sheet names the on image.
    const QString name = QStringLiteral("label_step%1_retsult").arg(step + 1);
    return frame.findChild<QLabel *>(name)->styleSheet().contains(
        QStringLiteral("login_step_on.png"));
}

void TypeCredentials(HXLoginFrame &frame, const QString &user, const QString &password)
{
    auto *name = Child<QLineEdit>(&frame, "edit_username");
    auto *secret = Child<QLineEdit>(&frame, "edit_password");
    // Both fields are cleared first, because keyClicks appends to whatever an earlier attempt or a
    // saved node left in them.
    name->clear();
    secret->clear();
    QTest::keyClicks(name, user);
    QTest::keyClicks(secret, password);
}

void ClickLogin(HXLoginFrame &frame)
{
    QTest::mouseClick(Child<QPushButton>(&frame, "button_login"), Qt::LeftButton);
}

bool LoggedIn(HXLoginFrame &frame)
{
    // All three must hold: the main window exists, it is visible, and the login form is hidden.
    return frame.MainWindow() != nullptr && frame.MainWindow()->isVisible() && !frame.isVisible();
}

QImage QrPicture(HXLoginFrame &frame)
{
    return Child<QLabel>(&frame, "label_qrcode")->pixmap(Qt::ReturnByValue).toImage();
}

// A picture with a white border, as the label shows it, for the decoder.
QImage WithQuietZone(const QImage &image)
{
    // Adds 20 white pixels on every side, with the picture drawn at (20,20). A 101-pixel code
    // therefore becomes 141 pixels square.
    QImage framed(image.width() + 40, image.height() + 40, QImage::Format_RGB32);
    framed.fill(Qt::white);
    QPainter painter(&framed);
    painter.drawImage(20, 20, image);
    return framed;
}

struct Window {
    SimulatedClient client;
    // The client is declared first, so the frame, built from its context, server and config, is
    // constructed after it and destroyed before it.
    HXLoginFrame frame{client.Context(), client.Server(), client.Config()};

    Window() { frame.show(); }
    ~Window()
    {
        // Message boxes and main windows are top-level and outlive the frame. Closing them here
        // keeps the next test from finding them.
        ui_test::CloseMessages();
        ui_test::DeleteMainWindows();
    }
};

} // namespace

class HXLoginFrameTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui_test::ApplyClientLook(); }
    // Runs after every test function, so message boxes left by a failed check do not leak into the
    // next test.
    void cleanup() { ui_test::CloseMessages(); }

    void passwordLoginLightsTheStagesAndHandsOver()
    {
        Window window;
        ui_test::Shot(&window.frame, "login-form");
        TypeCredentials(window.frame, "demo", "Demo@2024");
        ClickLogin(window.frame);
        // The button switches to the logging-in text ("登录中...") at once, before the simulator has
        // answered.
        QCOMPARE(Child<QPushButton>(&window.frame, "button_login")->text(),
                 QStringLiteral("登录中..."));
        QTRY_VERIFY_WITH_TIMEOUT(LoggedIn(window.frame), kLoginMs);
        // A finished password login lights stages 0 through 2.
        for (int step = 0; step <= 2; ++step) {
            QVERIFY2(StepLit(window.frame, step), qPrintable(QString::number(step)));
        }
        QCOMPARE(window.client.Config().GetSelectedNode().usedAddr, QStringLiteral("127.0.0.1"));

        // Logging out of the main window brings the form back, ready again.
        emit window.frame.MainWindow()->logout();
        QTRY_VERIFY(window.frame.isVisible());
        QVERIFY(!StepLit(window.frame, 0));
        QCOMPARE(Child<QPushButton>(&window.frame, "button_login")->text(),
                 QStringLiteral("登  录"));
        QVERIFY(Child<QPushButton>(&window.frame, "button_login")->isEnabled());
        QCOMPARE(window.frame.Phase(), int(HXLoginFrame::kIdle));
    }

    void wrongPasswordsLeadToTheCaptcha()
    {
        Window window;
        auto *captchaGroup = Child<QWidget>(&window.frame, "captcha_group_widget");
        for (int attempt = 1; attempt <= 3; ++attempt) {
            TypeCredentials(window.frame, "demo", "wrong-password");
            ClickLogin(window.frame);
            // Each wrong password shows one message starting with "失败: " ("failed"). Closing it
            // and waiting for the idle button text keeps the three attempts from overlapping.
            QTRY_VERIFY_WITH_TIMEOUT(!ui_test::VisibleMessages().isEmpty(), kLoginMs);
            QVERIFY2(ui_test::VisibleMessages().last().startsWith(QStringLiteral("失败: ")),
                     qPrintable(ui_test::VisibleMessages().last()));
            ui_test::CloseMessages();
            QTRY_COMPARE(Child<QPushButton>(&window.frame, "button_login")->text(),
                         QStringLiteral("登  录"));
        }
        // The failure asked for the captcha again, and now one is due.
        QTRY_VERIFY_WITH_TIMEOUT(captchaGroup->isVisible(), kLoginMs);
        ui_test::Shot(&window.frame, "login-captcha");
        auto *captcha = Child<HXCaptchaWidget>(&window.frame, "captcha_widget");
        QCOMPARE(captcha->Captcha().size(), 4);
        // The login group sits 125 pixels plus the captcha group's height from the top, so showing
        // the captcha pushes the form down.
        QCOMPARE(Child<QWidget>(&window.frame, "login_group_widget")->y(),
                 125 + captchaGroup->height());

        const QString refused = captcha->Captcha();
        TypeCredentials(window.frame, "demo", "Demo@2024");
        // "ZZZZ" is a wrong captcha. The attempt shows a message and does not log in.
        QTest::keyClicks(Child<QLineEdit>(&window.frame, "lineEdit_captcha"), "ZZZZ");
        ClickLogin(window.frame);
        QTRY_VERIFY_WITH_TIMEOUT(!ui_test::VisibleMessages().isEmpty(), kLoginMs);
        ui_test::CloseMessages();
        QVERIFY(!LoggedIn(window.frame));

        // A refused captcha is used up: the window shows the next one.
        QTRY_VERIFY_WITH_TIMEOUT(captcha->Captcha() != refused, kLoginMs);
        QVERIFY(captchaGroup->isVisible());
        const QString shown = captcha->Captcha();
        TypeCredentials(window.frame, "demo", "Demo@2024");
        // Typing the captcha currently shown, with the right password, logs in and hides the
        // captcha group.
        QTest::keyClicks(Child<QLineEdit>(&window.frame, "lineEdit_captcha"), shown);
        ClickLogin(window.frame);
        QTRY_VERIFY_WITH_TIMEOUT(LoggedIn(window.frame), kLoginMs);
        QVERIFY(!captchaGroup->isVisible());
    }

    void forcedCaptchaAndItsReset()
    {
        Window window;
        auto *captchaGroup = Child<QWidget>(&window.frame, "captcha_group_widget");
        // Control sends a JSON command to the simulator. This one makes a captcha due for demo.
        window.client.Control(R"({"cmd":"captcha","user":"demo","required":true})");
        // Editing the user name asks the controller whether a captcha is due.
        TypeCredentials(window.frame, "dem", "");
        QTest::keyClicks(Child<QLineEdit>(&window.frame, "edit_username"), "o");
        // Typing "dem" and then "o", then emitting editingFinished, makes the window ask about the
        // full name demo.
        emit Child<QLineEdit>(&window.frame, "edit_username")->editingFinished();
        QTRY_VERIFY_WITH_TIMEOUT(captchaGroup->isVisible(), kLoginMs);

        window.client.Control(R"({"cmd":"captcha","user":"demo","required":false})");
        // The simulator now says no captcha is due. Clicking the captcha widget asks again, and
        // the group hides.
        QTest::mouseClick(Child<HXCaptchaWidget>(&window.frame, "captcha_widget"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!captchaGroup->isVisible(), kLoginMs);
    }

    void authenticatorCodeWithRetry()
    {
        Window window;
        // ControlField asks the simulator for otto's current one-time code and returns its "code"
        // field.
        const std::string code =
            window.client.ControlField(R"({"cmd":"otp","user":"otto"})", "code");
        QVERIFY(!code.empty());
        bool firstSeen = false;
        // First a wrong code: the box tells why, then the prompt asks again.
        WhenShown<HXTokenAuthWidget>([&](HXTokenAuthWidget *prompt) {
            firstSeen = true;
            ui_test::Shot(prompt, "second-factor");
            QVERIFY(Child<QPushButton>(prompt, "button_download")->isHidden() == false);
            QTest::keyClicks(Child<QLineEdit>(prompt, "edit_code"), "000000");
            HXMessageBoxWidget::setNextAnswer(HXMessageBoxWidget::Answer::Ok);
            WhenShown<HXTokenAuthWidget>(
                [&](HXTokenAuthWidget *again) {
                    QTest::keyClicks(Child<QLineEdit>(again, "edit_code"),
                                     QString::fromStdString(code));
                    QTest::mouseClick(Child<QPushButton>(again, "button_ok"), Qt::LeftButton);
                },
                kLoginMs);
            QTest::mouseClick(Child<QPushButton>(prompt, "button_ok"), Qt::LeftButton);
        });
        TypeCredentials(window.frame, "otto", "Otto@2024");
        ClickLogin(window.frame);
        QTRY_VERIFY_WITH_TIMEOUT(LoggedIn(window.frame), kLoginMs);
        QVERIFY(firstSeen);
        // A non-empty last message shows that the wrong code did produce a message box.
        QVERIFY(!HXMessageBoxWidget::lastMessage().isEmpty());
    }

    void approverIsPickedFromTheList()
    {
        Window window;
        QStringList shownApprovers;
        WhenShown<HXTokenAuthWidget>([&](HXTokenAuthWidget *prompt) {
            auto *list = Child<QComboBox>(prompt, "comboBox_apmainacct");
            for (int i = 0; i < list->count(); ++i) {
                shownApprovers << list->itemText(i);
            }
            // When approving from a list, the prompt hides the code field. Index 0 picks the first
            // approver shown.
            QVERIFY(Child<QLineEdit>(prompt, "edit_code")->isHidden());
            list->setCurrentIndex(0);
            QTest::mouseClick(Child<QPushButton>(prompt, "button_ok"), Qt::LeftButton);
        });
        TypeCredentials(window.frame, "gina", "Gina@2024");
        ClickLogin(window.frame);
        QTRY_VERIFY_WITH_TIMEOUT(LoggedIn(window.frame), kLoginMs);
        QCOMPARE(shownApprovers, QStringList({"Manager", "Deputy"}));
    }

    void unboundAuthenticatorShowsItsKeyThenTrustLogsIn()
    {
        if (!ui_test::HasQrDecoder()) {
            QSKIP("zbarimg (zbar-tools) is not installed");
        }
        Window window;
        QString decoded;
        // Clicking bind opens a popup with a 101-pixel QR picture. It is decoded here and, after
        // login, compared with the simulator's shared key. Then ada's code from the simulator is
        // entered and submitted.
        WhenShown<HXTokenAuthWidget>([&](HXTokenAuthWidget *prompt) {
            QTest::mouseClick(Child<QPushButton>(prompt, "button_bind"), Qt::LeftButton);
            QVERIFY(prompt->ShareKeyPopup()->isVisible());
            ui_test::Shot(prompt->ShareKeyPopup(), "share-key");
            const QPixmap key =
                Child<QLabel>(prompt->ShareKeyPopup(), "label_qrcode")->pixmap(Qt::ReturnByValue);
            QCOMPARE(key.size(), QSize(101, 101));
            decoded = ui_test::DecodeQr(key.toImage());
            QTest::keyClicks(Child<QLineEdit>(prompt, "edit_code"),
                             QString::fromStdString(window.client.ControlField(
                                 R"({"cmd":"otp","user":"ada"})", "code")));
            QTest::mouseClick(Child<QPushButton>(prompt, "button_ok"), Qt::LeftButton);
        });
        // After the code, the trust dialog appears. Trusting this device completes the login.
        WhenShown<HXTrustDeviceWidget>([](HXTrustDeviceWidget *trust) {
            ui_test::Shot(trust, "trust-device");
            QTest::mouseClick(Child<QPushButton>(trust, "button_trust_device"), Qt::LeftButton);
        });
        TypeCredentials(window.frame, "ada", "Ada@2024");
        ClickLogin(window.frame);
        QTRY_VERIFY_WITH_TIMEOUT(LoggedIn(window.frame), kLoginMs);
        QCOMPARE(decoded, QString::fromLatin1(ui_test::kSharedKey));
    }

    void refusedTrustResetsTheForm()
    {
        Window window;
        // Refusing trust returns the button to its idle text and the phase to idle. After the
        // quiet wait there is still no login.
        WhenShown<HXTrustDeviceWidget>([](HXTrustDeviceWidget *trust) {
            QTest::mouseClick(Child<QPushButton>(trust, "button_distrust_device"), Qt::LeftButton);
        });
        TypeCredentials(window.frame, "bea", "Bea@2024");
        ClickLogin(window.frame);
        QTRY_COMPARE_WITH_TIMEOUT(Child<QPushButton>(&window.frame, "button_login")->text(),
                                  QStringLiteral("登  录"), kLoginMs);
        QCOMPARE(window.frame.Phase(), int(HXLoginFrame::kIdle));
        QTest::qWait(kQuietMs);
        QVERIFY(!LoggedIn(window.frame));
    }

    void qrCodeScanExpireRefreshConfirm()
    {
        if (!ui_test::HasQrDecoder()) {
            QSKIP("zbarimg (zbar-tools) is not installed");
        }
        Window window;
        auto *overlay = Child<QWidget>(&window.frame, "widget_qrcode_bg");
        // Switching to QR shows stack page 1 and starts a QR login, whose token the simulator then
        // holds. The overlay hides once the code is drawn.
        QTest::mouseClick(Child<QPushButton>(&window.frame, "btn_login_type"), Qt::LeftButton);
        QCOMPARE(Child<QStackedWidget>(&window.frame, "stackedWidget")->currentIndex(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!window.client.WaitingQrToken().empty(), kLoginMs);
        QTRY_VERIFY_WITH_TIMEOUT(!overlay->isVisible(), kLoginMs);
        ui_test::Shot(&window.frame, "login-qrcode");
        // The drawn picture must decode to exactly the token the simulator waits for. The added
        // white border lets the decoder read it.
        QCOMPARE(ui_test::DecodeQr(WithQuietZone(QrPicture(window.frame))),
                 QString::fromStdString(window.client.WaitingQrToken()));

        // A scan shows the overlay with the scan_success image and a disabled refresh button.
        window.client.Control(R"({"cmd":"qr_scan"})");
        QTRY_VERIFY_WITH_TIMEOUT(overlay->isVisible(), kLoginMs);
        auto *refresh = Child<QPushButton>(&window.frame, "btn_refresh_qrcode");
        QVERIFY(refresh->styleSheet().contains("scan_success.png"));
        QVERIFY(!refresh->isEnabled());
        ui_test::Shot(&window.frame, "login-qrcode-scanned");

        // An expiry enables refresh, sets its label to "刷新二维码" and switches to the invalid image.
        window.client.Control(R"({"cmd":"qr_expire"})");
        QTRY_VERIFY_WITH_TIMEOUT(refresh->isEnabled(), kLoginMs);
        QCOMPARE(Child<QLabel>(&window.frame, "label_refresh_qrcode")->text(),
                 QStringLiteral("刷新二维码"));
        QVERIFY(refresh->styleSheet().contains("qrcode_invalid.png"));
        ui_test::Shot(&window.frame, "login-qrcode-expired");

        // Refreshing hides the overlay and draws a new token, which is read from the simulator
        // again. Confirming that token as demo then logs in.
        QTest::mouseClick(refresh, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!overlay->isVisible(), kLoginMs);
        const QString token = QString::fromStdString(window.client.WaitingQrToken());
        QCOMPARE(ui_test::DecodeQr(WithQuietZone(QrPicture(window.frame))), token);
        window.client.Control(R"({"cmd":"qr_confirm","user":"demo"})");
        QTRY_VERIFY_WITH_TIMEOUT(LoggedIn(window.frame), kLoginMs);
    }

    void leavingQrModeEndsThePendingLogin()
    {
        Window window;
        QTest::mouseClick(Child<QPushButton>(&window.frame, "btn_login_type"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window.client.WaitingQrToken().empty(), kLoginMs);
        // The second click returns to page 0 and ends the pending QR login at the simulator, so
        // the waiting token disappears.
        QTest::mouseClick(Child<QPushButton>(&window.frame, "btn_login_type"), Qt::LeftButton);
        QCOMPARE(Child<QStackedWidget>(&window.frame, "stackedWidget")->currentIndex(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(window.client.WaitingQrToken().empty(), kLoginMs);
        // A confirmation after leaving QR mode must neither log in nor show a message, as
        // HXLoginFlow's late outcome requires.
        window.client.Control(R"({"cmd":"qr_confirm","user":"demo"})");
        QTest::qWait(kQuietMs);
        QVERIFY(!LoggedIn(window.frame));
        QVERIFY(ui_test::VisibleMessages().isEmpty());
    }

    void forcedOfflineAndConnectionLoss()
    {
        Window window;
        // Repeats the whole password login and waits for the main window, once before each way out
        // below.
        const auto logIn = [&window]() {
            TypeCredentials(window.frame, "demo", "Demo@2024");
            ClickLogin(window.frame);
            QTRY_VERIFY_WITH_TIMEOUT(LoggedIn(window.frame), kLoginMs);
        };
        logIn();
        // An offline notice with a message brings the form back and shows that message
        // ("管理员已将你下线").
        window.client.Control(
            R"({"cmd":"notice","command":"offline_notify","content":{"message":"管理员已将你下线"}})");
        QTRY_VERIFY_WITH_TIMEOUT(window.frame.isVisible(), kLoginMs);
        QTRY_VERIFY(ui_test::VisibleMessages().contains(QStringLiteral("管理员已将你下线")));
        ui_test::CloseMessages();

        logIn();
        // Without a message, the notice falls back to "设备已下线".
        window.client.Control(R"({"cmd":"notice","command":"offline_notify","content":{}})");
        QTRY_VERIFY_WITH_TIMEOUT(ui_test::VisibleMessages().contains(QStringLiteral("设备已下线")),
                                 kLoginMs);
        QTRY_VERIFY(window.frame.isVisible());
        ui_test::CloseMessages();

        // The controller forgot the session: reconnecting fails.
        logIn();
        // A drop with resume false shows the reconnect-failed message and returns to the form.
        window.client.Control(R"({"cmd":"drop","resume":false})");
        QTRY_VERIFY_WITH_TIMEOUT(
            ui_test::VisibleMessages().contains(QStringLiteral("重连失败,请尝试重新登录!")),
            kLoginMs);
        ui_test::CloseMessages();
        QTRY_VERIFY(window.frame.isVisible());

        // Lost right after the controller asked to authenticate again.
        logIn();
        window.client.Control(R"({"cmd":"notice","command":"disposal","content":)"
                              R"({"action":"otp","scene":"auth","multiauth":"otp-qrv"}})");
        // The pause lets the window take in the authenticate-again notice before the connection
        // drops. The drop must still end with the disconnection message and the form.
        QTest::qWait(300);
        window.client.Control(R"({"cmd":"drop"})");
        QTRY_VERIFY_WITH_TIMEOUT(
            ui_test::VisibleMessages().contains(QStringLiteral("与服务器断开连接")), kLoginMs);
        QTRY_VERIFY(window.frame.isVisible());
    }
};

// QTEST_MAIN creates the application and runs the private slots in order. The moc include is
// needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(HXLoginFrameTest)
#include "hxloginframe_test.moc"
