/*
 * Reads the redirect address from the login address's redirect_uri parameter. A navigated address
 * counts only if its origin matches that redirect and, when the login carries a state, its state
 * matches too. Its code parameter is then the answer.
 */
#include "hxweblogincode.h"

#include <QUrlQuery>

namespace {

constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;

int EffectivePort(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? kHttpsPort : kHttpPort);
}

bool SameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           EffectivePort(a) == EffectivePort(b);
}

QUrl RedirectAddress(const QUrl &loginAddress)
{
    return QUrl(
        QUrlQuery(loginAddress).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
}

} // namespace

bool HXWebLoginCanFinish(const QUrl &loginAddress)
{
    const QUrl redirect = RedirectAddress(loginAddress);
    return redirect.isValid() && !redirect.host().isEmpty();
}

QString HXWebLoginCode(const QUrl &loginAddress, const QUrl &navigated)
{
    const QUrlQuery login(loginAddress);
    if (!HXWebLoginCanFinish(loginAddress) || !navigated.isValid() ||
        !SameOrigin(RedirectAddress(loginAddress), navigated)) {
        return QString();
    }
    const QUrlQuery answer(navigated);
    const QString state = login.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // A login address without a state skips this check; one with a state needs the same decoded
    // value back.
    if (!state.isEmpty() &&
        answer.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != state) {
        return QString();
    }
    // A matching redirect with no code parameter still gives an empty string.
    return answer.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
}
