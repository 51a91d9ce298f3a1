/*
 * Keeps a translucent label sized to its parent's rect. It watches the parent's resize events and
 * covers the parent again after each one; on each show it covers again and rises above its
 * siblings.
 */
#include "greybglabel.h"

#include <QEvent>

GreyBgLabel::GreyBgLabel(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("grey_overlay"));
    setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 80);"));
    parent->installEventFilter(this);
    Cover();
    hide();
}

bool GreyBgLabel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        Cover();
    }
    return QLabel::eventFilter(watched, event);
}

void GreyBgLabel::showEvent(QShowEvent *event)
{
    Cover();
    // Raising on every show keeps the layer above siblings added after it was made.
    raise();
    QLabel::showEvent(event);
}

void GreyBgLabel::Cover()
{
    setGeometry(parentWidget()->rect());
}
