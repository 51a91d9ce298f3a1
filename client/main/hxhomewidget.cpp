/*
 * Runs the home page's resource grid. It copies the context's resources and groups, builds one tab
 * for each fixed view and each group, and lists in slots_ the entries that pass the current tab
 * and search; each entry is either a resource index or the apply button. Buttons exist only for
 * the slots in the band that onScrollEvent computes from the scroll position, recorded in live_.
 * FillGrid drops them, recomputes slots_, sizes the grid and builds the band again. Context
 * signals refill the page, and AutoOpen runs once, at construction when a gateway is already
 * connected, otherwise on the first connection signal.
 */
#include "hxhomewidget.h"
#include "ui_hxhomewidget.h"

#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

#include "base/hxlog.h"
#include "core/eventtrack.h"
#include "core/hxcontext.h"
#include "greybglabel.h"
#include "hxappbutton.h"
#include "hxapplyapplicationwidget.h"
#include "login/hxmessageboxwidget.h"
#include "session/hxiserver.h"

namespace {

constexpr char kCommonTabCaption[] = "常用资源";
constexpr char kAllTabCaption[] = "全部资源";
constexpr char kCommonAppClick[] = "common app click";
constexpr char kCommonAppShow[] = "common app show";
constexpr char kApplyNotSent[] = "发送申请资源请求失败,请确保网络正常!";
constexpr char kFailed[] = "操作失败!";
// The apply dialog opens this far right of the page's top-left corner.
constexpr int kApplyDialogLeft = 300;
// The grid ends a little after the last column's buttons, so that five
// columns fit the main window's width beside the scroll bar.
constexpr int kGridRightRoom = 8;
// The last column's cell starts at (kColumns - 1) * kCellWidth and holds one button of
// HXAppButton::kWidth; kGridRightRoom pixels follow it.
constexpr int kGridWidth = (HXResourceGrid::kColumns - 1) * HXResourceGrid::kCellWidth +
                           HXAppButton::kWidth + kGridRightRoom;
// The empty grid's note: a band across the grid where the first row would be.
constexpr int kEmptyNoteTop = 30;
constexpr int kEmptyNoteHeight = 40;

} // namespace

// The page keeps no settings of its own; the main window hands every page the
// same three things.
HXHomeWidget::HXHomeWidget(HXContext &context, HXIServer *server, HXConfig & /*config*/,
                           QWidget *parent)
    : QWidget(parent), context_(context), server_(server), ui_(new Ui::HXHomeWidget),
      launcher_(context, server), tabGroup_(new QButtonGroup(this)),
      overlay_(new GreyBgLabel(this)), emptyNote_(new QLabel)
{
    ui_->setupUi(this);
    // The note is created without a parent in the initializer list, before setupUi has made
    // widget_grid, so it is moved into the grid here.
    emptyNote_->setParent(ui_->widget_grid);
    emptyNote_->setObjectName(QStringLiteral("label_empty"));
    emptyNote_->setAlignment(Qt::AlignCenter);
    emptyNote_->setGeometry(0, kEmptyNoteTop, kGridWidth, kEmptyNoteHeight);
    emptyNote_->hide();
    // Exclusive, so checkedId always names the single current tab.
    tabGroup_->setExclusive(true);

    connect(ui_->button_left, &QPushButton::clicked, this, &HXHomeWidget::onLeftButtonClicked);
    connect(ui_->button_right, &QPushButton::clicked, this, &HXHomeWidget::onRightButtonClicked);
    connect(tabGroup_, qOverload<QAbstractButton *>(&QButtonGroup::buttonClicked), this,
            &HXHomeWidget::onTitleButtonClicked);
    connect(ui_->edit_search, &QLineEdit::textChanged, this, &HXHomeWidget::onSearchTextChanged);
    connect(ui_->scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &HXHomeWidget::onScrollEvent);
    connect(&context_, &HXContext::resourceListResult, this, &HXHomeWidget::onResourceListUpdate);
    connect(&context_, &HXContext::commonResourceUpdate, this,
            &HXHomeWidget::onUpdateCommonResource);
    connect(&context_, &HXContext::commonResourceRefused, this,
            &HXHomeWidget::onCommonResourceRefused);
    connect(&context_, &HXContext::resourceGroupUpdate, this, &HXHomeWidget::onResourceGroupUpdate);
    connect(&context_, &HXContext::ssoResult, this, &HXHomeWidget::onSSOResult);
    connect(&context_, &HXContext::gatewayConnected, this, &HXHomeWidget::onGatewayConnected);

    // The controller sends resources, groups and gateways before the login
    // ends, before this page exists: start from what the context holds.
    applyAuth_ = context_.GetResourceApplyAuth();
    // BuildTabs runs before FillGrid because it can move currentTab_ back to the all tab when
    // there are fewer tabs, and FillGrid filters by currentTab_.
    TakeResources();
    BuildTabs();
    FillGrid();
    if (AnyGatewayConnected()) {
        AutoOpen();
    }
}

