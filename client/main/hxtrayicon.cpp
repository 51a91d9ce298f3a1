/*
 * Draws the tray icon as the application picture with a coloured dot for the tunnel's state, and
 * keeps the icon, its tooltip and its menu in step with HXTunnelSwitch. The constructor fills the
 * menu and sends the tunnel entry to the switch's Toggle, so turning the tunnel off is confirmed
 * just as from the status bar. It follows stateChanged through ShowState, and lets
 * HXDesktopWatch's tray reports decide whether the icon is visible.
 */
#include "hxtrayicon.h"

#include <QAction>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QWidget>

#include "hxdesktopwatch.h"

namespace {

const char kAppIcon[] = ":/images/style/grey/login_task_ico.png";
constexpr int kIconSize = 32;
// A dot in the lower right corner of the application icon tells the state.
constexpr int kDotSize = 14;
const QColor kDotBorder(255, 255, 255);

QColor DotColour(HXTunnelSwitch::State state)
{
    switch (state) {
    case HXTunnelSwitch::State::Connected:
        return QColor(61, 153, 255);
    case HXTunnelSwitch::State::Connecting:
        return QColor(255, 165, 0);
    case HXTunnelSwitch::State::Off:
        break;
    }
    return QColor(160, 160, 160);
}

} // namespace

QIcon HXTrayStateIcon(HXTunnelSwitch::State state)
{
    QPixmap picture = QIcon(QLatin1String(kAppIcon)).pixmap(kIconSize, kIconSize);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kDotBorder, 2));
    painter.setBrush(DotColour(state));
    // The one-pixel inset keeps the outer half of the 2-pixel border inside the 32-pixel picture:
    // the dot spans 17 to 31, and its border reaches 32.
    painter.drawEllipse(kIconSize - kDotSize - 1, kIconSize - kDotSize - 1, kDotSize, kDotSize);
    return QIcon(picture);
}

QString HXTrayStateText(HXTunnelSwitch::State state)
{
    switch (state) {
    case HXTunnelSwitch::State::Connected:
        return QStringLiteral("安全隧道已连接");
    case HXTunnelSwitch::State::Connecting:
        return QStringLiteral("安全隧道正在连接");
    case HXTunnelSwitch::State::Off:
        break;
    }
    return QStringLiteral("安全隧道已断开");
}

// menu_ is declared before the three actions, so it already exists when their initialisers add
// them to it. The tunnel entry starts without text until ShowState below names it.
HXTrayIcon::HXTrayIcon(HXTunnelSwitch &tunnel, const HXDesktopWatch &desktop, QWidget *window)
    : QObject(window), tunnel_(tunnel), window_(window),
      showAction_(menu_.addAction(QStringLiteral("显示主界面"))),
      tunnelAction_(menu_.addAction(QString())),
      quitAction_(menu_.addAction(QStringLiteral("退出"))), icon_(new QSystemTrayIcon(this))
{
    showAction_->setObjectName(QStringLiteral("tray_show"));
    tunnelAction_->setObjectName(QStringLiteral("tray_tunnel"));
    quitAction_->setObjectName(QStringLiteral("tray_quit"));
    icon_->setContextMenu(&menu_);
    connect(showAction_, &QAction::triggered, this, &HXTrayIcon::ShowWindow);
    connect(tunnelAction_, &QAction::triggered, &tunnel_, &HXTunnelSwitch::Toggle);
    // Quitting asks as the window's own close does.
    connect(quitAction_, &QAction::triggered, window_, &QWidget::close);
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                // Only a plain activation opens the window; a context request gets the menu from
                // Qt instead.
                if (why == QSystemTrayIcon::Trigger) {
                    ShowWindow();
                }
            });
    connect(&tunnel_, &HXTunnelSwitch::stateChanged, this, &HXTrayIcon::ShowState);
    // Sets the icon, tooltip and menu text for the state the switch already has, since
    // stateChanged reports only later changes.
    ShowState(tunnel_.CurrentState());
    // Hidden while no tray is there, so that Qt holds no icon window for a
    // tray that has gone.
    connect(&desktop, &HXDesktopWatch::trayChanged, icon_, &QSystemTrayIcon::setVisible);
    // The signal covers later arrivals and departures of the tray; this line sets the visibility
    // at construction.
    icon_->setVisible(desktop.HasTray());
}

HXTrayIcon::~HXTrayIcon() = default;

bool HXTrayIcon::IsShown() const
{
    return icon_->isVisible();
}

QString HXTrayIcon::ToolTip() const
{
    return icon_->toolTip();
}

QRect HXTrayIcon::Geometry() const
{
    return icon_->geometry();
}

void HXTrayIcon::ShowState(HXTunnelSwitch::State state)
{
    icon_->setIcon(HXTrayStateIcon(state));
    icon_->setToolTip(HXTrayStateText(state));
    // Connected and Connecting both read as turning off; the next line disables the entry while
    // connecting.
    tunnelAction_->setText(state == HXTunnelSwitch::State::Off ? QStringLiteral("开启隧道")
                                                               : QStringLiteral("关闭隧道"));
    // A connection under way can be neither started again nor stopped.
    tunnelAction_->setEnabled(state != HXTunnelSwitch::State::Connecting);
}

void HXTrayIcon::ShowWindow()
{
    // showNormal also restores a minimised or hidden window before it is raised and given focus.
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}
