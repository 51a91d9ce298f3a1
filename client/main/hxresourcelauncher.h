#ifndef HXRESOURCELAUNCHER_H
#define HXRESOURCELAUNCHER_H

#include <QString>

#include "session/hxprotocolrecords.h"

class HXContext;
class HXIServer;

// Opens a resource of the home page: in the desktop's browser, or through the
// controller's single sign-on, whose answer the session opens. Shows nothing
// itself: a click tells the user about a refusal, the auto-open does not.
// GUI thread.
class HXResourceLauncher {
public:
    enum class Outcome {
        Opened,         // handed to the desktop's URL handler
        SsoRequested,   // the single-sign-on request went out
        NotBrowserLink, // not a web or FTP address: nothing was opened
        NotSent,        // the single-sign-on request could not be sent
        NotOpened,      // the desktop has no handler for it
    };

    HXResourceLauncher(HXContext &context, HXIServer *server);

    Outcome Launch(const ResourceInfo &resource) const;

    // Whether a browser may open the link, judged by its scheme (http, https
    // or ftp, in any letter case) rather than by what the text contains, so
    // that a local file named "http.desktop" never reaches the desktop.
    static bool IsBrowserLink(const QString &link);
    // A web terminal link ("/#/ssh") carries the access key.
    static QString WithAccessKey(const QString &link, const QString &accessKey);
    static bool UsesSso(const ResourceInfo &resource);

private:
    HXContext &context_;
    HXIServer *const server_;
};

#endif // HXRESOURCELAUNCHER_H
