/*
 * A modal, frameless dialog for choosing the controller node the client connects to, and for
 * adding, editing and deleting nodes in config. The dialog keeps its own choice in selected_,
 * which becomes the stored selection only when OK is pressed, while additions, edits and deletions
 * are written to config at once. changed_ is set by any edit, by confirming, and by a deletion
 * that moved the stored selection. The virtual interface page is filled and wired, but its
 * controls are hidden.
 */
#include "hxloginmutilnodewidget.h"
#include "ui_hxloginmutilnodewidget.h"

#include <QIntValidator>
#include <QListWidgetItem>
#include <QMouseEvent>

#include "base/hxlog.h"
#include "core/eventtrack.h"
#include "core/hxglobal.h"
#include "hxframelessdrag.h"
#include "hxmessageboxwidget.h"
#include "hxmutilnodeitemwidget.h"
#include "hxserverconfigdialog.h"

namespace {

const QSize kRowSize(251, 40);
const char kNewNodePort[] = "55860";
constexpr int kMinEnginePort = 1024;
constexpr int kMaxEnginePort = 65535;
// Host numbers a virtual interface address may not end in.
constexpr int kGatewayHost = 1;
constexpr int kBroadcastHost = 255;

void Track(const char *event)
{
    EventTrack::Instance().Track(event);
}

} // namespace

HXLoginMutilNodeWidget::HXLoginMutilNodeWidget(HXConfig &config, QWidget *parent)
    : QDialog(parent), ui_(new Ui::HXLoginMutilNodeWidget), config_(config)
{
    ui_->setupUi(this);
    setModal(true);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    HXFramelessDrag::Install(this);
    ui_->label_version->setText(QStringLiteral("V") + QLatin1String(kHXClientVersion));
    ui_->listWidget_node->hide();
    // A release on the node name opens the list through eventFilter.
    ui_->label_node->installEventFilter(this);
    // Return confirms the selection, as the user expects of the dialog's OK.
    ui_->button_ok->setDefault(true);

    connect(ui_->btn_expand, &QPushButton::clicked, this, &HXLoginMutilNodeWidget::slotShowList);
    connect(ui_->btn_modify, &QPushButton::clicked, this,
            &HXLoginMutilNodeWidget::slotModifyServerConfig);
    connect(ui_->button_ok, &QPushButton::clicked, this,
            &HXLoginMutilNodeWidget::slotServerNodeConfirm);
    connect(ui_->listWidget_node, &QListWidget::itemClicked, this,
            &HXLoginMutilNodeWidget::slotSelectServerNode);
    connect(ui_->radiobutton_server, &QRadioButton::toggled, this,
            &HXLoginMutilNodeWidget::showSettingWidget);
    connect(ui_->radiobutton_advance, &QRadioButton::toggled, this,
            &HXLoginMutilNodeWidget::showSettingWidget);

    FillAdvancePage();
    // This build keeps the virtual interface page closed.
    for (QWidget *widget : {static_cast<QWidget *>(ui_->radiobutton_advance),
                            static_cast<QWidget *>(ui_->edit_advance_server),
                            static_cast<QWidget *>(ui_->edit_advance_port),
                            static_cast<QWidget *>(ui_->label_advance_server),
                            static_cast<QWidget *>(ui_->label_advance_port)}) {
        widget->hide();
    }
    // The dialog starts from the stored selection; an out-of-range index falls back to node 0.
    selected_ = config_.GetSelectedIndex();
    KeepSelectionInRange();
    ShowSelectedName();
    showSettingWidget();
}

HXLoginMutilNodeWidget::~HXLoginMutilNodeWidget() = default;

void HXLoginMutilNodeWidget::KeepSelectionInRange()
{
    const int count = config_.GetNodeCount();
    // Example: with 3 nodes, a selected_ of -1 or 3 becomes 0.
    if (selected_ < 0 || selected_ >= count) {
        selected_ = 0;
    }
    const int stored = config_.GetSelectedIndex();
    // With no nodes the stored index is left as it is.
    if (count > 0 && (stored < 0 || stored >= count)) {
        // Deleting node 0 while it was selected leaves the store without a
        // selection; the first node takes its place, as the next start would.
        config_.SetSelectedIndex(0);
    }
}

