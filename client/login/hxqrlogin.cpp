/*
 * Drives the QR-code login through the shared flow. Start resets the step lights, begins the flow
 * and asks the session for a code. The controller's reports are mapped by the flow to a view
 * change. Every path that leaves no usable code ends in Expire.
 */
#include "hxqrlogin.h"

#include <QString>

#include "base/hxlog.h"
#include "hxloginflow.h"
#include "hxloginmodeview.h"
#include "hxsteplights.h"
#include "session/hxiserver.h"

HXQrLogin::HXQrLogin(HXLoginModeView &view, HXLoginFlow &flow, HXStepLights &steps,
                     HXIServer *server)
    : view_(view), flow_(flow), steps_(steps), server_(server)
{
}

void HXQrLogin::Start()
{
    steps_.Reset();
    flow_.Begin(false);
    const int sent = server_->LoginWithCaptcha(HXLoginFlow::kQrCodeLogin, QString());
    // Any non-zero return counts as not sent, and the overlay offers a new code.
    if (sent != 0) {
        HXLOG_ERROR("QR code login not sent: %d", sent);
        Expire();
    }
}

void HXQrLogin::Refresh()
{
    // Forgetting the scan first keeps a scan of the old code from carrying over to the new one.
    flow_.ForgetScan();
    Start();
}

void HXQrLogin::Report(int state)
{
    switch (flow_.QrReport(state)) {
    case HXLoginFlow::QrView::kScanned:
        view_.ShowScanned();
        break;
    case HXLoginFlow::QrView::kExpired:
        Expire();
        break;
    // Any other report leaves the view as it is.
    case HXLoginFlow::QrView::kUnchanged:
        break;
    }
}

void HXQrLogin::Expire()
{
    view_.ShowExpired();
    flow_.ForgetScan();
}
