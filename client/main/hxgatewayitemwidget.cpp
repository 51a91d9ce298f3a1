/*
 * Builds and updates one gateway row: the constructor fills the name and host labels once from a
 * GatewayInfo, then SetState swaps the image, status text and detail for a state through
 * HXGatewayStateLook, both at construction and whenever the page shows the row again.
 */
#include "hxgatewayitemwidget.h"
#include "ui_hxgatewayitemwidget.h"

#include <QStyle>

#include "hxelidedtext.h"
#include "hxgatewaystate.h"

HXGatewayItemWidget::HXGatewayItemWidget(const GatewayInfo &gateway, int gatewayIndex,
                                         QWidget *parent)
    : QWidget(parent), ui_(new Ui::HXGatewayItemWidget), gatewayIndex_(gatewayIndex)
{
    ui_->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(kHeight);
    const QString host = QString::fromStdString(gateway.gwhost);
    const QString name = QString::fromStdString(gateway.gwname);
    // A gateway with an empty name is shown by its host in both labels.
    HXSetElidedText(ui_->label_gateway_name, name.isEmpty() ? host : name);
    HXSetElidedText(ui_->label_gateway_host, host);
    SetState(gateway.state);
}

HXGatewayItemWidget::~HXGatewayItemWidget() = default;

void HXGatewayItemWidget::SetState(int state, const QString &detail)
{
    const HXGatewayLook look = HXGatewayStateLook(state);
    state_ = state;
    ui_->label_state_icon->setPixmap(QPixmap(look.image));
    ui_->label_state_text->setText(look.status);
    // The style sheet matches on this property, but it reads it again only after the unpolish and
    // polish below; without them the colour would stay that of the previous state.
    ui_->label_state_text->setProperty("state", state);
    HXSetElidedText(ui_->label_state_detail, detail.isEmpty() ? look.detail : detail);
    // The status text's colour follows the state (style sheet).
    style()->unpolish(ui_->label_state_text);
    style()->polish(ui_->label_state_text);
}
