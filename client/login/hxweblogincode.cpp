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

} // namespace

QString HXWebLoginCode(const QUrl &loginAddress, const QUrl &navigated)
{
    const QUrlQuery login(loginAddress);
    const QUrl redirect(login.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    if (!redirect.isValid() || redirect.host().isEmpty() || !navigated.isValid() ||
        !SameOrigin(redirect, navigated)) {
        return QString();
    }
    const QUrlQuery answer(navigated);
    const QString state = login.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    if (!state.isEmpty() &&
        answer.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != state) {
        return QString();
    }
    return answer.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
}
