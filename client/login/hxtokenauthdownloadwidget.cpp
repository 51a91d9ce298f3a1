/*
 * Builds a frameless tool window that holds one picture, loaded from a resource path, and its
 * caption. It is fixed at the size its form gives it.
 */
#include "hxtokenauthdownloadwidget.h"
#include "ui_hxtokenauthdownloadwidget.h"

HXTokenAuthDownloadWidget::HXTokenAuthDownloadWidget(const QString &picture, const QString &caption,
                                                     QWidget *parent)
    : QWidget(parent), ui_(new Ui::HXTokenAuthDownloadWidget)
{
    ui_->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setFixedSize(size());
    ui_->label_picture->setPixmap(QPixmap(picture));
    ui_->label_caption->setText(caption);
}

HXTokenAuthDownloadWidget::~HXTokenAuthDownloadWidget() = default;
