/*
 * Runs the settings page. A two-button exclusive group switches between the password tab and the
 * system tab and swaps each button's on and off icons. The password fields are checked as the user
 * leaves each one and again on the modify button. Only a fully valid form is sent through
 * server_->ModifyPassword. The controller's answer comes back through
 * HXContext::modifyPasswordResult, and the fields are cleared on success. The system tab writes
 * the tip checkbox and the log level straight into the configuration, and the level also into the
 * running logger. Each user action is reported to EventTrack first.
 */
#include "hxsettingwidget.h"
#include "ui_hxsettingwidget.h"

#include "core/eventtrack.h"
#include "core/hxapp.h"
#include "core/hxconfig.h"
#include "core/hxcontext.h"
#include "core/hxpasswordrule.h"
#include "hximageicon.h"
#include "login/hxmessageboxwidget.h"
#include "session/hxiserver.h"

namespace {

const QSize kTabIconSize(20, 20);
const char kEmptyPassword[] = "密码不得为空！";
const char kSameAsOldHint[] = "新密码不能与原密码相同！";
const char kSameAsOldMessage[] = "新密码不能与原密码相同!";
const char kMismatch[] = "与输入的新密码不一致！";
const char kSendFailed[] = "修改密码失败!";

void Track(const char *event)
{
    EventTrack::Instance().Track(event);
}

} // namespace

const QStringList &HXSettingWidget::LogLevelNames()
{
    // Index and level agree with the level table of the logging set-up.
    static const QStringList names = {QStringLiteral("调试"), QStringLiteral("信息"),
                                      QStringLiteral("警告"), QStringLiteral("错误"),
                                      QStringLiteral("致命")};
    // Reordering the list would change which level a stored index selects.
    return names;
}

HXSettingWidget::HXSettingWidget(HXContext &context, HXIServer *server, HXConfig &config,
                                 QWidget *parent)
    : QWidget(parent), ui_(new Ui::HXSettingWidget), server_(server), config_(config)
{
    ui_->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    ui_->button_tab_password->setIconSize(kTabIconSize);
    ui_->button_tab_system->setIconSize(kTabIconSize);
    tabs_.setExclusive(true);
    tabs_.addButton(ui_->button_tab_password, 0);
    tabs_.addButton(ui_->button_tab_system, 1);
    // The first tab is shown before the click connection exists, so no tracking event is sent for
    // it.
    ShowTab(ui_->button_tab_password);
    connect(&tabs_, QOverload<QAbstractButton *>::of(&QButtonGroup::buttonClicked), this,
            &HXSettingWidget::onPageSelect);

    for (QLineEdit *edit :
         {ui_->lineEdit_old_password, ui_->lineEdit_new_password, ui_->lineEdit_confirm_password}) {
        // All three fields, the old password too, get the validator for new passwords.
        edit->setValidator(HXNewPasswordValidator(edit));
    }
    // The controller's answer arrives here later through context; the modify button only learns
    // whether the request went out.
    connect(&context, &HXContext::modifyPasswordResult, this,
            &HXSettingWidget::OnModifyPasswordResult);

    ui_->checkBox_tip->setChecked(config_.IsTipEnabled());
    connect(ui_->checkBox_tip, &QCheckBox::clicked, this, &HXSettingWidget::onCheckBoxTipResult);
    ui_->label_device_code->setText(server_->GetDeviceId());
    ui_->comboBox_log_level->addItems(LogLevelNames());
    // The stored level is used directly as the index. It is set before currentIndexChanged is
    // connected, so loading it does not write the level back.
    ui_->comboBox_log_level->setCurrentIndex(static_cast<int>(config_.GetLogLevel()));
    connect(ui_->comboBox_log_level, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &HXSettingWidget::onLogLevelChanged);
}

HXSettingWidget::~HXSettingWidget() = default;

// ---- Tabs ---------------------------------------------------------------------------------

void HXSettingWidget::onPageSelect(QAbstractButton *button)
{
    // Any button other than the password one counts as the system tab.
    Track(button == ui_->button_tab_password ? HXEvent::kChangePassword : HXEvent::kSystemInfo);
    ShowTab(button);
}

void HXSettingWidget::ShowTab(QAbstractButton *button)
{
    const bool password = button == ui_->button_tab_password;
    // Checking the button here means the constructor's call, and not only a click, leaves the
    // right button checked in the group.
    button->setChecked(true);
    ui_->button_tab_password->setIcon(HXImageIcon(
        password ? QStringLiteral(":/images/style/grey/setting/modify_passwd_on.png")
                 : QStringLiteral(":/images/style/grey/setting/modify_passwd_off.png")));
    ui_->button_tab_system->setIcon(
        HXImageIcon(password ? QStringLiteral(":/images/style/grey/setting/config_info_off.png")
                             : QStringLiteral(":/images/style/grey/setting/config_info_on.png")));
    ui_->stackedWidget_setting->setCurrentWidget(password ? ui_->page_modify_password
                                                          : ui_->page_system_config);
}