HXHomeWidget::~HXHomeWidget() = default;

void HXHomeWidget::onLeftButtonClicked()
{
    // tabOffset_ is the index of the first visible tab and never goes below 0.
    if (tabOffset_ > 0) {
        --tabOffset_;
        ShowTabStrip();
    }
}

void HXHomeWidget::onRightButtonClicked()
{
    // Moves only while a tab is still hidden on the right: with N tabs the offset stops at N -
    // kVisibleTabs.
    if (tabOffset_ + kVisibleTabs < static_cast<int>(tabs_.size())) {
        ++tabOffset_;
        ShowTabStrip();
    }
}

void HXHomeWidget::onTitleButtonClicked(QAbstractButton * /*button*/)
{
    // The tracking events fire on every click of the common tab, even when it is already current,
    // because they come before the early return.
    const int index = tabGroup_->checkedId();
    if (index == HXResourceGrid::kCommonTab) {
        EventTrack::Instance().Track(HXEvent::kApplicationClick, kCommonAppClick);
        EventTrack::Instance().Track(HXEvent::kApplicationShow, kCommonAppShow);
    }
    // A click on the current tab leaves the grid and the scroll position as they are.
    if (index < 0 || index == currentTab_) {
        return;
    }
    currentTab_ = index;
    // Reset before FillGrid, which reads the scroll value to choose which slots get buttons.
    ui_->scrollArea->verticalScrollBar()->setValue(0);
    FillGrid();
}

void HXHomeWidget::onSearchTextChanged(const QString & /*text*/)
{
    EventTrack::Instance().Track(HXEvent::kSearch);
    ui_->scrollArea->verticalScrollBar()->setValue(0);
    FillGrid();
}

void HXHomeWidget::onUpdateCommonResource()
{
    // The answer only says that the change was made; the list with the new
    // flags comes from the controller, and its arrival refills the page.
    const int ret = server_->RequestResources();
    if (ret != 0) {
        HXLOG_ERROR("request resource error, ret = %d", ret);
    }
}

void HXHomeWidget::onResourceListUpdate(int apply_auth)
{
    // The permission decides whether the all tab, with no search text, starts with the apply slot.
    applyAuth_ = apply_auth != 0;
    TakeResources();
    BuildTabs();
    FillGrid();
}

void HXHomeWidget::onScrollEvent(int value)
{
    // Both band and live_ are half-open ranges [first, last) of slot indices, as the loops below
    // use them.
    const HXResourceGrid::SlotRange band =
        HXResourceGrid::SlotsInBand(value, static_cast<int>(slots_.size()));
    // Buttons leaving the band are dropped first, then entering slots are built, and slots in both
    // keep theirs. With live_ [0,20) and band [10,30), slots 0–9 lose their button, 20–29 get one
    // and 10–19 stay.
    for (int slot = live_.first; slot < live_.last; ++slot) {
        if (!band.Contains(slot)) {
            delete slots_[slot].button;
            slots_[slot].button = nullptr;
        }
    }
    for (int slot = band.first; slot < band.last; ++slot) {
        if (!live_.Contains(slot)) {
            slots_[slot].button = MakeButton(slot);
        }
    }
    // live_ must cover exactly the slots that hold a button, because ClearButtons and the next
    // scroll visit only that range.
    live_ = band;
}

void HXHomeWidget::onApplyButtonClicked()
{
    // A second click brings the open dialog to the front instead of opening another.
    if (applyDialog_ != nullptr) {
        applyDialog_->raise();
        return;
    }
    // The visible-resource request goes out before the dialog opens; if it cannot be sent, the
    // user gets a message and no dialog opens.
    const int ret = server_->RequestVisibleResources();
    if (ret != 0) {
        HXLOG_ERROR("request visibleres error, ret = %d", ret);
        HXMessageBoxWidget::Show(QString::fromUtf8(kApplyNotSent), false, window());
        return;
    }
    // The grey overlay covers the page while the dialog is open and is hidden on the dialog's
    // finished signal.
    overlay_->show();
    applyDialog_ = new HXApplyApplicationWidget(context_, server_, this);
    applyDialog_->setAttribute(Qt::WA_DeleteOnClose);
    connect(applyDialog_, &QDialog::finished, overlay_, &QWidget::hide);
    applyDialog_->move(mapToGlobal(QPoint(kApplyDialogLeft, 0)));
    applyDialog_->show();
}

void HXHomeWidget::onSSOResult(int /*ret*/, const QString &comment)
{
    HXMessageBoxWidget::Show(comment, false, window());
}

