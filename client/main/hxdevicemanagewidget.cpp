#include "hxdevicemanagewidget.h"
#include "ui_hxdevicemanagewidget.h"

#include <QScrollBar>

#include "core/hxcontext.h"
#include "hxdeviceinfowidget.h"
#include "hxdeviceitemwidget.h"
#include "login/hxmessageboxwidget.h"

namespace {

// Rows built beyond each edge of the visible part, and how far away a
// built row may be before it is dropped again.
constexpr int kBuildMargin = 4;
constexpr int kKeepMargin = 24;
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

    connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &HXDeviceManageWidget::onDeviceListScrollEvent);
    connect(list->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &HXDeviceManageWidget::BuildRowsNearView);
    connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &HXDeviceManageWidget::slotItemChanged);
    connect(list, &QListView::doubleClicked, this, &HXDeviceManageWidget::slotShowDeviceInfoWidget);
    connect(&model_, &QAbstractItemModel::modelAboutToBeReset, this,
            &HXDeviceManageWidget::ForgetRows);
    connect(&context_, &HXContext::bindDeviceResult, this,
            &HXDeviceManageWidget::onBindDeviceResult);
    connect(&context_, &HXContext::offlineDeviceResult, this,
            &HXDeviceManageWidget::onOfflineDeviceResult);
    Refresh();
}

HXDeviceManageWidget::~HXDeviceManageWidget() = default;

void HXDeviceManageWidget::Refresh()
{
    QListView *list = ui_->listView_device;
    const QModelIndex current = list->currentIndex();
    const std::string currentId =
        current.isValid() ? model_.Device(current.row()).entityid : std::string();
    const int scrolled = list->verticalScrollBar()->value();

    model_.SetDevices(context_.GetDeviceList());
    for (auto row = rows_.constBegin(); row != rows_.constEnd(); ++row) {
        row.value()->SetDevice(model_.Device(row.key()));
    }
    const int again = currentId.empty() ? -1 : model_.RowOf(currentId);
    if (again >= 0) {
        list->setCurrentIndex(model_.index(again));
    }
    list->verticalScrollBar()->setValue(scrolled);
    ShowCount();
    BuildRowsNearView();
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
    return rows_.value(row, nullptr);
}

HXDeviceInfoWidget *HXDeviceManageWidget::Card() const
{
    return card_;
}

// ---- Rows near the visible part ------------------------------------------------------------

void HXDeviceManageWidget::onDeviceListScrollEvent(int)
{
    BuildRowsNearView();
}

void HXDeviceManageWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    BuildRowsNearView();
}

void HXDeviceManageWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    BuildRowsNearView();
}

void HXDeviceManageWidget::BuildRowsNearView()
{
    const int count = model_.rowCount();
    if (count == 0) {
        return;
    }
    const QListView *list = ui_->listView_device;
    const QRect view = list->viewport()->rect();
    const QModelIndex top = list->indexAt(QPoint(0, view.top()));
    const QModelIndex bottom = list->indexAt(QPoint(0, view.bottom()));
    const int first = top.isValid() ? top.row() : 0;
    const int last = bottom.isValid() ? bottom.row() : count - 1;

    for (auto row = rows_.begin(); row != rows_.end();) {
        const bool far = row.key() < first - kKeepMargin || row.key() > last + kKeepMargin;
        const int key = row.key();
        ++row;
        if (far) {
            DropRow(key);
        }
    }
    for (int row = std::max(0, first - kBuildMargin);
         row <= std::min(count - 1, last + kBuildMargin); ++row) {
        BuildRow(row);
    }
}

void HXDeviceManageWidget::BuildRow(int row)
{
    if (rows_.contains(row)) {
        return;
    }
    QListView *list = ui_->listView_device;
    auto *widget =
        new HXDeviceItemWidget(model_.Device(row), context_.GetUserInfo().entityid, server_);
    widget->SetSelected(list->currentIndex().row() == row);
    connect(widget, &HXDeviceItemWidget::deviceInfoRequested, this,
            &HXDeviceManageWidget::ShowCard);
    list->setIndexWidget(model_.index(row), widget);
    rows_.insert(row, widget);
}

void HXDeviceManageWidget::ForgetRows()
{
    // The view deletes its row widgets with the rows.
    rows_.clear();
}

void HXDeviceManageWidget::DropRow(int row)
{
    rows_.remove(row);
    // The view deletes the widget it held.
    ui_->listView_device->setIndexWidget(model_.index(row), nullptr);
}

void HXDeviceManageWidget::RedrawRow(int row)
{
    if (HXDeviceItemWidget *widget = RowWidget(row)) {
        widget->SetDevice(model_.Device(row));
    }
}

// ---- Selection and the device card -----------------------------------------------------------

void HXDeviceManageWidget::slotItemChanged(const QModelIndex &current, const QModelIndex &previous)
{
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
    const int row = model_.RowOf(entityId.toStdString());
    if (row < 0) {
        return;
    }
    if (card_) {
        card_->close();
    }
    card_ = new HXDeviceInfoWidget(model_.Device(row), context_, server_, window());
    card_->setAttribute(Qt::WA_DeleteOnClose);
    card_->show();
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
    if (row >= 0) {
        model_.SetBound(row, false);
        RedrawRow(row);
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
    const int row = model_.RowOf(entity_id.toStdString());
    if (row >= 0) {
        model_.SetOnline(row, false);
        RedrawRow(row);
    }
}
