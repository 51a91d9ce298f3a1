/*
 * Builds the window shown after login from the context, server and config, then follows the
 * context's session signals. The constructor makes the status bar, tunnel switch, tray icon and
 * watermark controller as children, connects signals, fills the status bar, makes the page stack
 * from the context's menu list, and runs the connected-state handler once. Logout and quit both
 * end in close(). confirmClose_ decides whether closeEvent asks first, and onLogout clears it so
 * that a forced logout closes without a question. Challenge prompts, password changes and
 * disposals open message boxes, and several of their answers lead back to onLogout.
 */
#include "hxmainwindow.h"
#include "ui_hxmainwindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "base/hxlog.h"
#include "core/eventtrack.h"
#include "core/hxconfig.h"
#include "core/hxcontext.h"
#include "core/hxlogostore.h"
#include "greybglabel.h"
#include "hxcustommainwindowtitlebar.h"
#include "hxdesktopwatch.h"
#include "hximageicon.h"
#include "hxpagestack.h"
#include "hxrunresultwidget.h"
#include "hxstatusbar.h"
#include "hxtrayicon.h"
#include "hxtunnelswitch.h"
#include "hxuserdetailwidget.h"
#include "hxuserportraitwidget.h"
#include "hxwatermarkcontroller.h"
#include "login/hxforcemodifypasswordwidget.h"
#include "login/hxframelessdrag.h"
#include "login/hxmessageboxwidget.h"
#include "login/hxtokenauthwidget.h"
#include "session/hxiserver.h"
#include "session/hxprotocolpacket.h"

namespace {

// Delay before looking at the disposal the context stored at login, so the check runs from the
// event loop after construction has finished.
constexpr int kDisposalDelayMs = 500;
// The user-detail popup's top-right corner sits this many pixels in from the window's right edge,
// and kPopupTop pixels below its top.
constexpr int kPopupRightMargin = 5;
constexpr int kPopupTop = 120;
// Password state that needs no prompt. Any other value given to SetPasswordState leads to a forced
// change.
constexpr int kNormalPasswordState = 2;
const char kOfflineAction[] = "offline";
// Kind given to PromptChallenge for a resource's challenge. A failed result of this kind is not
// prompted again.
const char kAccessChallenge[] = "access";
// A disposal in this scene asks the logged-in user to authenticate again.
const char kReauthenticationScene[] = "auth";

// What showing a page tracks: the click that chose it, then the page shown.
struct PageEvents {
    int type;
    const char *click;
    const char *show;
};
// Only these three page types are tracked; showing any other page records nothing.
const PageEvents kPageEvents[] = {
    {HXPage::kHome, HXEvent::kHomeClick, HXEvent::kHomeShow},
    {HXPage::kDevices, HXEvent::kDevicesClick, HXEvent::kDevicesShow},
    {HXPage::kSettings, HXEvent::kPreferencesClick, HXEvent::kPreferencesShow},
};

void Track(const char *event)
{
    EventTrack::Instance().Track(event);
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
    // Used when the disposal carries neither an error message nor a prompt title.
    return QStringLiteral("设备已下线");
}

} // namespace

HXMainWindow::HXMainWindow(HXContext &context, HXIServer *server, HXConfig &config, QWidget *parent)
    : QMainWindow(parent), ui_(new Ui::HXMainWindow), context_(context), server_(server),
      config_(config)
{
    ui_->setupUi(this);
    setWindowIcon(HXImageIcon(QStringLiteral(":/images/style/grey/login_task_ico.png")));
    if (!config_.GetProductName().isEmpty()) {
        setWindowTitle(config_.GetProductName());
        ui_->title_bar->SetProductName(config_.GetProductName());
    }
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint);
    HXFramelessDrag::Install(this);
    statusBar_ = new HXStatusBar({ui_->ip_label, ui_->mac_label, ui_->version_label,
                                  ui_->data_center_button, ui_->label_network_state,
                                  ui_->widget_notice, ui_->label_warning, ui_->button_notice_close},
                                 &config_, this);
    tunnel_ = new HXTunnelSwitch({ui_->network_status_raidobutton, ui_->network_status_label,
                                  ui_->network_connect_button, ui_->connect_time_label},
                                 context_, server_, this);
    auto *desktop = new HXDesktopWatch(this);
    new HXTrayIcon(*tunnel_, *desktop, this);
    watermark_ = new HXWatermarkController(context_, *desktop, ui_->centralwidget);

    // statusBar_, tunnel_ and watermark_ must exist before these calls. FillStatusBar writes to
    // statusBar_, and onCreateWaterMark builds through watermark_.
    ConnectSignals();
    FillStatusBar();
    MakePages();
    onCreateWaterMark();

    notification_ = std::make_unique<HXRunResultWidget>();
    // Shows the connected state once at creation instead of waiting for a serverConnected signal.
    // It needs tunnel_ and pages_, both made above.
    onServerConnected();
    statusBar_->ShowVersion(context_.GetVersionInfo());

    // Centres the window in the primary screen's available area. With no primary screen, the
    // window keeps its position.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    // greyOverlay_ stays null until here. It is shown during a forced password change and hidden
    // when that dialog is accepted or rejected.
    greyOverlay_ = new GreyBgLabel(ui_->centralwidget);
    // Fills the gateway summary from the current counts, before any gateway signal arrives.
    onUpdateGatewayStatus();
    QTimer::singleShot(kDisposalDelayMs, this, &HXMainWindow::OnDisposalTimer);
}

