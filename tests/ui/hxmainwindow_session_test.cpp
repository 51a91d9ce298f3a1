// The main window after a real login through the platform library against
// the controller simulator: the tunnel switch and what the controller pushes.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "login/hxforcemodifypasswordwidget.h"
#include "login/hxloginframe.h"
#include "login/hxmessageboxwidget.h"
#include "login/hxtrustdevicewidget.h"
#include "main/hxmainwindow.h"
#include "window_testbed.h"

using ui_test::SimulatedClient;

namespace {

// Shared ceiling for the login wait loop and for each QTRY timeout in this file, because every
// step here waits on a round trip through the controller simulator.
constexpr int kLoginMs = 20000;

// Logs a user in through the login window and hands back the main window.
HXMainWindow *LogIn(HXLoginFrame &frame, const QString &name = QStringLiteral("demo"),
                    const QString &secret = QStringLiteral("Demo@2024"))
{
    // The fields are found by object name, so the test fills the same inputs a user types into.
    auto *user = frame.findChild<QLineEdit *>("edit_username");
    auto *password = frame.findChild<QLineEdit *>("edit_password");
    user->setText(name);
    password->setText(secret);
    // Clicking the real button starts the login the way a user would; the main window only exists
    // once that login has finished.
    QTest::mouseClick(frame.findChild<QPushButton *>("button_login"), Qt::LeftButton);
    QElapsedTimer waited;
    waited.start();
    // Polls every 20 ms, and qWait keeps the event loop running meanwhile, until the frame reports
    // a main window or kLoginMs has passed; on timeout this returns nullptr, which each caller
    // checks with QVERIFY.
    while (frame.MainWindow() == nullptr && waited.elapsed() < kLoginMs) {
        QTest::qWait(20);
    }
    return frame.MainWindow();
}

// Returns the first top-level widget of type T that is visible, or nullptr; hidden instances are
// skipped, so a dialog that was closed but still exists does not count as shown.
template <typename T> T *Shown()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *found = qobject_cast<T *>(widget); found != nullptr && found->isVisible()) {
            return found;
        }
    }
    return nullptr;
}

// Clicks OK on the first visible message box among the top-level widgets and does nothing when no
// box is visible, so it cannot fail a test by itself.
void AnswerOk()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<HXMessageBoxWidget *>(widget);
        if (box != nullptr && box->isVisible()) {
            QTest::mouseClick(box->findChild<QPushButton *>("button_ok"), Qt::LeftButton);
            return;
        }
    }
}

} // namespace

class HXMainWindowSessionTest : public QObject {
    Q_OBJECT

private slots:
    // The client look is applied once for the whole run, before any window is built.
    void initTestCase() { ui_test::ApplyClientLook(); }
    // Runs after each test function, so a message box left open by one test cannot be answered by
    // the next test's AnswerOk.
    void cleanup() { ui_test::CloseMessages(); }

    void tunnelOffAndOnThroughTheController()
    {
        // Each test builds its own simulated client, so controller state such as the tunnel_fail
        // switch set below does not carry over into the other tests.
        SimulatedClient client;
        HXLoginFrame frame(client.Context(), client.Server(), client.Config());
        frame.show();
        HXMainWindow *window = LogIn(frame);
        QVERIFY(window != nullptr);
        // A successful login hides the login frame once the main window exists.
        QVERIFY(!frame.isVisible());
        ui_test::Shot(window, "main-window");
        auto *state = window->findChild<QLabel *>("network_status_label");
        auto *switchButton = window->findChild<QPushButton *>("network_connect_button");
        QCOMPARE(state->text(), QStringLiteral("已连接"));

        // Switching off asks for confirmation first, and AnswerOk confirms it.
        QTest::mouseClick(switchButton, Qt::LeftButton);
        AnswerOk();
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("已断开"), kLoginMs);
        // Checking the simulator's own status shows the disconnect reached the controller, not
        // only the label.
        QTRY_VERIFY(client.Control(R"({"cmd":"status"})").find("\"tunnel\":false") !=
                    std::string::npos);

        // Switching back on asks nothing, so no AnswerOk follows here.
        QTest::mouseClick(switchButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("已连接"), kLoginMs);
        QTRY_VERIFY(client.Control(R"({"cmd":"status"})").find("\"tunnel\":true") !=
                    std::string::npos);

