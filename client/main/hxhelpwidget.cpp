/*
 * Sets up the frameless help dialog, lets HXFramelessDrag move it by dragging, and closes it from
 * its own close button.
 */
#include "hxhelpwidget.h"
#include "ui_hxhelpwidget.h"

#include "login/hxframelessdrag.h"

HXHelpWidget::HXHelpWidget(QWidget *parent) : QDialog(parent), ui_(new Ui::HXHelpWidget)
{
    ui_->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_StyledBackground);
    HXFramelessDrag::Install(this);
    connect(ui_->button_close, &QPushButton::clicked, this, &QWidget::close);
}

HXHelpWidget::~HXHelpWidget() = default;