HXMainWindow::~HXMainWindow()
{
    // Clears the screen watermarks here as well, besides on logout and exitWidget, so they do not
    // outlive the window.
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
    connect(&context_, &HXContext::challengeAuth, this, &HXMainWindow::onResourceChallenge);
    connect(&context_, &HXContext::visitResult, this, &HXMainWindow::onVisitWebResult);
    // What the window shows follows the records it was filled from.
    connect(&context_, &HXContext::userInfoUpdate, this, &HXMainWindow::FillStatusBar);
    // A watermark update rebuilds the watermarks the same way a screen change does.
    connect(&context_, &HXContext::watermarkUpdate, this, &HXMainWindow::onScreenChanged);

    // Both ways of leaving clear the screen-wide watermark windows.
    connect(this, &HXMainWindow::logout, this, &HXMainWindow::onClearWaterMark);
    connect(this, &HXMainWindow::exitWidget, this, &HXMainWindow::onClearWaterMark);
    connect(ui_->title_bar, &HXCustomMainWindowTitleBar::titleChange, this,
            &HXMainWindow::showPage);
    connect(ui_->title_bar, &HXCustomMainWindowTitleBar::userPortraitClicked, this,
            &HXMainWindow::onUserPortraitClicked);
    connect(qApp, &QGuiApplication::screenAdded, this, &HXMainWindow::onScreenChanged);
    connect(qApp, &QGuiApplication::screenRemoved, this, &HXMainWindow::onScreenChanged);
    // Geometry changes are followed for each screen present at construction.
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
    // english is true only for the exact value "English". The same flag goes to both the page
    // stack and the title bar, so their captions agree.
    const std::vector<MenuItem> menus = context_.GetMenuList();
    const bool english = config_.GetLanguage() == QLatin1String("English");
    pages_ = new HXPageStack(context_, server_, config_, ui_->widget_pages);
    pages_->Fill(menus, english);
    ui_->layout_pages->addWidget(pages_);
    ui_->title_bar->SetMenus(menus, english);
}

QWidget *HXMainWindow::Page(int type) const
{
    return pages_->Page(type);
}

void HXMainWindow::showPage(int index)
{
    // When Show returns false, no event is tracked and no device list is requested.
    if (!pages_->Show(index)) {
        return;
    }
    // Each matching entry tracks the click event first and the show event second.
    for (const PageEvents &events : kPageEvents) {
        if (events.type == index) {
            Track(events.click);
            Track(events.show);
        }
    }
    // Opening the devices page asks the server for a new device list. The page itself is refreshed
    // by onDeviceUpdate when the context emits deviceUpdate.
    if (index == HXPage::kDevices) {
        server_->RequestDeviceList();
    }
}

void HXMainWindow::onDataCenterBtnClicked()
{
    HXCustomMainWindowTitleBar *titleBar = ui_->title_bar;
    // The button toggles. Pressed while the data-center page is checked, it returns to the page
    // chosen before; otherwise it chooses the data-center page.
    if (titleBar->CheckedType() == HXPage::kDataCenter) {
        titleBar->Choose(titleBar->LastChosenType());
    } else {
        titleBar->Choose(HXPage::kDataCenter);
    }
}

void HXMainWindow::onDeviceUpdate()
{
    pages_->Refresh(HXPage::kDevices);
}

void HXMainWindow::onGatewayUpdate()
{
    // A gateway change refreshes the data-center page and also the gateway counts in the status
    // bar.
    pages_->Refresh(HXPage::kDataCenter);
    onUpdateGatewayStatus();
}