        // A tunnel that cannot start ends the session with the reason.
        client.Control(R"({"cmd":"tunnel_fail","fail":true})");
        // The tunnel is switched off first with a confirmation, because the injected failure only
        // shows when the tunnel is started again.
        QTest::mouseClick(switchButton, Qt::LeftButton);
        AnswerOk();
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("已断开"), kLoginMs);
        QTest::mouseClick(switchButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            ui_test::VisibleMessages().contains(QStringLiteral("启动虚拟网卡失败")), kLoginMs);
        // Confirming the failure message ends the session: the login frame comes back and drops
        // its main window.
        AnswerOk();
        QTRY_VERIFY_WITH_TIMEOUT(frame.isVisible(), kLoginMs);
        QVERIFY(frame.MainWindow() == nullptr);
        ui_test::DeleteMainWindows();
    }

    void distrustingTheDeviceAfterLoginReturnsToTheLoginWindow()
    {
        SimulatedClient client;
        HXLoginFrame frame(client.Context(), client.Server(), client.Config());
        frame.show();
        HXMainWindow *window = LogIn(frame);
        QVERIFY(window != nullptr);
        // The QPointer turns null if the window is deleted, so the later check holds whether the
        // window was destroyed or only hidden.
        QPointer<HXMainWindow> watched(window);

        // The controller pushes an access notice whose nextcmd asks for device binding, and that
        // is what brings up the trust widget.
        client.Control(R"({"cmd":"notice","command":"access","nextcmd":"devicebind"})");
        HXTrustDeviceWidget *trust = nullptr;
        // The assignment inside the QTRY condition keeps the widget that was found, so the click
        // below can use it.
        QTRY_VERIFY_WITH_TIMEOUT((trust = Shown<HXTrustDeviceWidget>()) != nullptr, kLoginMs);
        QTest::mouseClick(trust->findChild<QPushButton *>("button_distrust_device"),
                          Qt::LeftButton);

        // The main window goes first, then the login window comes back ready.
        QTRY_VERIFY_WITH_TIMEOUT(frame.isVisible(), kLoginMs);
        QVERIFY(frame.MainWindow() == nullptr);
        QVERIFY(watched.isNull() || !watched->isVisible());
        QVERIFY(frame.findChild<QPushButton *>("button_login")->isEnabled());
        // After distrusting, the logged-in user is cleared from the shared context.
        QVERIFY(client.Context().GetUserInfo().user.empty());
        // The simulator drops the user asynchronously, so the test waits until its status no
        // longer names demo.
        QTRY_VERIFY_WITH_TIMEOUT(client.Control(R"({"cmd":"status"})").find("\"user\":\"demo\"") ==
                                     std::string::npos,
                                 kLoginMs);
        ui_test::DeleteMainWindows();
    }

    void anExpiredPasswordMustBeChanged()
    {
        SimulatedClient client;
        // Saving passwords is turned on so there is a stored password, which a successful change
        // must clear at the end.
        client.Config().SetSavePasswords(true);
        HXLoginFrame frame(client.Context(), client.Server(), client.Config());
        frame.show();

        // Leaving the change goes back to the login window.
        QVERIFY(LogIn(frame, "alice", "Alice@2024") != nullptr);
        // In the simulator, alice's password is expired: login still yields a main window, and the
        // expiry message follows.
        QTRY_VERIFY_WITH_TIMEOUT(ui_test::VisibleMessages().contains("密码已过期"), kLoginMs);
        AnswerOk();
        HXForceModifyPasswordWidget *change = nullptr;
        QTRY_VERIFY((change = Shown<HXForceModifyPasswordWidget>()) != nullptr);
        ui_test::Shot(change, "forced-password-change");
        // The answer is set in advance for the confirmation that the cancel button raises, so no
        // separate AnswerOk is needed for it.
        HXMessageBoxWidget::setNextAnswer(HXMessageBoxWidget::Answer::Ok);
        QTest::mouseClick(change->findChild<QPushButton *>("pushButton_cancel"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(frame.isVisible(), kLoginMs);

        // Changing it ends well and forgets the stored password.
        QVERIFY(LogIn(frame, "alice", "Alice@2024") != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(ui_test::VisibleMessages().contains("密码已过期"), kLoginMs);
        AnswerOk();
        QTRY_VERIFY((change = Shown<HXForceModifyPasswordWidget>()) != nullptr);
        change->findChild<QLineEdit *>("lineEdit_old_password")->setText("Alice@2024");
        change->findChild<QLineEdit *>("lineEdit_new_password")->setText("Alice@2025");
        change->findChild<QLineEdit *>("lineEdit_confirm_password")->setText("Alice@2025");
        QTest::mouseClick(change->findChild<QPushButton *>("pushButton_confirm"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ui_test::VisibleMessages().contains("修改密码成功!"), kLoginMs);
        AnswerOk();
        // After the change, the selected node no longer keeps the old password.
        QVERIFY(client.Config().GetSelectedNode().password.isEmpty());
        QVERIFY(frame.MainWindow() != nullptr && frame.MainWindow()->isVisible());
        // The grey overlay is hidden again, so the main window is no longer covered once the
        // change succeeds.
        QVERIFY(frame.MainWindow()->findChild<QWidget *>("grey_overlay")->isHidden());
        ui_test::DeleteMainWindows();
    }
};

QTEST_MAIN(HXMainWindowSessionTest)
#include "hxmainwindow_session_test.moc"
