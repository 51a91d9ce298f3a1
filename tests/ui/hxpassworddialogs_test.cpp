// Password reset (token, then the new password) and the forced change after
// a login, against the controller simulator through the real platform library,
// and the forced change's own checks against a recording session.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "login/hxforcemodifypasswordwidget.h"
#include "login/hxloginframe.h"
#include "login/hxmessageboxwidget.h"
#include "login/hxtokenauthwidget.h"
#include "login/resetpasswdtokenauthwidget.h"
#include "login/resetpasswordwidget.h"
#include "main/hxmainwindow.h"
#include "window_testbed.h"

using ui_test::Child;
using ui_test::RecordingServer;
using ui_test::SimulatedClient;
using ui_test::WhenShown;

namespace {

// Timeout in milliseconds for every wait on the simulator in this file: 20000 ms, which
// SessionLogin spends as up to 200 polls of 100 ms each.
constexpr int kLoginMs = 20000;

// Types key by key so a validator sees each character as a user's would. It then emits
// editingFinished itself, because keyClicks never moves focus away, so anything tied to the end of
// editing runs before the test goes on.
void Type(QWidget *parent, const char *edit, const QString &text)
{
    auto *line = Child<QLineEdit>(parent, edit);
    line->clear();
    QTest::keyClicks(line, text);
    emit line->editingFinished();
}

// A real press and release rather than a call to click(), so a disabled button ignores it just as
// it would ignore the user.
void Click(QWidget *parent, const char *button)
{
    QTest::mouseClick(Child<QPushButton>(parent, button), Qt::LeftButton);
}

// Returns the first visible window of type T among the top-level widgets, or nullptr when there is
// none; dialogs count because they are windows even with a parent.
template <typename T> T *Visible()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // Hidden instances are skipped, so a dialog that closed but still exists does not count as
        // shown.
        if (auto *found = qobject_cast<T *>(widget); found != nullptr && found->isVisible()) {
            return found;
        }
    }
    return nullptr;
}

// Logs the selected node's user in through the session alone (no windows)
// and waits for the end of the login; true when it succeeded.
bool SessionLogin(SimulatedClient &client, const QString &user, const QString &password)
{
    // The login call takes no credentials, so the user and password go in through the selected
    // node before it starts.
    ServerNode node = client.Config().GetSelectedNode();
    node.user = user;
    node.password = password;
    client.Config().ReplaceSelectedNode(node);
    // The spy exists before the login starts, so a step reported during the call itself is not
    // lost.
    QSignalSpy steps(&client.Context(), &HXContext::loginStepResult);
    // A nonzero return means the login never started, so there is nothing to wait for.
    if (client.Server()->LoginWithCaptcha(0, QString()) != 0) {
        return false;
    }
    // qWait runs the event loop, which lets the session's signals reach the spy between polls.
    for (int waited = 0; waited < kLoginMs; waited += 100) {
        for (const QList<QVariant> &step : steps) {
            // Each record holds a step number and then its result. Only step 2 ends the wait, and
            // a result of 0 or more is success: (2, -3) gives false, while (1, 0) is passed over.
            if (step.at(0).toInt() == 2) {
                return step.at(1).toInt() >= 0;
            }
        }
        QTest::qWait(100);
    }
    // Running out of time counts as a failed login.
    return false;
}

} // namespace