// ---- Status bar and tunnel ---------------------------------------------------------------

void HXMainWindow::FillStatusBar()
{
    // Takes one copy of the user info and uses it for the status bar, the name and the portrait.
    // This runs again on each userInfoUpdate.
    const UserInfo user = context_.GetUserInfo();
    statusBar_->ShowUser(user);
    ui_->title_bar->SetUserName(QString::fromStdString(user.user));
    ui_->title_bar->Portrait()->SetPortraitAddress(QString::fromStdString(user.icon_url));
    const HXConfig::Folders &folders = config_.GetFolders();
    // The logo is loaded again from the program and data folders on each fill.
    ui_->title_bar->SetLogo(HXLogoStore(folders.program, folders.data).LoadSystemLogo());
}

void HXMainWindow::onServerConnected()
{
    FillStatusBar();
    tunnel_->Show(true);
    pages_->Refresh(HXPage::kDevices);
}

void HXMainWindow::onServerDisconnected()
{
    tunnel_->Show(false);
    pages_->Refresh(HXPage::kDevices);
    // The devices page is refreshed, but the data-center page is reset, so it keeps nothing of the
    // session that ended.
    pages_->Reset(HXPage::kDataCenter);
}

void HXMainWindow::onConnectTimeUpdate()
{
    tunnel_->ShowConnectTime();
}

void HXMainWindow::onNetworkConnectBtnClicked()
{
    tunnel_->Toggle();
}

// These two slots carry the answer to a disconnect question; the tunnel switch decides what each
// answer does.
void HXMainWindow::OnDisconnectAccept()
{
    tunnel_->ConfirmDisconnect();
}

void HXMainWindow::onDisconnectReject()
{
    tunnel_->KeepConnected();
}

void HXMainWindow::OnTunStop(const QString &comment)
{
    HXMessageBoxWidget *box = HXMessageBoxWidget::Show(comment, false, this);
    // Logout follows only an accepted box. The reconnect-failure box below logs out on any answer.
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
    statusBar_->ShowGateways(context_.GetGatewayCounts());
}

// ---- Logout, offline and quit --------------------------------------------------------------

HXMessageBoxWidget *HXMainWindow::Ask(const QString &question)
{
    return HXMessageBoxWidget::Show(question, true, this);
}

void HXMainWindow::onUserPortraitClicked()
{
    Track(HXEvent::kPersonClick);
    // The popup is made once and reused. If it is deleted, the QPointer becomes null and the next
    // click makes a new one.
    if (!userDetail_) {
        userDetail_ = new HXUserDetailWidget(context_, this);
        connect(userDetail_, &HXUserDetailWidget::logout, this, &HXMainWindow::onLogoutRequest);
    }
    // adjustSize runs first so that width() is final. Example: with a 900 px window and a 300 px
    // popup, the corner lands at window x 895, and the popup's left edge at 595 mapped to global
    // coordinates.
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
    // confirmClose_ is cleared before close() so that closeEvent accepts without asking. logout is
    // emitted only after the window has closed.
    confirmClose_ = false;
    close();
    emit logout();
}

void HXMainWindow::onOfflineNotify(const QString &)
{
    // The controller's message is ignored; going offline logs out at once.
    onLogout();
}

void HXMainWindow::closeEvent(QCloseEvent *event)
{
    // confirmClose_ starts true, so a user's close is refused and a question is asked instead.
    // Only onLogout and onCloseAccept clear it, and the close they start then passes.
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
    // With quit-on-last-window-closed on, the close() below ends the application once no other
    // window remains visible. The server is logged out first.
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
    // An empty controller message falls back to the default expiry text.
    const QString text = message.isEmpty() ? QStringLiteral("您的密码已过期,请修改密码") : message;
    HXMessageBoxWidget *box = HXMessageBoxWidget::Show(text, false, this);
    // Connected to finished, so any way of closing the box leads to the change dialog.
    connect(box, &QDialog::finished, this, &HXMainWindow::onForceModifyPaswordConfirm);
}

