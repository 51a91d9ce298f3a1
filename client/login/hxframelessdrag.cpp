/*
 * An event filter on the window records a left-button press, moves the window while that button
 * stays down, and stops on the left-button release. Only events sent to the window itself are
 * handled, so a press that a child widget takes never sets dragging_.
 */
#include "hxframelessdrag.h"

#include <QMouseEvent>
#include <QWidget>

HXFramelessDrag *HXFramelessDrag::Install(QWidget *window)
{
    return new HXFramelessDrag(window);
}

HXFramelessDrag::HXFramelessDrag(QWidget *window) : QObject(window), window_(window)
{
    window_->installEventFilter(this);
}

bool HXFramelessDrag::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != window_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            // Kept in window coordinates so the grabbed point stays under the cursor: after a
            // press at (10,5), a cursor at global (300,200) moves the window to (290,195).
            pressPos_ = window_->mapFromGlobal(mouse->globalPos());
            dragging_ = true;
        }
        break;
    }
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // A press that a child took (a button, say) never starts a drag.
        if (dragging_ && (mouse->buttons() & Qt::LeftButton)) {
            window_->move(mouse->globalPos() - pressPos_);
            // The move is consumed so the window does not also pass it on to its own handler.
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            // Only a left-button release ends the drag; releasing another button leaves it going.
            dragging_ = false;
        }
        break;
    default:
        break;
    }
    return false;
}
