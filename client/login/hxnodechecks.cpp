/*
 * Checks the node editor's pages chain together; a failing check shows a non-blocking box over the
 * page's window and yields false.
 */
#include "hxnodechecks.h"

#include <QWidget>

#include "core/hxconfig.h"
#include "hxmessageboxwidget.h"

bool HXRefuse(QWidget *page, const QString &text)
{
    // Show returns immediately, so the calling check fails at once while the box stays open.
    HXMessageBoxWidget::Show(text, false, page->window());
    return false;
}

bool HXCheckPortRange(QWidget *page, const QString &port)
{
    return HXConfig::IsPort(port) || HXRefuse(page, QStringLiteral("端口范围为1-65535！"));
}
