#include "hxloginframe.h"
#include "ui_hxloginframe.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QToolTip>

#include "core/eventtrack.h"
#include "core/hxconfig.h"
#include "core/hxcontext.h"
#include "core/hxglobal.h"
#include "core/hxlog.h"
#include "core/hxlogostore.h"
#include "core/hxpasswordrule.h"
#include "hxfeatureswitches.h"
#include "hxframelessdrag.h"
#include "hxloginflow.h"
#include "hxloginlayout.h"
#include "hxloginmodeview.h"
#include "hxloginmutilnodewidget.h"
#include "hxmessageboxwidget.h"
#include "hxnetworktestdialog.h"
#include "hxserverconfigdialog.h"
#include "hxsteplights.h"
#include "hxtokenauthwidget.h"
#include "hxtrustdevicewidget.h"
#include "hxweblogindialog.h"
#include "main/hxmainwindow.h"
#include "resetpasswdtokenauthwidget.h"
#include "session/hxiserver.h"

namespace {

constexpr int kCountdownIntervalMs = 1000;
constexpr int kPromptLeftOffset = 15;
const char kDefaultNodePort[] = "55860";
const char kExternalKind[] = "wechat";
const char kImages[] = ":/images/style/grey/";

QString Image(const char *name)
{
    return QLatin1String(kImages) + QLatin1String(name);
}

QString BorderImage(const char *name)
{
    return QStringLiteral("border-image: url(%1);").arg(Image(name));
}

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
    setWindowFlags(windowFlags() | Qt::Window | Qt::FramelessWindowHint);
    setWindowIcon(QIcon(Image("login_task_ico.png")));
    HXFramelessDrag::Install(this);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }

    for (QWidget *edit :
         {static_cast<QWidget *>(ui_->edit_password), static_cast<QWidget *>(ui_->edit_username),
          static_cast<QWidget *>(ui_->lineEdit_captcha)}) {
        edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    }
    ui_->edit_password->setValidator(HXNewPasswordValidator(ui_->edit_password));

    layout_ = std::make_unique<HXLoginLayout>(*this, *ui_);
    modeView_ = std::make_unique<HXLoginModeView>(*ui_);
    steps_ = std::make_unique<HXStepLights>(
        QList<QLabel *>{ui_->label_step1_retsult, ui_->label_step2_retsult,
                        ui_->label_step3_retsult, ui_->label_step4_retsult});
    ui_->stackedWidget->setCurrentIndex(0);
    ui_->wechat_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui_->label_version->setText(QString::fromLatin1(kHXClientVersion));
    ui_->label_network_state->Start(&config_, QLatin1String(kImages) + "main_window/");

    LoadFromConfiguration();
    webLoginAvailable_ = QFile::exists(HXWebLoginDialog::LibraryPath());

    countdownTimer_.setInterval(kCountdownIntervalMs);
    connect(&countdownTimer_, &QTimer::timeout, this, &HXLoginFrame::onCountdownTick);
    ConnectContext();

    if (config_.GetLoginParam().ip.empty()) {
        // A first start: the user is asked for a controller before anything else.
        AskForFirstNode();
    }

    steps_->Reset();
    ShowQrExpired();
    ShowCaptcha(false);
    UpdateThirdLoginStrip();
    onSetText();

    if (config_.IsAutoLogin() && !ui_->edit_username->text().isEmpty() &&
        !ui_->edit_password->text().isEmpty()) {
        on_button_login_clicked();
    }
    if (!config_.GetLoginParam().ip.empty()) {
        server_->RequestServerConfig();
    }
    RefreshLoginConfig();
}

