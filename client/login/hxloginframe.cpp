/*
 * The login window. It owns the form and hands each concern to a helper: HXLoginFlow for login
 * state, HXQrLogin and HXLoginModeView for the QR mode, HXStepLights for the step marks,
 * HXExternalLogin for the web login, and HXSecondFactorPrompt and HXLoginDialogs for the side
 * dialogs. A password login starts in on_button_login_clicked. Its progress comes back as context
 * signals through onLoginStepResult to onLoginResult, which either opens the main window or resets
 * the form. While the main window is open, this window is hidden and mainWindow_ points to it; its
 * logout signal brings this window back.
 */
#include "hxloginframe.h"
#include "ui_hxloginframe.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>

#include "base/hxlog.h"
#include "core/eventtrack.h"
#include "core/hxconfig.h"
#include "core/hxcontext.h"
#include "hxexternallogin.h"
#include "hxfeatureswitches.h"
#include "hxlogindialogs.h"
#include "hxloginflow.h"
#include "hxloginlayout.h"
#include "hxloginlook.h"
#include "hxloginmodeview.h"
#include "hxmessageboxwidget.h"
#include "hxqrlogin.h"
#include "hxsecondfactorprompt.h"
#include "hxsteplights.h"
#include "main/hxmainwindow.h"
#include "session/hxiserver.h"

namespace {

// The kind name sent along with the web login code.
const char kExternalKind[] = "wechat";

void Track(const char *event)
{
    EventTrack::Instance().Track(event);
}

} // namespace

HXLoginFrame::HXLoginFrame(HXContext &context, HXIServer *server, HXConfig &config, QWidget *parent)
    : QFrame(parent), ui_(new Ui::HXLoginFrame), flow_(new HXLoginFlow), context_(context),
      server_(server), config_(config)
{
    ui_->setupUi(this);
    HXDressLoginWindow(*this, *ui_, config_);
    // The helpers are built after setupUi because they keep references to ui_ widgets. layout_,
    // modeView_ and steps_ must exist before qr_ and external_, which take them.
    layout_ = std::make_unique<HXLoginLayout>(*this, *ui_);
    modeView_ = std::make_unique<HXLoginModeView>(*ui_);
    steps_ = std::make_unique<HXStepLights>(
        QList<QLabel *>{ui_->label_step1_retsult, ui_->label_step2_retsult,
                        ui_->label_step3_retsult, ui_->label_step4_retsult});
    qr_ = std::make_unique<HXQrLogin>(*modeView_, *flow_, *steps_, server_);
    external_ = std::make_unique<HXExternalLogin>(*this, *layout_, context_, server_, config_);
    prompts_ = new HXSecondFactorPrompt(*this, *ui_->button_login, *flow_, context_, server_);
    dialogs_ = new HXLoginDialogs(*this, context_, server_, config_);
    // ConnectForm connects to prompts_ and dialogs_, so it has to follow their creation.
    ConnectForm();
    ConnectContext();

    if (config_.GetLoginParam().ip.empty()) {
        // A first start: the user is asked for a controller before anything else.
        dialogs_->AskForFirstNode();
    }

    // The opening state: no steps marked, the QR code shown as expired, the captcha hidden, and
    // the form filled from the selected node.
    steps_->Reset();
    qr_->Expire();
    layout_->ShowCaptcha(false);
    external_->UpdateStrip();
    onSetText();

    // Auto login runs only when both fields were filled from the configuration by onSetText just
    // above.
    if (config_.IsAutoLogin() && !ui_->edit_username->text().isEmpty() &&
        !ui_->edit_password->text().isEmpty()) {
        on_button_login_clicked();
    }
    if (!config_.GetLoginParam().ip.empty()) {
        server_->RequestServerConfig();
    }
    external_->RefreshConfig();
}

HXLoginFrame::~HXLoginFrame()
{
    // Hiding the window on its way out moves the focus, and a focused edit
    // then reports editingFinished; its slots must not run on a form that is
    // already gone.
    for (QLineEdit *edit : {ui_->edit_username, ui_->edit_password, ui_->lineEdit_captcha}) {
        // Only the connections to this window are cut; other receivers of these edits are left
        // alone.
        edit->disconnect(this);
    }
}

int HXLoginFrame::LoginTypeValue() const
{
    return flow_->LoginType();
}

int HXLoginFrame::Phase() const
{
    return flow_->CurrentPhase();
}

HXMainWindow *HXLoginFrame::MainWindow() const
{
    return mainWindow_;
}

