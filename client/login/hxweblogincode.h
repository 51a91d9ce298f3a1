#ifndef HXWEBLOGINCODE_H
#define HXWEBLOGINCODE_H

#include <QString>
#include <QUrl>

// The code an external login hands back, taken from an address the web view
// reports, or empty. A code counts only on the redirect address that the
// login address names in its "redirect_uri" parameter (same scheme, host and
// port), and only with the "state" the login address carries, when it carries
// one: a page elsewhere that shows a "code" parameter, or a forged redirect,
// never logs anyone in.
QString HXWebLoginCode(const QUrl &loginAddress, const QUrl &navigated);

// Whether a login on loginAddress can ever hand a code back: only when it names
// a redirect address with a host. Without one the web view would wait for ever.
bool HXWebLoginCanFinish(const QUrl &loginAddress);

#endif // HXWEBLOGINCODE_H
