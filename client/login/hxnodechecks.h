#ifndef HXNODECHECKS_H
#define HXNODECHECKS_H

#include <QString>

class QWidget;

// Checks shared by the node editor's pages. Each names what is wrong in a
// message box over the page's window and returns false, so that a page's
// checks read as one chain in the order the user sees the fields.

bool HXRefuse(QWidget *page, const QString &text);

// The validators let a five-digit number above 65535 be typed while editing;
// such a port must not be stored (70000 would become 4464 in the socket layer).
bool HXCheckPortRange(QWidget *page, const QString &port);

#endif // HXNODECHECKS_H
