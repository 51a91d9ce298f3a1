#ifndef HXMAINWINDOW_H
#define HXMAINWINDOW_H

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <memory>

class GreyBgLabel;
class HXConfig;
class HXContext;
class HXIServer;
class HXMessageBoxWidget;
class HXPageStack;
class HXRunResultWidget;
class HXStatusBar;
class HXTokenAuthWidget;
class HXTunnelSwitch;
class HXUserDetailWidget;
class HXWaterMarkWidget;
class HXWatermarkController;

namespace Ui {
class HXMainWindow;
}

// The client's window after a login: the title bar with a button per page,
// the pages the controller's menus name, and the status bar with the tunnel
// switch, the connection time, the addresses, the gateway summary and the
// controller's reachability. It also owns the session-wide reactions: logout,
// quit, forced offline, a stopped tunnel, password changes, re-challenges and
// the screen watermark. The login window makes it when a login succeeds and
// shows itself again when this window emits logout().
class HXMainWindow : public QMainWindow {
    Q_OBJECT

public:
    HXMainWindow(HXContext &context, HXIServer *server, HXConfig &config,
                 QWidget *parent = nullptr);
    ~HXMainWindow() override;

    // The user's password state when it is not the normal one (2), with the
    // controller's message: the user is led to change the password.
    void SetPasswordState(int state, const QString &message);

    // The page of a page type (a menu id less one); null when none was made.
    QWidget *Page(int type) const;
    // Screen-wide watermark windows shown now.
    QList<HXWaterMarkWidget *> ScreenWatermarks() const;
    // The watermark drawn inside the window, when there is one.
    HXWaterMarkWidget *WindowWatermark() const;
    HXRunResultWidget *Notification() const;

signals:
    void logout();
    void softwareclick();
    void exitWidget();

public slots:
    void showPage(int index);
    void onConnectTimeUpdate();
    void onVisitWebResult(int ret, const QString &result);
    void onNetworkConnectBtnClicked();
    void onDisconnectReject();
    void OnDisconnectAccept();
    void onUserPortraitClicked();
    void onServerConnected();
    void onServerDisconnected();
    void onOfflineNotify(const QString &message);
    void onServerReconnectedError();
    void onLogoutRequest();
    void onLogoutReject();
    void onLogoutAccept();
    void onLogout();
    void onDeviceUpdate();
    void onCloseAccept();
    void onForceModifyPaswordConfirm();
    void OnModifyPasswordResult(bool result, const QString &comment);
    void OnModifyPasswordResultSuccess();
    void OnForceModifyPassowrdReject();
    void onAccessPolicyDisposal(const QString &response);
    void onRechallengeAuthResult(int ret, const QString &comment);
    void onRechallengeAuthResultAccept();
    void onCreateWaterMark();
    void onScreenChanged();
    void onClearWaterMark();
    void onDataCenterBtnClicked();
    void onGatewayUpdate();
    void onUpdateGatewayStatus();
    void OnTunStop(const QString &comment);
    void OnDisposalTimer();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void ConnectSignals();
    void MakePages();
    // A second factor the controller asks for after login: for a resource
    // (resourceKind "access", which the user may give up) or for the session
    // itself (empty, which the user can only leave by logging out).
    void PromptChallenge(const QString &resourceKind);
    void onResourceChallenge();
    void FillStatusBar();
    // A question with OK and Cancel, answered through accepted() and rejected().
    HXMessageBoxWidget *Ask(const QString &question);

    const std::unique_ptr<Ui::HXMainWindow> ui_;
    HXContext &context_;
    HXIServer *const server_;
    HXConfig &config_;

    bool confirmClose_ = true;
    // Children of the window, made in the constructor.
    HXPageStack *pages_ = nullptr;
    HXStatusBar *statusBar_ = nullptr;
    HXTunnelSwitch *tunnel_ = nullptr;
    HXWatermarkController *watermark_ = nullptr;
    std::unique_ptr<HXRunResultWidget> notification_;
    GreyBgLabel *greyOverlay_ = nullptr;
    QPointer<HXUserDetailWidget> userDetail_;
    // The open second-factor prompt; it deletes itself on close.
    QPointer<HXTokenAuthWidget> challengeWidget_;
    // "access" while a resource's challenge is pending, empty for the session's own.
    QString pendingChallengeKind_;
};

#endif // HXMAINWINDOW_H
