#ifndef HXLOGINFLOW_H
#define HXLOGINFLOW_H

#include <QString>

// What the login window decides without looking at a widget: which login is
// under way and of what kind, whether a result that arrives is still wanted,
// what a QR-code report changes, and the countdown while the controller
// checks a second factor. The window shows what this returns.
class HXLoginFlow {
public:
    enum Type { kPasswordLogin = 0, kQrCodeLogin = 2 };
    enum Phase { kIdle = 0, kLoggingIn = 1, kEnded = 2 };

    // How a login result is to be taken.
    enum class Outcome {
        kFailed,    // tell the user why, the form starts again
        kSilent,    // a login ended by a logout: the form starts again quietly
        kLate,      // success for a login the user had already left: undone
        kSucceeded, // open the main window
    };
    // What a QR-code report changes in the picture.
    enum class QrView { kUnchanged, kScanned, kExpired };
    // One second of the countdown: the login button's text (empty: leave it)
    // and whether the countdown is over.
    struct Tick {
        QString text;
        bool over;
    };

    int LoginType() const { return type_; }
    int CurrentPhase() const { return phase_; }
    bool IsExternal() const { return external_; }

    // A login was sent; external logins are tracked under their own name.
    void Begin(bool external);
    // The login ended with code (negative: failed); mainWindowOpen says
    // whether an earlier login already opened the main window.
    Outcome End(int code, bool mainWindowOpen);
    // The form starts again: no login under way.
    void Reset();

    // Switches between password and QR-code login. Leaving a QR login that
    // is still under way returns true: it must be ended at the controller so
    // that a confirmation on the phone no longer logs anyone in.
    bool SwitchType();

    // The controller's report on the shown QR code (1 scanned, 3 expired).
    QrView QrReport(int state);
    // A new code was asked for, or the shown one expired.
    void ForgetScan() { qrScanned_ = false; }

    // A second-factor request is answered only while a login may still need it.
    bool WantsSecondFactor() const { return phase_ != kEnded; }
    bool IsLoggingIn() const { return phase_ == kLoggingIn; }

    void StartCountdown(int seconds) { countdown_ = seconds; }
    Tick CountdownTick();

    // The tracked event for a successful login of this kind.
    const char *SuccessEvent() const;

    // The stage whose report is the login's own result.
    static constexpr int kLoggedInStep = 2;
    // What the log says of a stage the controller reports passed; null for
    // stages it keeps quiet about.
    static const char *StepLogText(int step);

    // The result code for a login request that was never sent: nothing will
    // report on it, so the window ends it with this failure itself.
    static int UnsentCode(int sent) { return sent < 0 ? sent : -sent; }

private:
    int type_ = kPasswordLogin;
    int phase_ = kIdle;
    bool external_ = false;
    bool qrScanned_ = false;
    int countdown_ = -1;
};

#endif // HXLOGINFLOW_H
