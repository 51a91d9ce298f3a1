/*
 * Lists the context's applicable resources for the current page, filtered by the search text, in a
 * model. HXVisibleRows builds row widgets for that model through MakeRow and refreshes them
 * through ShowRow. Ticked ids live in selected_: each row's signal feeds them in, and ShowRow
 * pushes them back, so a row built again shows its earlier tick. The action button sends the
 * sorted ids. A successful approval answer requests the resources again, and the context's
 * applyResourceListResult refills the list.
 */
#include "hxapplyapplicationwidget.h"
#include "ui_hxapplyapplicationwidget.h"

#include <QButtonGroup>
#include <QScrollBar>

#include "base/hxlog.h"
#include "core/hxcontext.h"
#include "hxapplyapplicationitem.h"
#include "hxvisiblerows.h"
#include "login/hxframelessdrag.h"
#include "login/hxmessageboxwidget.h"
#include "session/hxiserver.h"

namespace {

// The application state each page lists, and the caption of its action.
struct PageInfo {
    const char *status;
    const char *action;
};
// This table is indexed by page_, so its order must follow the Page enum: entry 0 for kApplyPage,
// 1 for kApprovePage and 2 for kRefusePage.
constexpr PageInfo kPages[] = {
    {"0", "申请"},     // may be applied for
    {"1", "撤销"},     // waiting for approval: withdraw
    {"2", "再次申请"}, // refused: apply again
};

// Rows span the list's width whatever width they ask for.
constexpr int kRowWidth = 0;
// Each scrollbar step moves 56 / 2 = 28 pixels, half a row.
constexpr int kScrollStep = HXApplyApplicationItem::kHeight / 2;

constexpr char kFailed[] = "操作失败!";
constexpr char kRefreshFailed[] = "刷新应用列表失败";

} // namespace

HXApplyApplicationWidget::HXApplyApplicationWidget(HXContext &context, HXIServer *server,
                                                   QWidget *parent)
    : QDialog(parent), ui_(new Ui::HXApplyApplicationWidget), context_(context), server_(server),
      pageGroup_(new QButtonGroup(this)), model_(QSize(kRowWidth, HXApplyApplicationItem::kHeight))
{
    ui_->setupUi(this);
    QListView *list = ui_->listWidget;
    list->setModel(&model_);
    list->setUniformItemSizes(true);
    list->verticalScrollBar()->setSingleStep(kScrollStep);
    // MakeRow builds a widget when a row first needs one. ShowRow runs each time a built row is
    // shown, so its tick follows selected_.
    rows_ = new HXVisibleRows(
        list, HXApplyApplicationItem::kHeight, [this](int row) { return MakeRow(row); },
        [this](int, QWidget *widget) { ShowRow(widget); });
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::WindowModal);
    HXFramelessDrag::Install(this);

    pageGroup_->setExclusive(true);
    pageGroup_->addButton(ui_->btn_apply_page, kApplyPage);
    pageGroup_->addButton(ui_->btn_approve_page, kApprovePage);
    pageGroup_->addButton(ui_->btn_refuse_page, kRefusePage);

    connect(pageGroup_, qOverload<QAbstractButton *>(&QButtonGroup::buttonClicked), this,
            &HXApplyApplicationWidget::slotButtonGroupClicked);
    connect(ui_->edit_search, &QLineEdit::textChanged, this,
            &HXApplyApplicationWidget::slotSearchTextChanged);
    connect(ui_->btn_apply, &QPushButton::clicked, this,
            &HXApplyApplicationWidget::slotApplyApplication);
    connect(&context_, &HXContext::applyResourceListResult, this,
            &HXApplyApplicationWidget::onApplicableResourcesUpdate);
    connect(&context_, &HXContext::approveResult, this,
            &HXApplyApplicationWidget::onApproveResourceResult);

    // page_ starts at kApplyPage, so the first caption is "申请".
    ui_->btn_apply->setText(QString::fromUtf8(kPages[page_].action));
    FillList();
}

HXApplyApplicationWidget::~HXApplyApplicationWidget() = default;

void HXApplyApplicationWidget::slotApplyApplication()
{
    // The set has no order; sorting makes the request stable, so {"b", "a"} is sent as "a", "b".
    QStringList ids(selected_.begin(), selected_.end());
    ids.sort();
    // The flag is true only on the apply page; the withdraw page and the refused page both send
    // false.
    const int ret = server_->ApplyResources(ids, page_ == kApplyPage);
    // After a failed send selected_ is left untouched, so the user can press again.
    if (ret != 0) {
        HXLOG_ERROR("send approve error ,%d", ret);
        HXMessageBoxWidget::Show(QString::fromUtf8(kFailed), false, this);
    }
}

