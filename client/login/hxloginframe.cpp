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
#include "core/hxbreakpadhander.h"
#include "core/hxconfig.h"
#include "core/hxcontext.h"
#include "core/hxglobal.h"
#include "core/hxlog.h"
#include "core/hxlogostore.h"
#include "core/hxpasswordrule.h"
#include "hxframelessdrag.h"
#include "hxloginmutilnodewidget.h"
#include "hxmessageboxwidget.h"
#include "hxnetworktestdialog.h"
#include "hxqrcodeimage.h"
#include "hxserverconfigdialog.h"
#include "hxtokenauthwidget.h"
#include "hxtrustdevicewidget.h"
#include "hxweblogindialog.h"
#include "main/hxmainwindow.h"
#include "resetpasswdtokenauthwidget.h"
#include "session/hxiserver.h"

namespace {

constexpr int kQrModuleSize = 5;
constexpr int kCountdownIntervalMs = 1000;
constexpr int kStripHiddenWindowShrink = 20;
constexpr int kStripHiddenCardShrink = 40;
constexpr int kCaptchaHiddenCardShrink = 60;
constexpr int kLoginGroupTop = 125;
constexpr int kStripBottomMargin = 8;
constexpr int kPromptLeftOffset = 15;
const char kDefaultNodePort[] = "55860";
const char kExternalKind[] = "wechat";
const char kImages[] = ":/images/style/grey/";

// Codes the platform library ends a login with that the user need not see:
// a login cancelled by a logout, and its companion code.
constexpr int kSilentCancelled = static_cast<int>(0xF4010035u);
constexpr int kSilentEnded = static_cast<int>(0xF2010019u);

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
    : QFrame(parent), ui_(new Ui::HXLoginFrame), context_(context), server_(server), config_(config)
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

    baseHeight_ = height();
    baseCardHeight_ = ui_->label_login_bg->height();
    steps_ = {ui_->label_step1_retsult, ui_->label_step2_retsult, ui_->label_step3_retsult,
              ui_->label_step4_retsult};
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

