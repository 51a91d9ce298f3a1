/*
 * Turns the controller's tunnel answer into client events, and routes it through the tunnel
 * launcher when one is configured. OnTunnelAnswer records the address and gateway list, then
 * either posts them at once or asks the launcher to start. ReadLauncher and CheckDeadline pass the
 * launcher's outcomes to OnLauncherOutcome, which posts the up, failure or down events. An answer
 * that arrives while a stop is under way is kept and replayed by OnTunnelDown once that stop
 * completes, and ForwardTunnelOff posts the disconnect itself when the controller cannot be asked.
 */
#include "tunnel_coordinator.h"

#include "event_texts.h"
#include "json_value.h"
#include "protocol_table.h"
#include "sdk_codes.h"

namespace platformsdk {
namespace {

using hxwire::Code;
using hxwire::EventCode;

// Withholds holds back only the gateway up and down codes; every other code passes.
bool IsGatewayState(int code)
{
    return code == Code(EventCode::kGatewayUp) || code == Code(EventCode::kGatewayDown);
}

} // namespace

TunnelCoordinator::TunnelCoordinator(const SdkSettings &settings, SdkLog *log,
                                     EventDispatcher *events, AskControllerOff ask_controller_off)
    : log_(log), events_(events), ask_controller_off_(std::move(ask_controller_off)),
      launcher_(settings.tunnel_launcher, settings.launcher_timeout_ms)
{
}

// Gateway states are held back only when a launcher is configured and is not up. During kStarting,
// for example, a gateway-up event is withheld, and PostTunnelUp later posts the states that were
// stored from the answer.
bool TunnelCoordinator::Withholds(int event_code) const
{
    return launcher_.Configured() && IsGatewayState(event_code) &&
           launcher_.state() != LauncherLink::State::kUp;
}

void TunnelCoordinator::OnTunnelAnswer(const std::string &text,
                                       const std::string &controller_address)
{
    hxwire::JsonPtr root = hxwire::ParseJson(text);
    tunnel_address_ = hxwire::JsonStringOr(root.get(), "address", controller_address);
    // The list is rebuilt on each answer, so a later answer replaces the states that PostTunnelUp
    // posts rather than adding to them.
    tunnel_gateways_.clear();
    const cJSON *gateways = cJSON_GetObjectItemCaseSensitive(root.get(), "gateways");
    const cJSON *gateway = nullptr;
    // The loop does nothing when the answer has no gateways item. A gateway entry without index or
    // up is recorded as index 0 and down.
    cJSON_ArrayForEach(gateway, gateways)
    {
        tunnel_gateways_.emplace_back(hxwire::JsonIntOr(gateway, "index", 0),
                                      hxwire::JsonBoolOr(gateway, "up", false));
    }
    // Without a launcher, or with the tunnel already up, the answer is reported at once with the
    // address and gateways just stored.
    if (!launcher_.Configured() || launcher_.state() == LauncherLink::State::kUp) {
        PostTunnelUp();
        return;
    }
    // Only the latest answer is kept while stopping; a second answer overwrites the first.
    if (launcher_.state() == LauncherLink::State::kStopping) {
        // started again once the stop is through
        deferred_answer_ = text;
        deferred_address_ = controller_address;
        return;
    }
    // The address and gateways stored above are the ones that start reports when it comes up.
    if (launcher_.state() == LauncherLink::State::kStarting) {
        return; // the start under way reports for both
    }
    const cJSON *tunnel = cJSON_GetObjectItemCaseSensitive(root.get(), "tunnel");
    // This default reason stays when the answer has no tunnel object; launcher_.Start may replace
    // it with its own reason.
    std::string reason = "控制器未下发隧道参数";
    if (cJSON_IsObject(tunnel) && launcher_.Start(tunnel, gateways, &reason)) {
        log_->Write(SdkLog::kInfo, "tunnel asked of the launcher");
        return;
    }
    log_->Write(SdkLog::kWarn, "tunnel not started: %s", reason.c_str());
    PostTunnelFailed(reason);
}

bool TunnelCoordinator::TakeTunnelOff()
{
    if (!launcher_.Configured()) {
        return false;
    }
    switch (launcher_.state()) {
    case LauncherLink::State::kUp:
        // After a successful Stop, the controller is asked only when the launcher reports
        // kStopped, which reaches ForwardTunnelOff through OnTunnelDown.
        if (launcher_.Stop()) {
            return true;
        }
        break; // the link is closed, which takes the tunnel down as well
    case LauncherLink::State::kStarting:
        launcher_.Close(); // the launcher undoes the start once it sees the link gone
        break;
    case LauncherLink::State::kStopping:
        return true; // the stop under way answers this request too
    case LauncherLink::State::kIdle:
        break;
    }
    // The tunnel is being taken off, so no answer stored while stopping is replayed afterwards.
    deferred_answer_.clear();
    ForwardTunnelOff();
    return true;
}

void TunnelCoordinator::ReadLauncher()
{
    std::string reason;
    // The loop runs because one readable link may hold several outcomes. It ends when nothing more
    // is waiting or the link has no descriptor left.
    while (launcher_.Fd() >= 0) {
        const LauncherLink::Outcome outcome = launcher_.Read(&reason);
        if (outcome == LauncherLink::Outcome::kNothing) {
            return;
        }
        OnLauncherOutcome(outcome, reason);
    }
}

void TunnelCoordinator::CheckDeadline()
{
    std::string reason;
    // An overdue launcher answer comes back as an ordinary outcome and is handled like one read
    // from the link.
    const LauncherLink::Outcome late = launcher_.CheckDeadline(&reason);
    if (late != LauncherLink::Outcome::kNothing) {
        OnLauncherOutcome(late, reason);
    }
}

void TunnelCoordinator::OnSessionEnded()
{
    // Nothing is posted here: closing the link takes the tunnel down, and a deferred answer
    // belonged to the ended session.
    launcher_.Close();
    deferred_answer_.clear();
}

void TunnelCoordinator::OnLauncherOutcome(LauncherLink::Outcome outcome, const std::string &reason)
{
    switch (outcome) {
    case LauncherLink::Outcome::kUp:
        log_->Write(SdkLog::kInfo, "tunnel up, DNS through %s",
                    launcher_.dns_back_end().empty() ? "the launcher's default"
                                                     : launcher_.dns_back_end().c_str());
        PostTunnelUp();
        break;
    case LauncherLink::Outcome::kStartFailed:
        log_->Write(SdkLog::kWarn, "tunnel did not start: %s", reason.c_str());
        PostTunnelFailed(reason);
        break;
    case LauncherLink::Outcome::kStopped:
        log_->Write(SdkLog::kInfo, "tunnel stopped");
        OnTunnelDown();
        break;
    case LauncherLink::Outcome::kWentDown:
        log_->Write(SdkLog::kWarn, "tunnel went down: %s", reason.c_str());
        OnTunnelDown();
        break;
    case LauncherLink::Outcome::kNothing:
        break;
    }
}

void TunnelCoordinator::OnTunnelDown()
{
    // The off event goes out before any replay, so the client hears the old tunnel is down before
    // the deferred answer starts a new one.
    ForwardTunnelOff();
    if (!deferred_answer_.empty()) {
        std::string answer;
        // Swapping empties deferred_answer_ before the replay, so a replay that lands in kStopping
        // again can store a new answer without seeing this one twice.
        answer.swap(deferred_answer_);
        OnTunnelAnswer(answer, deferred_address_);
    }
}

void TunnelCoordinator::ForwardTunnelOff()
{
    // The function returns false when there is no session, and then nothing would answer with the
    // disconnect, so it is posted here with an empty text.
    if (!ask_controller_off_()) {
        events_->Post(Code(EventCode::kDisconnected), std::string());
    }
}

void TunnelCoordinator::PostTunnelUp()
{
    events_->Post(Code(EventCode::kConnected), tunnel_address_);
    // Only a launcher knows how the host resolves names through the tunnel.
    if (launcher_.Configured() && !launcher_.dns_back_end().empty()) {
        events_->Post(Code(EventCode::kTunnelDns), launcher_.dns_back_end());
    }
    // Gateway states follow the connected event in the order the answer listed them, each with its
    // index as the text.
    for (const auto &gateway : tunnel_gateways_) {
        events_->Post(Code(gateway.second ? EventCode::kGatewayUp : EventCode::kGatewayDown),
                      std::to_string(gateway.first));
    }
}

void TunnelCoordinator::PostTunnelFailed(const std::string &reason)
{
    events_->Post(Code(EventCode::kTunnelFailed),
                  HeaderText("tunnel", kResultTunnelFailed, reason));
}

} // namespace platformsdk
