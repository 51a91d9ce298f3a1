/*
 * Makes a fixed 158×72 checkable title-bar button with a 24-pixel icon and a pointing cursor. With
 * no focus policy, a click does not take keyboard focus.
 */
#include "hxmenubutton.h"

#include "hximageicon.h"

namespace {

constexpr int kWidth = 158;
constexpr int kHeight = 72;
constexpr int kIconSide = 24;

} // namespace

HXMenuButton::HXMenuButton(const QString &caption, const QString &icon, QWidget *parent)
    : QPushButton(parent)
{
    setObjectName(QStringLiteral("menu_button"));
    setCheckable(true);
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setText(caption);
    setIcon(HXImageIcon(icon));
    setIconSize(QSize(kIconSide, kIconSide));
}
