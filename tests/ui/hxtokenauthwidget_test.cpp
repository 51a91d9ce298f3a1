// The second-factor prompt set up from the challenge the context holds.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "login/hxmessageboxwidget.h"
#include "login/hxtokenauthwidget.h"
#include "window_testbed.h"

using ui_test::Child;
using ui_test::RecordingServer;

namespace {

// By default the challenge is bound and uses "otp-qrv". Its two main accounts make index 1 select
// "mgr-2".
ChallengeInfo Challenge(const char *kind, bool bound = true, const char *authenticator = "otp-qrv")
{
    ChallengeInfo challenge;
    challenge.nextcmd = kind;
    challenge.multiauth = authenticator;
    // status carries whether the authenticator is already bound.
    challenge.status = bound;
    challenge.sharedkey = "JBSWY3DPEHPK3PXP";
    challenge.mainAccounts = {{"mgr-1", "Manager"}, {"mgr-2", "Deputy"}};
    return challenge;
}

void Click(QWidget *parent, const char *name)
{
    QTest::mouseClick(Child<QPushButton>(parent, name), Qt::LeftButton);
}

} // namespace

class HXTokenAuthWidgetTest : public QObject {
    Q_OBJECT

private slots:
    // Applies the client look once, before any test function runs.
    void initTestCase() { ui_test::ApplyClientLook(); }
    void cleanup() { ui_test::CloseMessages(); }

