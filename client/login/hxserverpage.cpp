/*
 * Moves a ServerNode's six text fields into and out of the page's line edits: Fill copies them in,
 * Read checks and then copies them out, and Differs compares them. The port edit takes only
 * integers from 1 to 65535, the password edit uses the shared new-password validator, and input
 * methods are off for both credentials so keystrokes go straight into them.
 */
#include "hxserverpage.h"
#include "ui_hxserverpage.h"

#include <QIntValidator>

#include "core/hxpasswordrule.h"
#include "hxnodechecks.h"

namespace {

constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;

} // namespace

HXServerPage::HXServerPage(QWidget *parent) : QWidget(parent), ui_(new Ui::HXServerPage)
{
    ui_->setupUi(this);
    ui_->edit_port->setValidator(new QIntValidator(kMinPort, kMaxPort, ui_->edit_port));
    ui_->edit_password->setValidator(HXNewPasswordValidator(ui_->edit_password));
    ui_->edit_username->setAttribute(Qt::WA_InputMethodEnabled, false);
    ui_->edit_password->setAttribute(Qt::WA_InputMethodEnabled, false);
}

HXServerPage::~HXServerPage() = default;

void HXServerPage::Fill(const ServerNode &node)
{
    ui_->edit_title->setText(node.nodeName);
    ui_->edit_server->setText(node.serverAddr);
    ui_->edit_backup_server->setText(node.backupAddr);
    ui_->edit_port->setText(node.serverPort);
    ui_->edit_username->setText(node.user);
    ui_->edit_password->setText(node.password);
}

bool HXServerPage::Read(ServerNode &node)
{
    const QString port = ui_->edit_port->text();
    // Short-circuit evaluation runs the checks in order and calls HXRefuse only for the first
    // field that fails. The zero check also catches text toInt reads as 0, such as "00", which the
    // validator lets through while it is being typed.
    const bool valid =
        (!ui_->edit_server->text().isEmpty() ||
         HXRefuse(this, QStringLiteral("服务器地址不得为空！"))) &&
        (!ui_->edit_title->text().isEmpty() || HXRefuse(this, QStringLiteral("标题不能为空！"))) &&
        (!port.isEmpty() || HXRefuse(this, QStringLiteral("服务器端口不得为空！"))) &&
        (port.toInt() != 0 || HXRefuse(this, QStringLiteral("服务器端口不能为0！"))) &&
        HXCheckPortRange(this, port);
    if (!valid) {
        return false;
    }
    // The backup address, user name and password are not checked, so empty values are stored as
    // they are.
    node.nodeName = ui_->edit_title->text();
    node.serverAddr = ui_->edit_server->text();
    node.backupAddr = ui_->edit_backup_server->text();
    node.serverPort = port;
    node.user = ui_->edit_username->text();
    node.password = ui_->edit_password->text();
    return true;
}

bool HXServerPage::Differs(const ServerNode &node) const
{
    // Raw texts are compared, so a port typed as "080" against a stored "80" counts as an edit.
    return ui_->edit_title->text() != node.nodeName ||
           ui_->edit_server->text() != node.serverAddr ||
           ui_->edit_backup_server->text() != node.backupAddr ||
           ui_->edit_port->text() != node.serverPort || ui_->edit_username->text() != node.user ||
           ui_->edit_password->text() != node.password;
}

QPushButton *HXServerPage::OkButton() const
{
    return ui_->button_server_ok;
}