void HXLoginFrame::ConnectForm()
{
    connect(ui_->checkbox_save_passwd, &QCheckBox::stateChanged, this,
            &HXLoginFrame::onSavePasswordChange);
    connect(ui_->checkbox_auto_login, &QCheckBox::stateChanged, this,
            &HXLoginFrame::onAutoLgoinChange);
    connect(ui_->btn_login_type, &QPushButton::clicked, this, &HXLoginFrame::onLoginTypeChange);
    connect(ui_->edit_username, &QLineEdit::editingFinished, this, &HXLoginFrame::onUserNameChange);
    connect(ui_->edit_password, &QLineEdit::editingFinished, this,
            &HXLoginFrame::onPasswordEditingFinished);
    connect(ui_->captcha_widget, &HXCaptchaWidget::pressed, this,
            &HXLoginFrame::onCauseCaptchaUpdate);
    connect(prompts_, &HXSecondFactorPrompt::declined, this, &HXLoginFrame::ResetForm);
    connect(prompts_, &HXSecondFactorPrompt::trustAccepted, this,
            &HXLoginFrame::onDeviceBindAccept);
    connect(prompts_, &HXSecondFactorPrompt::trustRejected, this,
            &HXLoginFrame::OnDeviceBindReject);
    connect(dialogs_, &HXLoginDialogs::networkTestChosen, this,
            &HXLoginFrame::on_button_network_test_clicked);
    connect(dialogs_, &HXLoginDialogs::passwordResetChosen, this,
            &HXLoginFrame::showKnockTokenAuthWidget);
}

void HXLoginFrame::ConnectContext()
{
    connect(&context_, &HXContext::loginStepResult, this, &HXLoginFrame::onLoginStepResult);
    connect(&context_, &HXContext::serverOffline, this, &HXLoginFrame::onForceOffline);
    connect(&context_, &HXContext::qrcodeKnock, this, &HXLoginFrame::onQRcodeKnock);
    connect(&context_, &HXContext::qrcodeAuthKnock, this, &HXLoginFrame::onQRcodeAuthKnock);
    connect(&context_, &HXContext::featureConfigUpdate, this, &HXLoginFrame::onFeatureConfigUpdate);
    connect(&context_, &HXContext::multiauthConfigResult, this,
            &HXLoginFrame::onMultiauthConfigUpdate);
    connect(&context_, &HXContext::resetPasswordResult, this, &HXLoginFrame::onResetPasswordResult);
    connect(&context_, &HXContext::updateCaptcha, this, &HXLoginFrame::OnCaptchaUpdate);
    connect(&context_, &HXContext::accessPolicyDisopal, this,
            &HXLoginFrame::onAccessPolicyDisposal);
    connect(&context_, &HXContext::needBindDevice, this, &HXLoginFrame::onDeviceBind);
    connect(&context_, &HXContext::challengeAuthResult, this, &HXLoginFrame::challengeAuthResult);
    connect(&context_, &HXContext::challengeAuth, this, &HXLoginFrame::onChallengeAuth);
    connect(&context_, &HXContext::startUploadDump, this, &HXLoginFrame::uploadCrashDumps);
    connect(&context_, &HXContext::startUploadEventTrackData, this,
            &HXLoginFrame::uploadEventTrackData);
}

// ---- Starting a login ------------------------------------------------------------

void HXLoginFrame::on_button_login_clicked()
{
    Track(HXEvent::kLoginStart);
    const LoginParam param = config_.GetLoginParam();
    // A port of 0 counts as missing, the same as an empty address.
    if (param.ip.empty() || param.port == 0) {
        HXMessageBoxWidget *box =
            HXMessageBoxWidget::Show(QStringLiteral("地址为空,确定去设置服务器地址?"), true, this);
        // Accepting the box opens the node list, so the user can enter an address.
        connect(box, &QDialog::accepted, this, &HXLoginFrame::on_button_server_config_clicked);
        return;
    }
    // QR mode needs no user name or password; qr_ starts the login itself.
    if (flow_->LoginType() == kQrCodeLogin) {
        qr_->Start();
        return;
    }
    const QString user = ui_->edit_username->text();
    const QString password = ui_->edit_password->text();
    if (user.isEmpty() || password.isEmpty()) {
        HXMessageBoxWidget::Show(QStringLiteral("用户名及密码不能为空"), false, this);
        return;
    }
    // The typed credentials are stored on the selected node before the request; LoginWithCaptcha
    // is given only the login type and the captcha text.
    ServerNode node = config_.GetSelectedNode();
    node.user = user;
    node.password = password;
    config_.ReplaceSelectedNode(node);

    ShowLoggingIn();
    // Begin comes before the send, so that EndIfUnsent's call into onLoginResult finds a login
    // under way.
    flow_->Begin(false);
    EndIfUnsent(server_->LoginWithCaptcha(flow_->LoginType(), ui_->lineEdit_captcha->text()));
}

