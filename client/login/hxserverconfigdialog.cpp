#include "hxserverconfigdialog.h"
#include "ui_hxserverconfigdialog.h"

#include <QIntValidator>

#include "core/hxpasswordrule.h"
#include "hxframelessdrag.h"
#include "hxmessageboxwidget.h"

namespace {

enum ProxyType { kNoProxy = 0, kSocks5 = 1 };
const char kDefaultProxyPort[] = "1080";
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;
// The validators let a five-digit number above the range be typed while
// editing; such a port must not be stored (70000 would become 4464 in the
// socket layer).
const char kPortRangeMessage[] = "端口范围为1-65535！";

} // namespace

HXServerConfigDialog::HXServerConfigDialog(const ServerNode &node, HXConfig &config,
                                           QWidget *parent)
    : QDialog(parent), ui_(new Ui::HXServerConfigDialog), config_(config), node_(node)
{
    ui_->setupUi(this);
    setWindowModality(Qt::WindowModal);
    setWindowFlags(parent != nullptr ? Qt::Tool | Qt::FramelessWindowHint
                                     : Qt::FramelessWindowHint);
    HXFramelessDrag::Install(this);

    connect(ui_->radiobutton_server, &QRadioButton::toggled, this,
            &HXServerConfigDialog::showSettingWidget);
    connect(ui_->radiobutton_proxy, &QRadioButton::toggled, this,
            &HXServerConfigDialog::showSettingWidget);
    FillServerPage();
    FillProxyPage();
    connect(ui_->combobox_proxy_type, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &HXServerConfigDialog::onProxyTypeChanged);
    showSettingWidget();
}

HXServerConfigDialog::~HXServerConfigDialog() = default;

void HXServerConfigDialog::FillServerPage()
{
    ui_->edit_title->setText(node_.nodeName);
    ui_->edit_server->setText(node_.serverAddr);
    ui_->edit_backup_server->setText(node_.backupAddr);
    ui_->edit_port->setValidator(new QIntValidator(kMinPort, kMaxPort, ui_->edit_port));
    ui_->edit_port->setText(node_.serverPort);
    ui_->edit_username->setText(node_.user);
    ui_->edit_password->setValidator(HXNewPasswordValidator(ui_->edit_password));
    ui_->edit_password->setText(node_.password);
    ui_->edit_username->setAttribute(Qt::WA_InputMethodEnabled, false);
    ui_->edit_password->setAttribute(Qt::WA_InputMethodEnabled, false);
}

void HXServerConfigDialog::FillProxyPage()
{
    ui_->edit_proxy_port->setValidator(new QIntValidator(kMinPort, kMaxPort, ui_->edit_proxy_port));
    ui_->edit_proxy_password->setValidator(HXNewPasswordValidator(ui_->edit_proxy_password));
    const AgentConfig agent = config_.GetAgent();
    if (agent.ip.empty()) {
        ui_->combobox_proxy_type->setCurrentIndex(kNoProxy);
        SetProxyFieldsEnabled(false);
        return;
    }
    ui_->combobox_proxy_type->setCurrentIndex(kSocks5);
    ui_->edit_proxy_server->setText(QString::fromStdString(agent.ip));
    ui_->edit_proxy_username->setText(QString::fromStdString(agent.user));
    ui_->edit_proxy_password->setText(QString::fromStdString(agent.password));
    ui_->edit_proxy_port->setText(QStringLiteral("%1").arg(agent.port));
    ui_->edit_proxy_username->setAttribute(Qt::WA_InputMethodEnabled, false);
    ui_->edit_proxy_password->setAttribute(Qt::WA_InputMethodEnabled, false);
    SetProxyFieldsEnabled(true);
}

void HXServerConfigDialog::SetProxyFieldsEnabled(bool enabled)
{
    for (QLineEdit *edit : {ui_->edit_proxy_server, ui_->edit_proxy_port, ui_->edit_proxy_username,
                            ui_->edit_proxy_password}) {
        edit->setEnabled(enabled);
    }
}

void HXServerConfigDialog::showSettingWidget()
{
    ui_->widget_server->setVisible(ui_->radiobutton_server->isChecked());
    ui_->widget_proxy->setVisible(ui_->radiobutton_proxy->isChecked());
}

bool HXServerConfigDialog::Refuse(const QString &text)
{
    HXMessageBoxWidget::Show(text, false, this);
    return false;
}

void HXServerConfigDialog::on_button_server_ok_clicked()
{
    const QString port = ui_->edit_port->text();
    const bool valid =
        (!ui_->edit_server->text().isEmpty() || Refuse(QStringLiteral("服务器地址不得为空！"))) &&
        (!ui_->edit_title->text().isEmpty() || Refuse(QStringLiteral("标题不能为空！"))) &&
        (!port.isEmpty() || Refuse(QStringLiteral("服务器端口不得为空！"))) &&
        (port.toInt() != 0 || Refuse(QStringLiteral("服务器端口不能为0！"))) &&
        (HXConfig::IsPort(port) || Refuse(QString::fromUtf8(kPortRangeMessage)));
    if (!valid) {
        return;
    }
    node_.nodeName = ui_->edit_title->text();
    node_.serverAddr = ui_->edit_server->text();
    node_.backupAddr = ui_->edit_backup_server->text();
    node_.serverPort = port;
    node_.user = ui_->edit_username->text();
    node_.password = ui_->edit_password->text();
    accept();
}

void HXServerConfigDialog::onProxyTypeChanged(int index)
{
    for (QLineEdit *edit : {ui_->edit_proxy_server, ui_->edit_proxy_port, ui_->edit_proxy_username,
                            ui_->edit_proxy_password}) {
        edit->clear();
    }
    const bool socks = index == kSocks5;
    SetProxyFieldsEnabled(socks);
    if (socks) {
        ui_->edit_proxy_port->setText(QLatin1String(kDefaultProxyPort));
    }
}

void HXServerConfigDialog::on_button_proxy_ok_clicked()
{
    AgentConfig agent;
    if (ui_->combobox_proxy_type->currentIndex() == kSocks5) {
        const QString port = ui_->edit_proxy_port->text();
        const bool valid = (!ui_->edit_proxy_server->text().isEmpty() ||
                            Refuse(QStringLiteral("服务器地址不得为空！"))) &&
                           (!port.isEmpty() || Refuse(QStringLiteral("服务器端口不能为空！"))) &&
                           (port.toInt() != 0 || Refuse(QStringLiteral("服务器端口不能为0！"))) &&
                           (HXConfig::IsPort(port) || Refuse(QString::fromUtf8(kPortRangeMessage)));
        if (!valid) {
            return;
        }
        agent.ip = ui_->edit_proxy_server->text().toUtf8().toStdString();
        agent.port = port.toInt();
        agent.user = ui_->edit_proxy_username->text().toUtf8().toStdString();
        agent.password = ui_->edit_proxy_password->text().toUtf8().toStdString();
    }
    config_.SaveAgent(agent);
    close();
}

void HXServerConfigDialog::on_button_close_clicked()
{
    reject();
}

void HXServerConfigDialog::on_button_server_cancel_clicked()
{
    reject();
}

void HXServerConfigDialog::on_button_proxy_cancel_clicked()
{
    reject();
}