HXLoginFrame::~HXLoginFrame()
{
    // Hiding the window on its way out moves the focus, and a focused edit
    // then reports editingFinished; its slots must not run on a form that is
    // already gone.
    for (QLineEdit *edit : {ui_->edit_username, ui_->edit_password, ui_->lineEdit_captcha}) {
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

void HXLoginFrame::ConnectContext()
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

void HXLoginFrame::LoadFromConfiguration()
{
    ui_->checkbox_auto_login->setChecked(config_.IsAutoLogin());
    ui_->checkbox_save_passwd->setChecked(config_.IsSavePasswords());
    SetTick(ui_->button_auto_login, config_.IsAutoLogin());
    SetTick(ui_->button_save_passwd, config_.IsSavePasswords());

    const bool qrcode = config_.IsQrcodeLogin();
    ui_->btn_login_type->setVisible(qrcode);
    ui_->label_login_type->setVisible(qrcode);
    ui_->btn_login_type->setStyleSheet(BorderImage("login/qrcode_login.png"));

    const HXConfig::Folders &folders = config_.GetFolders();
    const QImage logo = HXLogoStore(folders.program, folders.data).LoadLoginLogo();
    if (logo.isNull()) {
        ui_->label_logo->setStyleSheet(BorderImage("login/logo.png"));
    } else {
        ui_->label_logo->setPixmap(QPixmap::fromImage(
            logo.scaled(ui_->label_logo->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    const QString product = config_.GetProductName();
    if (!product.isEmpty()) {
        setWindowTitle(product);
        ui_->label_product_name->setText(product);
        ui_->label_tip->setText(QStringLiteral("打开 %1移动端 扫一扫登录").arg(product));
    }
}

// ---- Starting a login ------------------------------------------------------------

void HXLoginFrame::on_button_login_clicked()
{
    Track(HXEvent::kLoginStart);
    const LoginParam param = config_.GetLoginParam();
    if (param.ip.empty() || param.port == 0) {
        HXMessageBoxWidget *box =
            HXMessageBoxWidget::Show(QStringLiteral("地址为空,确定去设置服务器地址?"), true, this);
        connect(box, &QDialog::accepted, this, &HXLoginFrame::on_button_server_config_clicked);
        return;
    }
    if (flow_->LoginType() == kQrCodeLogin) {
        StartQrLogin();
        return;
    }
    const QString user = ui_->edit_username->text();
    const QString password = ui_->edit_password->text();
    if (user.isEmpty() || password.isEmpty()) {
        HXMessageBoxWidget::Show(QStringLiteral("用户名及密码不能为空"), false, this);
        return;
    }
    ServerNode node = config_.GetSelectedNode();
    node.user = user;
    node.password = password;
    config_.ReplaceSelectedNode(node);

    ui_->button_login->setText(QStringLiteral("登录中..."));
    ui_->button_login->setEnabled(false);
    ui_->btn_login_type->setEnabled(false);
    flow_->Begin(false);
    const int sent = server_->LoginWithCaptcha(flow_->LoginType(), ui_->lineEdit_captcha->text());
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
    if (code < 0) {
        onLoginResult(code, comment);
        return;
    }
    steps_->Mark(data_type);
    printResult(data_type, code, comment);
}

void HXLoginFrame::printResult(int step, int code, const QString &comment)
{
    switch (step) {
    case 0:
        HXLOG_INFO("knock success");
        break;
    case 1:
        HXLOG_INFO("connect controller success");
        break;
    case 2:
        onLoginResult(code, comment);
        HXLOG_INFO("login success!");
        break;
    default:
        break;
    }
}

void HXLoginFrame::onLoginResult(int code, const QString &comment)
{
    ui_->btn_login_type->setEnabled(true);
    countdownTimer_.stop();
    const HXLoginFlow::Outcome outcome = flow_->End(code, mainWindow_ != nullptr);
    if (outcome == HXLoginFlow::Outcome::kSucceeded) {
        ServerNode node = config_.GetSelectedNode();
        node.usedAddr = QString::fromStdString(context_.GetUserInfo().ctrladdr);
        config_.ReplaceSelectedNode(node);
        steps_->Mark(2);
        ShowCaptcha(false);
        OpenMainWindow();
        return;
    }
    if (tokenWidget_ && code < 0) {
        // Closed here; the prompt deletes it once its exec() has returned.
        tokenWidget_->reject();
    }
    ResetForm();
    if (outcome == HXLoginFlow::Outcome::kLate) {
        HXLOG_WARN("late login result %d ignored", code);
    } else if (outcome == HXLoginFlow::Outcome::kFailed) {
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
    window->setAttribute(Qt::WA_DeleteOnClose);
    mainWindow_ = window;
    connect(window, &HXMainWindow::logout, this, &HXLoginFrame::onMainLogout);
    window->showNormal();
    hide();
    const UserInfo user = context_.GetUserInfo();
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
    ShowQrExpired();
    flow_->Reset();
    server_->Logout();
}

void HXLoginFrame::onMainLogout()
{
    mainWindow_ = nullptr;
    show();
    ResetForm();
    server_->StartLocationThread();
    if (flow_->LoginType() == kQrCodeLogin) {
        flow_->ForgetScan();
        StartQrLogin();
    }
    ui_->edit_password->setText(config_.IsSavePasswords() ? config_.GetSelectedNode().password
                                                          : QString());
}

void HXLoginFrame::onForceOffline(const QString &message)
{
    HXMessageBoxWidget::Show(message.isEmpty() ? QStringLiteral("设备已下线") : message, false,
                             isVisible() ? this : nullptr);
}

void HXLoginFrame::closeEvent(QCloseEvent *event)
{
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
    const bool endPending = flow_->SwitchType();
    const bool qr = flow_->LoginType() == kQrCodeLogin;
    if (qr) {
        Track(HXEvent::kQrClick);
    }
    modeView_->ShowMode(qr);
    if (endPending) {
        server_->Logout();
    }
    if (qr) {
        on_button_login_clicked();
    }
}

void HXLoginFrame::StartQrLogin()
{
    steps_->Reset();
    flow_->Begin(false);
    const int sent = server_->LoginWithCaptcha(kQrCodeLogin, QString());
    if (sent != 0) {
        HXLOG_ERROR("QR code login not sent: %d", sent);
        ShowQrExpired();
    }
}

void HXLoginFrame::on_btn_refresh_qrcode_clicked()
{
    flow_->ForgetScan();
    StartQrLogin();
}

void HXLoginFrame::onQRcodeKnock(const QString &token)
{
    modeView_->ShowCode(token);
}

void HXLoginFrame::onQRcodeAuthKnock(int state)
{
    switch (flow_->QrReport(state)) {
    case HXLoginFlow::QrView::kScanned:
        modeView_->ShowScanned();
        break;
    case HXLoginFlow::QrView::kExpired:
        ShowQrExpired();
        break;
    case HXLoginFlow::QrView::kUnchanged:
        break;
    }
}

void HXLoginFrame::ShowQrExpired()
{
    modeView_->ShowExpired();
    flow_->ForgetScan();
}

// ---- Form contents, captcha and the remembered flags --------------------------------

void HXLoginFrame::onSetText()
{
    const LoginParam param = config_.GetLoginParam();
    ui_->edit_username->setText(QString::fromStdString(param.user));
    ui_->edit_password->setText(QString::fromStdString(param.password));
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
    if (flag == 0) {
        ShowCaptcha(false);
        return;
    }
    ui_->captcha_widget->SetCaptcha(catpcha);
    ShowCaptcha(true);
}

void HXLoginFrame::ShowCaptcha(bool show)
{
    layout_->ShowCaptcha(show);
}

void HXLoginFrame::SetTick(QPushButton *button, bool on)
{
    button->setStyleSheet(BorderImage(on ? "login/check_on.png" : "login/check_off.png"));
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
    const bool on = value != Qt::Unchecked;
    SetTick(ui_->button_save_passwd, on);
    config_.SetSavePasswords(on);
    Track(on ? HXEvent::kRememberSelect : HXEvent::kRememberUnselect);
}

void HXLoginFrame::onAutoLgoinChange(int value)
{
    const bool on = value != Qt::Unchecked;
    SetTick(ui_->button_auto_login, on);
    config_.SetAutoLogin(on);
}

// ---- External login and the login configuration ------------------------------------

void HXLoginFrame::UpdateThirdLoginStrip()
{
    layout_->ShowStrip(webLoginAvailable_ && config_.GetSelectedNode().wechatLogin);
}

void HXLoginFrame::RefreshLoginConfig()
{
    if (!webLoginAvailable_) {
        return;
    }
    configRequested_ = true;
    context_.ClearFeatureTexts();
    if (!config_.GetLoginParam().ip.empty()) {
        server_->RequestLoginConfig();
    }
}

void HXLoginFrame::onFeatureConfigUpdate(bool timeout)
{
    configRequested_ = false;
    if (timeout) {
        return;
    }
    ServerNode node = config_.GetSelectedNode();
    const bool offered = !context_.GetFeatureText(0).isEmpty();
    if (node.wechatLogin != offered) {
        node.wechatLogin = offered;
        config_.ReplaceSelectedNode(node);
    }
    UpdateThirdLoginStrip();
}

void HXLoginFrame::on_button_wechat_login_clicked()
{
    Track(HXEvent::kWeicomClick);
    const QString address = context_.GetFeatureText(0);
    if (!address.isEmpty()) {
        ShowThirdLoginWnd(address);
        return;
    }
    if (!configRequested_) {
        RefreshLoginConfig();
    }
    QToolTip::showText(QCursor::pos(), QStringLiteral("未获取到配置，请稍候"), this);
}

// ---- Second factor and device trust ------------------------------------------------

void HXLoginFrame::onChallengeAuth()
{
    if (!flow_->WantsSecondFactor()) {
        return;
    }
    if (tokenWidget_) {
        tokenWidget_->raise();
        return;
    }
    RunSecondFactorPrompt();
}

void HXLoginFrame::RunSecondFactorPrompt()
{
    std::unique_ptr<HXTokenAuthWidget> prompt(
        new HXTokenAuthWidget(ui_->edit_username->text(), QString(),
                              HXTokenAuthWidget::kDuringLogin, context_, server_, this));
    tokenWidget_ = prompt.get();
    prompt->move(geometry().x() + kPromptLeftOffset, geometry().y() + height() / 4);
    const int answer = prompt->exec();
    const QString code = prompt->Result();
    prompt.reset();
    if (!flow_->IsLoggingIn()) {
        // The login ended while the prompt was open.
        return;
    }
    if (answer != QDialog::Accepted) {
        ResetForm();
        return;
    }
    if (server_->SubmitAuthCode(code) == 0) {
        const int wait = context_.GetChallengeInfo().checktimeout;
        if (wait > 0) {
            flow_->StartCountdown(wait);
            countdownTimer_.start();
        }
    }
}

void HXLoginFrame::challengeAuthResult(int result, const QString &comment)
{
    if (result != 0 || !flow_->WantsSecondFactor()) {
        return;
    }
    countdownTimer_.stop();
    HXMessageBoxWidget::Exec(comment, false, this);
    if (flow_->IsLoggingIn() && !tokenWidget_) {
        RunSecondFactorPrompt();
    }
}

void HXLoginFrame::onCountdownTick()
{
    const HXLoginFlow::Tick tick = flow_->CountdownTick();
    if (tick.over) {
        countdownTimer_.stop();
    }
    if (!tick.text.isEmpty()) {
        ui_->button_login->setText(tick.text);
    }
}

void HXLoginFrame::onDeviceBind()
{
    if (trustWidget_) {
        trustWidget_->raise();
        return;
    }
    auto *dialog = new HXTrustDeviceWidget(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    trustWidget_ = dialog;
    connect(dialog, &QDialog::accepted, this, &HXLoginFrame::onDeviceBindAccept);
    connect(dialog, &QDialog::rejected, this, &HXLoginFrame::OnDeviceBindReject);
    dialog->show();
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
    if (toolsMenu_ == nullptr) {
        toolsMenu_ = new QMenu(this);
        toolsMenu_->addAction(QStringLiteral("连接测试"), this,
                              &HXLoginFrame::on_button_network_test_clicked);
        resetPasswordAction_ = toolsMenu_->addAction(QStringLiteral("重置密码"), this,
                                                     &HXLoginFrame::showKnockTokenAuthWidget);
    }
    resetPasswordAction_->setVisible(resetPasswordAllowed_);
    toolsMenu_->popup(
        ui_->button_frame_menu->mapToGlobal(QPoint(0, ui_->button_frame_menu->height())));
}

void HXLoginFrame::onMultiauthConfigUpdate(bool result)
{
    resetPasswordAllowed_ = result;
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

void HXLoginFrame::AskForFirstNode()
{
    ServerNode record;
    record.serverPort = QLatin1String(kDefaultNodePort);
    HXServerConfigDialog dialog(record, config_, this);
    dialog.move(pos());
    if (dialog.exec() == QDialog::Accepted) {
        config_.AppendNode(dialog.Node());
        config_.SetSelectedIndex(config_.GetNodeCount() - 1);
    }
}

void HXLoginFrame::on_button_server_config_clicked()
{
    if (flow_->IsLoggingIn()) {
        return;
    }
    Track(HXEvent::kProxyClick);
    const LoginParam before = config_.GetLoginParam();
    HXLoginMutilNodeWidget dialog(config_, this);
    dialog.move(pos());
    dialog.exec();
    if (dialog.Changed()) {
        onSetText();
    }
    const LoginParam after = config_.GetLoginParam();
    if (after.ip != before.ip || after.backupip != before.backupip) {
        if (!after.ip.empty()) {
            server_->RequestServerConfig();
        }
        UpdateThirdLoginStrip();
        RefreshLoginConfig();
    }
}

void HXLoginFrame::on_button_network_test_clicked()
{
    Track(HXEvent::kTestClick);
    HXNetworkTestDialog dialog(ui_->edit_username->text(), ui_->edit_password->text(), context_,
                               server_, config_, this);
    dialog.move(pos());
    dialog.exec();
}

void HXLoginFrame::showKnockTokenAuthWidget()
{
    ResetPasswdTokenAuthWidget dialog(ui_->edit_username->text(), context_, server_, this);
    dialog.move(pos());
    dialog.exec();
}

void HXLoginFrame::ShowThirdLoginWnd(const QString &address)
{
    layout_->NoteStripShown();
    HXWebLoginDialog dialog(this);
    dialog.move(pos());
    dialog.Load(address);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The code is a credential: it stays out of the log.
    HXLOG_INFO("web login sucess: ***");
    steps_->Reset();
    ui_->button_login->setText(QStringLiteral("登录中..."));
    ui_->button_login->setEnabled(false);
    ui_->button_wechat_login->setEnabled(false);
    ui_->btn_login_type->setEnabled(false);
    flow_->Begin(true);
    const int sent = server_->LoginWithCode(QLatin1String(kExternalKind), dialog.Result());
    if (sent != 0) {
        onLoginResult(HXLoginFlow::UnsentCode(sent),
                      QStringLiteral("登录请求未能发出(%1)").arg(sent));
    }
}