void HXApplyApplicationWidget::slotItemSelectedChanged(const QString &res_id, bool select)
{
    if (select) {
        selected_.insert(res_id);
    } else {
        selected_.remove(res_id);
    }
    ShowApplyButton();
}

void HXApplyApplicationWidget::slotButtonGroupClicked(QAbstractButton * /*button*/)
{
    // checkedId is -1 when no button is checked, which the first test rejects. Clicking the page
    // already shown does nothing and keeps its ticks.
    const int page = pageGroup_->checkedId();
    if (page < kApplyPage || page == page_) {
        return;
    }
    page_ = page;
    ui_->btn_apply->setText(QString::fromUtf8(kPages[page_].action));
    selected_.clear();
    FillList();
}

void HXApplyApplicationWidget::onApproveResourceResult(bool result, const QString & /*comment*/)
{
    if (!result) {
        HXMessageBoxWidget::Show(QString::fromUtf8(kFailed), false, this);
        return;
    }
    // A successful answer leads to a fresh request rather than a local edit, so each page follows
    // the states the controller now reports.
    const int ret = server_->RequestVisibleResources();
    if (ret != 0) {
        HXLOG_ERROR("request apply_res error, ret = %d", ret);
        HXMessageBoxWidget::Show(QString::fromUtf8(kRefreshFailed), false, this);
    }
}

void HXApplyApplicationWidget::slotSearchTextChanged(const QString & /*content*/)
{
    FillList();
}

void HXApplyApplicationWidget::on_btn_cancel_clicked()
{
    reject();
}

void HXApplyApplicationWidget::on_button_close_clicked()
{
    reject();
}

void HXApplyApplicationWidget::onApplicableResourcesUpdate()
{
    FillList();
}

void HXApplyApplicationWidget::FillList()
{
    // An empty search matches every name, since any string contains the empty one.
    const QString search = ui_->edit_search->text();
    const std::string status = kPages[page_].status;
    QSet<QString> stillListed;
    std::vector<ResourceInfo> shown;
    for (ResourceInfo &resource : context_.GetApplicableResources()) {
        // The state is compared as text with the page's code; for example, only records with
        // status "1" stay on kApprovePage.
        if (resource.status != status) {
            continue;
        }
        const QString id = QString::fromStdString(resource.resid);
        // Ticks are kept before the name filter runs, so a ticked resource hidden by the search
        // stays chosen.
        if (selected_.contains(id)) {
            stillListed.insert(id);
        }
        if (QString::fromStdString(resource.name).contains(search, Qt::CaseInsensitive)) {
            shown.push_back(std::move(resource));
        }
    }
    // A resource that left this page (applied for, approved) is no longer
    // chosen; one hidden by the search still is.
    selected_ = stillListed;
    model_.SetResources(std::move(shown));
    // After the model reset, rows_ rebuilds the visible rows, and ShowRow gives each its tick from
    // the updated selected_.
    rows_->Update();
    ShowApplyButton();
}

void HXApplyApplicationWidget::ShowApplyButton()
{
    // The action button is enabled only while at least one id is ticked.
    ui_->btn_apply->setEnabled(!selected_.isEmpty());
}

QWidget *HXApplyApplicationWidget::MakeRow(int row)
{
    auto *item = new HXApplyApplicationItem(model_.Resource(row), nullptr);
    // Each new row reports its tick to slotItemSelectedChanged, which keeps selected_ in step.
    connect(item, &HXApplyApplicationItem::sig_itemSelectedChanged, this,
            &HXApplyApplicationWidget::slotItemSelectedChanged);
    return item;
}

void HXApplyApplicationWidget::ShowRow(QWidget *widget) const
{
    auto *item = static_cast<HXApplyApplicationItem *>(widget);
    // The cast holds because MakeRow, the only factory given to rows_, builds
    // HXApplyApplicationItem widgets.
    item->SetSelected(selected_.contains(item->ResourceId()));
}

HXApplyApplicationItem *HXApplyApplicationWidget::RowWidget(const QString &name) const
{
    // Only rows already built are searched, by name. The first match wins if names repeat, and a
    // row never built gives null.
    for (QWidget *widget : rows_->Built()) {
        auto *item = static_cast<HXApplyApplicationItem *>(widget);
        if (item->Name() == name) {
            return item;
        }
    }
    return nullptr;
}
