/*
 * Fills the main window's status bar widgets, which the window hands in as a Widgets set: the
 * user's IP, the host's MAC address and the client version, a data-center icon summarising gateway
 * states, the reachability widget and an update notice strip. The status bar is a QObject child of
 * the window and only sets the widgets' text, icons and visibility. Once the user closes the
 * notice, it stays hidden for the object's lifetime, whatever versions arrive later.
 */
#include "hxstatusbar.h"

#include <QLabel>
#include <QNetworkInterface>
#include <QPushButton>

#include "core/hxglobal.h"
#include "hxgatewaysummary.h"
#include "hximageicon.h"
#include "hxnetmonitorlabel.h"

namespace {

const char kImages[] = ":/images/style/grey/main_window/";
const QSize kGatewayIconSize(17, 17);

void SetIcon(QPushButton *button, const QString &image)
{
    button->setIcon(HXImageIcon(image));
    button->setIconSize(kGatewayIconSize);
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
    // With no such interface, the label shows only its "MAC: " prefix.
    return QString();
}

} // namespace

HXStatusBar::HXStatusBar(const Widgets &widgets, const HXConfig *config, QWidget *window)
    : QObject(window), widgets_(widgets)
{
    widgets_.noticeStrip->hide();
    connect(widgets_.noticeClose, &QPushButton::clicked, this, &HXStatusBar::CloseNotice);
    widgets_.dataCenter->setIcon(
        HXImageIcon(QLatin1String(kImages) + QLatin1String("data_center.png")));
    widgets_.dataCenter->setIconSize(kGatewayIconSize);
    // Start gets the same image folder for its pictures and runs its first check at once.
    widgets_.reachability->Start(config, QLatin1String(kImages));
}

void HXStatusBar::ShowUser(const UserInfo &user)
{
    widgets_.ip->setText(QStringLiteral("IP:  ") + QString::fromStdString(user.localip));
    widgets_.mac->setText(QStringLiteral("MAC: ") + HostMacAddress());
    widgets_.version->setText(QString::fromLatin1(kHXClientVersion));
}

void HXStatusBar::ShowGateways(const HXGatewayCounts &gateways)
{
    const QString image = HXGatewaySummaryImage(gateways);
    // A burst of state changes mostly leaves the picture as it was: loading
    // and scaling it again for each would cost more than the change itself.
    if (image.isEmpty() || image == widgets_.dataCenter->property("summary").toString()) {
        return;
    }
    SetIcon(widgets_.dataCenter, image);
    widgets_.dataCenter->setProperty("summary", image);
}

void HXStatusBar::ShowVersion(const VersionInfo &version)
{
    // For example, a latest version equal to kHXClientVersion, or a missing message, counts as no
    // update and hides the strip.
    const bool newer =
        !version.latest.empty() && version.latest != kHXClientVersion && !version.message.empty();
    if (!newer || noticeClosed_) {
        widgets_.noticeStrip->hide();
        return;
    }
    const QString text = QString::fromStdString(version.message);
    widgets_.notice->setText(text);
    widgets_.notice->setToolTip(text);
    widgets_.noticeStrip->show();
}

void HXStatusBar::CloseNotice()
{
    noticeClosed_ = true;
    widgets_.noticeStrip->hide();
}
