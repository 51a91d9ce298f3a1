/*
 * Shows one device's card as a frameless, window-modal tool dialog and lets the user take an
 * online device offline. The constructor fills every field from the card's own copy of the record.
 * The offline button sends the request through the server. The context's offlineDeviceResult
 * answer, filtered by this card's entity id, then either marks the copy offline or restores the
 * button. ShowOnlineState is the one place that derives the picture, the state text and the button
 * from the online flag, so both paths end in it.
 */
#include "hxdeviceinfowidget.h"
#include "ui_hxdeviceinfowidget.h"

#include "core/hxcontext.h"
#include "hxdevicelook.h"
#include "hxelidedtext.h"
#include "login/hxframelessdrag.h"
#include "login/hxmessageboxwidget.h"
#include "session/hxiserver.h"

HXDeviceInfoWidget::HXDeviceInfoWidget(const DeviceInfo &device, HXContext &context,
                                       HXIServer *server, QWidget *parent)
    : QDialog(parent), ui_(new Ui::HXDeviceInfoWidget), context_(context), server_(server),
      device_(device)
{
    ui_->setupUi(this);
    setWindowModality(Qt::WindowModal);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_StyledBackground);
    HXFramelessDrag::Install(this);
    connect(ui_->button_close, &QPushButton::clicked, this, &QWidget::close);
    connect(&context_, &HXContext::offlineDeviceResult, this,
            &HXDeviceInfoWidget::onOfflineDeviceResult);
    Fill();
}

HXDeviceInfoWidget::~HXDeviceInfoWidget() = default;

bool HXDeviceInfoWidget::IsThisDevice() const
{
    // An empty own entity id never matches, so a profile without one never counts any device as
    // this client's, not even a device whose entity id is empty too.
    const std::string own = context_.GetUserInfo().entityid;
    return !own.empty() && own == device_.entityid;
}

void HXDeviceInfoWidget::Fill()
{
    // Empty fields show "-" instead of leaving the label blank.
    const auto text = [](const std::string &value) {
        return value.empty() ? QStringLiteral("-") : QString::fromStdString(value);
    };
    HXSetElidedText(ui_->label_device_name,
                    HXDeviceDisplayName(device_, context_.GetUserInfo().entityid));
    HXSetElidedText(ui_->label_platform_value, text(device_.platform));
    HXSetElidedText(ui_->label_os_value, text(device_.osversion));
    HXSetElidedText(ui_->label_ip_value, text(device_.ip));
    HXSetElidedText(ui_->label_mac_value, text(device_.mac));
    HXSetElidedText(ui_->label_login_time_value, text(device_.logintime));
    ui_->label_bind_value->setText(device_.bind ? QStringLiteral("已绑定")
                                                : QStringLiteral("未绑定"));
    ui_->label_enable_value->setText(device_.enable ? QStringLiteral("已启用")
                                                    : QStringLiteral("已停用"));
    ShowOnlineState();
}

void HXDeviceInfoWidget::ShowOnlineState()
{
    // The picture depends on both the platform and the online flag, so it is redrawn here on each
    // state change, not only in Fill.
    ui_->label_device_picture->setPixmap(
        QPixmap(HXDeviceCardPicture(QString::fromStdString(device_.platform), device_.online)));
    ui_->label_online_value->setText(device_.online ? QStringLiteral("在线")
                                                    : QStringLiteral("离线"));
    ui_->btn_device_on->setText(device_.online ? QStringLiteral("下线") : QStringLiteral("离线"));
    // An offline device's button is disabled; the online check in the click handler guards only
    // direct calls of the slot.
    ui_->btn_device_on->setEnabled(device_.online);
}

void HXDeviceInfoWidget::on_btn_device_on_clicked()
{
    if (!device_.online) {
        return;
    }
    // A nonzero return means the request failed; the device's state is left as it was and only an
    // error box shows.
    if (server_->TakeDeviceOffline(EntityId()) != 0) {
        HXMessageBoxWidget::Show(QStringLiteral("设置失败"), false, this);
        return;
    }
    // For this client's own device the card closes at once, without waiting for the answer.
    if (IsThisDevice()) {
        close();
        return;
    }
    // One request at a time: the answer enables the button again or shows
    // the device offline.
    ui_->btn_device_on->setEnabled(false);
}

void HXDeviceInfoWidget::onOfflineDeviceResult(const QString &entity_id, bool result)
{
    if (entity_id != EntityId()) {
        return;
    }
    if (!result) {
        // The copy still says online, so recomputing the state enables the button again.
        ShowOnlineState();
        HXMessageBoxWidget::Show(QStringLiteral("设置失败"), false, this);
        return;
    }
    // Only the card's copy changes here; the page updates its model in its own handler of the same
    // signal.
    device_.online = false;
    ShowOnlineState();
}
