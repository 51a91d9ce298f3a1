/*
 * Runs the data-center page: the list view shows an HXGatewayListModel, and HXVisibleRows gets two
 * callbacks, one that builds an HXGatewayItemWidget for a row and one that puts the row's stored
 * state and detail on it. Fill reloads the model from the context and switches between the list
 * and the empty label. After that, the context's gateway signals and Reset change states only in
 * the model.
 */
#include "hxgatewaywidget.h"
#include "ui_hxgatewaywidget.h"

#include <QScrollBar>

#include "core/hxcontext.h"
#include "hxgatewayitemwidget.h"
#include "hxgatewaystate.h"
#include "hxvisiblerows.h"

namespace {

constexpr int kRowWidth = 960;
// Half a row per scroll-bar step: 64 / 2 = 32 pixels.
constexpr int kScrollStep = HXGatewayItemWidget::kHeight / 2;

} // namespace

HXGatewayWidget::HXGatewayWidget(HXContext &context, HXIServer *, HXConfig &, QWidget *parent)
    : QWidget(parent), ui_(new Ui::HXGatewayWidget), context_(context),
      model_(QSize(kRowWidth, HXGatewayItemWidget::kHeight))
{
    ui_->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    QListView *list = ui_->listView_gateway;
    list->setModel(&model_);
    // Every row has the model's one size hint, and uniform sizes let the view rely on that instead
    // of asking each row, which keeps long lists cheap.
    list->setUniformItemSizes(true);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->verticalScrollBar()->setSingleStep(kScrollStep);
    rows_ = new HXVisibleRows(
        list, HXGatewayItemWidget::kHeight,
        [this](int row) { return new HXGatewayItemWidget(model_.Gateway(row), row); },
        [this](int row, QWidget *widget) { ShowRow(row, widget); });

    connect(&context_, &HXContext::gatewayConnected, this, &HXGatewayWidget::onGatewayConnected);
    connect(&context_, &HXContext::gatewayDisconnected, this,
            &HXGatewayWidget::onGatewayDisconnected);
    // Made with the window, which opens with the tunnel up.
    Fill();
}

HXGatewayWidget::~HXGatewayWidget() = default;

void HXGatewayWidget::Fill()
{
    model_.SetGateways(context_.GetGatewayList());
    const int count = model_.rowCount();
    ui_->label_gateway_count->setText(QStringLiteral("共 %1 个网关").arg(count));
    // An empty page says so rather than showing a blank list.
    ui_->listView_gateway->setVisible(count > 0);
    ui_->label_empty->setVisible(count == 0);
}

void HXGatewayWidget::ShowRow(int row, QWidget *widget) const
{
    const char *detail = model_.Detail(row);
    // A null detail becomes an empty string, so the row shows its state's default detail.
    static_cast<HXGatewayItemWidget *>(widget)->SetState(
        model_.Gateway(row).state, detail ? QString::fromUtf8(detail) : QString());
}

void HXGatewayWidget::Refresh()
{
    Fill();
    // After Fill the rows carry the states from the context's list; with the tunnel down these are
    // overwritten with the reset state and detail.
    if (!context_.IsTunnelConnected()) {
        Reset();
    }
}

void HXGatewayWidget::Reset()
{
    model_.SetAllStates(kGatewayDisconnected, kHXGatewayResetDetail);
}

QList<HXGatewayItemWidget *> HXGatewayWidget::Rows() const
{
    QList<HXGatewayItemWidget *> rows;
    for (QWidget *widget : rows_->Built()) {
        rows << static_cast<HXGatewayItemWidget *>(widget);
    }
    return rows;
}

void HXGatewayWidget::onGatewayConnected(int gateway_index)
{
    // gateway_index is used directly as the model row, since rows keep the context's order; an
    // index outside the list changes nothing.
    model_.SetState(gateway_index, kGatewayConnected);
}

void HXGatewayWidget::onGatewayDisconnected(int gateway_index)
{
    model_.SetState(gateway_index, kGatewayDisconnected, kHXGatewayDownDetail);
}
