/*
 * Runs the device page: a list view over HXDeviceListModel. HXVisibleRows builds
 * HXDeviceItemWidget rows through MakeRow and refills them through ShowRow. Refresh reloads the
 * context's device list while keeping the current device and the scroll position. Selection
 * changes only flip the highlight of the affected rows. The page opens at most one device card at
 * a time and applies the controller's bind and offline results to the model.
 */
#include "hxdevicemanagewidget.h"
#include "ui_hxdevicemanagewidget.h"

#include <QScrollBar>

#include "core/hxcontext.h"
#include "hxdeviceinfowidget.h"
#include "hxdeviceitemwidget.h"
#include "hxvisiblerows.h"
#include "login/hxmessageboxwidget.h"

namespace {

// Half a row per step gives smooth wheel and arrow scrolling in per-pixel mode.
constexpr int kScrollStep = HXDeviceItemWidget::kHeight / 2;

} // namespace

HXDeviceManageWidget::HXDeviceManageWidget(HXContext &context, HXIServer *server, HXConfig &,
                                           QWidget *parent)
    : QWidget(parent), ui_(new Ui::HXDeviceManageWidget), context_(context), server_(server),
      model_(QSize(HXDeviceItemWidget::kWidth, HXDeviceItemWidget::kHeight))
{
    ui_->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    QListView *list = ui_->listView_device;
    list->setModel(&model_);
    list->setUniformItemSizes(true);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->verticalScrollBar()->setSingleStep(kScrollStep);
    // MakeRow builds a widget for a row; ShowRow fills an existing widget with its row's record
    // and selection.
    rows_ = new HXVisibleRows(
        list, HXDeviceItemWidget::kHeight, [this](int row) { return MakeRow(row); },
        [this](int row, QWidget *widget) { ShowRow(row, widget); });

    connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &HXDeviceManageWidget::slotItemChanged);
    connect(list, &QListView::doubleClicked, this, &HXDeviceManageWidget::slotShowDeviceInfoWidget);
    connect(&context_, &HXContext::bindDeviceResult, this,
            &HXDeviceManageWidget::onBindDeviceResult);
    connect(&context_, &HXContext::offlineDeviceResult, this,
            &HXDeviceManageWidget::onOfflineDeviceResult);
    // The page is filled at once from whatever list the context already holds.
    Refresh();
}

HXDeviceManageWidget::~HXDeviceManageWidget() = default;

void HXDeviceManageWidget::Refresh()
{
    QListView *list = ui_->listView_device;
    // The current device is remembered by entity id, not by row, because the new list may order or
    // count the devices differently.
    const QModelIndex current = list->currentIndex();
    const std::string currentId =
        current.isValid() ? model_.Device(current.row()).entityid : std::string();
    const int scrolled = list->verticalScrollBar()->value();

    model_.SetDevices(context_.GetDeviceList());
    // If the device has left the list, the current index stays as the model change left it.
    const int again = currentId.empty() ? -1 : model_.RowOf(currentId);
    if (again >= 0) {
        list->setCurrentIndex(model_.index(again));
    }
    // The scroll position is restored after the model change, so a reset does not move the view
    // away from where the user was.
    list->verticalScrollBar()->setValue(scrolled);
    ShowCount();
    // Row widgets are updated last, once the model, the selection and the scroll position are
    // settled.
    rows_->Update();
}

void HXDeviceManageWidget::ShowCount()
{
    const int count = model_.rowCount();
    ui_->label_device_count->setText(QStringLiteral("共 %1 台设备").arg(count));
    // An empty page says so rather than showing a blank list.
    ui_->listView_device->setVisible(count > 0);
    ui_->label_empty->setVisible(count == 0);
}

HXDeviceItemWidget *HXDeviceManageWidget::RowWidget(int row) const
{
    return static_cast<HXDeviceItemWidget *>(rows_->Row(row));
}

int HXDeviceManageWidget::BuiltRowCount() const
{
    return rows_->Built().size();
}

HXDeviceInfoWidget *HXDeviceManageWidget::Card() const
{
    return card_;
}

QWidget *HXDeviceManageWidget::MakeRow(int row)
{
    // Each row gets the logged-in profile's entity id so it can mark this client's own device.
    auto *widget =
        new HXDeviceItemWidget(model_.Device(row), context_.GetUserInfo().entityid, server_);
    connect(widget, &HXDeviceItemWidget::deviceInfoRequested, this,
            &HXDeviceManageWidget::ShowCard);
    return widget;
}

void HXDeviceManageWidget::ShowRow(int row, QWidget *widget) const
{
    auto *item = static_cast<HXDeviceItemWidget *>(widget);
    item->SetDevice(model_.Device(row));
    // A row built or reused after a selection change gets its highlight here.
    item->SetSelected(ui_->listView_device->currentIndex().row() == row);
}

// ---- Selection and the device card -----------------------------------------------------------

void HXDeviceManageWidget::slotItemChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // Only rows with a built widget change here; the others get their highlight from ShowRow when
    // they are built.
    if (HXDeviceItemWidget *widget = RowWidget(previous.row())) {
        widget->SetSelected(false);
    }
    if (HXDeviceItemWidget *widget = RowWidget(current.row())) {
        widget->SetSelected(true);
    }
}

void HXDeviceManageWidget::slotShowDeviceInfoWidget(const QModelIndex &index)
{
    if (index.isValid()) {
        ShowCard(QString::fromStdString(model_.Device(index.row()).entityid));
    }
}

void HXDeviceManageWidget::ShowCard(const QString &entityId)
{
    // The card is looked up by entity id, so a request for a device no longer listed opens
    // nothing.
    const int row = model_.RowOf(entityId.toStdString());
    if (row < 0) {
        return;
    }
    // Only one card is open at a time: the previous one is closed before the new one takes its
    // place.
    if (card_) {
        card_->close();
    }
    // Parented to the main window, so the card is modal over it.
    card_ = new HXDeviceInfoWidget(model_.Device(row), context_, server_, window());
    card_->setAttribute(Qt::WA_DeleteOnClose);
    card_->show();
    // Centres the card over the main window.
    card_->move(window()->geometry().center() - card_->rect().center());
}

// ---- Results of the controller -----------------------------------------------------------------

void HXDeviceManageWidget::onBindDeviceResult(const QString &entity_id, bool result)
{
    if (!result) {
        HXMessageBoxWidget::Show(QStringLiteral("设置失败"), false, this);
        return;
    }
    // The list only ever unbinds: a device confirmed here is now unbound.
    const int row = model_.RowOf(entity_id.toStdString());
    // A device no longer listed is ignored.
    if (row >= 0) {
        model_.SetBound(row, false);
    }
}

void HXDeviceManageWidget::onOfflineDeviceResult(const QString &entity_id, bool result)
{
    if (!result) {
        // An open card tells about its own device; the page tells the rest.
        if (card_ == nullptr || card_->EntityId() != entity_id) {
            HXMessageBoxWidget::Show(QStringLiteral("设置失败"), false, this);
        }
        return;
    }
    // Success marks the row offline in the model; an open card updates itself from the same
    // signal.
    const int row = model_.RowOf(entity_id.toStdString());
    if (row >= 0) {
        model_.SetOnline(row, false);
    }
}
