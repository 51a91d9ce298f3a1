/*
 * One row of the apply list: it shows a resource's icon, name and description, and keeps a tick
 * state that only a row with a non-empty id can hold. A click on the box flips the state and emits
 * sig_itemSelectedChanged. SetSelected changes the state silently; the apply dialog uses it to
 * restore ticks on rows it shows. ShowCheck draws one of three images from selectability and
 * state.
 */
#include "hxapplyapplicationitem.h"
#include "ui_hxapplyapplicationitem.h"

#include <QIcon>

#include "hximageicon.h"
#include "hxresourceicon.h"

namespace {

constexpr int kIconSize = 36;

} // namespace

HXApplyApplicationItem::HXApplyApplicationItem(const ResourceInfo &resource, QWidget *parent)
    : QWidget(parent), ui_(new Ui::HXApplyApplicationItem),
      resourceId_(QString::fromStdString(resource.resid)),
      name_(QString::fromStdString(resource.name))
{
    ui_->setupUi(this);
    ui_->label_icon->setPixmap(HXResourceIcon(resource.icon, kIconSize));
    ui_->label_name->setText(name_);
    // The controller's note on the application when it has one, else the
    // resource's own mark.
    ui_->label_desc->setText(
        QString::fromStdString(resource.msg.empty() ? resource.mark : resource.msg));
    // A row without an id gets a disabled box; slotCheckClicked also returns early for such a row.
    ui_->btn_check->setEnabled(IsSelectable());
    ShowCheck();
    connect(ui_->btn_check, &QPushButton::clicked, this, &HXApplyApplicationItem::slotCheckClicked);
}

HXApplyApplicationItem::~HXApplyApplicationItem() = default;

void HXApplyApplicationItem::SetSelected(bool selected)
{
    // A request to tick an unselectable row is ignored, so selected_ stays false for it.
    selected_ = selected && IsSelectable();
    ShowCheck();
}

void HXApplyApplicationItem::slotCheckClicked()
{
    if (!IsSelectable()) {
        return;
    }
    selected_ = !selected_;
    ShowCheck();
    emit sig_itemSelectedChanged(resourceId_, selected_);
}

void HXApplyApplicationItem::ShowCheck()
{
    // The disabled image is the default, and it is replaced only for selectable rows.
    QString image = QStringLiteral(":/images/style/grey/login/check_disable.png");
    if (IsSelectable()) {
        image = selected_ ? QStringLiteral(":/images/style/grey/login/check_on.png")
                          : QStringLiteral(":/images/style/grey/login/check_off.png");
    }
    ui_->btn_check->setIcon(HXImageIcon(image));
}