void HXLoginFrame::ShowLoggingIn()
{
    ui_->button_login->setText(QStringLiteral("登录中..."));
    ui_->button_login->setEnabled(false);
    ui_->btn_login_type->setEnabled(false);
}

void HXLoginFrame::EndIfUnsent(int sent)
{
    // Any nonzero return means nothing was sent, so nothing will report back. For example, 5
    // becomes -5 and ends as a failure, while -7 is kept as it is.
    if (sent != 0) {
        onLoginResult(HXLoginFlow::UnsentCode(sent),
                      QStringLiteral("登录请求未能发出(%1)").arg(sent));
    }
}

void HXLoginFrame::keyPressEvent(QKeyEvent *event)
{
    // Return only: Enter on the numeric keypad does not log in.
    if (event->key() == Qt::Key_Return && ui_->button_login->isEnabled()) {
        on_button_login_clicked();
        return;
    }
    QFrame::keyPressEvent(event);
}

// ---- Steps and the end of a login --------------------------------------------------

void HXLoginFrame::onLoginStepResult(int data_type, int code, const QString &comment)
{
    // A negative code at any step ends the whole login.
    if (code < 0) {
        onLoginResult(code, comment);
        return;
    }
    steps_->Mark(data_type);
    printResult(data_type, code, comment);
}

void HXLoginFrame::printResult(int step, int code, const QString &comment)
{
    // Step kLoggedInStep carries the login's own result; the log line is written after
    // onLoginResult has run.
    if (step == HXLoginFlow::kLoggedInStep) {
        onLoginResult(code, comment);
    }
    if (const char *text = HXLoginFlow::StepLogText(step)) {
        HXLOG_INFO("%s", text);
    }
}

void HXLoginFrame::onLoginResult(int code, const QString &comment)
{
    ui_->btn_login_type->setEnabled(true);
    // prompts_ learns of the end before the outcome is acted on.
    prompts_->LoginEnded(code);
    // An open main window turns any later success into kLate.
    const HXLoginFlow::Outcome outcome = flow_->End(code, mainWindow_ != nullptr);
    if (outcome == HXLoginFlow::Outcome::kSucceeded) {
        ServerNode node = config_.GetSelectedNode();
        // The controller address the session used is remembered on the node.
        node.usedAddr = QString::fromStdString(context_.GetUserInfo().ctrladdr);
        config_.ReplaceSelectedNode(node);
        // Marked here too, for successes that reach onLoginResult without passing through
        // printResult, such as a web login.
        steps_->Mark(2);
        layout_->ShowCaptcha(false);
        OpenMainWindow();
        return;
    }
    // Every other outcome resets the form, and that also sends a logout to the server.
    ResetForm();
    if (outcome == HXLoginFlow::Outcome::kLate) {
        HXLOG_WARN("late login result %d ignored", code);
    } else if (outcome == HXLoginFlow::Outcome::kFailed) {
        // A failed login asks for a fresh captcha for the same user.
        RequestCaptchaFor(ui_->edit_username->text());
        EventTrack::Instance().Track(HXEvent::kLoginFailure, comment.toStdString());
        HXLOG_ERROR("%s", comment.toUtf8().constData());
        showLoginComment(comment);
    }
}

void HXLoginFrame::OpenMainWindow()
{
    Track(flow_->SuccessEvent());
    auto *window = new HXMainWindow(context_, server_, config_);
    // The main window deletes itself when closed; mainWindow_ is cleared through its logout signal
    // in onMainLogout.
    window->setAttribute(Qt::WA_DeleteOnClose);
    mainWindow_ = window;
    connect(window, &HXMainWindow::logout, this, &HXLoginFrame::onMainLogout);
    window->showNormal();
    hide();
    const UserInfo user = context_.GetUserInfo();
    // Any password state other than 2 is passed to the main window together with the controller's
    // comment.
    if (user.passwordstate != 2) {
        window->SetPasswordState(user.passwordstate, QString::fromStdString(user.statecomment));
    }
}

void HXLoginFrame::showLoginComment(const QString &comment)
{
    HXMessageBoxWidget::Show(QStringLiteral("失败: %1").arg(comment), false, this);
}

