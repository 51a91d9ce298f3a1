// The login window's decisions without a widget: how a result is taken in
// each phase, leaving a QR login, the QR reports, the second-factor countdown.
#include <QStringList>
#include <gtest/gtest.h>
#include <vector>

#include "core/eventtrack.h"
#include "login/hxloginflow.h"

namespace {

using Outcome = HXLoginFlow::Outcome;
using QrView = HXLoginFlow::QrView;

// A flow in the given phase, reached the way the window reaches it.
HXLoginFlow InPhase(int phase)
{
    HXLoginFlow flow;
    if (phase != HXLoginFlow::kIdle) {
        flow.Begin(false);
    }
    if (phase == HXLoginFlow::kEnded) {
        flow.End(-1, false);
    }
    return flow;
}

TEST(LoginFlow, ResultsAreTakenByPhaseAndCode)
{
    struct Case {
        const char *name;
        int phase;
        int code;
        bool mainWindowOpen;
        Outcome outcome;
    };
    const int cancelled = static_cast<int>(0xF4010035u);
    const int ended = static_cast<int>(0xF2010019u);
    for (const Case &c : {
             Case{"success under way", HXLoginFlow::kLoggingIn, 0, false, Outcome::kSucceeded},
             Case{"positive code", HXLoginFlow::kLoggingIn, 7, false, Outcome::kSucceeded},
             Case{"success while idle", HXLoginFlow::kIdle, 0, false, Outcome::kLate},
             Case{"success after leaving", HXLoginFlow::kEnded, 0, false, Outcome::kLate},
             Case{"second success", HXLoginFlow::kLoggingIn, 0, true, Outcome::kLate},
             Case{"failure", HXLoginFlow::kLoggingIn, -3, false, Outcome::kFailed},
             Case{"failure while idle", HXLoginFlow::kIdle, -3, false, Outcome::kFailed},
             Case{"cancelled by logout", HXLoginFlow::kLoggingIn, cancelled, false,
                  Outcome::kSilent},
             Case{"companion of cancel", HXLoginFlow::kLoggingIn, ended, false, Outcome::kSilent},
         }) {
        HXLoginFlow flow = InPhase(c.phase);
        EXPECT_EQ(flow.End(c.code, c.mainWindowOpen), c.outcome) << c.name;
        EXPECT_EQ(flow.CurrentPhase(), HXLoginFlow::kEnded) << c.name;
        EXPECT_FALSE(flow.WantsSecondFactor()) << c.name;
    }
}

TEST(LoginFlow, LeavingAPendingQrLoginEndsItAndItsLateSuccess)
{
    HXLoginFlow flow;
    EXPECT_FALSE(flow.SwitchType());
    EXPECT_EQ(flow.LoginType(), HXLoginFlow::kQrCodeLogin);
    flow.Begin(false);
    EXPECT_TRUE(flow.WantsSecondFactor());

    // Back to the password form while the phone has not confirmed yet.
    EXPECT_TRUE(flow.SwitchType());
    EXPECT_EQ(flow.LoginType(), HXLoginFlow::kPasswordLogin);
    EXPECT_EQ(flow.CurrentPhase(), HXLoginFlow::kEnded);
    EXPECT_FALSE(flow.WantsSecondFactor());
    EXPECT_EQ(flow.End(0, false), Outcome::kLate);

    // Leaving QR mode with nothing under way ends nothing at the controller.
    flow.Reset();
    EXPECT_FALSE(flow.SwitchType());
    EXPECT_FALSE(flow.SwitchType());
    EXPECT_EQ(flow.LoginType(), HXLoginFlow::kPasswordLogin);
}

TEST(LoginFlow, QrReportsChangeThePictureOnce)
{
    struct Case {
        const char *name;
        std::vector<int> states;
        std::vector<QrView> views;
    };
    for (const Case &c : {
             Case{"scanned", {1}, {QrView::kScanned}},
             Case{"scanned twice", {1, 1}, {QrView::kScanned, QrView::kUnchanged}},
             Case{"expired then scanned", {3, 1}, {QrView::kExpired, QrView::kScanned}},
             Case{"scanned, expired, scanned",
                  {1, 3, 1},
                  {QrView::kScanned, QrView::kExpired, QrView::kScanned}},
             Case{"other states", {0, 2, 4, -1}, std::vector<QrView>(4, QrView::kUnchanged)},
         }) {
        HXLoginFlow flow;
        for (size_t i = 0; i < c.states.size(); ++i) {
            EXPECT_EQ(flow.QrReport(c.states[i]), c.views[i]) << c.name << " report " << i;
        }
    }
    // A new code may be scanned again; so may one shown after a form reset.
    HXLoginFlow flow;
    flow.QrReport(1);
    flow.ForgetScan();
    EXPECT_EQ(flow.QrReport(1), QrView::kScanned);
    flow.Reset();
    EXPECT_EQ(flow.QrReport(1), QrView::kScanned);
}

TEST(LoginFlow, CountdownShowsEverySecondThenWaits)
{
    struct Case {
        const char *name;
        bool stillLoggingIn;
        QString last;
    };
    for (const Case &c : {Case{"login goes on", true, QStringLiteral("登录中...")},
                          Case{"login ended meanwhile", false, QString()}}) {
        HXLoginFlow flow;
        flow.Begin(false);
        flow.StartCountdown(2);
        QStringList shown;
        for (int second = 0; second < 3; ++second) {
            const HXLoginFlow::Tick tick = flow.CountdownTick();
            EXPECT_FALSE(tick.over) << c.name;
            shown << tick.text;
        }
        EXPECT_EQ(shown, QStringList({"2s", "1s", "0s"})) << c.name;
        if (!c.stillLoggingIn) {
            flow.End(-1, false);
        }
        const HXLoginFlow::Tick last = flow.CountdownTick();
        EXPECT_TRUE(last.over) << c.name;
        EXPECT_EQ(last.text, c.last) << c.name;
    }
}

TEST(LoginFlow, SuccessIsTrackedByKind)
{
    HXLoginFlow flow;
    flow.Begin(false);
    EXPECT_STREQ(flow.SuccessEvent(), HXEvent::kLoginSuccess);
    flow.Begin(true);
    EXPECT_STREQ(flow.SuccessEvent(), HXEvent::kWeicomSuccess);
    flow.SwitchType();
    flow.Begin(false);
    EXPECT_STREQ(flow.SuccessEvent(), HXEvent::kQrSuccess);
    // An external login in QR mode is still an external one.
    flow.Begin(true);
    EXPECT_STREQ(flow.SuccessEvent(), HXEvent::kWeicomSuccess);
    flow.Reset();
    EXPECT_STREQ(flow.SuccessEvent(), HXEvent::kQrSuccess);
}

} // namespace