    ResetSteps();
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
    if (loginType_ == kQrCodeLogin) {
        phase_ = kLoggingIn;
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
    phase_ = kLoggingIn;
    externalLogin_ = false;
    const int sent = server_->LoginWithCaptcha(loginType_, ui_->lineEdit_captcha->text());
    if (sent != 0) {
        // Nothing will report on a login that never left: end it here.
        onLoginResult(sent < 0 ? sent : -sent, QStringLiteral("登录请求未能发出(%1)").arg(sent));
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

void HXLoginFrame::ResetSteps()
{
    for (int i = 0; i < steps_.size(); ++i) {
        steps_[i]->setText(QString::number(i + 1));
        steps_[i]->setStyleSheet(QStringLiteral("border-image: url(%1);color: rgb(255, 255, 255)")
                                     .arg(Image("login_step_off.png")));
    }
}

void HXLoginFrame::MarkStep(int step)
{
    // The controller may report stages the window has no light for.
    if (step < 0 || step >= steps_.size()) {
        return;
    }
    steps_[step]->setStyleSheet(QStringLiteral("border-image: url(%1);color: rgb(255, 255, 255)")
                                    .arg(Image("login_step_on.png")));
    steps_[step]->setText(QString());
}

void HXLoginFrame::onLoginStepResult(int data_type, int code, const QString &comment)
{
    if (code < 0) {
        onLoginResult(code, comment);
        return;
    }
    MarkStep(data_type);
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
    const bool underWay = phase_ == kLoggingIn;
    ui_->btn_login_type->setEnabled(true);
    phase_ = kEnded;
    countdownTimer_.stop();

    if (code < 0) {
        if (tokenWidget_) {
            // Closed here; the prompt deletes it once its exec() has returned.
            tokenWidget_->reject();
        }
        ResetForm();
        if (code == kSilentCancelled || code == kSilentEnded) {
            return;
        }
        RequestCaptchaFor(ui_->edit_username->text());
        EventTrack::Instance().Track(HXEvent::kLoginFailure, comment.toStdString());
        HXLOG_ERROR("%s", comment.toUtf8().constData());
        showLoginComment(comment);
        return;
    }
    if (!underWay || mainWindow_) {
        // A login the user had already left (for instance a QR code confirmed
        // on the phone after switching to the password form) must not open
        // the main window behind the form.
        HXLOG_WARN("late login result %d ignored", code);
        ResetForm();
        return;
    }
    ServerNode node = config_.GetSelectedNode();
    node.usedAddr = QString::fromStdString(context_.GetUserInfo().ctrladdr);
    config_.ReplaceSelectedNode(node);
    MarkStep(2);
    ShowCaptcha(false);
    OpenMainWindow();
}

void HXLoginFrame::OpenMainWindow()
{
    if (externalLogin_) {
        Track(HXEvent::kWeicomSuccess);
    } else {
        Track(loginType_ == kQrCodeLogin ? HXEvent::kQrSuccess : HXEvent::kLoginSuccess);
    }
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
    ResetSteps();
    ShowQrExpired();
    phase_ = kIdle;
    externalLogin_ = false;
    server_->Logout();
}

void HXLoginFrame::onMainLogout()
{
    mainWindow_ = nullptr;
    show();
    ResetForm();
    server_->StartLocationThread();
    if (loginType_ == kQrCodeLogin) {
        qrScanned_ = false;
        phase_ = kLoggingIn;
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
    if (loginType_ == kQrCodeLogin) {
        ui_->label_login->setText(QStringLiteral("密码登录"));
        ui_->label_login_type->setText(QStringLiteral("扫码登录"));
        ui_->btn_login_type->setStyleSheet(BorderImage("login/qrcode_login.png"));
        ui_->stackedWidget->setCurrentIndex(0);
        loginType_ = kPasswordLogin;
        const bool pending = phase_ == kLoggingIn;
        phase_ = kEnded;
        if (pending) {
            // Ends the QR login at the controller, so that a confirmation on
            // the phone no longer logs anyone in.
            server_->Logout();
        }
        return;
    }
    Track(HXEvent::kQrClick);
    ui_->label_login->setText(QStringLiteral("扫码登录"));
    ui_->label_login_type->setText(QStringLiteral("密码登录"));
    ui_->btn_login_type->setStyleSheet(BorderImage("login/user_login.png"));
    ui_->stackedWidget->setCurrentIndex(1);
    loginType_ = kQrCodeLogin;
    qrScanned_ = false;
    on_button_login_clicked();
}

void HXLoginFrame::StartQrLogin()
{
    ResetSteps();
    phase_ = kLoggingIn;
    externalLogin_ = false;
    const int sent = server_->LoginWithCaptcha(kQrCodeLogin, QString());
    if (sent != 0) {
        HXLOG_ERROR("QR code login not sent: %d", sent);
        ShowQrExpired();
    }
}

void HXLoginFrame::on_btn_refresh_qrcode_clicked()
{
    qrScanned_ = false;
    StartQrLogin();
}

void HXLoginFrame::onQRcodeKnock(const QString &token)
{
    const QImage image = HXQrCodeImage(token, kQrModuleSize);
    if (image.isNull()) {
        return;
    }
    ui_->widget_qrcode_bg->hide();
    ui_->label_qrcode->show();
    ui_->label_qrcode->setPixmap(QPixmap::fromImage(image));
}

void HXLoginFrame::onQRcodeAuthKnock(int state)
{
    constexpr int kScanned = 1;
    constexpr int kExpired = 3;
    if (state == kScanned) {
        if (qrScanned_) {
            return;
        }
        ui_->widget_qrcode_bg->show();
        ui_->widget_qrcode_bg->raise();
        ui_->btn_refresh_qrcode->setStyleSheet(BorderImage("login/scan_success.png"));
        ui_->btn_refresh_qrcode->setEnabled(false);
        ui_->label_refresh_qrcode->hide();
        qrScanned_ = true;
    } else if (state == kExpired) {
        ShowQrExpired();
    }
}

void HXLoginFrame::ShowQrExpired()
{
    ui_->widget_qrcode_bg->show();
    ui_->widget_qrcode_bg->raise();
    ui_->btn_refresh_qrcode->setEnabled(true);
    ui_->btn_refresh_qrcode->setStyleSheet(BorderImage("login/qrcode_invalid.png"));
    ui_->label_refresh_qrcode->setText(QStringLiteral("刷新二维码"));
    ui_->label_refresh_qrcode->show();
    qrScanned_ = false;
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
    captchaShown_ = show;
    QWidget *group = ui_->login_group_widget;
    if (show) {
        ui_->lineEdit_captcha->clear();
        ui_->captcha_group_widget->show();
        group->move(group->x(), kLoginGroupTop + ui_->captcha_group_widget->height());
    } else {
        ui_->captcha_group_widget->hide();
        group->move(group->x(), kLoginGroupTop);
    }
    UpdateHeights();
}

void HXLoginFrame::UpdateHeights()
{
    const int windowHeight = baseHeight_ - (thirdLoginShown_ ? 0 : kStripHiddenWindowShrink);
    setFixedHeight(windowHeight);
    ui_->bottom_bar->move(ui_->bottom_bar->x(), windowHeight - ui_->bottom_bar->height());

    QLabel *card = ui_->label_login_bg;
    const int cardHeight = baseCardHeight_ - (thirdLoginShown_ ? 0 : kStripHiddenCardShrink) -
                           (captchaShown_ ? 0 : kCaptchaHiddenCardShrink);
    card->resize(card->width(), cardHeight);
    QWidget *strip = ui_->thrid_login_widget;
    strip->move(strip->x(), card->y() + cardHeight - strip->height() - kStripBottomMargin);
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
    thirdLoginShown_ = webLoginAvailable_ && config_.GetSelectedNode().wechatLogin;
    ui_->thrid_login_widget->setVisible(thirdLoginShown_);
    UpdateHeights();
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
    if (phase_ == kEnded) {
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
    if (phase_ != kLoggingIn) {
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
            countdown_ = wait;
            countdownTimer_.start();
        }
    }
}

void HXLoginFrame::challengeAuthResult(int result, const QString &comment)
{
    if (result != 0 || phase_ == kEnded) {
        return;
    }
    countdownTimer_.stop();
    HXMessageBoxWidget::Exec(comment, false, this);
    if (phase_ == kLoggingIn && !tokenWidget_) {
        RunSecondFactorPrompt();
    }
}

void HXLoginFrame::onCountdownTick()
{
    if (countdown_ < 0) {
        countdownTimer_.stop();
        // The wait is over but the login goes on until the controller answers.
        if (phase_ == kLoggingIn) {
            ui_->button_login->setText(QStringLiteral("登录中..."));
        }
        return;
    }
    ui_->button_login->setText(QStringLiteral("%1s").arg(countdown_));
    --countdown_;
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
    ResetForm();
}

void HXLoginFrame::onAccessPolicyDisposal(const QString &) {}

// ---- Crash dumps and event tracking switched on by the controller --------------------

void HXLoginFrame::uploadCrashDumps()
{
    const SysConfig feature = context_.GetFeatureConfig();
    HXBreakpadHander::Instance()->UploadDumps(QString::fromStdString(feature.uploaddumpaddr));
}

void HXLoginFrame::uploadEventTrackData(bool enable)
{
    EventTrack &tracker = EventTrack::Instance();
    tracker.SetEnabled(enable);
    if (!enable) {
        return;
    }
    const EventTrackRequest request = context_.GetFeatureConfig().eventTrackRequest;
    EventTrack::Headers headers;
    for (const EventTrackHeader &header : request.headers) {
        headers.emplace_back(header.key, header.value);
    }
    tracker.ConfigureSending(request.url, headers);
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
    if (phase_ == kLoggingIn) {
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
    thirdLoginShown_ = true;
    HXWebLoginDialog dialog(this);
    dialog.move(pos());
    dialog.Load(address);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The code is a credential: it stays out of the log.
    HXLOG_INFO("web login sucess: ***");
    ResetSteps();
    ui_->button_login->setText(QStringLiteral("登录中..."));
    ui_->button_login->setEnabled(false);
    ui_->button_wechat_login->setEnabled(false);
    ui_->btn_login_type->setEnabled(false);
    phase_ = kLoggingIn;
    externalLogin_ = true;
    const int sent = server_->LoginWithCode(QLatin1String(kExternalKind), dialog.Result());
    if (sent != 0) {
        onLoginResult(sent < 0 ? sent : -sent, QStringLiteral("登录请求未能发出(%1)").arg(sent));
    }
}