void HXLoginFrame::ResetForm()
{
    ui_->btn_login_type->setEnabled(true);
    ui_->button_wechat_login->setEnabled(true);
    ui_->button_login->setEnabled(true);
    ui_->button_login->setText(QStringLiteral("登  录"));
    steps_->Reset();
    qr_->Expire();
    flow_->Reset();
    // Logout is sent on every reset, even when no login is under way.
    server_->Logout();
}

void HXLoginFrame::onMainLogout()
{
    mainWindow_ = nullptr;
    show();
    ResetForm();
    server_->StartLocationThread();
    if (flow_->LoginType() == kQrCodeLogin) {
        qr_->Refresh();
    }
    // The password field is refilled from the saved node only when saving passwords is on.
    ui_->edit_password->setText(config_.IsSavePasswords() ? config_.GetSelectedNode().password
                                                          : QString());
}

void HXLoginFrame::onForceOffline(const QString &message)
{
    // While this window is hidden behind the main window, the box gets no parent.
    HXMessageBoxWidget::Show(message.isEmpty() ? QStringLiteral("设备已下线") : message, false,
                             isVisible() ? this : nullptr);
}

void HXLoginFrame::closeEvent(QCloseEvent *event)
{
    // With the main window open, closing this window closes that one too; otherwise the
    // application is set to quit when its last window closes.
    if (mainWindow_) {
        mainWindow_->close();
    } else {
        QGuiApplication::setQuitOnLastWindowClosed(true);
    }
    event->accept();
}

void HXLoginFrame::on_button_frame_close_clicked()
{
    close();
}

void HXLoginFrame::on_button_frame_min_clicked()
{
    showMinimized();
}

// ---- Password and QR-code modes ----------------------------------------------------

void HXLoginFrame::onLoginTypeChange()
{
    // SwitchType runs first so that LoginType below already gives the new mode.
    const bool endPending = flow_->SwitchType();
    const bool qr = flow_->LoginType() == kQrCodeLogin;
    if (qr) {
        Track(HXEvent::kQrClick);
    }
    modeView_->ShowMode(qr);
    if (endPending) {
        // Ends the QR login that was left, so a later confirmation on the phone logs nobody in.
        server_->Logout();
    }
    if (qr) {
        // Entering QR mode starts a QR login straight away, so that a code gets shown.
        on_button_login_clicked();
    }
}

void HXLoginFrame::on_btn_refresh_qrcode_clicked()
{
    qr_->Refresh();
}

void HXLoginFrame::onQRcodeKnock(const QString &token)
{
    modeView_->ShowCode(token);
}

void HXLoginFrame::onQRcodeAuthKnock(int state)
{
    qr_->Report(state);
}

// ---- Form contents, captcha and the remembered flags --------------------------------

void HXLoginFrame::onSetText()
{
    const LoginParam param = config_.GetLoginParam();
    ui_->edit_username->setText(QString::fromStdString(param.user));
    ui_->edit_password->setText(QString::fromStdString(param.password));
    // Recording the name here means onUserNameChange asks again only after a real change.
    lastUserName_ = ui_->edit_username->text();
    RequestCaptchaFor(lastUserName_);
}

void HXLoginFrame::onUserNameChange()
{
    Track(HXEvent::kUsername);
    const QString name = ui_->edit_username->text();
    if (name != lastUserName_) {
        lastUserName_ = name;
        RequestCaptchaFor(name);
    }
}

void HXLoginFrame::onPasswordEditingFinished()
{
    Track(HXEvent::kPassword);
}

void HXLoginFrame::RequestCaptchaFor(const QString &user)
{
    // An empty user name sends no captcha request.
    if (!user.isEmpty()) {
        server_->RequestCaptcha(user);
    }
}

void HXLoginFrame::onCauseCaptchaUpdate()
{
    RequestCaptchaFor(ui_->edit_username->text());
}

void HXLoginFrame::OnCaptchaUpdate(int flag, const QString &catpcha)
{
    // A flag of 0 hides the captcha; any other flag redraws it with the new text, then shows it.
    if (flag == 0) {
        layout_->ShowCaptcha(false);
        return;
    }
    ui_->captcha_widget->SetCaptcha(catpcha);
    layout_->ShowCaptcha(true);
}

void HXLoginFrame::on_button_auto_login_clicked()
{
    ui_->checkbox_auto_login->toggle();
}

void HXLoginFrame::on_button_save_passwd_clicked()
{
    ui_->checkbox_save_passwd->toggle();
}

void HXLoginFrame::onSavePasswordChange(int value)
{
    // A partly checked box counts as on.
    const bool on = value != Qt::Unchecked;
    HXSetTick(*ui_->button_save_passwd, on);
    config_.SetSavePasswords(on);
    Track(on ? HXEvent::kRememberSelect : HXEvent::kRememberUnselect);
}

