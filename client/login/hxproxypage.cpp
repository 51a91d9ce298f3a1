/*
 * Implements the proxy page. Fill shows a stored agent record, StartType resets the fields for a
 * newly chosen type, and Read validates the fields back into an AgentConfig. The combo box's index
 * is used directly as the ProxyType value, and its changes are re-emitted as typeChanged. Only
 * SOCKS5 enables the four edits.
 */
#include "hxproxypage.h"
#include "ui_hxproxypage.h"

#include <QIntValidator>

#include "hxnodechecks.h"

namespace {

const char kDefaultProxyPort[] = "1080";
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;

} // namespace

HXProxyPage::HXProxyPage(QWidget *parent) : QWidget(parent), ui_(new Ui::HXProxyPage)
{
    ui_->setupUi(this);
    // The validator is parented to the edit and deleted with it. It accepts intermediate input
    // while typing, so Read still checks for empty, zero and out-of-range ports.
    ui_->edit_proxy_port->setValidator(new QIntValidator(kMinPort, kMaxPort, ui_->edit_proxy_port));
    connect(ui_->combobox_proxy_type, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &HXProxyPage::typeChanged);
}

HXProxyPage::~HXProxyPage() = default;

void HXProxyPage::Fill(const AgentConfig &agent)
{
    // Filling is not the user's choice of a type: the fields keep their values.
    const QSignalBlocker quiet(ui_->combobox_proxy_type);
    if (agent.ip.empty()) {
        // This branch only disables the edits; any text they already hold stays in them.
        ui_->combobox_proxy_type->setCurrentIndex(kNoProxy);
        SetFieldsEnabled(false);
        return;
    }
    ui_->combobox_proxy_type->setCurrentIndex(kSocks5);
    ui_->edit_proxy_server->setText(QString::fromStdString(agent.ip));
    ui_->edit_proxy_username->setText(QString::fromStdString(agent.user));
    ui_->edit_proxy_password->setText(QString::fromStdString(agent.password));
    ui_->edit_proxy_port->setText(QStringLiteral("%1").arg(agent.port));
    // Input methods are turned off only for the credential edits, and only when a proxy is shown.
    ui_->edit_proxy_username->setAttribute(Qt::WA_InputMethodEnabled, false);
    ui_->edit_proxy_password->setAttribute(Qt::WA_InputMethodEnabled, false);
    SetFieldsEnabled(true);
}

void HXProxyPage::StartType(int type)
{
    for (QLineEdit *edit : {ui_->edit_proxy_server, ui_->edit_proxy_port, ui_->edit_proxy_username,
                            ui_->edit_proxy_password}) {
        edit->clear();
    }
    const bool socks = type == kSocks5;
    SetFieldsEnabled(socks);
    if (socks) {
        ui_->edit_proxy_port->setText(QLatin1String(kDefaultProxyPort));
    }
}

void HXProxyPage::SetFieldsEnabled(bool enabled)
{
    for (QLineEdit *edit : {ui_->edit_proxy_server, ui_->edit_proxy_port, ui_->edit_proxy_username,
                            ui_->edit_proxy_password}) {
        edit->setEnabled(enabled);
    }
}

bool HXProxyPage::Read(AgentConfig &agent)
{
    // Every type other than SOCKS5 replaces agent with a default record, and the read succeeds.
    if (ui_->combobox_proxy_type->currentIndex() != kSocks5) {
        agent = AgentConfig();
        return true;
    }
    const QString port = ui_->edit_proxy_port->text();
    // The && chain stops at the first failing check, so only one box appears. For example, an
    // empty server with port "0" reports only the missing address. A port such as "00" passes the
    // emptiness check but is refused as 0.
    const bool valid =
        (!ui_->edit_proxy_server->text().isEmpty() ||
         HXRefuse(this, QStringLiteral("服务器地址不得为空！"))) &&
        (!port.isEmpty() || HXRefuse(this, QStringLiteral("服务器端口不能为空！"))) &&
        (port.toInt() != 0 || HXRefuse(this, QStringLiteral("服务器端口不能为0！"))) &&
        HXCheckPortRange(this, port);
    if (!valid) {
        return false;
    }
    // agent is reset before filling, so any field not set below takes its default value.
    agent = AgentConfig();
    agent.ip = ui_->edit_proxy_server->text().toUtf8().toStdString();
    agent.port = port.toInt();
    agent.user = ui_->edit_proxy_username->text().toUtf8().toStdString();
    agent.password = ui_->edit_proxy_password->text().toUtf8().toStdString();
    return true;
}

QPushButton *HXProxyPage::OkButton() const
{
    return ui_->button_proxy_ok;
}
