#include "hxmainwindow.h"
#include "ui_hxmainwindow.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QNetworkInterface>
#include <QScreen>

#include "core/eventtrack.h"
#include "core/hxconfig.h"
#include "core/hxcontext.h"
#include "core/hxglobal.h"
#include "core/hxlog.h"
#include "core/hxlogostore.h"
#include "greybglabel.h"
#include "hxcustommainwindowtitlebar.h"
#include "hxdevicemanagewidget.h"
#include "hxgatewaysummary.h"
#include "hxgatewaywidget.h"
#include "hxhomewidget.h"
#include "hxrunresultwidget.h"
#include "hxsettingwidget.h"
#include "hxuserdetailwidget.h"
#include "hxuserportraitwidget.h"
#include "hxwatermark.h"
#include "hxwatermarkwidget.h"
#include "login/hxforcemodifypasswordwidget.h"
#include "login/hxframelessdrag.h"
#include "login/hxmessageboxwidget.h"
#include "login/hxtokenauthwidget.h"
#include "session/hxiserver.h"
#include "session/hxprotocolpacket.h"

namespace {

const char kImages[] = ":/images/style/grey/main_window/";
const QSize kTunnelIconSize(23, 13);
const QSize kGatewayIconSize(17, 17);
constexpr int kConnectTimeMs = 500;
constexpr int kWatermarkDelayMs = 200;
constexpr int kDisposalDelayMs = 500;
constexpr int kPopupRightMargin = 5;
constexpr int kPopupTop = 120;
constexpr int kNormalPasswordState = 2;
const char kOfflineAction[] = "offline";
const char kAccessChallenge[] = "access";

void Track(const char *event)
{
    EventTrack::Instance().Track(event);
}

QString Image(const char *name)
{
    return QLatin1String(kImages) + QLatin1String(name);
}

// The host's hardware address: of the first running interface that has one.
QString HostMacAddress()
{
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (flags.testFlag(QNetworkInterface::IsRunning) &&
            !flags.testFlag(QNetworkInterface::IsLoopBack) &&
            !interface.hardwareAddress().isEmpty()) {
            return interface.hardwareAddress();
        }
    }
    return QString();
}

// A message box with the comment that the controller attached to an
// access-policy disposal, or the policy's title when it gave no comment.
QString DisposalText(const DisposalInfo &disposal)
{
    if (!disposal.errmsg.empty()) {
        return QString::fromStdString(disposal.errmsg);
    }
    if (!disposal.prompttitle.empty()) {
        return QString::fromStdString(disposal.prompttitle);
    }
    return QStringLiteral("设备已下线");
}

} // namespace

HXMainWindow::HXMainWindow(HXContext &context, HXIServer *server, HXConfig &config, QWidget *parent)
    : QMainWindow(parent), ui_(new Ui::HXMainWindow), context_(context), server_(server),
      config_(config)
{
    ui_->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/style/grey/login_task_ico.png")));
    if (!config_.GetProductName().isEmpty()) {
        setWindowTitle(config_.GetProductName());
        ui_->title_bar->SetProductName(config_.GetProductName());
    }
    ui_->data_center_button->setIcon(QIcon(Image("data_center.png")));
    ui_->data_center_button->setIconSize(kGatewayIconSize);
    ui_->label_network_state->Start(&config_, QLatin1String(kImages));
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint);
    HXFramelessDrag::Install(this);
    ui_->network_status_raidobutton->setAttribute(Qt::WA_TransparentForMouseEvents);

    ConnectSignals();
    FillStatusBar();
    MakePages();

    connectTimeTimer_.setInterval(kConnectTimeMs);
    connect(&connectTimeTimer_, &QTimer::timeout, this, &HXMainWindow::onConnectTimeUpdate);
    connectTimeTimer_.start();
    watermarkTimer_.setSingleShot(true);
    watermarkTimer_.setInterval(kWatermarkDelayMs);
    connect(&watermarkTimer_, &QTimer::timeout, this, &HXMainWindow::onCreateWaterMark);
    onCreateWaterMark();

    notification_ = std::make_unique<HXRunResultWidget>();
    onServerConnected();
    UpdateWarning();

    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    greyOverlay_ = new GreyBgLabel(ui_->centralwidget);
    onUpdateGatewayStatus();
    QTimer::singleShot(kDisposalDelayMs, this, &HXMainWindow::OnDisposalTimer);
}

