#include "hxdialogplacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

// The shift along one axis that brings [start, start + length) inside
// [low, high); the low edge wins when the span is too long for the range.
int Shift(int start, int length, int low, int high)
{
    const int end = start + length;
    if (start < low || length > high - low) {
        return low - start;
    }
    return end > high ? high - end : 0;
}

} // namespace

QRect HXKeepWithin(const QRect &rect, const QRect &bounds)
{
    if (!bounds.isValid()) {
        return rect;
    }
    const int dx = Shift(rect.x(), rect.width(), bounds.x(), bounds.x() + bounds.width());
    const int dy = Shift(rect.y(), rect.height(), bounds.y(), bounds.y() + bounds.height());
    return rect.translated(dx, dy);
}

void HXPlaceDialog(QWidget &dialog, const QPoint &wanted, const QRect &within)
{
    QRect rect = HXKeepWithin(QRect(wanted, dialog.frameGeometry().size()), within);
    const QScreen *screen = QGuiApplication::screenAt(rect.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen != nullptr) {
        rect = HXKeepWithin(rect, screen->availableGeometry());
    }
    dialog.move(rect.topLeft());
}
