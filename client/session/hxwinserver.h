#ifndef HXWINSERVER_H
#define HXWINSERVER_H

#include <QObject>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "hxiserver.h"
#include "hxprotocolrecords.h"

class HXISessionSink;
class HXLocationThread;

// Whether a link the controller sends may go to the desktop's handler: only
// http and https addresses with a host, since other schemes can open local
// files or start programs.
bool HXIsWebLink(const QString &link);

// The client's one contact with the controller: turns user actions into
// requests to the platform library, and everything the library reports
// (answers, pushed notices, connection events) into records and signals of
// the application context. Created, initialised and released by the context.
//
// Request operations run on the GUI thread; events, and with them every
// handler, run on the platform library's callback thread.
class HXWinServer : public QObject, public HXIServer {
    Q_OBJECT

public:
    // context: where results go and the configuration comes from.
    explicit HXWinServer(HXISessionSink *context);
    ~HXWinServer() override;

    void Release() override;
    int Init() override;
    QString GetDeviceId() override;
    int Knock(const QString &user, const QString &password) override;
    int LoginWithCaptcha(int loginType, const QString &captcha) override;
    int LoginWithCode(const QString &mode, const QString &code) override;
    int Logout() override;
    int RequestServerConfig() override;
    int ResetPassword(const QString &newPassword) override;
    int RequestToken(const QString &multiauth, const QString &username,
                     const QString &code) override;
    int RequestLoginConfig() override;
    int RequestCaptcha(const QString &username) override;
    int ModifyPassword(const QString &oldPassword, const QString &newPassword) override;
    int AcceptDeviceBinding() override;
    int ChangeDeviceBinding(const QString &entityId, bool bound) override;
    int TakeDeviceOffline(const QString &entityId) override;
    int SubmitAuthCode(const QString &code) override;
    int RequestDeviceList() override;
    int RequestResources() override;
    int RequestVisibleResources() override;
    int RequestSso(const QString &appcode, const QString &link, const QString &resid) override;
    int ApplyResources(const QStringList &resourceIds, bool apply) override;
    int ChangeCommonResources(bool add, const QStringList &resourceIds) override;
    int ReportInstalledApps() override;
    int ConnectTunnel() override;
    int DisconnectTunnel() override;
    void StartLocationThread() override;

    // One event of the platform library (codes 0 to 19; others are ignored).
    int OnEventCallBack(int event, const std::string &text);

private:
    using Handler = std::function<void(const std::string &)>;

    static int EventCallBack(int event, const char *text, void *user);
    void AddHandler(const std::string &command, Handler handler);
    void FillHandlers();
    void Dispatch(const std::string &text);

    LoginParam CurrentLoginParam() const;
    AccessIdentity CurrentIdentity() const;
    QString CurrentLocation() const;
    int Login(int loginType, LoginParam param);

    void OnConnectionLost();
    void OnTokenAnswer(const std::string &text);
    void OnDisposal(const std::string &text);
    void OnAccess(const std::string &text);
    void OnChallengeResponse(const std::string &text);
    void OnSSOResponse(const std::string &text);
    // Stores the challenge and asks for it when the text names a challenge kind.
    void CheckChallenge(const std::string &text);

    HXISessionSink *const context_;
    std::atomic<bool> rechallenge_{false};
    std::atomic<bool> offlined_{false};
    mutable std::mutex tokenLock_;
    std::string token_;
    std::unordered_map<std::string, Handler> handlers_;
    // From the configuration at Init, for the lookups started on the library's thread.
    QString locationUrl_;
    mutable std::mutex locationLock_;
    HXLocationThread *locationThread_ = nullptr;
};

#endif // HXWINSERVER_H