HXMainWindow::~HXMainWindow()
{
    onClearWaterMark();
}

void HXMainWindow::ConnectSignals()
{
    connect(&context_, &HXContext::serverConnected, this, &HXMainWindow::onServerConnected);
    connect(&context_, &HXContext::serverDisconnected, this, &HXMainWindow::onServerDisconnected);
    connect(&context_, &HXContext::serverReconnectedError, this,
            &HXMainWindow::onServerReconnectedError);
    connect(&context_, &HXContext::serverOffline, this, &HXMainWindow::onOfflineNotify);
    connect(&context_, &HXContext::deviceUpdate, this, &HXMainWindow::onDeviceUpdate);
    connect(&context_, &HXContext::gatewayUpdate, this, &HXMainWindow::onGatewayUpdate);
    connect(&context_, &HXContext::gatewayConnected, this, &HXMainWindow::onUpdateGatewayStatus);
    connect(&context_, &HXContext::gatewayDisconnected, this, &HXMainWindow::onUpdateGatewayStatus);
    connect(&context_, &HXContext::tunStop, this, &HXMainWindow::OnTunStop);
    connect(&context_, &HXContext::modifyPasswordResult, this,
            &HXMainWindow::OnModifyPasswordResult);
    connect(&context_, &HXContext::accessPolicyDisopal, this,
            &HXMainWindow::onAccessPolicyDisposal);
    connect(&context_, &HXContext::challengeAuthResult, this,
            &HXMainWindow::onRechallengeAuthResult);
    connect(&context_, &HXContext::visitResult, this, &HXMainWindow::onVisitWebResult);
    // What the window shows follows the records it was filled from.
    connect(&context_, &HXContext::userInfoUpdate, this, &HXMainWindow::FillStatusBar);
    connect(&context_, &HXContext::watermarkUpdate, this, &HXMainWindow::onScreenChanged);

    connect(this, &HXMainWindow::logout, this, &HXMainWindow::onClearWaterMark);
    connect(this, &HXMainWindow::exitWidget, this, &HXMainWindow::onClearWaterMark);
    connect(ui_->title_bar, &HXCustomMainWindowTitleBar::titleChange, this,
            &HXMainWindow::showPage);
    connect(ui_->title_bar, &HXCustomMainWindowTitleBar::userPortraitClicked, this,
            &HXMainWindow::onUserPortraitClicked);
    connect(qApp, &QGuiApplication::screenAdded, this, &HXMainWindow::onScreenChanged);
    connect(qApp, &QGuiApplication::screenRemoved, this, &HXMainWindow::onScreenChanged);
    for (QScreen *screen : QGuiApplication::screens()) {
        connect(screen, &QScreen::geometryChanged, this, &HXMainWindow::onScreenChanged);
    }
    connect(ui_->network_connect_button, &QPushButton::clicked, this,
            &HXMainWindow::onNetworkConnectBtnClicked);
    connect(ui_->data_center_button, &QPushButton::clicked, this,
            &HXMainWindow::onDataCenterBtnClicked);
}

// ---- Pages ------------------------------------------------------------------------------

void HXMainWindow::MakePages()
{
    const std::vector<MenuItem> menus = context_.GetMenuList();
    const bool english = config_.GetLanguage() == QLatin1String("English");
    for (const MenuItem &menu : menus) {
        const int type = HXPage::TypeOfMenu(menu.menuid);
        // A repeated menu id makes neither a second page nor a second button.
        if (type < 0 || pageMap_.contains(type)) {
            continue;
        }
        const QString caption =
            QString::fromStdString(english ? menu.menuname_en : menu.menunamezh);
        QWidget *page = MakePage(type, caption);
        page->setVisible(pages_.isEmpty());
        ui_->layout_pages->addWidget(page);
        pages_.append(page);
        pageMap_.insert(type, page);
    }
    ui_->title_bar->SetMenus(menus, english);
}

