#ifndef HXMENUBUTTON_H
#define HXMENUBUTTON_H

#include <QPushButton>

// A menu entry of the main window's title bar: icon and caption, checkable,
// with a highlight behind the checked one.
class HXMenuButton : public QPushButton {
    Q_OBJECT

public:
    HXMenuButton(const QString &caption, const QString &icon, QWidget *parent = nullptr);
};

#endif // HXMENUBUTTON_H
