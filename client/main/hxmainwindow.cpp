#include "hxmainwindow.h"
#include "ui_hxmainwindow.h"

#include "core/hxconfig.h"
#include "core/hxcontext.h"
#include "login/hxmessageboxwidget.h"
#include "session/hxiserver.h"

HXMainWindow::HXMainWindow(HXContext &context, HXIServer *server, HXConfig &config, QWidget *parent)
    : QMainWindow(parent), ui_(new Ui::HXMainWindow), context_(context), server_(server),
      config_(config)
{
    ui_->setupUi(this);
    if (!config_.GetProductName().isEmpty()) {
        setWindowTitle(config_.GetProductName());
    }
    const UserInfo user = context_.GetUserInfo();
    ui_->label_user->setText(QStringLiteral("已登录：%1").arg(QString::fromStdString(user.user)));
    connect(&context_, &HXContext::serverOffline, this, &HXMainWindow::onOfflineNotify);
    connect(&context_, &HXContext::serverReconnectedError, this,
            &HXMainWindow::onServerReconnectedError);
}

HXMainWindow::~HXMainWindow() = default;

void HXMainWindow::SetPasswordState(int, const QString &) {}

void HXMainWindow::on_button_logout_clicked()
{
    onLogout();
}

void HXMainWindow::onOfflineNotify(const QString &)
{
    onLogout();
}

void HXMainWindow::onServerReconnectedError()
{
    HXMessageBoxWidget *box =
        HXMessageBoxWidget::Show(QStringLiteral("重连失败,请尝试重新登录!"), false, this);
    connect(box, &QDialog::finished, this, &HXMainWindow::onLogout);
}

void HXMainWindow::onLogout()
{
    close();
    emit logout();
}