void HXHomeWidget::onGatewayConnected(int /*index*/)
{
    AutoOpen();
}

void HXHomeWidget::onCommonResourceToggled(const QString &resid, bool common)
{
    const std::string id = resid.toStdString();
    // The page's copy follows the star at once, so that a button scrolled
    // away and back shows the same; the controller's answer confirms it.
    for (ResourceInfo &resource : resources_) {
        if (resource.resid == id) {
            resource.common = common;
        }
    }
    // Only this one resource is sent; a non-zero return is treated as not sent.
    const int ret = server_->ChangeCommonResources(common, QStringList{resid});
    if (ret != 0) {
        HXLOG_ERROR("send common resource change error, ret = %d", ret);
        HXMessageBoxWidget::Show(QString::fromUtf8(kFailed), false, window());
        // The star's own click is still on the stack: its button goes with the
        // refill once that click has returned.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Copying the context's list again throws away the local flag change made above.
                TakeResources();
                FillGrid();
            },
            Qt::QueuedConnection);
    }
}

void HXHomeWidget::onCommonResourceRefused(const QString &comment)
{
    // An empty comment from the controller is replaced by the generic failure text.
    HXMessageBoxWidget::Show(comment.isEmpty() ? QString::fromUtf8(kFailed) : comment, false,
                             window());
    // Back to the flags the controller last sent.
    TakeResources();
    FillGrid();
}

void HXHomeWidget::onResourceGroupUpdate()
{
    // The grid is refilled only when the tabs really changed; an identical tab list leaves buttons
    // and scroll position untouched.
    if (BuildTabs()) {
        FillGrid();
    }
}

void HXHomeWidget::TakeResources()
{
    resources_ = context_.GetResourceList();
    // names_ is emptied so that TakeNames builds it again for the new list at the next search.
    names_.clear();
}

void HXHomeWidget::TakeNames()
{
    // names_ counts as valid while its size equals resources_'s. TakeResources empties it, so any
    // non-empty new list fails this check and is converted again.
    if (names_.size() == resources_.size()) {
        return;
    }
    names_.clear();
    names_.reserve(resources_.size());
    for (const ResourceInfo &resource : resources_) {
        names_.push_back(QString::fromStdString(resource.name));
    }
}

bool HXHomeWidget::BuildTabs()
{
    // The common and all tabs come first, with empty group ids, and each group adds a tab after
    // them in the context's order.
    std::vector<Tab> tabs = {Tab{QString::fromUtf8(kCommonTabCaption), std::string()},
                             Tab{QString::fromUtf8(kAllTabCaption), std::string()}};
    for (const ResourceGroup &group : context_.GetResourceGroups()) {
        tabs.push_back(Tab{QString::fromStdString(group.groupname), group.groupid});
    }
    // An identical list keeps the existing buttons, so a group update with no change neither
    // rebuilds the strip nor resets the grid.
    if (tabs == tabs_) {
        return false;
    }
    tabs_ = std::move(tabs);
    // Deleting a button also takes it out of the button group and the layout; buttons() returns a
    // copy, so the loop is not disturbed.
    for (QAbstractButton *button : tabGroup_->buttons()) {
        delete button;
    }
    for (int index = 0; index < static_cast<int>(tabs_.size()); ++index) {
        auto *button = new QPushButton(tabs_[index].caption, ui_->widget_tabs);
        button->setObjectName(QStringLiteral("button_tab"));
        button->setCheckable(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::PointingHandCursor);
        // Each button's id is its index in tabs_, and checkedId later hands that back as
        // currentTab_.
        tabGroup_->addButton(button, index);
        ui_->layout_tabs->addWidget(button);
    }
    // When the tab list shrinks below the current tab, for example tab 5 with only 4 tabs left,
    // the page falls back to the all tab.
    if (currentTab_ >= static_cast<int>(tabs_.size())) {
        currentTab_ = HXResourceGrid::kAllTab;
    }
    tabGroup_->button(currentTab_)->setChecked(true);
    // With 7 tabs the largest offset is 7 - kVisibleTabs, and 0 when all tabs fit, so a shorter
    // strip never leaves blank space at its end.
    const int lastOffset = std::max(0, static_cast<int>(tabs_.size()) - kVisibleTabs);
    tabOffset_ = std::min(tabOffset_, lastOffset);
    ShowTabStrip();
    return true;
}

