/*
 * Shows whether the controller named in the login parameters can be reached, as one of two border
 * images on the label. A one-second timer calls CheckNow. An IP literal is checked at once. A host
 * name goes through an asynchronous QHostInfo lookup, and its callback checks the first address
 * found. lookupPending_ keeps timer ticks from piling up lookups, and ShowResult restyles the
 * label only when the answer flips. Nothing is checked until Start sets the configuration.
 */
#include "hxnetmonitorlabel.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

#include "core/hxconfig.h"
#include "route_util_linux.h"

namespace {

constexpr int kCheckIntervalMs = 1000;

} // namespace

bool HXIsUsableInterface(const QNetworkInterface &interface)
{
    const QNetworkInterface::InterfaceFlags flags = interface.flags();
    return interface.isValid() && flags.testFlag(QNetworkInterface::IsRunning) &&
           !flags.testFlag(QNetworkInterface::IsLoopBack);
}

bool HXIsAddressReachable(const QString &address)
{
    // An empty name means the kernel has no route to the address, which counts as unreachable.
    const std::string name = RouteUtilLinux::GetBestInterface(address.toStdString());
    if (name.empty()) {
        return false;
    }
    // An interface name Qt does not know yields an invalid interface, which HXIsUsableInterface
    // rejects.
    return HXIsUsableInterface(QNetworkInterface::interfaceFromName(QString::fromStdString(name)));
}

QString HXNetStateStyle(const QString &imageFolder, bool reachable)
{
    return QStringLiteral("border-image: url(%1net_state_%2.png);")
        .arg(imageFolder)
        .arg(reachable ? 4 : 0);
}

HXNetMonitorLabel::HXNetMonitorLabel(QWidget *parent) : QLabel(parent)
{
    timer_.setInterval(kCheckIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &HXNetMonitorLabel::CheckNow);
}

void HXNetMonitorLabel::Start(const HXConfig *config, const QString &imageFolder)
{
    config_ = config;
    imageFolder_ = imageFolder;
    CheckNow();
    timer_.start();
}

void HXNetMonitorLabel::CheckNow()
{
    if (config_ == nullptr || lookupPending_) {
        return;
    }
    const QString address = QString::fromStdString(config_->GetLoginParam().ip);
    if (address.isEmpty()) {
        return;
    }
    if (!QHostAddress(address).isNull()) {
        ShowResult(HXIsAddressReachable(address));
        return;
    }
    lookupPending_ = true;
    QHostInfo::lookupHost(address, this, [this](const QHostInfo &host) {
        lookupPending_ = false;
        const QList<QHostAddress> found = host.addresses();
        ShowResult(!found.isEmpty() && HXIsAddressReachable(found.first().toString()));
    });
}

void HXNetMonitorLabel::ShowResult(bool reachable)
{
    // reachable_ starts false, so an unreachable first answer leaves the label's style untouched.
    if (reachable == reachable_) {
        return;
    }
    reachable_ = reachable;
    setStyleSheet(HXNetStateStyle(imageFolder_, reachable));
}