QWidget *HXMainWindow::MakePage(int type, const QString &caption)
{
    QWidget *const parent = ui_->widget_pages;
    switch (type) {
    case HXPage::kHome:
        return new HXHomeWidget(context_, server_, config_, parent);
    case HXPage::kDevices:
        return new HXDeviceManageWidget(context_, server_, config_, parent);
    case HXPage::kSettings:
        return new HXSettingWidget(context_, server_, config_, parent);
    case HXPage::kDataCenter:
        return new HXGatewayWidget(context_, server_, config_, parent);
    default:
        break;
    }
    auto *page = new QLabel(caption, parent);
    page->setObjectName(QStringLiteral("page_%1").arg(type));
    page->setAlignment(Qt::AlignCenter);
    return page;
}

QWidget *HXMainWindow::Page(int type) const
{
    return pageMap_.value(type, nullptr);
}

void HXMainWindow::showPage(int index)
{
    QWidget *shown = pageMap_.value(index, nullptr);
    if (shown == nullptr) {
        return;
    }
    switch (index) {
    case HXPage::kDevices:
        Track(HXEvent::kDevicesClick);
        Track(HXEvent::kDevicesShow);
        server_->RequestDeviceList();
        break;
    case HXPage::kHome:
        Track(HXEvent::kHomeClick);
        Track(HXEvent::kHomeShow);
        break;
    case HXPage::kSettings:
        Track(HXEvent::kPreferencesClick);
        Track(HXEvent::kPreferencesShow);
        break;
    default:
        break;
    }
    for (QWidget *page : qAsConst(pages_)) {
        page->setVisible(page == shown);
    }
}

void HXMainWindow::onDataCenterBtnClicked()
{
    HXCustomMainWindowTitleBar *titleBar = ui_->title_bar;
    if (titleBar->CheckedType() == HXPage::kDataCenter) {
        titleBar->Choose(titleBar->LastChosenType());
    } else {
        titleBar->Choose(HXPage::kDataCenter);
    }
}

void HXMainWindow::onDeviceUpdate()
{
    RefreshDevicePage();
}

void HXMainWindow::onGatewayUpdate()
{
    RefreshGatewayPage();
    onUpdateGatewayStatus();
}

void HXMainWindow::RefreshDevicePage()
{
    if (auto *page = qobject_cast<HXDeviceManageWidget *>(Page(HXPage::kDevices))) {
        page->Refresh();
    }
}

void HXMainWindow::RefreshGatewayPage()
{
    if (auto *page = qobject_cast<HXGatewayWidget *>(Page(HXPage::kDataCenter))) {
        page->Refresh();
    }
}

void HXMainWindow::ResetGatewayPage()
{
    if (auto *page = qobject_cast<HXGatewayWidget *>(Page(HXPage::kDataCenter))) {
        page->Reset();
    }
}

// ---- Status bar and tunnel ---------------------------------------------------------------

void HXMainWindow::FillStatusBar()
{
    const UserInfo user = context_.GetUserInfo();
    ui_->ip_label->setText(QStringLiteral("IP:  ") + QString::fromStdString(user.localip));
    ui_->mac_label->setText(QStringLiteral("MAC: ") + HostMacAddress());
    ui_->version_label->setText(QString::fromLatin1(kHXClientVersion));
    ui_->title_bar->SetUserName(QString::fromStdString(user.user));
    ui_->title_bar->Portrait()->SetPortraitAddress(QString::fromStdString(user.icon_url));
    const HXConfig::Folders &folders = config_.GetFolders();
    const QImage logo = HXLogoStore(folders.program, folders.data).LoadSystemLogo();
    if (!logo.isNull()) {
        ui_->title_bar->SetLogo(QPixmap::fromImage(logo));
    }
}