void HXLoginMutilNodeWidget::ShowSelectedName()
{
    ui_->label_node->setText(config_.GetNode(selected_).nodeName);
}

bool HXLoginMutilNodeWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui_->label_node && event->type() == QEvent::MouseButtonRelease) {
        slotShowList();
        // The release is consumed, so the label does nothing else with it.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void HXLoginMutilNodeWidget::showSettingWidget()
{
    // Whichever radio button toggles, the page follows the advance button's state, so both buttons
    // share this slot.
    QWidget *page =
        ui_->radiobutton_advance->isChecked() ? ui_->widget_advance : ui_->widget_server;
    ui_->stack_pages->setCurrentWidget(page);
}

// ---- The node list ---------------------------------------------------------------

void HXLoginMutilNodeWidget::BuildList()
{
    QListWidget *list = ui_->listWidget_node;
    list->clear();
    const auto addRow = [this, list](int row, const QString &name, bool deletable) {
        auto *item = new QListWidgetItem(list);
        item->setSizeHint(kRowSize);
        auto *widget = new HXMutilNodeItemWidget(row, name, deletable, list);
        // Only node rows forward their click to onRemoveItem, which receives the row number given
        // here.
        if (deletable) {
            connect(widget, &HXMutilNodeItemWidget::clicked, this,
                    &HXLoginMutilNodeWidget::onRemoveItem);
        }
        list->setItemWidget(item, widget);
    };
    // Row 0 is always the new-connection entry, so node i appears at row i + 1.
    addRow(0, QStringLiteral("新建连接"), false);
    const QList<ServerNode> nodes = config_.GetNodes();
    for (int i = 0; i < nodes.size(); ++i) {
        addRow(i + 1, nodes[i].nodeName, true);
    }
}

void HXLoginMutilNodeWidget::slotShowList()
{
    QListWidget *list = ui_->listWidget_node;
    if (list->isVisible()) {
        list->hide();
        return;
    }
    // The list is rebuilt on each opening, so it shows config as it is now.
    BuildList();
    list->show();
    list->raise();
}

void HXLoginMutilNodeWidget::slotSelectServerNode(QListWidgetItem *item)
{
    const int row = ui_->listWidget_node->row(item);
    ui_->listWidget_node->hide();
    // Row r > 0 picks node r - 1; row 0 starts a new node whose only preset is the port.
    if (row > 0) {
        selected_ = row - 1;
        ShowSelectedName();
        return;
    }
    Track(HXEvent::kProxyAdd);
    ServerNode record;
    record.serverPort = QLatin1String(kNewNodePort);
    RunNodeEditor(record);
}

void HXLoginMutilNodeWidget::onRemoveItem(int index)
{
    Track(HXEvent::kProxyDelete);
    const int removed = index - 1;
    // The stored node is captured before removal to tell whether the stored selection ends up on a
    // different address.
    const ServerNode storedBefore = config_.GetSelectedNode();
    const int storedIndexBefore = config_.GetSelectedIndex();
    config_.RemoveNode(removed);
    // The store moves its selection up when the removed node was at or before
    // it; the dialog's own choice moves the same way, so that it keeps naming
    // the node the user sees, or the one before a deleted one.
    if (removed <= selected_) {
        --selected_;
    }
    // Example: deleting node 1 while node 3 is chosen gives 2; deleting node 0 while node 0 is
    // chosen gives -1, which this call turns back into 0.
    KeepSelectionInRange();
    // The removed node was the stored one, or the stored selection now names another address.
    if (removed == storedIndexBefore ||
        config_.GetSelectedNode().serverAddr != storedBefore.serverAddr) {
        changed_ = true;
    }
    ShowSelectedName();
    BuildList();
}

// ---- Editing ---------------------------------------------------------------------

void HXLoginMutilNodeWidget::slotModifyServerConfig()
{
    Track(HXEvent::kProxyEdit);
    RunNodeEditor(config_.GetNode(selected_));
}

void HXLoginMutilNodeWidget::RunNodeEditor(const ServerNode &record)
{
    // The editor is modal and shown at the dialog's position; its edited node is read through
    // Node() only after it is accepted.
    HXServerConfigDialog editor(record, config_, this);
    editor.move(pos());
    if (editor.exec() != QDialog::Accepted) {
        return;
    }
    // A record with an address replaces the chosen node; an empty address, as from the
    // new-connection row, or an out-of-range choice appends. Example: with 2 nodes, appending
    // makes selected_ 2.
    if (!record.serverAddr.isEmpty() && selected_ >= 0 && selected_ < config_.GetNodeCount()) {
        config_.ReplaceNode(selected_, editor.Node());
    } else {
        config_.AppendNode(editor.Node());
        selected_ = config_.GetNodeCount() - 1;
    }
    ShowSelectedName();
    // An open list is rebuilt so that it shows the new or renamed node.
    if (ui_->listWidget_node->isVisible()) {
        BuildList();
    }
    changed_ = true;
}

// ---- Closing ---------------------------------------------------------------------

void HXLoginMutilNodeWidget::slotServerNodeConfirm()
{
    Track(HXEvent::kProxyConfirm);
    // Only here does the dialog's choice reach the store.
    config_.SetSelectedIndex(selected_);
    changed_ = true;
    accept();
}

void HXLoginMutilNodeWidget::on_button_cancel_clicked()
{
    Track(HXEvent::kProxyCancel);
    // Cancelling drops only the choice; additions, edits and deletions are already in config.
    reject();
}

void HXLoginMutilNodeWidget::on_button_close_clicked()
{
    Track(HXEvent::kProxyClose);
    reject();
}

// ---- Virtual interface (hidden in this build) -------------------------------------------

void HXLoginMutilNodeWidget::FillAdvancePage()
{
    const EngineConfig engine = config_.GetEngine();
    // The port edit carries a validator for 1024 through 65535.
    ui_->edit_advance_port->setValidator(
        new QIntValidator(kMinEnginePort, kMaxEnginePort, ui_->edit_advance_port));
    ui_->edit_advance_server->setText(engine.tunIp);
    // A port of 0 or less leaves the field empty.
    if (engine.port > 0) {
        ui_->edit_advance_port->setText(QString::number(engine.port));
    }
    ui_->combobox_advance_type->setCurrentIndex(engine.driverType);
}

void HXLoginMutilNodeWidget::on_button_advance_ok_clicked()
{
    const QString address = ui_->edit_advance_server->text();
    // An empty address skips both checks and is saved empty.
    if (!address.isEmpty()) {
        if (!HXConfig::IsIPv4(address)) {
            HXMessageBoxWidget::Show(QStringLiteral("地址格式错误!"), false, this);
            return;
        }
        // The last dotted part is the host number, so an address ending in .1 or .255 is refused.
        const int host = address.section(QLatin1Char('.'), -1).toInt();
        if (host == kGatewayHost || host == kBroadcastHost) {
            HXMessageBoxWidget::Show(QStringLiteral("地址错误,主机号不能为1和255!"), false, this);
            return;
        }
    }
    EngineConfig engine;
    engine.tunIp = address;
    // An empty or non-numeric port is saved as 0.
    engine.port = ui_->edit_advance_port->text().toInt();
    engine.driverType = ui_->combobox_advance_type->currentIndex();
    HXLOG_INFO("addr = %s, port = %d, type = %d", address.toUtf8().constData(), engine.port,
               engine.driverType);
    config_.SaveEngine(engine);
    // Saving closes the dialog without going through accept.
    close();
}
