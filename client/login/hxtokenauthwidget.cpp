/*
 * Sets the prompt up from the context's current challenge. An approval challenge swaps the code
 * field for an approver list. An authenticator challenge makes the download popup and, while
 * nothing is bound, the share-key popup. Any other kind hides the two authenticator buttons and
 * shrinks the dialog. OK checks the field the challenge calls for, then either accepts so the
 * login window can read Result(), or, outside login, first submits the code through the server.
 * Cancel and close both go through Leave, which asks for confirmation outside login.
 */
#include "hxtokenauthwidget.h"
#include "ui_hxtokenauthwidget.h"

#include <QStyledItemDelegate>

#include "core/hxcontext.h"
#include "hxframelessdrag.h"
#include "hxmessageboxwidget.h"
#include "hxtokenauthdownloadwidget.h"
#include "hxtokenauthsharekeywidget.h"
#include "session/hxiserver.h"

namespace {

const char kApprovalKind[] = "goldbank";
const char kAuthenticatorKind[] = "otp";
const char kGoogleAuthenticator[] = "otp-google";
const char kAccessResource[] = "access";
constexpr int kPopupGap = 16;

} // namespace

HXTokenAuthWidget::HXTokenAuthWidget(const QString &username, const QString &resourceKind,
                                     int usage, HXContext &context, HXIServer *server,
                                     QWidget *parent)
    : QDialog(parent), ui_(new Ui::HXTokenAuthWidget), context_(context), server_(server),
      usage_(usage), resourceKind_(resourceKind)
{
    ui_->setupUi(this);
    setWindowModality(Qt::WindowModal);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowCloseButtonHint);
    HXFramelessDrag::Install(this);
    ui_->edit_username->setText(username);
    // The user name is shown only for reference, yet OK still refuses an empty one.
    ui_->edit_username->setEnabled(false);
    ui_->comboBox_apmainacct->hide();
    ui_->label_apmainacct->hide();
    ui_->button_ok->setDefault(true);
    SetUpFromChallenge();
}

HXTokenAuthWidget::~HXTokenAuthWidget() = default;

void HXTokenAuthWidget::SetUpFromChallenge()
{
    const ChallengeInfo challenge = context_.GetChallengeInfo();
    ui_->label_title->setText(QStringLiteral("二次认证"));
    // Kept because Result and the OK checks branch on it long after setup.
    challengeKind_ = QString::fromStdString(challenge.nextcmd);
    if (challengeKind_ == QLatin1String(kApprovalKind)) {
        // An approval challenge is not the authenticator kind, so it also falls through to hide
        // the authenticator buttons below.
        SetUpApprovers();
    }
    if (challengeKind_ != QLatin1String(kAuthenticatorKind)) {
        const int shrink = ui_->button_bind->height();
        ui_->button_download->hide();
        ui_->button_bind->hide();
        // Shrinks by one button's height so no gap is left: a 300-pixel dialog with a 30-pixel
        // bind button becomes 270.
        resize(width(), height() - shrink);
        return;
    }
    SetUpAuthenticator(QString::fromStdString(challenge.multiauth), challenge.status,
                       QString::fromStdString(challenge.sharedkey));
}

void HXTokenAuthWidget::SetUpApprovers()
{
    ui_->label_code->hide();
    ui_->edit_code->hide();
    ui_->label_apmainacct->setText(QStringLiteral("审批人:"));
    ui_->label_apmainacct->show();
    QComboBox *list = ui_->comboBox_apmainacct;
    list->show();
    list->raise();
    list->setItemDelegate(new QStyledItemDelegate(list));
    // Each approver's name is the item text, and its id is the item data that Result returns.
    for (const MainAccount &approver : context_.GetChallengeInfo().mainAccounts) {
        list->addItem(QString::fromStdString(approver.name),
                      QString::fromStdString(approver.mainacctid));
    }
    // No approver is preselected, so OK refuses until the user picks one.
    list->setCurrentIndex(-1);
}

void HXTokenAuthWidget::SetUpAuthenticator(const QString &authenticatorKind, bool bound,
                                           const QString &key)
{
    const bool google = authenticatorKind == QLatin1String(kGoogleAuthenticator);
    const QString caption = google ? QStringLiteral("打开 Google Authenticator 扫码绑定")
                                   : QStringLiteral("打开 QrvOTP 扫码绑定");
    const QString picture =
        google ? QStringLiteral(":/images/style/grey/token/google_downloadtoken.jpg")
               : QStringLiteral(":/images/style/grey/token/downloadtoken.jpg");
    downloadPopup_.reset(new HXTokenAuthDownloadWidget(picture, caption, this));
    downloadPopup_->hide();
    // A bound authenticator gets no share-key popup, so shareKeyPopup_ stays null and the bind
    // button does nothing.
    if (bound) {
        ui_->button_bind->setText(QStringLiteral("已绑定"));
        ui_->button_bind->setToolTip(QStringLiteral("重新绑定，请联系管理员"));
        return;
    }
    shareKeyPopup_.reset(new HXTokenAuthShareKeyWidget(caption, this));
    shareKeyPopup_->SetSharedKey(key);
    shareKeyPopup_->hide();
}

