// The login window's decisions without a widget: how a result is taken in
// each phase, leaving a QR login, the QR reports, the second-factor countdown,
// where its dialogs go, and what it asks again after the node dialogs.
#include <QRect>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

#include "core/eventtrack.h"
#include "core/hxplaceholdertint.h"
#include "login/hxdialogplacement.h"
#include "login/hxlogindialogs.h"
#include "login/hxloginflow.h"
#include "login/hxweblogincode.h"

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

// Each case starts from a fresh flow in its phase and ends it once. A zero or positive code while
// logging in, with no main window open, succeeds. The same code counts as late when the flow is
// idle, already ended, or a main window is already open. The two hex codes end silently, and any
// other negative code fails in every phase.
TEST(LoginFlow, ResultsAreTakenByPhaseAndCode)
{
    struct Case {
        const char *name;
        int phase;
        int code;
        bool mainWindowOpen;
        Outcome outcome;
    };
    // Both codes are written as unsigned hex and cast to int, so they are negative. They are still
    // told apart from the plain failure code -3.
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
        // End moves every case to kEnded and clears the wish for a second factor, whatever outcome
        // it returns.
        EXPECT_EQ(flow.End(c.code, c.mainWindowOpen), c.outcome) << c.name;
        EXPECT_EQ(flow.CurrentPhase(), HXLoginFlow::kEnded) << c.name;
        EXPECT_FALSE(flow.WantsSecondFactor()) << c.name;
    }
}

TEST(LoginFlow, LeavingAPendingQrLoginEndsItAndItsLateSuccess)
{
    HXLoginFlow flow;
    // On a fresh flow, SwitchType toggles the type to QR but returns false, because no login is
    // under way that would need ending.
    EXPECT_FALSE(flow.SwitchType());
    EXPECT_EQ(flow.LoginType(), HXLoginFlow::kQrCodeLogin);
    flow.Begin(false);
    // Once a QR login has begun, the flow expects a second-factor step until it ends.
    EXPECT_TRUE(flow.WantsSecondFactor());

    // Back to the password form while the phone has not confirmed yet.
    EXPECT_TRUE(flow.SwitchType());
    EXPECT_EQ(flow.LoginType(), HXLoginFlow::kPasswordLogin);
    EXPECT_EQ(flow.CurrentPhase(), HXLoginFlow::kEnded);
    EXPECT_FALSE(flow.WantsSecondFactor());
    // The phone's confirmation arriving after the switch is late, because the switch already ended
    // the flow.
    EXPECT_EQ(flow.End(0, false), Outcome::kLate);

    // Leaving QR mode with nothing under way ends nothing at the controller.
    flow.Reset();
    // With nothing begun, each switch returns false, and the two switches together leave the type
    // at password.
    EXPECT_FALSE(flow.SwitchType());
    EXPECT_FALSE(flow.SwitchType());
    EXPECT_EQ(flow.LoginType(), HXLoginFlow::kPasswordLogin);
}

// Among the reported states, only 1 (scanned, as the case names put it) and 3 (expired) redraw the
// picture. A scan is reported once until an expiry clears it, so {1, 1} gives kScanned then
// kUnchanged, while {1, 3, 1} gives kScanned twice. States 0, 2, 4 and -1 never redraw it.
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
    // ForgetScan and Reset each clear the remembered scan, so the next report of 1 redraws the
    // scanned picture again.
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
        // A countdown of 2 yields three ticks that are not over, showing "2s", "1s" and "0s". The
        // fourth tick is over, and its text is what the button shows next: the logging-in text
        // while the flow still logs in, or an empty string once End has run.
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
    // The event follows the last Begin and the login type. Begin(true) always gives the external
    // event. Otherwise QR mode gives kQrSuccess and password mode gives kLoginSuccess.
    EXPECT_STREQ(flow.SuccessEvent(), HXEvent::kLoginSuccess);
    flow.Begin(true);
    EXPECT_STREQ(flow.SuccessEvent(), HXEvent::kWeicomSuccess);
    flow.SwitchType();
    flow.Begin(false);
    EXPECT_STREQ(flow.SuccessEvent(), HXEvent::kQrSuccess);
    // An external login in QR mode is still an external one.
    flow.Begin(true);
    EXPECT_STREQ(flow.SuccessEvent(), HXEvent::kWeicomSuccess);
    // Reset drops the external mark but keeps QR mode, so the QR event returns.
    flow.Reset();
    EXPECT_STREQ(flow.SuccessEvent(), HXEvent::kQrSuccess);
}

TEST(LoginFlow, OnlyTheFirstThreeStagesAreLogged)
{
    struct Case {
        int step;
        const char *text;
    };
    for (const Case &c :
         {Case{-1, nullptr}, Case{0, "knock success"}, Case{1, "connect controller success"},
          Case{2, "login success!"}, Case{3, nullptr}, Case{4, nullptr}}) {
        // Steps 0, 1 and 2 map to fixed log lines; every other step, negative or above 2, gives
        // nullptr. Callers therefore have to check for null before logging.
        const char *text = HXLoginFlow::StepLogText(c.step);
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr) << c.step;
        } else {
            EXPECT_STREQ(text, c.text) << c.step;
        }
    }
}