void HXHomeWidget::ShowTabStrip()
{
    const int count = static_cast<int>(tabs_.size());
    for (int index = 0; index < count; ++index) {
        tabGroup_->button(index)->setVisible(index >= tabOffset_ &&
                                             index < tabOffset_ + kVisibleTabs);
    }
    // The arrows appear only when the tabs do not all fit, and each is enabled only while it can
    // move further.
    const bool scrolls = count > kVisibleTabs;
    ui_->button_left->setVisible(scrolls);
    ui_->button_right->setVisible(scrolls);
    ui_->button_left->setEnabled(scrolls && tabOffset_ > 0);
    ui_->button_right->setEnabled(scrolls && tabOffset_ + kVisibleTabs < count);
}

void HXHomeWidget::FillGrid()
{
    ClearButtons();
    // Cleared only after ClearButtons, which still needs the old slots to find the buttons in
    // live_.
    slots_.clear();
    const HXResourceGrid::Filter filter = CurrentFilter();
    // The apply slot comes first, and only on the all tab, with an empty search and with apply
    // permission.
    if (applyAuth_ && filter.tab == HXResourceGrid::kAllTab && filter.search.isEmpty()) {
        slots_.push_back(Slot{kApplySlot, nullptr});
    }
    const bool searching = !filter.search.isEmpty();
    if (searching) {
        // Names are converted once and reused by later searches until the resource list changes.
        TakeNames();
    }
    // Without a search names_ is not built, and an empty name is passed in its place.
    const QString none;
    for (int index = 0; index < static_cast<int>(resources_.size()); ++index) {
        if (HXResourceGrid::Takes(filter, resources_[index], searching ? names_[index] : none)) {
            slots_.push_back(Slot{index, nullptr});
        }
    }
    // Resizing the grid can move the scroll position, which places the
    // buttons; placing them again below is then a no-op.
    emptyNote_->setText(HXResourceGrid::EmptyText(filter));
    emptyNote_->setVisible(slots_.empty());
    const int height = HXResourceGrid::GridHeight(static_cast<int>(slots_.size()));
    // The grid gets the full height of all its slots, so the scroll range covers every row even
    // though only one band has buttons.
    ui_->widget_grid->setMinimumHeight(height);
    ui_->widget_grid->resize(kGridWidth, height);
    // Builds the band's buttons for the scroll value the resize left; if the resize already did
    // so, live_ equals the band and nothing changes.
    onScrollEvent(ui_->scrollArea->verticalScrollBar()->value());
}

void HXHomeWidget::ClearButtons()
{
    // Only slots within live_ hold buttons, so only those are deleted.
    for (int slot = live_.first; slot < live_.last; ++slot) {
        delete slots_[slot].button;
        slots_[slot].button = nullptr;
    }
    live_ = HXResourceGrid::SlotRange();
}

HXAppButton *HXHomeWidget::MakeButton(int slot)
{
    const int resource = slots_[slot].resource;
    HXAppButton *button = nullptr;
    // kApplySlot marks the apply button; any other value is an index into resources_.
    if (resource == kApplySlot) {
        button = HXAppButton::MakeApplyButton(launcher_, ui_->widget_grid);
        connect(button, &QPushButton::clicked, this, &HXHomeWidget::onApplyButtonClicked);
    } else {
        button = new HXAppButton(resources_[resource], launcher_, ui_->widget_grid);
        connect(button, &HXAppButton::commonResourceToggled, this,
                &HXHomeWidget::onCommonResourceToggled);
    }
    // The position depends only on the slot index, so a button rebuilt after scrolling away and
    // back lands in the same place.
    button->move(HXResourceGrid::SlotPosition(slot));
    button->show();
    return button;
}

HXResourceGrid::Filter HXHomeWidget::CurrentFilter() const
{
    HXResourceGrid::Filter filter;
    filter.tab = currentTab_;
    // Only group tabs carry a group id; the common and all tabs filter by tab alone.
    if (currentTab_ >= HXResourceGrid::kFirstGroupTab) {
        filter.groupid = tabs_[currentTab_].groupid;
    }
    filter.search = ui_->edit_search->text();
    return filter;
}

bool HXHomeWidget::AnyGatewayConnected() const
{
    return context_.GetGatewayCounts().connected > 0;
}

void HXHomeWidget::AutoOpen()
{
    // The flag is set before the lookup, so the page tries only once whether or not the resource
    // is found, and later connections open nothing.
    if (autoOpenDone_) {
        return;
    }
    autoOpenDone_ = true;
    // The setting names a resource by its id; the link and the way to open
    // it are the resource's own.
    const AutoOpenConfig autoOpen = context_.GetAutoOpen();
    // An empty setting opens nothing.
    if (autoOpen.value.empty()) {
        return;
    }
    for (const ResourceInfo &resource : resources_) {
        if (resource.resid == autoOpen.value) {
            launcher_.Launch(resource);
            return;
        }
    }
    // The id was not among the page's resources at the time of the single attempt, and it is not
    // tried again.
    HXLOG_WARN("auto-open resource %s is not listed", autoOpen.value.c_str());
}
