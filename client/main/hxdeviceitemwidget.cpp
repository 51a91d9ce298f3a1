/*
 * Draws one device row and handles its two buttons. The row keeps its own copy of the record. Fill
 * derives every label, icon and the bind button's look from that copy, and runs at construction
 * and on each SetDevice, so a reused row matches the record it was last given. The card button
 * only emits the entity id for the page to act on. The unbind button asks for confirmation first,
 * then sends the change and asks for a fresh device list.
 */
#include "hxdeviceitemwidget.h"
#include "ui_hxdeviceitemwidget.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPixmapCache>

#include "core/eventtrack.h"
#include "hxdevicelook.h"
#include "hxelidedtext.h"
#include "login/hxmessageboxwidget.h"
#include "session/hxiserver.h"

namespace {

const char kRowImage[] = ":/images/style/grey/device_manage/item_bg.png";
const char kSelectedRowImage[] = ":/images/style/grey/device_manage/select_item_bg.png";
// An unbound device's button is shown faded: it cannot be pressed.
constexpr qreal kUnboundOpacity = 0.45;

// Each resource image is loaded once into Qt's global pixmap cache, keyed by its path, so rows
// made and dropped while scrolling share the same pixmaps.
QPixmap Cached(const QString &path)
{
    QPixmap pixmap;
    if (!QPixmapCache::find(path, &pixmap)) {
        pixmap.load(path);
        QPixmapCache::insert(path, pixmap);
    }
    return pixmap;
}

} // namespace

HXDeviceItemWidget::HXDeviceItemWidget(const DeviceInfo &device, std::string ownEntityId,
                                       HXIServer *server, QWidget *parent)
    : QWidget(parent), ui_(new Ui::HXDeviceItemWidget), ownEntityId_(std::move(ownEntityId)),
      server_(server), device_(device)
{
    ui_->setupUi(this);
    setFixedHeight(kHeight);
    connect(ui_->btn_device_offline, &QPushButton::clicked, this,
            &HXDeviceItemWidget::onDeviceOfflineButtonClicked);
    connect(ui_->btn_device_bind, &QPushButton::clicked, this,
            &HXDeviceItemWidget::onDeviceBindButtonClicked);
    // The fade effect is made once here and only switched on or off in Fill; setGraphicsEffect
    // gives it to the button.
    auto *fade = new QGraphicsOpacityEffect(ui_->btn_device_bind);
    fade->setOpacity(kUnboundOpacity);
    ui_->btn_device_bind->setGraphicsEffect(fade);
    Fill();
}

HXDeviceItemWidget::~HXDeviceItemWidget() = default;

void HXDeviceItemWidget::SetDevice(const DeviceInfo &device)
{
    device_ = device;
    Fill();
}

void HXDeviceItemWidget::SetSelected(bool selected)
{
    // Repaints only on a real change; selection alters nothing but the background image.
    if (selected_ != selected) {
        selected_ = selected;
        update();
    }
}

void HXDeviceItemWidget::Fill()
{
    const QString platform = QString::fromStdString(device_.platform);
    ui_->label_platform_icon->setPixmap(Cached(HXDevicePlatformIcon(platform)));
    ui_->label_platform_icon->setToolTip(platform);
    HXSetElidedText(ui_->label_device_name, HXDeviceDisplayName(device_, ownEntityId_));
    HXSetElidedText(ui_->label_device_os, QString::fromStdString(device_.osversion));
    // Without a system the name takes the row's middle.
    ui_->label_device_os->setVisible(!device_.osversion.empty());
    HXSetElidedText(ui_->label_device_ip, QString::fromStdString(device_.ip));
    HXSetElidedText(ui_->label_login_time, QString::fromStdString(device_.logintime));
    ui_->label_online_icon->setPixmap(Cached(HXDeviceOnlineImage(device_.online)));
    ui_->label_online_state->setText(device_.online ? QStringLiteral("在线")
                                                    : QStringLiteral("离线"));

    const HXDeviceBindLook look = HXDeviceBindButtonLook(device_.bind);
    QPushButton *bind = ui_->btn_device_bind;
    bind->setText(look.caption);
    bind->setProperty("bound", device_.bind);
    // An unbound button is disabled and faded. The effect is switched off for a bound one, so it
    // shows at full opacity.
    bind->setEnabled(device_.bind);
    bind->graphicsEffect()->setEnabled(!device_.bind);
    bind->setCursor(device_.bind ? Qt::PointingHandCursor : Qt::ArrowCursor);
    bind->setToolTip(device_.bind ? QString() : QStringLiteral("设备在自身登录时由用户信任后绑定"));
    // The rule names this button's object name, so it sets only this button's image. It is rebuilt
    // on each Fill because a reused row can switch between bound and unbound.
    bind->setStyleSheet(
        QStringLiteral("QPushButton#btn_device_bind { border-image: url(%1); }").arg(look.image));
}

void HXDeviceItemWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The background is stretched over the whole row rect; the child labels and buttons draw on
    // top of it.
    painter.drawPixmap(rect(),
                       Cached(QString::fromLatin1(selected_ ? kSelectedRowImage : kRowImage)));
}

void HXDeviceItemWidget::onDeviceOfflineButtonClicked()
{
    // Only the id leaves the row; the page looks it up in its model, so an id no longer listed
    // opens nothing.
    emit deviceInfoRequested(QString::fromStdString(device_.entityid));
}

void HXDeviceItemWidget::onDeviceBindButtonClicked()
{
    // Only a bound device can be unbound from here; binding is the device's
    // own step at its login, so an unbound row never asks to unbind.
    if (!device_.bind) {
        return;
    }
    // The event is tracked when the confirmation opens, before the user accepts or cancels.
    EventTrack::Instance().Track(HXEvent::kDevicesUnbound);
    HXMessageBoxWidget *box =
        HXMessageBoxWidget::Show(QStringLiteral("确定解绑该设备?"), true, this);
    // The unbind goes ahead only if the box is accepted; cancelling leaves the row as it was.
    connect(box, &QDialog::accepted, this, &HXDeviceItemWidget::onUnbindDeviceAccept);
}

void HXDeviceItemWidget::onUnbindDeviceAccept()
{
    // A nonzero return means the request failed; the row and the list stay unchanged.
    if (server_->ChangeDeviceBinding(QString::fromStdString(device_.entityid), false) != 0) {
        HXMessageBoxWidget::Show(QStringLiteral("请求失败"), false, this);
        return;
    }
    // The row is not changed here. The fresh list and the page's bind-result handler bring the new
    // state.
    server_->RequestDeviceList();
}
