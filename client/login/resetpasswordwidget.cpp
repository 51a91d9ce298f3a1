/*
 * Collects a new password typed twice and, only when both fields are filled and equal, sends it
 * through the server interface and accepts. Each earlier failure shows a message and leaves the
 * dialog open, with what was typed still in place.
 */
#include "resetpasswordwidget.h"
#include "ui_resetpasswordwidget.h"

#include "core/hxpasswordrule.h"
#include "hxframelessdrag.h"
#include "hxmessageboxwidget.h"
#include "session/hxiserver.h"

ResetPasswordWidget::ResetPasswordWidget(const QString &account, HXIServer *server, QWidget *parent)
    : QDialog(parent), ui_(new Ui::ResetPasswordWidget), server_(server)
{
    ui_->setupUi(this);
    setModal(true);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    HXFramelessDrag::Install(this);
    ui_->label_title->setText(QStringLiteral("重置密码"));
    ui_->label_user->setText(account);
    // Both fields get the same validator and the same input-method setting, so the confirmation
    // takes the same kind of input as the password it must match.
    for (QLineEdit *edit : {ui_->edit_new_passwd, ui_->edit_confirm_passwd}) {
        edit->setValidator(HXNewPasswordValidator(edit));
        edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    }
    connect(ui_->button_ok, &QPushButton::clicked, this,
            &ResetPasswordWidget::OnConfirmResetPasswdClicked);
}

ResetPasswordWidget::~ResetPasswordWidget() = default;

void ResetPasswordWidget::OnConfirmResetPasswdClicked()
{
    const QString password = ui_->edit_new_passwd->text();
    const QString confirmation = ui_->edit_confirm_passwd->text();
    if (password.isEmpty() || confirmation.isEmpty()) {
        HXMessageBoxWidget::Show(QStringLiteral("新密码或确认密码不能为空!"), false, this);
        return;
    }
    if (password != confirmation) {
        HXMessageBoxWidget::Show(QStringLiteral("新密码和确认密码必须相同!"), false, this);
        return;
    }
    // Zero means the request was sent. Any other value is put into the message as its code, so a
    // return of 3 reads "失败,请求未能发出(3)".
    const int sent = server_->ResetPassword(password);
    if (sent != 0) {
        // Accepting would tell the user the reset is under way when no
        // request left; the dialog stays for another try.
        HXMessageBoxWidget::Show(QStringLiteral("失败,请求未能发出(%1)").arg(sent), false, this);
        return;
    }
    accept();
}

void ResetPasswordWidget::on_button_close_clicked()
{
    reject();
}