void HXMainWindow::onForceModifyPaswordConfirm()
{
    greyOverlay_->show();
    auto *dialog = new HXForceModifyPasswordWidget(context_, server_, config_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Giving up the change ends the session through onLogout. Accepting only hides the overlay;
    // the success message comes from OnModifyPasswordResult.
    connect(dialog, &QDialog::rejected, this, &HXMainWindow::OnForceModifyPassowrdReject);
    connect(dialog, &QDialog::accepted, greyOverlay_, &QWidget::hide);
    // Centres the dialog over the window.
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
    // A failure shows the controller's comment with no follow-up, and the overlay stays as it was.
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
    // The selected node's stored password is cleared and the node is written back, so the old
    // password is not offered again.
    ServerNode node = config_.GetSelectedNode();
    node.password.clear();
    config_.ReplaceSelectedNode(node);
}

void HXMainWindow::onRechallengeAuthResult(int ret, const QString &comment)
{
    // A positive ret means the challenge passed. Zero or a negative value shows the comment, and
    // accepting it may prompt again.
    if (ret > 0) {
        return;
    }
    HXMessageBoxWidget *box = HXMessageBoxWidget::Show(comment, false, this);
    connect(box, &QDialog::accepted, this, &HXMainWindow::onRechallengeAuthResultAccept);
}

void HXMainWindow::onRechallengeAuthResultAccept()
{
    // A resource's challenge is answered again by opening the resource again.
    if (pendingChallengeKind_ == QLatin1String(kAccessChallenge)) {
        return;
    }
    // For the session's own challenge (empty kind), the prompt opens again, so the user either
    // passes it or rejects it and logs out.
    PromptChallenge(pendingChallengeKind_);
}

void HXMainWindow::onResourceChallenge()
{
    PromptChallenge(QLatin1String(kAccessChallenge));
}

void HXMainWindow::PromptChallenge(const QString &resourceKind)
{
    // The kind is recorded before the check for an open prompt. A later failure result therefore
    // follows the latest challenge's kind even when the open prompt is kept.
    pendingChallengeKind_ = resourceKind;
    // Restores the window if it was minimised and brings it to the front, so the prompt appears
    // over it.
    showNormal();
    raise();
    activateWindow();
    // One prompt at a time: a challenge that arrives while one is open is
    // answered there (it may be inside its own question, so it is not replaced).
    if (challengeWidget_ && challengeWidget_->isVisible()) {
        challengeWidget_->raise();
        return;
    }
    // Made anew each time: it sets itself up from the challenge the context holds now.
    auto *prompt =
        new HXTokenAuthWidget(QString::fromStdString(context_.GetUserInfo().user), resourceKind,
                              HXTokenAuthWidget::kFromMainWindow, context_, server_, this);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    challengeWidget_ = prompt;
    // Rejecting the prompt ends the session through onLogout, whatever its kind.
    connect(prompt, &QDialog::rejected, this, &HXMainWindow::onLogout);
    // Placed a third across and a quarter down from the window's top-left corner. For example, a
    // 900×600 window puts it at (300, 150), mapped to global coordinates.
    prompt->move(mapToGlobal(QPoint(width() / 3, height() / 4)));
    prompt->show();
    prompt->raise();
}

void HXMainWindow::onAccessPolicyDisposal(const QString &response)
{
    DisposalInfo disposal;
    HXProtocolPacket::Decode_Disposal(response.toStdString(), disposal);
    // Only two cases act: an offline action, and a challenge action in the reauthentication scene.
    // Every other disposal is ignored.
    if (disposal.action == kOfflineAction) {
        // The controller took this device off: say why, then back to login.
        HXMessageBoxWidget *box = HXMessageBoxWidget::Show(DisposalText(disposal), false, this);
        connect(box, &QDialog::finished, this, &HXMainWindow::onLogout);
    } else if (disposal.scene == kReauthenticationScene &&
               HXProtocolPacket::IsChallengeKind(disposal.action)) {
        // The empty kind marks the session's own challenge, which is prompted again after a failed
        // result.
        PromptChallenge(QString());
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
    // The stored disposal is decoded only to log its action.
    HXLOG_INFO("access policy at login: %s", disposal.action.c_str());
}

// ---- Notification and watermark ----------------------------------------------------------------

void HXMainWindow::onVisitWebResult(int, const QString &result)
{
    // Visit results are shown only while tips are enabled in the config.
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
    watermark_->Build();
}

void HXMainWindow::onScreenChanged()
{
    watermark_->Rebuild();
}

void HXMainWindow::onClearWaterMark()
{
    // Runs on logout, on exitWidget and in the destructor.
    watermark_->ClearScreens();
}

QList<HXWaterMarkWidget *> HXMainWindow::ScreenWatermarks() const
{
    return watermark_->ScreenWatermarks();
}

HXWaterMarkWidget *HXMainWindow::WindowWatermark() const
{
    return watermark_->WindowWatermark();
}
