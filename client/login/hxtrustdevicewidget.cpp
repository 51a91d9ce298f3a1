/*
 * Shows a frameless, translucent, window-modal dialog that paints its own rounded light-grey
 * background, with dragging and corner rounding installed. Trusting accepts the dialog, and both
 * the distrust and close buttons reject it.
 */
#include "hxtrustdevicewidget.h"
#include "ui_hxtrustdevicewidget.h"

#include <QPainter>
#include <QPainterPath>

#include "hxframelessdrag.h"
#include "hxroundedcorners.h"

namespace {

constexpr qreal kCornerRadius = 8.0;
const QColor kBackground(243, 243, 243);

} // namespace

HXTrustDeviceWidget::HXTrustDeviceWidget(QWidget *parent)
    : QDialog(parent), ui_(new Ui::HXTrustDeviceWidget)
{
    ui_->setupUi(this);
    setWindowModality(Qt::WindowModal);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowCloseButtonHint);
    // With a translucent background nothing outside the rounded path in paintEvent is drawn, so
    // that path is the visible shape of the window.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowIcon(QIcon(QStringLiteral(":/images/style/grey/login_task_ico.png")));
    ui_->button_trust_device->setDefault(true);
    HXFramelessDrag::Install(this);
    HXRoundedCorners::Install(this, kCornerRadius);
}

HXTrustDeviceWidget::~HXTrustDeviceWidget() = default;

void HXTrustDeviceWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The radius matches the one given to HXRoundedCorners, so the painted fill and the rounded
    // corners line up.
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(path, kBackground);
}

void HXTrustDeviceWidget::on_button_trust_device_clicked()
{
    accept();
}

void HXTrustDeviceWidget::on_button_distrust_device_clicked()
{
    reject();
}

void HXTrustDeviceWidget::on_button_close_clicked()
{
    reject();
}