    void setUpByChallengeKind_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("bound");
        QTest::addColumn<QString>("authenticator");
        QTest::addColumn<bool>("codeShown");
        QTest::addColumn<bool>("tokenButtons");
        QTest::addColumn<bool>("shareKey");
        QTest::addColumn<QString>("caption");
        // SMS and e-mail show the code field and no token buttons.
        QTest::newRow("sms") << "sms" << true << "" << true << false << false << "";
        QTest::newRow("email") << "email" << true << "" << true << false << false << "";
        // An approval ("goldbank") replaces the code field with the approver list.
        QTest::newRow("approval") << "goldbank" << true << "" << false << false << false << "";
        // OTP adds the token buttons, and the caption names the authenticator. A share-key popup
        // exists only while unbound.
        QTest::newRow("bound authenticator")
            << "otp" << true << "otp-qrv" << true << true << false << "打开 QrvOTP 扫码绑定";
        QTest::newRow("unbound authenticator")
            << "otp" << false << "otp-qrv" << true << true << true << "打开 QrvOTP 扫码绑定";
        QTest::newRow("google authenticator") << "otp" << false << "otp-google" << true << true
                                              << true << "打开 Google Authenticator 扫码绑定";
    }

    void setUpByChallengeKind()
    {
        QFETCH(QString, kind);
        QFETCH(bool, bound);
        QFETCH(QString, authenticator);
        QFETCH(bool, codeShown);
        QFETCH(bool, tokenButtons);
        QFETCH(bool, shareKey);
        QFETCH(QString, caption);
        HXContext context;
        // The challenge is placed in the context before the prompt is built, because the prompt is
        // set up from it.
        context.SetChallengeInfo(
            Challenge(kind.toLatin1().constData(), bound, authenticator.toLatin1().constData()));
        RecordingServer server;
        HXTokenAuthWidget prompt("demo", QString(), HXTokenAuthWidget::kDuringLogin, context,
                                 &server);
        // Children of a hidden dialog report isVisible as false, so the prompt is shown before
        // visibility is compared.
        prompt.show();
        QCOMPARE(Child<QLineEdit>(&prompt, "edit_username")->text(), QStringLiteral("demo"));
        // The username is shown but cannot be edited.
        QVERIFY(!Child<QLineEdit>(&prompt, "edit_username")->isEnabled());
        QCOMPARE(Child<QLineEdit>(&prompt, "edit_code")->isVisible(), codeShown);
        // The code field and the approver list are never visible together.
        QCOMPARE(Child<QComboBox>(&prompt, "comboBox_apmainacct")->isVisible(), !codeShown);
        QCOMPARE(Child<QPushButton>(&prompt, "button_download")->isVisible(), tokenButtons);
        // Popups exist only when needed: the download popup for OTP, and the share-key popup only
        // for an unbound OTP.
        QCOMPARE(prompt.ShareKeyPopup() != nullptr, shareKey);
        QCOMPARE(prompt.DownloadPopup() != nullptr, tokenButtons);
        if (tokenButtons) {
            QCOMPARE(Child<QLabel>(prompt.DownloadPopup(), "label_caption")->text(), caption);
            // The bind button reads "已绑定" exactly when the challenge says bound.
            QCOMPARE(Child<QPushButton>(&prompt, "button_bind")->text() == "已绑定", bound);
            // Bound: the button cannot open a share-key popup.
            Click(&prompt, "button_bind");
            QCOMPARE(prompt.ShareKeyPopup() != nullptr && prompt.ShareKeyPopup()->isVisible(),
                     shareKey);
            Click(&prompt, "button_download");
            // Opening the download popup hides the share-key popup.
            QVERIFY(prompt.DownloadPopup()->isVisible());
            if (shareKey) {
                QVERIFY(!prompt.ShareKeyPopup()->isVisible());
                // The download popup opens 16 px right of the prompt's frame, and right() is the
                // last pixel, hence the +1. For example, a frame right of 499 gives x = 516, with
                // the popup's bottom aligned to the prompt's.
                QCOMPARE(prompt.DownloadPopup()->x(), prompt.frameGeometry().right() + 1 + 16);
                QCOMPARE(prompt.DownloadPopup()->frameGeometry().bottom(),
                         prompt.frameGeometry().bottom());
            }
            // Hiding the prompt also hides its download popup.
            prompt.hide();
            QVERIFY(!prompt.DownloadPopup()->isVisible());
        }
        // Setting up and opening popups sends nothing to the session.
        QVERIFY(server.Calls().isEmpty());
    }

    void inputIsCheckedBeforeAcceptance_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("approver");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("result");
        QTest::newRow("no code") << "sms"
                                 << "" << -1 << "验证码不能为空"
                                 << "";
        QTest::newRow("code") << "sms"
                              << "654321" << -1 << ""
                              << "654321";
        // Index -1 means no approver was chosen.
        QTest::newRow("no approver") << "goldbank"
                                     << "" << -1 << "请选择审批人"
                                     << "";
        // For an approval the result is the approver's identifier, never text.
        QTest::newRow("approver") << "goldbank"
                                  << "" << 1 << ""
                                  << "mgr-2";
    }

    void inputIsCheckedBeforeAcceptance()
    {
        QFETCH(QString, kind);
        QFETCH(QString, code);
        QFETCH(int, approver);
        QFETCH(QString, message);
        QFETCH(QString, result);
        HXContext context;
        context.SetChallengeInfo(Challenge(kind.toLatin1().constData()));
        RecordingServer server;
        HXTokenAuthWidget prompt("demo", QString(), HXTokenAuthWidget::kDuringLogin, context,
                                 &server);
        prompt.show();
        // An empty code types nothing, leaving the field empty.
        QTest::keyClicks(Child<QLineEdit>(&prompt, "edit_code"), code);
        // For SMS the list is hidden, and -1 keeps it unselected.
        Child<QComboBox>(&prompt, "comboBox_apmainacct")->setCurrentIndex(approver);
        // The spy is attached before the click, so an acceptance is caught.
        QSignalSpy accepted(&prompt, &QDialog::accepted);
        Click(&prompt, "button_ok");
        QCOMPARE(ui_test::VisibleMessages(),
                 message.isEmpty() ? QStringList() : QStringList(message));
        // The dialog is accepted exactly when no message was shown.
        QCOMPARE(accepted.size(), message.isEmpty() ? 1 : 0);
        if (message.isEmpty()) {
            QCOMPARE(prompt.Result(), result);
        }
        // During login the prompt never talks to the session itself.
        QVERIFY(server.Calls().isEmpty());
    }

    void fromTheMainWindowThePromptSubmits()
    {
        HXContext context;
        context.SetChallengeInfo(Challenge("sms"));
        RecordingServer server;
        // From the main window with resource kind "access", the prompt itself calls
        // SubmitAuthCode.
        HXTokenAuthWidget prompt("demo", "access", HXTokenAuthWidget::kFromMainWindow, context,
                                 &server);
        prompt.show();
        QTest::keyClicks(Child<QLineEdit>(&prompt, "edit_code"), "111111");
        // A -3 result shows a failure box and keeps the dialog open.
        server.SetResult("SubmitAuthCode", -3);
        QSignalSpy accepted(&prompt, &QDialog::accepted);
        Click(&prompt, "button_ok");
        QCOMPARE(ui_test::VisibleMessages(), QStringList("发送验证码失败"));
        QCOMPARE(accepted.size(), 0);
        // The box is closed so the second click meets no open box.
        ui_test::CloseMessages();
        server.SetResult("SubmitAuthCode", 0);
        Click(&prompt, "button_ok");
        QCOMPARE(accepted.size(), 1);
        // Both attempts are recorded, the failed one and the accepted one.
        QCOMPARE(server.CallsOf("SubmitAuthCode").size(), 2);
    }

    void leavingAsksFirstFromTheMainWindow_data()
    {
        // The usage is given as a plain int, the way the constructor takes it.
        QTest::addColumn<int>("usage");
        QTest::addColumn<QString>("resourceKind");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<int>("outcome"); // -1 still open
        const int ok = int(HXMessageBoxWidget::Answer::Ok);
        const int cancel = int(HXMessageBoxWidget::Answer::Cancel);
        // During login, cancel closes with Rejected. The question column is empty here, so no text
        // is checked.
        QTest::newRow("during login") << 0 << "" << 0 << "" << int(QDialog::Rejected);
        // Giving up a resource challenge closes with Accepted, while leaving a re-challenge closes
        // with Rejected. Staying keeps the prompt open.
        QTest::newRow("resource, give up")
            << 1 << "access" << ok << "确定放弃当前资源的二次认证?" << int(QDialog::Accepted);
        QTest::newRow("resource, stay")
            << 1 << "access" << cancel << "确定放弃当前资源的二次认证?" << -1;
        QTest::newRow("re-challenge, leave")
            << 1 << "" << ok << "确定退出到登录界面?" << int(QDialog::Rejected);
        QTest::newRow("re-challenge, stay") << 1 << "" << cancel << "确定退出到登录界面?" << -1;
    }

    void leavingAsksFirstFromTheMainWindow()
    {
        QFETCH(int, usage);
        QFETCH(QString, resourceKind);
        QFETCH(int, answer);
        QFETCH(QString, question);
        QFETCH(int, outcome);
        HXContext context;
        context.SetChallengeInfo(Challenge("sms"));
        RecordingServer server;
        HXTokenAuthWidget prompt("demo", resourceKind, usage, context, &server);
        prompt.show();
        QSignalSpy finished(&prompt, &QDialog::finished);
        // Presets the answer to the question that the cancel click raises.
        HXMessageBoxWidget::setNextAnswer(HXMessageBoxWidget::Answer(answer));
        Click(&prompt, "button_cancel");
        // Resetting to None right away keeps the preset answer from reaching a later test.
        HXMessageBoxWidget::setNextAnswer(HXMessageBoxWidget::Answer::None);
        if (!question.isEmpty()) {
            QCOMPARE(HXMessageBoxWidget::lastMessage(), question);
        }
        if (outcome < 0) {
            QVERIFY(finished.isEmpty());
            QVERIFY(prompt.isVisible());
        } else {
            QCOMPARE(finished.size(), 1);
            // The first argument of finished is the dialog's result code.
            QCOMPARE(finished.first().first().toInt(), outcome);
        }
    }
};

QTEST_MAIN(HXTokenAuthWidgetTest)
#include "hxtokenauthwidget_test.moc"
