/*
 * Detects whether the desktop composites windows. For one window, it installs an event filter that
 * cuts the window to a rounded-rectangle mask when nothing composites. The mask is rebuilt on
 * every show and resize so it follows the window's size; while compositing runs, any mask is
 * cleared.
 */
#include "hxroundedcorners.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>
#include <QX11Info>

bool HXDesktopComposites()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb")) {
        // On X11, the answer depends on whether a compositing manager is running. Every other
        // platform counts only if its name starts with "wayland".
        return QX11Info::isCompositingManagerRunning();
    }
    return platform.startsWith(QLatin1String("wayland"));
}

HXRoundedCorners *HXRoundedCorners::Install(QWidget *window, qreal radius)
{
    // The window becomes the helper's parent, so Qt deletes the helper with the window and the
    // caller never frees it.
    return new HXRoundedCorners(window, radius);
}

HXRoundedCorners::HXRoundedCorners(QWidget *window, qreal radius)
    : QObject(window), window_(window), radius_(radius)
{
    window_->installEventFilter(this);
}

bool HXRoundedCorners::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        Apply();
    }
    // Events are never consumed, so the window still handles its own show and resize events.
    return QObject::eventFilter(watched, event);
}

void HXRoundedCorners::Apply()
{
    if (HXDesktopComposites()) {
        window_->clearMask();
        return;
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(window_->rect()), radius_, radius_);
    // The mask is built from the path's polygon, so the rounded edges are stepped at pixel level
    // rather than antialiased.
    window_->setMask(QRegion(shape.toFillPolygon().toPolygon()));
}