QString HXTokenAuthWidget::Result() const
{
    if (challengeKind_ == QLatin1String(kApprovalKind)) {
        // With nothing selected the current data is invalid, so this returns an empty string.
        return ui_->comboBox_apmainacct->currentData().toString();
    }
    return ui_->edit_code->text();
}

QWidget *HXTokenAuthWidget::DownloadPopup() const
{
    return downloadPopup_.get();
}

QWidget *HXTokenAuthWidget::ShareKeyPopup() const
{
    return shareKeyPopup_.get();
}

void HXTokenAuthWidget::showEvent(QShowEvent *event)
{
    // Emptied on each show, so a prompt raised again after a refusal starts blank.
    ui_->edit_code->clear();
    QDialog::showEvent(event);
}

void HXTokenAuthWidget::hideEvent(QHideEvent *event)
{
    // The popups are windows of their own, so they are hidden here and none is left on screen
    // after the prompt goes.
    if (downloadPopup_) {
        downloadPopup_->hide();
    }
    if (shareKeyPopup_) {
        shareKeyPopup_->hide();
    }
    QDialog::hideEvent(event);
}

void HXTokenAuthWidget::PlacePopup(QWidget *popup) const
{
    const QRect frame = frameGeometry();
    // Aligns the popup's bottom with the prompt's and places it 16 pixels to the right of the
    // frame. For a frame spanning x 100 to 499 and y 50 to 349, a popup 200 pixels high lands at
    // (516, 150).
    popup->move(frame.right() + 1 + kPopupGap, frame.bottom() + 1 - popup->height());
}

void HXTokenAuthWidget::on_button_download_clicked()
{
    if (!downloadPopup_) {
        return;
    }
    // Only one popup is shown at a time, so the other is hidden first.
    if (shareKeyPopup_) {
        shareKeyPopup_->hide();
    }
    PlacePopup(downloadPopup_.get());
    downloadPopup_->show();
}

void HXTokenAuthWidget::on_button_bind_clicked()
{
    if (!shareKeyPopup_) {
        return;
    }
    if (downloadPopup_) {
        downloadPopup_->hide();
    }
    PlacePopup(shareKeyPopup_.get());
    shareKeyPopup_->show();
    shareKeyPopup_->raise();
}

void HXTokenAuthWidget::on_button_ok_clicked()
{
    const bool approval = challengeKind_ == QLatin1String(kApprovalKind);
    if (ui_->edit_username->text().isEmpty()) {
        HXMessageBoxWidget::Show(QStringLiteral("用户名不能为空"), false, this);
        return;
    }
    if (approval && ui_->comboBox_apmainacct->currentIndex() < 0) {
        HXMessageBoxWidget::Show(QStringLiteral("请选择审批人"), false, this);
        return;
    }
    if (!approval && ui_->edit_code->text().isEmpty()) {
        HXMessageBoxWidget::Show(QStringLiteral("验证码不能为空"), false, this);
        return;
    }
    // During login the login window submits Result() itself, so the prompt only accepts.
    if (usage_ == kDuringLogin) {
        accept();
        return;
    }
    // Outside login the code is sent from here, and only a non-negative return closes the prompt;
    // on failure the prompt stays open for another try.
    if (server_->SubmitAuthCode(ui_->edit_code->text()) >= 0) {
        accept();
    } else {
        HXMessageBoxWidget::Show(QStringLiteral("发送验证码失败"), false, this);
    }
}

void HXTokenAuthWidget::on_button_cancel_clicked()
{
    Leave();
}

void HXTokenAuthWidget::on_button_close_clicked()
{
    Leave();
}

void HXTokenAuthWidget::Leave()
{
    // During login, leaving rejects at once and the login window decides what follows.
    if (usage_ == kDuringLogin) {
        reject();
        return;
    }
    // For an access resource a confirmed leave accepts the prompt, while any other kind rejects it
    // once confirmed. Declining either confirmation keeps the prompt open.
    if (resourceKind_ == QLatin1String(kAccessResource)) {
        if (HXMessageBoxWidget::Exec(QStringLiteral("确定放弃当前资源的二次认证?"), true, this)) {
            accept();
        }
        return;
    }
    if (HXMessageBoxWidget::Exec(QStringLiteral("确定退出到登录界面?"), true, this)) {
        reject();
    }
}
