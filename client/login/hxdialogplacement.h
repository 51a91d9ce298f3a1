#ifndef HXDIALOGPLACEMENT_H
#define HXDIALOGPLACEMENT_H

#include <QPoint>
#include <QRect>

class QWidget;

// rect moved by the least amount that brings it inside bounds. A rect larger
// than bounds keeps its top and left edges at those of bounds, so that its
// title and close button stay reachable.
QRect HXKeepWithin(const QRect &rect, const QRect &bounds);

// Moves dialog to wanted, then inside within when that is given (the window
// it belongs to), then inside the available area of the screen it lands on:
// a dialog placed relative to its window never hangs past either.
void HXPlaceDialog(QWidget &dialog, const QPoint &wanted, const QRect &within = QRect());

#endif // HXDIALOGPLACEMENT_H