// ---- Password change ------------------------------------------------------------------------

bool HXSettingWidget::CheckFilled(const QString &text, QLabel *tip)
{
    // A filled field clears its hint, so an earlier empty-field message goes away once the user
    // types.
    tip->setText(text.isEmpty() ? QString::fromUtf8(kEmptyPassword) : QString());
    return !text.isEmpty();
}

bool HXSettingWidget::CheckConfirmation()
{
    // Two empty fields count as matching; CheckFilled reports empty fields instead.
    const bool same = ui_->lineEdit_confirm_password->text() == ui_->lineEdit_new_password->text();
    ui_->label_confirm_password_tip->setText(same ? QString() : QString::fromUtf8(kMismatch));
    return same;
}

void HXSettingWidget::on_lineEdit_old_password_editingFinished()
{
    Track(HXEvent::kOldPassword);
    CheckFilled(ui_->lineEdit_old_password->text(), ui_->label_old_password_tip);
}

void HXSettingWidget::on_lineEdit_new_password_editingFinished()
{
    Track(HXEvent::kNewPassword1);
    const QString password = ui_->lineEdit_new_password->text();
    // The same-as-old hint is only shown here; the modify button checks it again and refuses to
    // send.
    if (CheckFilled(password, ui_->label_new_password_tip) &&
        password == ui_->lineEdit_old_password->text()) {
        ui_->label_new_password_tip->setText(QString::fromUtf8(kSameAsOldHint));
    }
    // A confirmation typed before the new password changed is checked again.
    if (!ui_->lineEdit_confirm_password->text().isEmpty()) {
        CheckConfirmation();
    }
}

void HXSettingWidget::on_lineEdit_confirm_password_editingFinished()
{
    Track(HXEvent::kNewPassword2);
    CheckConfirmation();
}

void HXSettingWidget::on_button_password_modify_clicked()
{
    Track(HXEvent::kPasswordConfirm);
    const QString oldPassword = ui_->lineEdit_old_password->text();
    const QString newPassword = ui_->lineEdit_new_password->text();
    // All three checks run before any return, so every empty field shows its hint after one click.
    const bool oldFilled = CheckFilled(oldPassword, ui_->label_old_password_tip);
    const bool newFilled = CheckFilled(newPassword, ui_->label_new_password_tip);
    const bool confirmFilled =
        CheckFilled(ui_->lineEdit_confirm_password->text(), ui_->label_confirm_password_tip);
    if (!oldFilled || !newFilled || !confirmFilled) {
        return;
    }
    if (newPassword == oldPassword) {
        ui_->label_new_password_tip->setText(QString::fromUtf8(kSameAsOldHint));
        HXMessageBoxWidget::Show(QString::fromUtf8(kSameAsOldMessage), false, this);
        return;
    }
    // A confirmation that does not repeat the new password would set a
    // password the user never typed twice: refused here, nothing is sent.
    if (!CheckConfirmation()) {
        HXMessageBoxWidget::Show(QString::fromUtf8(kMismatch), false, this);
        return;
    }
    // A nonzero return means nothing was sent. A zero return shows nothing here and waits for
    // OnModifyPasswordResult.
    if (server_->ModifyPassword(oldPassword, newPassword) != 0) {
        HXMessageBoxWidget::Show(QString::fromUtf8(kSendFailed), false, this);
    }
}

void HXSettingWidget::OnModifyPasswordResult(bool result, const QString &comment)
{
    if (!result) {
        // A refusal keeps the typed fields so the user can correct them, and it records the
        // controller's comment with the event.
        EventTrack::Instance().Track(HXEvent::kChangePasswordFailure, comment.toStdString());
        return;
    }
    // Success clears all three fields, so the next change starts empty.
    for (QLineEdit *edit :
         {ui_->lineEdit_old_password, ui_->lineEdit_new_password, ui_->lineEdit_confirm_password}) {
        edit->clear();
    }
}

// ---- System configuration ---------------------------------------------------------------------

void HXSettingWidget::onCheckBoxTipResult()
{
    const bool enabled = ui_->checkBox_tip->isChecked();
    // The setting is saved at once on each click; there is no apply step.
    config_.SetTipEnabled(enabled);
    Track(enabled ? HXEvent::kTipSelect : HXEvent::kTipUnselect);
}

void HXSettingWidget::onLogLevelChanged()
{
    const int level = ui_->comboBox_log_level->currentIndex();
    // Both categories at once: every record is written to "sdk" and "app".
    HXApp::SetLogLevel("app", level);
    HXApp::SetLogLevel("sdk", level);
    // The configuration keeps the combo index itself as the level.
    config_.SetLogLevel(static_cast<unsigned>(level));
}
