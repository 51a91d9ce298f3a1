/*
 * One row widget of the node list, fixed at 250x39 pixels. It holds an icon, the name (also shown
 * as a tooltip), and a delete button visible only on deletable rows. A click on that button is
 * re-emitted as clicked() with the index fixed at construction.
 */
#include "hxmutilnodeitemwidget.h"
#include "ui_hxmutilnodeitemwidget.h"

#include <QPixmap>

namespace {

constexpr int kWidth = 250;
constexpr int kHeight = 39;
const char kNodeImages[] = ":/images/style/grey/mutil_node/";

QString NodeImage(const char *name)
{
    return QLatin1String(kNodeImages) + QLatin1String(name);
}

} // namespace

HXMutilNodeItemWidget::HXMutilNodeItemWidget(int index, const QString &name, bool deletable,
                                             QWidget *parent)
    : QWidget(parent), ui_(new Ui::HXMutilNodeItemWidget), index_(index)
{
    ui_->setupUi(this);
    setFixedSize(kWidth, kHeight);
    // The deletable flag also picks the icon: stored nodes get the node icon, the non-deletable
    // row gets the add icon.
    ui_->label_icon->setPixmap(QPixmap(NodeImage(deletable ? "node_icon.png" : "node_add.png")));
    ui_->label_name->setText(name);
    ui_->label_name->setToolTip(name);
    ui_->button_delete->setIcon(QIcon(NodeImage("node_del.png")));
    ui_->button_delete->setVisible(deletable);
    // Only the delete button is connected; this widget does not forward clicks elsewhere on the
    // row.
    connect(ui_->button_delete, &QPushButton::clicked, this, &HXMutilNodeItemWidget::onItemClicked);
}

HXMutilNodeItemWidget::~HXMutilNodeItemWidget() = default;

void HXMutilNodeItemWidget::onItemClicked()
{
    emit clicked(index_);
}
