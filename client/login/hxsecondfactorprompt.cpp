/*
 * Runs the second-factor step of a login over the main window. Ask and Refused open a modal token
 * prompt through RunPrompt, and an accepted code is sent with SubmitAuthCode. A positive
 * checktimeout then starts a one-second timer, and each tick writes the flow's countdown text onto
 * the login button. While a prompt is open, a new Ask only raises it. AskTrust shows a
 * self-deleting, non-modal trust dialog and relays its result as trustAccepted or trustRejected.
 */
#include "hxsecondfactorprompt.h"

#include <QPushButton>
#include <memory>

#include "core/hxcontext.h"
#include "hxdialogplacement.h"
#include "hxloginflow.h"
#include "hxmessageboxwidget.h"
#include "hxtokenauthwidget.h"
#include "hxtrustdevicewidget.h"
#include "session/hxiserver.h"

namespace {

constexpr int kCountdownIntervalMs = 1000;
// The prompt sits a little right of the window's left edge, a quarter down.
constexpr int kPromptLeftOffset = 15;
constexpr int kPromptTopFraction = 4;

} // namespace

HXSecondFactorPrompt::HXSecondFactorPrompt(QWidget &window, QPushButton &loginButton,
                                           HXLoginFlow &flow, HXContext &context, HXIServer *server)
    : QObject(&window), window_(window), loginButton_(loginButton), flow_(flow), context_(context),
      server_(server)
{
    // The timer is only configured here; it starts only after a code is submitted successfully.
    countdownTimer_.setInterval(kCountdownIntervalMs);
    connect(&countdownTimer_, &QTimer::timeout, this, &HXSecondFactorPrompt::OnCountdownTick);
}

HXSecondFactorPrompt::~HXSecondFactorPrompt() = default;

void HXSecondFactorPrompt::Ask(const QString &user)
{
    if (!flow_.WantsSecondFactor()) {
        return;
    }
    if (tokenWidget_) {
        tokenWidget_->raise();
        return;
    }
    RunPrompt(user);
}

void HXSecondFactorPrompt::RunPrompt(const QString &user)
{
    std::unique_ptr<HXTokenAuthWidget> prompt(new HXTokenAuthWidget(
        user, QString(), HXTokenAuthWidget::kDuringLogin, context_, server_, &window_));
    tokenWidget_ = prompt.get();
    const QRect frame = window_.geometry();
    HXPlaceDialog(
        *prompt,
        QPoint(frame.x() + kPromptLeftOffset, frame.y() + frame.height() / kPromptTopFraction),
        window_.frameGeometry());
    // exec() runs a nested event loop, during which LoginEnded may reject the prompt.
    const int answer = prompt->exec();
    // The result is read before reset() deletes the prompt.
    const QString code = prompt->Result();
    prompt.reset();
    // This check has to come after exec(), because the login can end while the nested loop runs.
    if (!flow_.IsLoggingIn()) {
        // The login ended while the prompt was open.
        return;
    }
    if (answer != QDialog::Accepted) {
        emit declined();
        return;
    }
    // If the submit returns non-zero, no countdown starts and nothing else happens here.
    if (server_->SubmitAuthCode(code) == 0) {
        const int wait = context_.GetChallengeInfo().checktimeout;
        if (wait > 0) {
            flow_.StartCountdown(wait);
            countdownTimer_.start();
        }
    }
}

void HXSecondFactorPrompt::Refused(const QString &comment, const QString &user)
{
    if (!flow_.WantsSecondFactor()) {
        return;
    }
    // The countdown stops before the blocking box so the login button's text no longer changes.
    countdownTimer_.stop();
    HXMessageBoxWidget::Exec(comment, false, &window_);
    // Exec blocked above, so the login state is checked again before a fresh prompt is opened.
    if (flow_.IsLoggingIn() && !tokenWidget_) {
        RunPrompt(user);
    }
}

void HXSecondFactorPrompt::LoginEnded(int code)
{
    countdownTimer_.stop();
    // Only a negative code closes an open prompt; other codes leave it open.
    if (tokenWidget_ && code < 0) {
        // Closed here; RunPrompt deletes it once its exec() has returned.
        tokenWidget_->reject();
    }
}

void HXSecondFactorPrompt::OnCountdownTick()
{
    const HXLoginFlow::Tick tick = flow_.CountdownTick();
    // On the last tick the timer stops, but that tick's text is still written to the button below.
    if (tick.over) {
        countdownTimer_.stop();
    }
    // A tick with empty text leaves the button's current text.
    if (!tick.text.isEmpty()) {
        loginButton_.setText(tick.text);
    }
}

void HXSecondFactorPrompt::AskTrust()
{
    if (trustWidget_) {
        trustWidget_->raise();
        return;
    }
    auto *dialog = new HXTrustDeviceWidget(&window_);
    // The dialog deletes itself when closed; it is shown non-modally, so this returns at once.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    trustWidget_ = dialog;
    connect(dialog, &QDialog::accepted, this, &HXSecondFactorPrompt::trustAccepted);
    connect(dialog, &QDialog::rejected, this, &HXSecondFactorPrompt::trustRejected);
    dialog->show();
}
