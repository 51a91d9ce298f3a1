#ifndef HXISERVER_H
#define HXISERVER_H

#include <QString>
#include <QStringList>

class HXISessionSink;

// The controller session as the windows see it. Every operation that sends
// something returns the platform library's code unchanged (0 = accepted);
// answers arrive later as signals of the application context. Called from the
// GUI thread. The order of the operations is the order of the virtual slots.
class HXIServer {
public:
    // Deletes the session.
    virtual void Release() = 0;
    // Initialises the platform library, registers the event callback, sets up
    // the answer handlers and starts the public-address lookup. A non-zero
    // library result is returned at once, with nothing else set up.
    virtual int Init() = 0;
    // The device identifier from the library; empty when it fails.
    virtual QString GetDeviceId() = 0;
    virtual int Knock(const QString &user, const QString &password) = 0;
    // Login with the user name and password of the selected node; types 0
    // (password), 2 (QR code).
    virtual int LoginWithCaptcha(int loginType, const QString &captcha) = 0;
    // External (web) login, login type 3.
    virtual int LoginWithCode(const QString &mode, const QString &code) = 0;
    virtual int Logout() = 0;
    virtual int RequestServerConfig() = 0;
    virtual int ResetPassword(const QString &newPassword) = 0;
    virtual int RequestToken(const QString &multiauth, const QString &username,
                             const QString &code) = 0;
    virtual int RequestLoginConfig() = 0;
    virtual int RequestCaptcha(const QString &username) = 0;
    virtual int ModifyPassword(const QString &oldPassword, const QString &newPassword) = 0;
    virtual int AcceptDeviceBinding() = 0;
    // The bound flag is not sent: the request unbinds.
    virtual int ChangeDeviceBinding(const QString &entityId, bool bound) = 0;
    virtual int TakeDeviceOffline(const QString &entityId) = 0;
    virtual int SubmitAuthCode(const QString &code) = 0;
    virtual int RequestDeviceList() = 0;
    virtual int RequestResources() = 0;
    virtual int RequestVisibleResources() = 0;
    virtual int RequestSso(const QString &appcode, const QString &link, const QString &resid) = 0;
    // apply: apply for the resources (kind 8, type "0"); otherwise withdraw
    // or apply again (kind 7, type "1").
    virtual int ApplyResources(const QStringList &resourceIds, bool apply) = 0;
    virtual int ChangeCommonResources(bool add, const QStringList &resourceIds) = 0;
    // Sends nothing, and returns 0, when no installed application is known.
    virtual int ReportInstalledApps() = 0;
    virtual int ConnectTunnel() = 0;
    virtual int DisconnectTunnel() = 0;
    // (Re)starts the public-address lookup.
    virtual void StartLocationThread() = 0;

protected:
    // Only Release ends a session.
    ~HXIServer() = default;
};

// Makes the session that reports to a context, not yet initialised. The program makes the
// platform library's session; a test may install a factory of its own before
// it initialises a context.
using HXServerFactory = HXIServer *(*)(HXISessionSink *context);

// The session the context initialises next, from the installed factory.
HXIServer *HXCreateServer(HXISessionSink *context);
// Installs a factory (null: the platform library's session again) and returns
// the one it replaces. GUI thread, while no context is being initialised.
HXServerFactory HXSetServerFactory(HXServerFactory factory);

#endif // HXISERVER_H