// QTEST_MAIN runs each private slot in order, with cleanup after every test function and after
// every row of a data-driven one.
class HXPasswordDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui_test::ApplyClientLook(); }
    void cleanup()
    {
        // Closes any message box a test left open, so a later VisibleMessages check starts from
        // none. It also clears the queued answer so the next test's box is not answered by this
        // one's choice.
        ui_test::CloseMessages();
        HXMessageBoxWidget::setNextAnswer(HXMessageBoxWidget::Answer::None);
    }

    void resetWithTheTokenThenLogInWithTheNewPassword()
    {
        SimulatedClient client;
        // The frame works on the simulated client's own context, server and configuration, the
        // same objects the later checks read.
        HXLoginFrame frame(client.Context(), client.Server(), client.Config());
        frame.show();
        Type(&frame, "edit_username", "otto");
        Type(&frame, "edit_password", "Otto@2024");
        // The entry shows once the controller says resets are allowed.
        QTest::mouseClick(Child<QPushButton>(&frame, "button_frame_menu"), Qt::LeftButton);
        auto *menu = frame.findChild<QMenu *>();
        QAction *reset = nullptr;
        // Keeps the last action whose text matches the reset label; reset stays nullptr when none
        // does.
        for (QAction *action : menu->actions()) {
            reset = action->text() == QStringLiteral("重置密码") ? action : reset;
        }
        QVERIFY(reset != nullptr);
        // Each try hides the menu, opens it again and reads the entry's visibility. The comma
        // operator runs the three in order and yields the last, and QTRY repeats until that is
        // true or kLoginMs passes.
        QTRY_VERIFY_WITH_TIMEOUT(
            (menu->hide(),
             QTest::mouseClick(Child<QPushButton>(&frame, "button_frame_menu"), Qt::LeftButton),
             reset->isVisible()),
            kLoginMs);
        menu->hide();

        // Asks the simulator for otto's current one-time code before the dialog opens, so the
        // callback can type it.
        const QString token =
            QString::fromStdString(client.ControlField(R"({"cmd":"otp","user":"otto"})", "code"));
        // Set only once the second page has been found. A failing check inside the lambda returns
        // from the lambda alone, and the flag then makes the check after trigger() fail.
        bool secondSeen = false;
        // Registered before trigger() opens the first page. The dialog is driven from inside this
        // callback, which must have run by the time trigger() returns.
        WhenShown<ResetPasswdTokenAuthWidget>([&](ResetPasswdTokenAuthWidget *first) {
            // The account field arrives filled with the name typed into the login window.
            QCOMPARE(Child<QLineEdit>(first, "edit_account")->text(), QStringLiteral("otto"));
            ui_test::Shot(first, "reset-password-token");
            // Nothing goes out without a token.
            Click(first, "button_next_step");
            QCOMPARE(ui_test::VisibleMessages(), QStringList("账号及令牌不能为空!"));
            ui_test::CloseMessages();
            Type(first, "edit_token", token);
            Click(first, "button_next_step");
            // The button greys out as soon as the token is sent, before any answer.
            QVERIFY(!Child<QPushButton>(first, "button_next_step")->isEnabled());
            // The second page appears only after the simulator's answer, which comes
            // asynchronously.
            QTRY_VERIFY_WITH_TIMEOUT(Visible<ResetPasswordWidget>() != nullptr, kLoginMs);
            ResetPasswordWidget *second = Visible<ResetPasswordWidget>();
            secondSeen = true;
            QCOMPARE(Child<QLabel>(second, "label_user")->text(), QStringLiteral("otto"));
            // Only the new password is filled in, so OK reports an empty field and sends nothing.
            Type(second, "edit_new_passwd", "Otto@2025");
            Click(second, "button_ok");
            QCOMPARE(ui_test::VisibleMessages(), QStringList("新密码或确认密码不能为空!"));
            ui_test::CloseMessages();
            // Both fields are filled but differ (2025 against 2026), so OK reports the mismatch.
            Type(second, "edit_confirm_passwd", "Otto@2026");
            Click(second, "button_ok");
            QCOMPARE(ui_test::VisibleMessages(), QStringList("新密码和确认密码必须相同!"));
            ui_test::CloseMessages();
            Type(second, "edit_confirm_passwd", "Otto@2025");
            ui_test::Shot(second, "reset-password-new");
            Click(second, "button_ok");
        });
        reset->trigger();
        QVERIFY(secondSeen);
        // The controller's answer empties the password the window and the node keep.
        QTRY_VERIFY_WITH_TIMEOUT(Child<QLineEdit>(&frame, "edit_password")->text().isEmpty(),
                                 kLoginMs);
        // The stored node lost its password too, not only the window's field.
        QVERIFY(client.Config().GetSelectedNode().password.isEmpty());

        // The new password logs in (with otto's code; the token took this time
        // step's, and a code serves once, so the next step's).
        WhenShown<HXTokenAuthWidget>([&client](HXTokenAuthWidget *prompt) {
            Type(prompt, "edit_code",
                 QString::fromStdString(
                     client.ControlField(R"({"cmd":"otp","user":"otto","step":1})", "code")));
            Click(prompt, "button_ok");
        });
        // The reset emptied the field, so the new password is typed again.
        Type(&frame, "edit_password", "Otto@2025");
        Click(&frame, "button_login");
        // A main window exists only after a successful login; deleting it keeps it out of later
        // tests.
        QTRY_VERIFY_WITH_TIMEOUT(frame.MainWindow() != nullptr, kLoginMs);
        ui_test::DeleteMainWindows();
    }

    void aRefusedTokenKeepsTheFirstStepOpen()
    {
        SimulatedClient client;
        // The first page on its own, without the login window, for account otto.
        ResetPasswdTokenAuthWidget first(QStringLiteral("otto"), client.Context(), client.Server());
        first.show();
        Type(&first, "edit_token", "000000");
        Click(&first, "button_next_step");
        // The refusal arrives asynchronously, so the wait is for any message; only the text's
        // fixed beginning is then compared.
        QTRY_VERIFY_WITH_TIMEOUT(!ui_test::VisibleMessages().isEmpty(), kLoginMs);
        QVERIFY(ui_test::VisibleMessages().first().startsWith(QStringLiteral("失败,")));
        QVERIFY(first.isVisible());
        // After the refusal the button works again, so the user can retry.
        QVERIFY(Child<QPushButton>(&first, "button_next_step")->isEnabled());
        QVERIFY(Visible<ResetPasswordWidget>() == nullptr);
    }

    void forcedChangeLeadsThroughAndClearsTheState()
    {
        SimulatedClient client;
        // Saving passwords puts alice's password in the file. An empty value read later then shows
        // the change removed it, rather than that nothing was ever saved.
        client.Config().SetSavePasswords(true);
        QVERIFY(SessionLogin(client, "alice", "Alice@2024"));
        // alice logs in with state 1, which must read 2 once the change is done.
        QCOMPARE(client.Context().GetUserInfo().passwordstate, 1);

        HXForceModifyPasswordWidget dialog(client.Context(), client.Server(), client.Config());
        dialog.show();
        Type(&dialog, "lineEdit_old_password", "Alice@2024");
        Type(&dialog, "lineEdit_new_password", "Alice@2025");
        Type(&dialog, "lineEdit_confirm_password", "Alice@2025");
        ui_test::Shot(&dialog, "force-modify-password");
        Click(&dialog, "pushButton_confirm");
        // The dialog closes only when the simulator's answer arrives, so this waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kLoginMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(client.Config().GetSelectedNode().password.isEmpty());
        // A fresh QSettings on the file reads what reached the disk, not the configuration's
        // memory; with index 0 the key is "server0/password".
        const QSettings file(client.Config().GetConfigPath(), QSettings::IniFormat);
        const int selected = client.Config().GetSelectedIndex();
        QVERIFY(file.value(QStringLiteral("server%1/password").arg(selected)).toString().isEmpty());

        // The controller no longer asks for a change, and the old password is gone.
        client.Server()->Logout();
        // The old password is now refused and the new one is accepted.
        QVERIFY(!SessionLogin(client, "alice", "Alice@2024"));
        QVERIFY(SessionLogin(client, "alice", "Alice@2025"));
        QCOMPARE(client.Context().GetUserInfo().passwordstate, 2);
    }

    // Each row names the button that leaves and whether the question is answered OK; no row
    // answers Cancel after the close button.
    void leavingTheForcedChangeAsksFirst_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("cancel, confirmed") << "pushButton_cancel" << true;
        QTest::newRow("cancel, not confirmed") << "pushButton_cancel" << false;
        QTest::newRow("close, confirmed") << "button_close" << true;
    }

    void leavingTheForcedChangeAsksFirst()
    {
        QFETCH(QString, button);
        QFETCH(bool, confirm);
        // Every row gets an empty configuration in its own temporary folders, a fresh context and
        // a server that records calls instead of answering.
        QTemporaryDir folder;
        HXConfig config(HXConfig::Folders{folder.path() + "/p", folder.path() + "/d"});
        config.Load();
        HXContext context;
        RecordingServer server;
        HXForceModifyPasswordWidget dialog(context, &server, config);
        dialog.show();
        // The answer is queued before the click, because the question opens during the click and
        // takes the queued answer without waiting.
        HXMessageBoxWidget::setNextAnswer(confirm ? HXMessageBoxWidget::Answer::Ok
                                                  : HXMessageBoxWidget::Answer::Cancel);
        // Child takes a const char *, so the name goes through Latin-1; the temporary array lives
        // until the statement ends.
        Click(&dialog, button.toLatin1().constData());
        QCOMPARE(HXMessageBoxWidget::lastMessage(), QStringLiteral("确定回到登录页?"));
        // OK closes the dialog, while Cancel leaves it on screen.
        QCOMPARE(dialog.isVisible(), !confirm);
        if (confirm) {
            // The main window takes a rejection as logging out.
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
        // Leaving never sends a password change, however the question is answered.
        QVERIFY(server.CallsOf("ModifyPassword").isEmpty());
    }

    void confirmingUntouchedFieldsNamesWhatIsMissing()
    {
        QTemporaryDir folder;
        HXConfig config(HXConfig::Folders{folder.path() + "/p", folder.path() + "/d"});
        config.Load();
        HXContext context;
        RecordingServer server;
        HXForceModifyPasswordWidget dialog(context, &server, config);
        dialog.show();
        Click(&dialog, "pushButton_confirm");
        const QStringList shown = {Child<QLabel>(&dialog, "label_old_password_tip")->text(),
                                   Child<QLabel>(&dialog, "label_new_password_tip")->text(),
                                   Child<QLabel>(&dialog, "label_confirm_password_tip")->text()};
        // The old and new fields get the empty-field tip, while the confirmation tip stays blank.
        QCOMPARE(shown, QStringList({"密码不得为空！", "密码不得为空！", ""}));
        QVERIFY(server.CallsOf("ModifyPassword").isEmpty());
        QVERIFY(dialog.isVisible());
    }

    // Columns: the three typed values, the status the recorded ModifyPassword returns, the three
    // tips after typing, the message after confirm (empty for none) and whether the call went out.
    void forcedChangeChecks_data()
    {
        QTest::addColumn<QString>("oldPassword");
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("tips");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("sent");

        // The same tips as with untouched fields, here produced by typing empty text.
        QTest::newRow("all empty")
            << ""
            << ""
            << "" << 0 << QStringList{"密码不得为空！", "密码不得为空！", ""} << "" << false;
        // Inline the full-width mark, in the box the ASCII one.
        QTest::newRow("new equals old")
            << "Same@1"
            << "Same@1"
            << "Same@1" << 0 << QStringList{"", "新密码不能与原密码相同！", ""}
            << "新密码不能与原密码相同!" << false;
        // Only the confirmation field is marked, and no message box opens.
        QTest::newRow("mismatch") << "Old@1"
                                  << "New@1"
                                  << "New@2" << 0 << QStringList{"", "", "与输入的新密码不一致！"}
                                  << "" << false;
        // The call does go out; it returns -4, and the dialog shows its failure message.
        QTest::newRow("not sent") << "Old@1"
                                  << "New@1"
                                  << "New@1" << -4 << QStringList{"", "", ""} << "修改密码失败!"
                                  << true;
        QTest::newRow("sent") << "Old@1"
                              << "New@1"
                              << "New@1" << 0 << QStringList{"", "", ""} << "" << true;
    }

    void forcedChangeChecks()
    {
        QFETCH(QString, oldPassword);
        QFETCH(QString, newPassword);
        QFETCH(QString, confirmation);
        QFETCH(int, status);
        QFETCH(QStringList, tips);
        QFETCH(QString, message);
        QFETCH(bool, sent);

        QTemporaryDir folder;
        HXConfig config(HXConfig::Folders{folder.path() + "/p", folder.path() + "/d"});
        config.Load();
        HXContext context;
        RecordingServer server;
        // Makes the recorded ModifyPassword call return this row's status.
        server.SetResult("ModifyPassword", status);
        HXForceModifyPasswordWidget dialog(context, &server, config);
        dialog.show();
        Type(&dialog, "lineEdit_old_password", oldPassword);
        Type(&dialog, "lineEdit_new_password", newPassword);
        Type(&dialog, "lineEdit_confirm_password", confirmation);
        // The tips are read after typing and before any click, so they come from the editing
        // alone.
        const QStringList shown = {Child<QLabel>(&dialog, "label_old_password_tip")->text(),
                                   Child<QLabel>(&dialog, "label_new_password_tip")->text(),
                                   Child<QLabel>(&dialog, "label_confirm_password_tip")->text()};
        QCOMPARE(shown, tips);
        Click(&dialog, "pushButton_confirm");
        // An empty message column means no box at all, not a box with empty text.
        QCOMPARE(ui_test::VisibleMessages(),
                 message.isEmpty() ? QStringList() : QStringList(message));
        // At most one call per confirm. Its arguments are the old and new passwords only; the
        // confirmation is not sent.
        QCOMPARE(server.CallsOf("ModifyPassword").size(), sent ? 1 : 0);
        if (sent) {
            QCOMPARE(server.CallsOf("ModifyPassword").first().arguments,
                     QStringList({oldPassword, newPassword}));
        }
        // Only the controller's answer ends the dialog.
        QVERIFY(dialog.isVisible());
        // A failing answer emitted straight on the context leaves the dialog open for another try.
        emit context.modifyPasswordResult(false, QStringLiteral("原密码错误"));
        QVERIFY(dialog.isVisible());
    }
};

// The moc include is needed because a Q_OBJECT class is declared in this source file.
QTEST_MAIN(HXPasswordDialogsTest)
#include "hxpassworddialogs_test.moc"
