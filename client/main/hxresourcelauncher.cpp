/*
 * Opens a resource's link after three decisions. The link must have an http, https or ftp scheme.
 * A web terminal link gets the access key appended. A resource marked for single sign-on goes to
 * the server as a request instead of to the desktop. Launch reports the path taken, or where it
 * stopped, as an Outcome and logs the two failures.
 */
#include "hxresourcelauncher.h"

#include <QDesktopServices>
#include <QUrl>

#include "base/hxlog.h"
#include "core/hxcontext.h"
#include "session/hxiserver.h"

namespace {

constexpr char kSshMarker[] = "/#/ssh";
constexpr char kAccessKeyParameter[] = "&accesskey=";

} // namespace

HXResourceLauncher::HXResourceLauncher(HXContext &context, HXIServer *server)
    : context_(context), server_(server)
{
}

HXResourceLauncher::Outcome HXResourceLauncher::Launch(const ResourceInfo &resource) const
{
    QString link = QString::fromStdString(resource.link).trimmed();
    if (!IsBrowserLink(link)) {
        return Outcome::NotBrowserLink;
    }
    // The key is added before the single sign-on branch, so the request carries it too.
    link = WithAccessKey(link, context_.GetAccessKey());
    if (UsesSso(resource)) {
        const int ret = server_->RequestSso(QString::fromStdString(resource.appcode), link,
                                            QString::fromStdString(resource.resid));
        if (ret != 0) {
            HXLOG_ERROR("send sso request error, %d", ret);
            return Outcome::NotSent;
        }
        return Outcome::SsoRequested;
    }
    if (!QDesktopServices::openUrl(QUrl(link))) {
        HXLOG_ERROR("the desktop did not open resource %s", resource.resid.c_str());
        return Outcome::NotOpened;
    }
    return Outcome::Opened;
}

bool HXResourceLauncher::IsBrowserLink(const QString &link)
{
    const QUrl url(link.trimmed());
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme();
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
           scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ||
           scheme.compare(QLatin1String("ftp"), Qt::CaseInsensitive) == 0;
}

QString HXResourceLauncher::WithAccessKey(const QString &link, const QString &accessKey)
{
    if (!link.contains(QLatin1String(kSshMarker))) {
        return link;
    }
    // Appended as plain text: ".../#/ssh?host=a" becomes ".../#/ssh?host=a&accesskey=" followed by
    // the key.
    return link + QLatin1String(kAccessKeyParameter) + accessKey;
}

bool HXResourceLauncher::UsesSso(const ResourceInfo &resource)
{
    // Either the flag or a non-empty ssourl is enough to go through the server.
    return resource.issso || !resource.ssourl.empty();
}
