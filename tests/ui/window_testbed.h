#ifndef TESTS_UI_WINDOW_TESTBED_H
#define TESTS_UI_WINDOW_TESTBED_H

#include <QApplication>
#include <QImage>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "core/hxconfig.h"
#include "core/hxcontext.h"
#include "session/hxiserver.h"

class HXLoginFrame;
class HXMainWindow;

namespace platform_test {
class ControllerFixture;
}

namespace ui_test {

// The client's style sheet and application font, so that widgets are laid out
// and drawn as the client draws them.
void ApplyClientLook();

// The users the window tests log in as (knock secret of the platform test bed).
//   demo/Demo@2024     plain password login
//   otto/Otto@2024     authenticator code, announced by "verifyV2"
//   ada/Ada@2024       authenticator not yet bound (shared key shown), then device trust
//   gina/Gina@2024     approval by "Manager" (goldbank)
//   bea/Bea@2024       device trust
//   alice/Alice@2024   password state 1 (expired), a phone among her devices
// Password reset is allowed. The external login page signs demo in; the fixed
// external code "wechat-code-of-bea" signs bea in.
std::string UiScenario();
// otto's and ada's authenticator secret, as the controller hands it out.
extern const char kSharedKey[];

// A client against an in-process controller simulator through the real
// platform library: configuration on temporary folders with one node for the
// simulator, and an initialised context.
class SimulatedClient {
public:
    explicit SimulatedClient(const std::string &scenario = UiScenario());
    ~SimulatedClient();

    HXContext &Context() { return *context_; }
    HXIServer *Server() { return context_->Server(); }
    HXConfig &Config() { return *config_; }
    platform_test::ControllerFixture &Controller() { return *controller_; }
    // A control command to the simulator and its answer.
    std::string Control(const std::string &line);
    // A string field of a control answer ("code" of "otp", ...).
    std::string ControlField(const std::string &line, const std::string &field);
    // The QR token the simulator waits on for a scan; empty when none.
    std::string WaitingQrToken();

private:
    std::unique_ptr<platform_test::ControllerFixture> controller_;
    QTemporaryDir program_;
    std::unique_ptr<HXConfig> config_;
    std::unique_ptr<HXContext> context_;
};

// A session that records what the windows ask of it and answers with set codes.
class RecordingServer : public HXIServer {
public:
    struct Call {
        QString operation;
        QStringList arguments;
    };

    // The session lives on the stack of the test; Release does nothing.
    void Release() override {}
    int Init() override { return Record("Init"); }
    QString GetDeviceId() override { return QStringLiteral("test-device"); }
    int Knock(const QString &user, const QString &password) override;
    int LoginWithCaptcha(int loginType, const QString &captcha) override;
    int LoginWithCode(const QString &mode, const QString &code) override;
    int Logout() override { return Record("Logout"); }
    int RequestServerConfig() override { return Record("RequestServerConfig"); }
    int ResetPassword(const QString &newPassword) override;
    int RequestToken(const QString &multiauth, const QString &username,
                     const QString &code) override;
    int RequestLoginConfig() override { return Record("RequestLoginConfig"); }
    int RequestCaptcha(const QString &username) override;
    int ModifyPassword(const QString &oldPassword, const QString &newPassword) override;
    int AcceptDeviceBinding() override { return Record("AcceptDeviceBinding"); }
    int ChangeDeviceBinding(const QString &entityId, bool bound) override;
    int TakeDeviceOffline(const QString &entityId) override;
    int SubmitAuthCode(const QString &code) override;
    int RequestDeviceList() override { return Record("RequestDeviceList"); }
    int RequestResources() override { return Record("RequestResources"); }
    int RequestVisibleResources() override { return Record("RequestVisibleResources"); }
    int RequestSso(const QString &appcode, const QString &link, const QString &resid) override;
    int ApplyResources(const QStringList &resourceIds, bool apply) override;
    int ChangeCommonResources(bool add, const QStringList &resourceIds) override;
    int ReportInstalledApps() override { return Record("ReportInstalledApps"); }
    int ConnectTunnel() override { return Record("ConnectTunnel"); }
    int DisconnectTunnel() override { return Record("DisconnectTunnel"); }
    void StartLocationThread() override { Record("StartLocationThread"); }

    // Codes the next calls of an operation return (0 by default).
    void SetResult(const QString &operation, int code) { results_[operation] = code; }
    const QList<Call> &Calls() const { return calls_; }
    QList<Call> CallsOf(const QString &operation) const;
    void Clear() { calls_.clear(); }

private:
    int Record(const QString &operation, const QStringList &arguments = {});

    QList<Call> calls_;
    QMap<QString, int> results_;
};

// The child of parent with the given object name. A missing one stops the test
// with its name, where a null widget would only crash it further on.
template <typename T> T *Child(const QObject *parent, const char *name);

// Runs action on the first visible top-level widget of type T as soon as one
// shows, from the event loop: the way to answer a modal dialog whose exec()
// holds the test's own call stack. Gives up after timeoutMs.
template <typename T> void WhenShown(std::function<void(T *)> action, int timeoutMs = 15000);

// Deletes every main window still there (also those closed and only waiting
// for their deferred deletion), before the session they read goes away.
void DeleteMainWindows();

// Visible message boxes, newest last, and closing them all.
QStringList VisibleMessages();
void CloseMessages();
// Presses OK (or Cancel) on a visible message box; false when none is shown.
bool AnswerMessage(bool ok);

// Logs a user in through the login window's fields and button, and hands
// back the main window it opens; null when none opened within timeoutMs.
HXMainWindow *LogIn(HXLoginFrame &frame, const QString &user, const QString &password,
                    int timeoutMs = 20000);

// Saves a picture of the widget as <name>.png when HX_UI_SHOT_DIR names a folder.
void Shot(QWidget *widget, const QString &name);

// The controller's logo as a window may find it, for a data-driven test:
// columns "stored" (a null image when none was sent) and "productLogo"
// (whether the product's own logo must show instead).
void AddStoredLogoRows();
// Stores a logo row's image as the controller's icon file name under the
// data folder; a null image stores nothing.
bool StoreLogo(const QImage &image, const QString &dataFolder, const QString &name);

// Decodes the QR code in an image with zbarimg; empty when none is found
// (or the tool is missing: check HasQrDecoder first).
bool HasQrDecoder();
QString DecodeQr(const QImage &image);

// ---- template definitions ----------------------------------------------------------

template <typename T> T *Child(const QObject *parent, const char *name)
{
    T *child = parent->findChild<T *>(QString::fromLatin1(name));
    if (child == nullptr) {
        qFatal("no child %s", name);
    }
    return child;
}

void PollUntil(std::function<bool()> step, int timeoutMs);

template <typename T> void WhenShown(std::function<void(T *)> action, int timeoutMs)
{
    PollUntil(
        [action]() {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                T *found = qobject_cast<T *>(widget);
                if (found != nullptr && found->isVisible()) {
                    action(found);
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

} // namespace ui_test

#endif // TESTS_UI_WINDOW_TESTBED_H
