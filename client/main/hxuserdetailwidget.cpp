/*
 * Shows the logged-in user's details in a frameless popup. It rereads the context's UserInfo each
 * time it is shown, and emits logout when its button is pressed.
 */
#include "hxuserdetailwidget.h"
#include "ui_hxuserdetailwidget.h"

#include "core/hxcontext.h"
#include "hxuserportraitwidget.h"

HXUserDetailWidget::HXUserDetailWidget(HXContext &context, QWidget *parent)
    : QWidget(parent), ui_(new Ui::HXUserDetailWidget), context_(context)
{
    ui_->setupUi(this);
    // As a Qt::Popup it closes by itself on a click outside it.
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_StyledBackground);
}

HXUserDetailWidget::~HXUserDetailWidget() = default;

void HXUserDetailWidget::showEvent(QShowEvent *event)
{
    // Filled before the base handler runs, so the labels hold current data when the popup appears.
    Fill();
    QWidget::showEvent(event);
}

void HXUserDetailWidget::Fill()
{
    const UserInfo user = context_.GetUserInfo();
    const auto text = [](const std::string &value) { return QString::fromStdString(value); };
    ui_->label_user_name->setText(text(user.user));
    ui_->label_phone->setText(HXMaskPhone(text(user.telphone)));
    ui_->label_email->setText(text(user.email));
    ui_->label_organisation->setText(text(user.orginazation));
    ui_->label_department->setText(text(user.department));
    ui_->label_last_login->setText(text(user.lastlogintime));
    ui_->label_last_os->setText(text(user.lastosverion));
    ui_->label_password_expire->setText(text(user.passwordexpiretime));
    ui_->label_account_expire->setText(text(user.expiretime));
    ui_->user_portrait->SetPortraitAddress(text(user.icon_url));
}

void HXUserDetailWidget::on_button_logout_clicked()
{
    // Connected by name through setupUi. The popup closes before logout is emitted, so it is
    // already gone when the handlers run.
    close();
    emit logout();
}
