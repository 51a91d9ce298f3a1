/*
 * First step of a password reset. The user gives an account and a token, the dialog sends them
 * through the server as a token request, and then it waits for the context's knockTokenResult
 * signal. A successful answer opens the password reset dialog for the same account on top of this
 * one, and accepting that dialog accepts this one. waiting_ ties each answer to a request this
 * dialog actually sent.
 */
#include "resetpasswdtokenauthwidget.h"
#include "ui_resetpasswdtokenauthwidget.h"

#include "core/hxcontext.h"
#include "hxframelessdrag.h"
#include "hxmessageboxwidget.h"
#include "resetpasswordwidget.h"
#include "session/hxiserver.h"

namespace {

// The token kind of the client's own authenticator.
const char kTokenKind[] = "otp-qrv";
const char kLogo[] = "border-image: url(:/images/style/grey/login/logo.png);";

} // namespace

ResetPasswdTokenAuthWidget::ResetPasswdTokenAuthWidget(const QString &user, HXContext &context,
                                                       HXIServer *server, QWidget *parent)
    : QDialog(parent), ui_(new Ui::ResetPasswdTokenAuthWidget), server_(server)
{
    ui_->setupUi(this);
    setModal(true);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    HXFramelessDrag::Install(this);
    ui_->label_logo->setStyleSheet(QLatin1String(kLogo));
    ui_->edit_account->setText(user);
    ui_->edit_account->setAttribute(Qt::WA_InputMethodEnabled, false);
    connect(ui_->button_next_step, &QPushButton::clicked, this,
            &ResetPasswdTokenAuthWidget::OnNextStepClicked);
    // The context may report results for requests this dialog never sent; waiting_ filters those
    // out.
    connect(&context, &HXContext::knockTokenResult, this,
            &ResetPasswdTokenAuthWidget::OnShowResetPasswdWidget);
}

ResetPasswdTokenAuthWidget::~ResetPasswdTokenAuthWidget() = default;

void ResetPasswdTokenAuthWidget::OnNextStepClicked()
{
    const QString account = ui_->edit_account->text();
    const QString token = ui_->edit_token->text();
    if (account.isEmpty() || token.isEmpty()) {
        HXMessageBoxWidget::Show(QStringLiteral("账号及令牌不能为空!"), false, this);
        return;
    }
    // Any non-zero return counts as a failure, and its number is shown to the user.
    const int sent = server_->RequestToken(QLatin1String(kTokenKind), account, token);
    if (sent != 0) {
        // No answer will come for a request that never left.
        HXMessageBoxWidget::Show(QStringLiteral("失败,请求未能发出(%1)").arg(sent), false, this);
        return;
    }
    // The next-step button stays disabled until an answer arrives, so at most one request is
    // outstanding at a time.
    waiting_ = true;
    ui_->button_next_step->setEnabled(false);
}

void ResetPasswdTokenAuthWidget::OnShowResetPasswdWidget(bool result, const QString &comment)
{
    if (!waiting_) {
        return;
    }
    waiting_ = false;
    ui_->button_next_step->setEnabled(true);
    if (!result) {
        HXMessageBoxWidget::Show(QStringLiteral("失败,") + comment, false, this);
        return;
    }
    // Parented to this dialog and deleted on close, so each success makes a fresh one.
    auto *second = new ResetPasswordWidget(ui_->edit_account->text(), server_, this);
    second->setAttribute(Qt::WA_DeleteOnClose);
    // Opened at this dialog's position so that it covers it.
    second->move(pos());
    connect(second, &QDialog::accepted, this, &QDialog::accept);
    second->show();
}

void ResetPasswdTokenAuthWidget::on_button_close_clicked()
{
    reject();
}