void HXLoginFrame::onAutoLgoinChange(int value)
{
    const bool on = value != Qt::Unchecked;
    HXSetTick(*ui_->button_auto_login, on);
    config_.SetAutoLogin(on);
}

// ---- External login and the login configuration ------------------------------------

void HXLoginFrame::onFeatureConfigUpdate(bool timeout)
{
    external_->OnFeatureConfig(timeout);
}

void HXLoginFrame::on_button_wechat_login_clicked()
{
    Track(HXEvent::kWeicomClick);
    const QString address = external_->AddressOrAsk();
    if (!address.isEmpty()) {
        ShowThirdLoginWnd(address);
    }
}

void HXLoginFrame::ShowThirdLoginWnd(const QString &address)
{
    // An empty code means the web login was cancelled or could not finish, and the dialog has
    // already told the user.
    const QString code = external_->Run(address);
    if (code.isEmpty()) {
        return;
    }
    steps_->Reset();
    ShowLoggingIn();
    // ShowLoggingIn leaves this button alone, so it is disabled here; ResetForm turns it back on.
    ui_->button_wechat_login->setEnabled(false);
    // Begin(true) makes a success count as an external login when it is tracked.
    flow_->Begin(true);
    EndIfUnsent(server_->LoginWithCode(QLatin1String(kExternalKind), code));
}

// ---- Second factor and device trust ------------------------------------------------

void HXLoginFrame::onChallengeAuth()
{
    prompts_->Ask(ui_->edit_username->text());
}

void HXLoginFrame::challengeAuthResult(int result, const QString &comment)
{
    // Only a result of 0 shows the refusal; any other result is left to the login's own flow.
    if (result == 0) {
        prompts_->Refused(comment, ui_->edit_username->text());
    }
}

void HXLoginFrame::onDeviceBind()
{
    prompts_->AskTrust();
}

void HXLoginFrame::onDeviceBindAccept()
{
    server_->AcceptDeviceBinding();
}

void HXLoginFrame::OnDeviceBindReject()
{
    // After login the main window ends the session: it closes, and its
    // logout brings this window back with the form reset.
    if (mainWindow_) {
        mainWindow_->onLogout();
        return;
    }
    ResetForm();
}

void HXLoginFrame::onAccessPolicyDisposal(const QString &) {}

// ---- Crash dumps and event tracking switched on by the controller --------------------

void HXLoginFrame::uploadCrashDumps()
{
    HXFeatureSwitches::UploadCrashDumps(context_.GetFeatureConfig());
}

void HXLoginFrame::uploadEventTrackData(bool enable)
{
    HXFeatureSwitches::SetEventTracking(enable, context_.GetFeatureConfig().eventTrackRequest);
}

// ---- Tools menu, nodes and passwords --------------------------------------------------

void HXLoginFrame::on_button_frame_menu_clicked()
{
    dialogs_->PopToolsMenu(*ui_->button_frame_menu);
}

void HXLoginFrame::onMultiauthConfigUpdate(bool result)
{
    dialogs_->SetResetAllowed(result);
}

void HXLoginFrame::onResetPasswordResult(bool result, const QString &comment)
{
    if (!result) {
        HXMessageBoxWidget::Show(QStringLiteral("失败,") + comment, false, this);
        return;
    }
    ui_->edit_password->clear();
    ServerNode node = config_.GetSelectedNode();
    node.password.clear();
    config_.ReplaceSelectedNode(node);
    HXLOG_INFO("重置密码成功!");
}

void HXLoginFrame::on_button_server_config_clicked()
{
    // The node list cannot be opened while a login is under way.
    if (flow_->IsLoggingIn()) {
        return;
    }
    Track(HXEvent::kProxyClick);
    const HXNodeChange change = dialogs_->RunNodeList();
    if (change.formChanged) {
        onSetText();
    }
    // A new address means the server configuration, the strip and the login configuration are all
    // fetched again for the new controller.
    if (change.addressChanged) {
        if (!config_.GetLoginParam().ip.empty()) {
            server_->RequestServerConfig();
        }
        external_->UpdateStrip();
        external_->RefreshConfig();
    }
}

void HXLoginFrame::on_button_network_test_clicked()
{
    Track(HXEvent::kTestClick);
    dialogs_->RunNetworkTest(ui_->edit_username->text(), ui_->edit_password->text());
}

void HXLoginFrame::showKnockTokenAuthWidget()
{
    dialogs_->RunPasswordReset(ui_->edit_username->text());
}
