#include "hxloginflow.h"

#include "core/eventtrack.h"

namespace {

// Codes the platform library ends a login with that the user need not see:
// a login cancelled by a logout, and its companion code.
constexpr int kSilentCancelled = static_cast<int>(0xF4010035u);
constexpr int kSilentEnded = static_cast<int>(0xF2010019u);
constexpr int kQrScanned = 1;
constexpr int kQrExpired = 3;

} // namespace

void HXLoginFlow::Begin(bool external)
{
    phase_ = kLoggingIn;
    external_ = external;
}

HXLoginFlow::Outcome HXLoginFlow::End(int code, bool mainWindowOpen)
{
    const bool underWay = phase_ == kLoggingIn;
    phase_ = kEnded;
    if (code < 0) {
        return code == kSilentCancelled || code == kSilentEnded ? Outcome::kSilent
                                                                : Outcome::kFailed;
    }
    // For instance a QR code confirmed on the phone after the user switched
    // to the password form: it must not open the main window behind the form.
    if (!underWay || mainWindowOpen) {
        return Outcome::kLate;
    }
    return Outcome::kSucceeded;
}

void HXLoginFlow::Reset()
{
    phase_ = kIdle;
    external_ = false;
    qrScanned_ = false;
}

bool HXLoginFlow::SwitchType()
{
    if (type_ == kQrCodeLogin) {
        type_ = kPasswordLogin;
        const bool pending = phase_ == kLoggingIn;
        phase_ = kEnded;
        return pending;
    }
    type_ = kQrCodeLogin;
    qrScanned_ = false;
    return false;
}

HXLoginFlow::QrView HXLoginFlow::QrReport(int state)
{
    if (state == kQrScanned) {
        if (qrScanned_) {
            return QrView::kUnchanged;
        }
        qrScanned_ = true;
        return QrView::kScanned;
    }
    if (state == kQrExpired) {
        qrScanned_ = false;
        return QrView::kExpired;
    }
    return QrView::kUnchanged;
}

HXLoginFlow::Tick HXLoginFlow::CountdownTick()
{
    if (countdown_ < 0) {
        // The wait is over but the login goes on until the controller answers.
        return {phase_ == kLoggingIn ? QStringLiteral("登录中...") : QString(), true};
    }
    return {QStringLiteral("%1s").arg(countdown_--), false};
}

const char *HXLoginFlow::SuccessEvent() const
{
    if (external_) {
        return HXEvent::kWeicomSuccess;
    }
    return type_ == kQrCodeLogin ? HXEvent::kQrSuccess : HXEvent::kLoginSuccess;
}

const char *HXLoginFlow::StepLogText(int step)
{
    switch (step) {
    case 0:
        return "knock success";
    case 1:
        return "connect controller success";
    case kLoggedInStep:
        return "login success!";
    default:
        return nullptr;
    }
}
