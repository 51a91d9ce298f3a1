#include "hxgatewaywidget.h"
#include "ui_hxgatewaywidget.h"

#include "core/hxcontext.h"
#include "hxgatewayitemwidget.h"
#include "hxgatewaystate.h"

HXGatewayWidget::HXGatewayWidget(HXContext &context, HXIServer *, HXConfig &, QWidget *parent)
    : QWidget(parent), ui_(new Ui::HXGatewayWidget), context_(context)
{
    ui_->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    connect(&context_, &HXContext::gatewayConnected, this, &HXGatewayWidget::onGatewayConnected);
    connect(&context_, &HXContext::gatewayDisconnected, this,
            &HXGatewayWidget::onGatewayDisconnected);
    // Made with the window, which opens with the tunnel up.
    Fill();
}

HXGatewayWidget::~HXGatewayWidget() = default;

void HXGatewayWidget::Fill()
{
    QListWidget *list = ui_->listWidget_gateway;
    list->clear();
    const std::vector<GatewayInfo> gateways = context_.GetGatewayList();
    for (size_t index = 0; index < gateways.size(); ++index) {
        auto *row = new HXGatewayItemWidget(gateways[index], static_cast<int>(index));
        auto *item = new QListWidgetItem(list);
        item->setSizeHint(QSize(0, HXGatewayItemWidget::kHeight));
        list->setItemWidget(item, row);
    }
    ui_->label_gateway_count->setText(QStringLiteral("共 %1 个网关").arg(gateways.size()));
}

void HXGatewayWidget::Refresh()
{
    Fill();
    if (!context_.IsTunnelConnected()) {
        Reset();
    }
}

void HXGatewayWidget::Reset()
{
    for (HXGatewayItemWidget *row : Rows()) {
        row->SetState(kGatewayDisconnected, QString::fromUtf8(kHXGatewayResetDetail));
    }
}

QList<HXGatewayItemWidget *> HXGatewayWidget::Rows() const
{
    QList<HXGatewayItemWidget *> rows;
    const QListWidget *list = ui_->listWidget_gateway;
    for (int at = 0; at < list->count(); ++at) {
        rows << static_cast<HXGatewayItemWidget *>(list->itemWidget(list->item(at)));
    }
    return rows;
}

HXGatewayItemWidget *HXGatewayWidget::RowOf(int gatewayIndex) const
{
    for (HXGatewayItemWidget *row : Rows()) {
        if (row->GatewayIndex() == gatewayIndex) {
            return row;
        }
    }
    return nullptr;
}

void HXGatewayWidget::onGatewayConnected(int gateway_index)
{
    if (HXGatewayItemWidget *row = RowOf(gateway_index)) {
        row->SetState(kGatewayConnected);
    }
}

void HXGatewayWidget::onGatewayDisconnected(int gateway_index)
{
    if (HXGatewayItemWidget *row = RowOf(gateway_index)) {
        row->SetState(kGatewayDisconnected, QString::fromUtf8(kHXGatewayDownDetail));
    }
}