TEST(DialogPlacement, DialogsAreKeptWithinTheirBounds)
{
    // The login window's size on a small screen.
    const QRect bounds(100, 50, 420, 560);
    struct Case {
        const char *name;
        QRect wanted;
        QPoint placed;
    };
    for (const Case &c : {
             // HXKeepWithin only moves the rectangle and never resizes it. Take the bounds, whose
             // bottom is 50+560=610: a rectangle at y 190 and 455 tall would end at 645, so it
             // moves up 35, to 155. The right edge is 100+420=520, so x 400 with width 200 moves
             // to 320. When a rectangle is larger than the bounds, the top or left edge wins, so a
             // 700-tall rectangle sits at y 50.
             Case{"inside stays", QRect(115, 190, 390, 300), QPoint(115, 190)},
             // The second-factor prompt a quarter down hung past the bottom.
             Case{"past the bottom", QRect(115, 190, 390, 455), QPoint(115, 155)},
             Case{"past the right", QRect(400, 60, 200, 100), QPoint(320, 60)},
             Case{"above and left", QRect(20, 10, 200, 100), QPoint(100, 50)},
             Case{"exactly filling", QRect(100, 50, 420, 560), QPoint(100, 50)},
             // Too tall to fit: the title bar stays in view.
             Case{"taller than the bounds", QRect(115, 300, 390, 700), QPoint(115, 50)},
             Case{"wider than the bounds", QRect(300, 60, 500, 100), QPoint(100, 60)},
         }) {
        const QRect placed = HXKeepWithin(c.wanted, bounds);
        EXPECT_EQ(placed.topLeft(), c.placed) << c.name;
        EXPECT_EQ(placed.size(), c.wanted.size()) << c.name;
    }
    // No bounds: nothing to keep within.
    EXPECT_EQ(HXKeepWithin(QRect(-5, -5, 10, 10), QRect()), QRect(-5, -5, 10, 10));
}

TEST(LoginDialogs, OnlyAnAddressChangeAsksTheControllerAgain)
{
    // Only the main and backup addresses are compared. Changing just the user returns false, while
    // clearing or changing either address returns true.
    LoginParam before;
    before.ip = "192.0.2.1";
    before.backupip = "192.0.2.2";
    before.user = "demo";
    struct Case {
        const char *name;
        std::string ip;
        std::string backup;
        std::string user;
        bool changed;
    };
    for (const Case &c : {Case{"nothing", "192.0.2.1", "192.0.2.2", "demo", false},
                          Case{"only the user", "192.0.2.1", "192.0.2.2", "otto", false},
                          Case{"the address", "192.0.2.9", "192.0.2.2", "demo", true},
                          Case{"the backup address", "192.0.2.1", "", "demo", true},
                          Case{"all gone", "", "", "", true}}) {
        LoginParam after = before;
        after.ip = c.ip;
        after.backupip = c.backup;
        after.user = c.user;
        EXPECT_EQ(HXAddressChanged(before, after), c.changed) << c.name;
    }
}

TEST(WebLogin, OnlyAnAddressWithARedirectCanFinish)
{
    struct Case {
        const char *address;
        bool finishes;
    };
    for (const Case &c : {
             Case{"https://idp.example/sso?redirect_uri=https%3A%2F%2Fsdp.example%2Fcb&state=s",
                  true},
             Case{"http://127.0.0.1:8080/sso?redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcb", true},
             Case{"https://idp.example/sso?state=s1", false},
             Case{"https://idp.example/sso?redirect_uri=", false},
             // A relative redirect names no host to come back to.
             Case{"https://idp.example/sso?redirect_uri=%2Fcb", false},
             Case{"https://idp.example/sso?redirect=https%3A%2F%2Fsdp.example%2Fcb", false},
             Case{"", false},
         }) {
        // Finishing needs a redirect_uri query item that is non-empty and names a host. A missing
        // item, an empty value, a relative path, a differently named item, or an empty address all
        // return false.
        EXPECT_EQ(HXWebLoginCanFinish(QUrl(QString::fromLatin1(c.address))), c.finishes)
            << c.address;
    }
}

TEST(PlaceholderColour, LiesBetweenTextAndBackground)
{
    struct Case {
        QColor text;
        QColor base;
    };
    for (const Case &c :
         {Case{QColor("#333333"), QColor("#FFFFFF")}, Case{QColor("#999999"), QColor("#F2F4F7")},
          Case{QColor("#FFFFFF"), QColor("#1E1E1E")},
          Case{QColor(61, 153, 255), QColor(255, 255, 255)}}) {
        // For each pair, the placeholder must differ from both colours, and each RGB channel must
        // lie between the two inputs' channels, inclusive. This holds whether the text is darker
        // or lighter than the background.
        const QColor placeholder = HXPlaceholderColour(c.text, c.base);
        const QString name = c.text.name() + " on " + c.base.name();
        EXPECT_NE(placeholder.rgb(), c.text.rgb()) << name.toStdString();
        EXPECT_NE(placeholder.rgb(), c.base.rgb()) << name.toStdString();
        // Pointers to QColor's red, green and blue members let a single loop check all three
        // channels.
        for (auto channel : {&QColor::red, &QColor::green, &QColor::blue}) {
            const int low = std::min((c.text.*channel)(), (c.base.*channel)());
            const int high = std::max((c.text.*channel)(), (c.base.*channel)());
            EXPECT_GE((placeholder.*channel)(), low) << name.toStdString();
            EXPECT_LE((placeholder.*channel)(), high) << name.toStdString();
        }
    }
}

} // namespace
