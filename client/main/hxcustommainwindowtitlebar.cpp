/*
 * Builds the main window's title bar: a logo, product and user names, one checkable button per
 * known page type in the menu list, and a main menu that opens the log and help windows. The page
 * buttons share an exclusive group whose ids are page types. A click or Choose emits titleChange
 * with that type and records it in lastChosenType_ unless it is the data center. The window
 * buttons minimise or close the top-level window.
 */
#include "hxcustommainwindowtitlebar.h"
#include "ui_hxcustommainwindowtitlebar.h"

#include <QMenu>

#include "core/hxlogging.h"
#include "core/hxlogostore.h"
#include "hxhelpwidget.h"
#include "hximageicon.h"
#include "hxlogcontentwidget.h"
#include "hxmenubutton.h"
#include "hxuserportraitwidget.h"

namespace {

const char kLogIcon[] = ":/images/style/grey/main_window/log_icon.png";
const char kHelpIcon[] = ":/images/style/grey/main_window/help_icon.png";
// The log window's top edge lies this far above the title bar's bottom.
constexpr int kLogWindowOverlap = 9;
const char kProductLogo[] = ":/images/style/grey/login_task_ico.png";

// The icon of a page type's button; empty for types without a button.
QString IconOf(int type)
{
    switch (type) {
    case HXPage::kHome:
        return QStringLiteral(":/images/style/grey/main_window/home.png");
    case HXPage::kDevices:
        return QStringLiteral(":/images/style/grey/main_window/device_manage.png");
    case HXPage::kSettings:
        return QStringLiteral(":/images/style/grey/main_window/setting.png");
    default:
        return QString();
    }
}

} // namespace

int HXPage::TypeOfMenu(int menuid)
{
    // Menu id n maps to type n - 1, and only the four listed types pass; any other id gives -1.
    const int type = menuid - 1;
    switch (type) {
    case kHome:
    case kDevices:
    case kSettings:
    case kDataCenter:
        return type;
    default:
        return -1;
    }
}

HXCustomMainWindowTitleBar::HXCustomMainWindowTitleBar(QWidget *parent)
    : QWidget(parent), ui_(new Ui::HXCustomMainWindowTitleBar)
{
    ui_->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    SetLogo(QImage());
    group_.setExclusive(true);
    connect(&group_, QOverload<QAbstractButton *>::of(&QButtonGroup::buttonClicked), this,
            &HXCustomMainWindowTitleBar::onTitleButtonClicked);
    connect(ui_->user_portrait, &HXUserPortraitWidget::clicked, this,
            &HXCustomMainWindowTitleBar::userPortraitClicked);
}

HXCustomMainWindowTitleBar::~HXCustomMainWindowTitleBar() = default;

void HXCustomMainWindowTitleBar::SetMenus(const std::vector<MenuItem> &menus, bool english)
{
    for (const MenuItem &menu : menus) {
        const int type = HXPage::TypeOfMenu(menu.menuid);
        // Unknown ids and a second menu of a type already built are skipped, so each type has at
        // most one button.
        if (type < 0 || buttons_.contains(type)) {
            continue;
        }
        const QString caption =
            QString::fromStdString(english ? menu.menuname_en : menu.menunamezh);
        auto *button = new HXMenuButton(caption, IconOf(type), ui_->widget_menu);
        ui_->layout_menu->addWidget(button);
        group_.addButton(button, type);
        buttons_.insert(type, button);
        // The data-center button joins the group but stays hidden and is never the first choice;
        // the first other type to arrive is checked.
        if (type == HXPage::kDataCenter) {
            button->hide();
        } else if (lastChosenType_ < 0) {
            button->setChecked(true);
            lastChosenType_ = type;
        }
    }
}

void HXCustomMainWindowTitleBar::SetUserName(const QString &name)
{
    ui_->btn_user_name->setText(name);
}

HXUserPortraitWidget *HXCustomMainWindowTitleBar::Portrait() const
{
    return ui_->user_portrait;
}

