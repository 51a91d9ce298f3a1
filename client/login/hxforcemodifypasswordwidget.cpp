/*
 * A frameless, window-modal dialog that makes the user change the password before going on. Each
 * of the three edits checks itself on editingFinished and writes a tip under itself.
 * slotModifyPassword runs those checks again, then sends the change through the server. The
 * outcome arrives later through the context's modifyPasswordResult signal. Only a success closes
 * the dialog, with accept, after clearing the node's stored password. Cancel and close both ask
 * for confirmation before rejecting.
 */
#include "hxforcemodifypasswordwidget.h"
#include "ui_hxforcemodifypasswordwidget.h"

#include <QPainter>
#include <QPainterPath>

#include "core/hxconfig.h"
#include "core/hxcontext.h"
#include "core/hxpasswordrule.h"
#include "hxframelessdrag.h"
#include "hxmessageboxwidget.h"
#include "hxroundedcorners.h"
#include "session/hxiserver.h"

namespace {

constexpr qreal kCornerRadius = 8.0;
const QColor kBackground(230, 230, 230);
const char kEmptyTip[] = "密码不得为空！";
const char kSameTip[] = "新密码不能与原密码相同！";
const char kMismatchTip[] = "与输入的新密码不一致！";

} // namespace

HXForceModifyPasswordWidget::HXForceModifyPasswordWidget(HXContext &context, HXIServer *server,
                                                         HXConfig &config, QWidget *parent)
    : QDialog(parent), ui_(new Ui::HXForceModifyPasswordWidget), server_(server), config_(config)
{
    ui_->setupUi(this);
    // WindowModal blocks input only to the parent window's chain, not to the whole application.
    setWindowModality(Qt::WindowModal);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // With a translucent background, the area outside the rounded path drawn in paintEvent stays
    // see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    HXFramelessDrag::Install(this);
    HXRoundedCorners::Install(this, kCornerRadius);
    for (QLineEdit *edit :
         {ui_->lineEdit_old_password, ui_->lineEdit_new_password, ui_->lineEdit_confirm_password}) {
        // Each edit gets its own validator, parented to that edit, and input methods are turned
        // off so that only plain key input reaches the field.
        edit->setValidator(HXNewPasswordValidator(edit));
        edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    }
    connect(ui_->pushButton_cancel, &QPushButton::clicked, this,
            &HXForceModifyPasswordWidget::slotLogOut);
    connect(ui_->button_close, &QPushButton::clicked, this,
            &HXForceModifyPasswordWidget::slotLogOut);
    connect(ui_->pushButton_confirm, &QPushButton::clicked, this,
            &HXForceModifyPasswordWidget::slotModifyPassword);
    // The result comes through the context rather than from ModifyPassword's return value, so it
    // arrives after slotModifyPassword has already returned.
    connect(&context, &HXContext::modifyPasswordResult, this,
            &HXForceModifyPasswordWidget::OnModifyPasswordResult);
}

HXForceModifyPasswordWidget::~HXForceModifyPasswordWidget() = default;

void HXForceModifyPasswordWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The same radius as the one given to HXRoundedCorners, so the painted shape matches the
    // window's corners.
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(path, kBackground);
}

void HXForceModifyPasswordWidget::on_lineEdit_old_password_editingFinished()
{
    const bool empty = ui_->lineEdit_old_password->text().isEmpty();
    ui_->label_old_password_tip->setText(empty ? QString::fromUtf8(kEmptyTip) : QString());
}

void HXForceModifyPasswordWidget::on_lineEdit_new_password_editingFinished()
{
    const QString password = ui_->lineEdit_new_password->text();
    QString tip;
    if (password.isEmpty()) {
        tip = QString::fromUtf8(kEmptyTip);
    } else if (password == ui_->lineEdit_old_password->text()) {
        tip = QString::fromUtf8(kSameTip);
    }
    ui_->label_new_password_tip->setText(tip);
}

void HXForceModifyPasswordWidget::on_lineEdit_confirm_password_editingFinished()
{
    const bool differs =
        ui_->lineEdit_confirm_password->text() != ui_->lineEdit_new_password->text();
    // Two empty fields count as matching here; the empty case is caught by its own check in
    // slotModifyPassword.
    ui_->label_confirm_password_tip->setText(differs ? QString::fromUtf8(kMismatchTip) : QString());
}

void HXForceModifyPasswordWidget::slotModifyPassword()
{
    const QString oldPassword = ui_->lineEdit_old_password->text();
    const QString newPassword = ui_->lineEdit_new_password->text();
    const QString confirmation = ui_->lineEdit_confirm_password->text();
    // Fields never visited have no tip yet; confirming must still say what
    // is missing.
    on_lineEdit_old_password_editingFinished();
    on_lineEdit_new_password_editingFinished();
    on_lineEdit_confirm_password_editingFinished();
    // Any empty field or any mismatch stops here, with the tips written just above explaining why.
    if (oldPassword.isEmpty() || newPassword.isEmpty() || confirmation.isEmpty() ||
        confirmation != newPassword) {
        return;
    }
    // This case is not blocked by the check above, so it gets a message box of its own.
    if (oldPassword == newPassword) {
        HXMessageBoxWidget::Show(QStringLiteral("新密码不能与原密码相同!"), false, this);
        return;
    }
    // A negative return means the request could not be sent. A request that was sent is answered
    // through OnModifyPasswordResult instead.
    if (server_->ModifyPassword(oldPassword, newPassword) < 0) {
        HXMessageBoxWidget::Show(QStringLiteral("修改密码失败!"), false, this);
    }
}

void HXForceModifyPasswordWidget::OnModifyPasswordResult(bool result, const QString &)
{
    if (!result) {
        // The main window shows the controller's reason.
        return;
    }
    ServerNode node = config_.GetSelectedNode();
    // The node's stored password is cleared, so the old one is neither kept nor filled in again.
    node.password.clear();
    config_.ReplaceSelectedNode(node);
    accept();
}

void HXForceModifyPasswordWidget::slotLogOut()
{
    // Exec returns true only when the user confirms; otherwise the dialog stays open.
    if (HXMessageBoxWidget::Exec(QStringLiteral("确定回到登录页?"), true, this)) {
        reject();
    }
}
