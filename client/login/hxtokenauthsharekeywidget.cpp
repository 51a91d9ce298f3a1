#include "hxtokenauthsharekeywidget.h"
#include "ui_hxtokenauthsharekeywidget.h"

#include "hxqrcodeimage.h"

HXTokenAuthShareKeyWidget::HXTokenAuthShareKeyWidget(const QString &caption, QWidget *parent)
    : QWidget(parent), ui_(new Ui::HXTokenAuthShareKeyWidget)
{
    ui_->setupUi(this);
    // A floating window beside the prompt: as a sub-window it would be a
    // child clipped to the prompt, and never seen where it is placed.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setFixedSize(size());
    ui_->label_caption->setText(caption);
}

HXTokenAuthShareKeyWidget::~HXTokenAuthShareKeyWidget() = default;

void HXTokenAuthShareKeyWidget::SetSharedKey(const QString &key)
{
    const QImage image = HXQrCodeImageToFit(key, ui_->label_qrcode->width());
    ui_->label_qrcode->setPixmap(QPixmap::fromImage(image));
}