void HXMainWindow::UpdateWarning()
{
    // The warning is the controller's notice of a newer client version.
    const VersionInfo version = context_.GetVersionInfo();
    const bool newer =
        !version.latest.empty() && version.latest != kHXClientVersion && !version.message.empty();
    QLabel *label = ui_->label_warning;
    if (!newer) {
        label->hide();
        return;
    }
    label->setText(QStringLiteral("   %1    ").arg(QString::fromStdString(version.message)));
    label->adjustSize();
    label->move((width() - label->width()) / 2, label->y());
    label->show();
    label->raise();
}

void HXMainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    QLabel *label = ui_->label_warning;
    label->move((width() - label->width()) / 2, label->y());
}

void HXMainWindow::ShowTunnelState(bool connected)
{
    ui_->network_status_raidobutton->setChecked(connected);
    ui_->network_status_label->setText(connected ? QStringLiteral("已连接")
                                                 : QStringLiteral("已断开"));
    ui_->network_connect_button->setIcon(
        QIcon(QPixmap(Image(connected ? "btn_open.png" : "btn_close.png"))
                  .scaled(kTunnelIconSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    ui_->network_connect_button->setIconSize(kTunnelIconSize);
    context_.SetTunnelConnected(connected);
}

void HXMainWindow::onServerConnected()
{
    FillStatusBar();
    connectedSince_.restart();
    ShowTunnelState(true);
    RefreshDevicePage();
}

void HXMainWindow::onServerDisconnected()
{
    ShowTunnelState(false);
    RefreshDevicePage();
    ResetGatewayPage();
}

void HXMainWindow::onConnectTimeUpdate()
{
    qint64 seconds = 0;
    if (ui_->network_status_raidobutton->isChecked() && connectedSince_.isValid()) {
        seconds = connectedSince_.elapsed() / 1000;
    }
    ui_->connect_time_label->setText(QStringLiteral("(%1:%2:%3)")
                                         .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                                         .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                         .arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

void HXMainWindow::onNetworkConnectBtnClicked()
{
    if (!ui_->network_status_raidobutton->isChecked()) {
        Track(HXEvent::kConnectionTurnOn);
        server_->ConnectTunnel();
        return;
    }
    Track(HXEvent::kConnectionTurnOff);
    HXMessageBoxWidget *box = Ask(QStringLiteral("确认断开安全隧道?"));
    connect(box, &QDialog::accepted, this, &HXMainWindow::OnDisconnectAccept);
    connect(box, &QDialog::rejected, this, &HXMainWindow::onDisconnectReject);
}

void HXMainWindow::OnDisconnectAccept()
{
    Track(HXEvent::kConnectionTurnOffConfirm);
    server_->DisconnectTunnel();
}

void HXMainWindow::onDisconnectReject()
{
    Track(HXEvent::kConnectionTurnOffCancel);
}

void HXMainWindow::OnTunStop(const QString &comment)
{
    HXMessageBoxWidget *box = HXMessageBoxWidget::Show(comment, false, this);
    connect(box, &QDialog::accepted, this, &HXMainWindow::onLogout);
}

void HXMainWindow::onServerReconnectedError()
{
    // The session is gone: whatever the user answers, the login window is
    // where to go on, not a main window that can no longer do anything.
    HXMessageBoxWidget *box =
        HXMessageBoxWidget::Show(QStringLiteral("重连失败,请尝试重新登录!"), false, this);
    connect(box, &QDialog::finished, this, &HXMainWindow::onLogout);
}

void HXMainWindow::onUpdateGatewayStatus()
{
    const QString image = HXGatewaySummaryImage(context_.GetGatewayList());
    if (image.isEmpty()) {
        return;
    }
    ui_->data_center_button->setIcon(QIcon(
        QPixmap(image).scaled(kGatewayIconSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    ui_->data_center_button->setIconSize(kGatewayIconSize);
    ui_->data_center_button->setProperty("summary", image);
}

// ---- Logout, offline and quit --------------------------------------------------------------

HXMessageBoxWidget *HXMainWindow::Ask(const QString &question)
{
    return HXMessageBoxWidget::Show(question, true, this);
}

void HXMainWindow::onUserPortraitClicked()
{
    Track(HXEvent::kPersonClick);
    if (!userDetail_) {
        userDetail_ = new HXUserDetailWidget(context_, this);
        connect(userDetail_, &HXUserDetailWidget::logout, this, &HXMainWindow::onLogoutRequest);
    }
    userDetail_->adjustSize();
    const QPoint corner = mapToGlobal(QPoint(width() - kPopupRightMargin, kPopupTop));
    userDetail_->move(corner.x() - userDetail_->width(), corner.y());
    userDetail_->show();
}

void HXMainWindow::onLogoutRequest()
{
    Track(HXEvent::kLogoutClick);
    HXMessageBoxWidget *box = Ask(QStringLiteral("确认退出登录?"));
    connect(box, &QDialog::accepted, this, &HXMainWindow::onLogoutAccept);
    connect(box, &QDialog::rejected, this, &HXMainWindow::onLogoutReject);
}

void HXMainWindow::onLogoutAccept()
{
    Track(HXEvent::kLogoutConfirm);
    onLogout();
}

void HXMainWindow::onLogoutReject()
{
    Track(HXEvent::kLogoutCancel);
}

void HXMainWindow::onLogout()
{
    confirmClose_ = false;
    close();
    emit logout();
}

void HXMainWindow::onOfflineNotify(const QString &)
{
    onLogout();
}

void HXMainWindow::closeEvent(QCloseEvent *event)
{
    if (!confirmClose_) {
        event->accept();
        return;
    }
    event->ignore();
    HXMessageBoxWidget *box = Ask(QStringLiteral("确认退出客户端?"));
    connect(box, &QDialog::accepted, this, &HXMainWindow::onCloseAccept);
}

void HXMainWindow::onCloseAccept()
{
    confirmClose_ = false;
    QGuiApplication::setQuitOnLastWindowClosed(true);
    server_->Logout();
    emit exitWidget();
    close();
}

// ---- Passwords and re-challenges -------------------------------------------------------------

void HXMainWindow::SetPasswordState(int state, const QString &message)
{
    if (state == kNormalPasswordState) {
        return;
    }
    const QString text = message.isEmpty() ? QStringLiteral("您的密码已过期,请修改密码") : message;
    HXMessageBoxWidget *box = HXMessageBoxWidget::Show(text, false, this);
    connect(box, &QDialog::finished, this, &HXMainWindow::onForceModifyPaswordConfirm);
}

void HXMainWindow::onForceModifyPaswordConfirm()
{
    greyOverlay_->show();
    auto *dialog = new HXForceModifyPasswordWidget(context_, server_, config_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::rejected, this, &HXMainWindow::OnForceModifyPassowrdReject);
    connect(dialog, &QDialog::accepted, greyOverlay_, &QWidget::hide);
    dialog->move(mapToGlobal(rect().center()) - dialog->rect().center());
    // Window-modal; deleted on close, never from here.
    dialog->show();
}

void HXMainWindow::OnForceModifyPassowrdReject()
{
    greyOverlay_->hide();
    onLogout();
}

void HXMainWindow::OnModifyPasswordResult(bool result, const QString &comment)
{
    if (!result) {
        HXMessageBoxWidget::Show(comment, false, this);
        return;
    }
    HXMessageBoxWidget *box =
        HXMessageBoxWidget::Show(QStringLiteral("修改密码成功!"), false, this);
    connect(box, &QDialog::accepted, this, &HXMainWindow::OnModifyPasswordResultSuccess);
}

void HXMainWindow::OnModifyPasswordResultSuccess()
{
    greyOverlay_->hide();
    ServerNode node = config_.GetSelectedNode();
    node.password.clear();
    config_.ReplaceSelectedNode(node);
}

void HXMainWindow::onRechallengeAuthResult(int ret, const QString &comment)
{
    if (ret > 0) {
        return;
    }
    HXMessageBoxWidget *box = HXMessageBoxWidget::Show(comment, false, this);
    connect(box, &QDialog::accepted, this, &HXMainWindow::onRechallengeAuthResultAccept);
}

void HXMainWindow::onRechallengeAuthResultAccept()
{
    if (pendingChallengeKind_ == QLatin1String(kAccessChallenge)) {
        return;
    }
    showNormal();
    raise();
    if (!challengeWidget_) {
        challengeWidget_ = new HXTokenAuthWidget(
            QString::fromStdString(context_.GetUserInfo().user), pendingChallengeKind_,
            HXTokenAuthWidget::kFromMainWindow, context_, server_, this);
        connect(challengeWidget_, &QDialog::rejected, this, &HXMainWindow::onLogout);
        challengeWidget_->move(mapToGlobal(QPoint(width() / 3, height() / 4)));
    }
    challengeWidget_->show();
    challengeWidget_->raise();
}

void HXMainWindow::onAccessPolicyDisposal(const QString &response)
{
    DisposalInfo disposal;
    HXProtocolPacket::Decode_Disposal(response.toStdString(), disposal);
    if (disposal.action == kOfflineAction) {
        // The controller took this device off: say why, then back to login.
        HXMessageBoxWidget *box = HXMessageBoxWidget::Show(DisposalText(disposal), false, this);
        connect(box, &QDialog::finished, this, &HXMainWindow::onLogout);
    }
}

void HXMainWindow::OnDisposalTimer()
{
    // A disposal stored before this window existed only informs: an offline
    // one has ended that session already, and must not end this one.
    if (!context_.HasAccessPolicyAnswer()) {
        return;
    }
    DisposalInfo disposal;
    HXProtocolPacket::Decode_Disposal(context_.GetAccessPolicyAnswer().toStdString(), disposal);
    HXLOG_INFO("access policy at login: %s", disposal.action.c_str());
}

// ---- Notification and watermark ----------------------------------------------------------------

void HXMainWindow::onVisitWebResult(int, const QString &result)
{
    if (config_.IsTipEnabled()) {
        notification_->ShowText(result);
    }
}

HXRunResultWidget *HXMainWindow::Notification() const
{
    return notification_.get();
}

void HXMainWindow::onCreateWaterMark()
{
    const WatermarkConfig config = context_.GetWatermark();
    if (!HXWatermarkWanted(config)) {
        return;
    }
    const QString text = HXWatermarkText(config, context_.GetUserInfo(), QDate::currentDate());
    if (config.softtype == 0 || !HXScreenWatermarkPossible()) {
        ClearWindowWatermark();
        windowWatermark_ =
            new HXWaterMarkWidget(ui_->centralwidget, text, config.color, config.size);
        windowWatermark_->setGeometry(ui_->centralwidget->rect());
        windowWatermark_->show();
        windowWatermark_->raise();
        return;
    }
    for (QScreen *screen : QGuiApplication::screens()) {
        auto watermark =
            std::make_shared<HXWaterMarkWidget>(nullptr, text, config.color, config.size);
        watermark->setGeometry(screen->geometry());
        watermark->show();
        watermarks_.push_back(watermark);
    }
}

void HXMainWindow::ClearWindowWatermark()
{
    delete windowWatermark_.data();
}

void HXMainWindow::onScreenChanged()
{
    // Screens or the watermark record changed: made again a moment later.
    onClearWaterMark();
    ClearWindowWatermark();
    watermarkTimer_.start();
}

void HXMainWindow::onClearWaterMark()
{
    watermarks_.clear();
}

QList<HXWaterMarkWidget *> HXMainWindow::ScreenWatermarks() const
{
    QList<HXWaterMarkWidget *> shown;
    for (const auto &watermark : watermarks_) {
        shown.append(watermark.get());
    }
    return shown;
}

HXWaterMarkWidget *HXMainWindow::WindowWatermark() const
{
    return windowWatermark_;
}
