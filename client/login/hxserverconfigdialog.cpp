/*
 * Wires the node editor's two pages to the radio buttons and the OK and cancel buttons. The
 * constructor fills the server page from its own copy of the node and the proxy page from the
 * agent stored in the config, then shows the page the radio buttons pick. The server page's OK
 * writes the checked fields into node_ and accepts. The proxy page's OK saves the agent to the
 * config at once, then closes without accepting unless the server page still differs from node_.
 * The close and both cancel buttons reject.
 */
#include "hxserverconfigdialog.h"
#include "ui_hxserverconfigdialog.h"

#include <QPushButton>

#include "hxframelessdrag.h"
#include "hxproxypage.h"
#include "hxserverpage.h"

HXServerConfigDialog::HXServerConfigDialog(const ServerNode &node, HXConfig &config,
                                           QWidget *parent)
    : QDialog(parent), ui_(new Ui::HXServerConfigDialog), config_(config), node_(node)
{
    ui_->setupUi(this);
    setWindowModality(Qt::WindowModal);
    // With a parent the dialog is a frameless tool window over it; without one it is a plain
    // frameless top-level window.
    setWindowFlags(parent != nullptr ? Qt::Tool | Qt::FramelessWindowHint
                                     : Qt::FramelessWindowHint);
    HXFramelessDrag::Install(this);

    // Both radio buttons feed the same slot, which reads only the checked state, so it gives the
    // same result however many times one switch makes it run.
    connect(ui_->radiobutton_server, &QRadioButton::toggled, this,
            &HXServerConfigDialog::showSettingWidget);
    connect(ui_->radiobutton_proxy, &QRadioButton::toggled, this,
            &HXServerConfigDialog::showSettingWidget);
    ui_->widget_server->Fill(node_);
    ui_->widget_proxy->Fill(config_.GetAgent());
    connect(ui_->widget_proxy, &HXProxyPage::typeChanged, this,
            &HXServerConfigDialog::onProxyTypeChanged);
    // Called once here so the stack and the default button match the radio state before any toggle
    // fires.
    showSettingWidget();
}

HXServerConfigDialog::~HXServerConfigDialog() = default;

void HXServerConfigDialog::showSettingWidget()
{
    QWidget *page = ui_->radiobutton_proxy->isChecked()
                        ? static_cast<QWidget *>(ui_->widget_proxy)
                        : static_cast<QWidget *>(ui_->widget_server);
    ui_->stack_pages->setCurrentWidget(page);
    // Return confirms the page in view, as its OK does.
    QPushButton *ok = ui_->radiobutton_proxy->isChecked() ? ui_->widget_proxy->OkButton()
                                                          : ui_->widget_server->OkButton();
    ok->setDefault(true);
}

void HXServerConfigDialog::on_button_server_ok_clicked()
{
    // A refused field makes Read return false without touching node_, so the dialog stays open on
    // the error.
    if (ui_->widget_server->Read(node_)) {
        accept();
    }
}

void HXServerConfigDialog::onProxyTypeChanged(int index)
{
    ui_->widget_proxy->StartType(index);
}

void HXServerConfigDialog::on_button_proxy_ok_clicked()
{
    AgentConfig agent;
    if (!ui_->widget_proxy->Read(agent)) {
        return;
    }
    config_.SaveAgent(agent);
    if (ui_->widget_server->Differs(node_)) {
        // The node's edits are kept only by the server page's OK: back to it
        // rather than closing them away.
        ui_->radiobutton_server->setChecked(true);
        return;
    }
    // Closing rather than accepting leaves the caller's node as it was, while the proxy is already
    // saved.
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