void HXCustomMainWindowTitleBar::SetLogo(const QImage &logo)
{
    // When HXLogoStore::ShowsSomething rejects the image, the bundled product logo is shown
    // instead. Either one is scaled to the label, keeping its aspect ratio.
    const QPixmap shown = HXLogoStore::ShowsSomething(logo)
                              ? QPixmap::fromImage(logo)
                              : QPixmap(QString::fromLatin1(kProductLogo));
    ui_->label_logo->setPixmap(
        shown.scaled(ui_->label_logo->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void HXCustomMainWindowTitleBar::SetProductName(const QString &name)
{
    ui_->label_product_name->setText(name);
}

QAbstractButton *HXCustomMainWindowTitleBar::ButtonOfType(int type) const
{
    return buttons_.value(type, nullptr);
}

int HXCustomMainWindowTitleBar::CheckedType() const
{
    return group_.checkedId();
}

void HXCustomMainWindowTitleBar::Choose(int type)
{
    QAbstractButton *button = ButtonOfType(type);
    // A type with no button is ignored, and no signal goes out.
    if (button == nullptr) {
        return;
    }
    // setChecked does not emit clicked, so onTitleButtonClicked is not run. The signal below is
    // the only one sent, even when the button was already checked.
    button->setChecked(true);
    // The data center is never stored, so lastChosenType_ only ever holds another page type.
    if (type != HXPage::kDataCenter) {
        lastChosenType_ = type;
    }
    emit titleChange(type);
}

void HXCustomMainWindowTitleBar::onTitleButtonClicked(QAbstractButton *button)
{
    const int type = group_.id(button);
    if (type != HXPage::kDataCenter) {
        lastChosenType_ = type;
    }
    emit titleChange(type);
}

void HXCustomMainWindowTitleBar::on_button_main_menu_clicked()
{
    // The menu is built on first use and then kept as the bar's child for later pops.
    if (menu_ == nullptr) {
        menu_ = new QMenu(this);
        menu_->addAction(HXImageIcon(QString::fromLatin1(kLogIcon)), QStringLiteral("查看日志"),
                         this, &HXCustomMainWindowTitleBar::LookLogContent);
        menu_->addAction(HXImageIcon(QString::fromLatin1(kHelpIcon)), QStringLiteral("使用帮助"),
                         this, &HXCustomMainWindowTitleBar::LookHelp);
    }
    // The menu pops at the bottom-left corner of the menu button, in global coordinates.
    menu_->popup(ui_->button_main_menu->mapToGlobal(QPoint(0, ui_->button_main_menu->height())));
}

void HXCustomMainWindowTitleBar::showSoftwareUpdate() {}

void HXCustomMainWindowTitleBar::LookLogContent()
{
    QWidget *main = window();
    auto *log = new HXLogContentWidget(HXLogging::LogFilePath(), main);
    // Each pick opens a new window, and each is deleted when it closes.
    log->setAttribute(Qt::WA_DeleteOnClose);
    const QPoint titleBottom = mapToGlobal(QPoint(0, height()));
    // The window is centred on the main window. For example, a main window at x 100 that is 1000
    // wide, with a log 600 wide, places the log at x 100 + 200 = 300, with its top 9 pixels above
    // the bar's bottom.
    log->move(main->x() + (main->width() - log->width()) / 2, titleBottom.y() - kLogWindowOverlap);
    log->show();
}

void HXCustomMainWindowTitleBar::LookHelp()
{
    QWidget *main = window();
    auto *help = new HXHelpWidget(main);
    help->setAttribute(Qt::WA_DeleteOnClose);
    // Moves the help window so its centre meets the centre of the main window.
    help->move(main->geometry().center() - help->rect().center());
    help->show();
}

void HXCustomMainWindowTitleBar::on_btn_user_name_clicked()
{
    emit userPortraitClicked();
}

void HXCustomMainWindowTitleBar::on_button_min_clicked()
{
    window()->showMinimized();
}

void HXCustomMainWindowTitleBar::on_button_close_clicked()
{
    window()->close();
}
