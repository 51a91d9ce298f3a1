#ifndef HXLOGINFRAME_H
#define HXLOGINFRAME_H

#include <QFrame>
#include <QPointer>
#include <QString>
#include <memory>

class HXConfig;
class HXContext;
class HXExternalLogin;
class HXIServer;
class HXLoginDialogs;
class HXLoginFlow;
class HXLoginLayout;
class HXLoginModeView;
class HXMainWindow;
class HXQrLogin;
class HXSecondFactorPrompt;
class HXStepLights;

namespace Ui {
class HXLoginFrame;
}

// The client's first window: the login form of the selected controller node.
// It drives the session through knock and login, follows the four stages,
// offers password, QR-code and external logins, asks for captchas, second
// factors and device trust, and hands over to the main window on success.
// It lives for the whole run: hidden while the main window shows, shown again
// when the user logs out.
class HXLoginFrame : public QFrame {
    Q_OBJECT

public:
    // The values of HXLoginFlow's, which decides them.
    enum LoginType { kPasswordLogin = 0, kQrCodeLogin = 2 };
    enum LoginPhase { kIdle = 0, kLoggingIn = 1, kEnded = 2 };

    // The window talks to server and reads and writes config; all three
    // outlive it (the application object owns them).
    HXLoginFrame(HXContext &context, HXIServer *server, HXConfig &config,
                 QWidget *parent = nullptr);
    ~HXLoginFrame() override;

    int LoginTypeValue() const;
    int Phase() const;
    // The main window after a login, until it closes.
    HXMainWindow *MainWindow() const;

    // The tools menu's "连接测试": the network test of the selected node. A
    // plain method: no form widget carries that name.
    void on_button_network_test_clicked();

signals:
    void stop();

private slots:
    void on_button_frame_menu_clicked();
    void on_button_login_clicked();
    void on_button_server_config_clicked();
    void on_button_wechat_login_clicked();
    void on_button_frame_close_clicked();
    void on_button_frame_min_clicked();
    void on_button_auto_login_clicked();
    void on_button_save_passwd_clicked();
    void on_btn_refresh_qrcode_clicked();

    void onLoginResult(int code, const QString &comment);
    void onLoginStepResult(int data_type, int code, const QString &comment);
    void onMainLogout();
    void onForceOffline(const QString &message);
    void onSavePasswordChange(int value);
    void onAutoLgoinChange(int value);
    void onLoginTypeChange();
    void onQRcodeKnock(const QString &token);
    void onQRcodeAuthKnock(int state);
    void onSetText();
    void onUserNameChange();
    void onFeatureConfigUpdate(bool timeout);
    void onMultiauthConfigUpdate(bool result);
    void onResetPasswordResult(bool result, const QString &comment);
    void OnCaptchaUpdate(int flag, const QString &catpcha);
    void onCauseCaptchaUpdate();
    void onAccessPolicyDisposal(const QString &response);
    void onDeviceBind();
    void onDeviceBindAccept();
    void OnDeviceBindReject();
    void challengeAuthResult(int result, const QString &comment);
    void uploadCrashDumps();
    void uploadEventTrackData(bool enable);
    void showKnockTokenAuthWidget();

    void onChallengeAuth();
    void onPasswordEditingFinished();
    void ResetForm();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The form's own widgets and the helpers' signals.
    void ConnectForm();
    void ConnectContext();
    void ShowThirdLoginWnd(const QString &address);
    void printResult(int step, int code, const QString &comment);
    void showLoginComment(const QString &comment);

    void ShowLoggingIn();
    // A login request that could not be sent ends the login at once.
    void EndIfUnsent(int sent);
    void RequestCaptchaFor(const QString &user);
    void OpenMainWindow();

    const std::unique_ptr<Ui::HXLoginFrame> ui_;
    const std::unique_ptr<HXLoginFlow> flow_;
    std::unique_ptr<HXStepLights> steps_;
    std::unique_ptr<HXLoginLayout> layout_;
    std::unique_ptr<HXLoginModeView> modeView_;
    std::unique_ptr<HXQrLogin> qr_;
    std::unique_ptr<HXExternalLogin> external_;
    // Children of the window.
    HXSecondFactorPrompt *prompts_ = nullptr;
    HXLoginDialogs *dialogs_ = nullptr;
    HXContext &context_;
    HXIServer *const server_;
    HXConfig &config_;

    QString lastUserName_;
    QPointer<HXMainWindow> mainWindow_;
};

#endif // HXLOGINFRAME_H
