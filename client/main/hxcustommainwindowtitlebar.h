#ifndef HXCUSTOMMAINWINDOWTITLEBAR_H
#define HXCUSTOMMAINWINDOWTITLEBAR_H

#include <QButtonGroup>
#include <QMap>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "session/hxprotocolrecords.h"

class QAbstractButton;
class QMenu;
class HXUserPortraitWidget;

namespace Ui {
class HXCustomMainWindowTitleBar;
}

// Page types of the main window: a menu's id less one.
namespace HXPage {
constexpr int kHome = 0;
constexpr int kDevices = 1;
constexpr int kSettings = 3;
constexpr int kDataCenter = 4;
// The page type of a menu id, -1 for menus that have no page.
int TypeOfMenu(int menuid);
} // namespace HXPage

// The main window's title bar: the system logo, one menu button per page,
// the user's portrait and name, the menu with the log, minimise and close.
// Menu buttons are keyed by their page type, so that a repeated or unknown
// menu never makes buttons and pages disagree.
class HXCustomMainWindowTitleBar : public QWidget {
    Q_OBJECT

public:
    explicit HXCustomMainWindowTitleBar(QWidget *parent = nullptr);
    ~HXCustomMainWindowTitleBar() override;

    // Makes the menu buttons, left to right in the menus' order; the first is
    // checked. The data-center button is made hidden.
    void SetMenus(const std::vector<MenuItem> &menus, bool english);
    void SetUserName(const QString &name);
    HXUserPortraitWidget *Portrait() const;
    // The system logo sent by the controller; the product's own until then,
    // and instead of one that shows nothing.
    void SetLogo(const QImage &logo);
    void SetProductName(const QString &name);

    // The button of a page type; null when the menus made none.
    QAbstractButton *ButtonOfType(int type) const;
    // The page type of the checked button; -1 when none is checked.
    int CheckedType() const;
    // The menu button chosen last, other than the data-center button.
    int LastChosenType() const { return lastChosenType_; }
    // Checks the button of a page type and emits titleChange with it.
    void Choose(int type);

signals:
    void titleChange(int index);
    void userPortraitClicked();
    void clickSoftwareMarket();

public slots:
    void onTitleButtonClicked(QAbstractButton *button);
    void on_button_main_menu_clicked();
    void showSoftwareUpdate();
    void LookLogContent();

private slots:
    // The help window, from the main menu.
    void LookHelp();
    void on_btn_user_name_clicked();
    void on_button_min_clicked();
    void on_button_close_clicked();

private:
    const std::unique_ptr<Ui::HXCustomMainWindowTitleBar> ui_;
    QButtonGroup group_;
    QMap<int, QAbstractButton *> buttons_;
    int lastChosenType_ = -1;
    QMenu *menu_ = nullptr;
};

#endif // HXCUSTOMMAINWINDOWTITLEBAR_H
