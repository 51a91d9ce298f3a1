#ifndef CONTROLLER_SIM_CONTROLLER_H
#define CONTROLLER_SIM_CONTROLLER_H

#include "control_desk.h"
#include "controller_state.h"
#include "knock_packet.h"
#include "login_dialogue.h"
#include "messenger.h"
#include "outbox.h"
#include "request_desk.h"
#include "scenario.h"
#include "wire_message.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace controller_sim {

// The simulated controller's logic, as the server sees it: connections and
// their messages, timers and control commands. The login
// dialogue, the requests and the control commands each have a class of their
// own. Not thread-safe: the server calls it under one lock. No I/O of its
// own besides the log.
class Controller {
public:
    using Clock = controller_sim::Clock;
    using Log = std::function<void(const std::string &)>;

    // `note` takes the lines caused by unproven input; without it they go
    // to `log` as well.
    Controller(Scenario scenario, Outbox *outbox, Log log, Log note = nullptr);
    ~Controller();
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;

    const ControllerSettings &Settings() const { return state_.scenario.controller; }

    // Proof keys of knocks, for the knock thread: users by name, logged-in
    // sessions by id.
    std::shared_ptr<KnockBook> KnockKeys() const { return state_.knock_book; }

    void OnConnect(uint64_t connection, const ConnectionFacts &facts);
    void OnMessage(uint64_t connection, const hxwire::WireMessage &message);
    void OnDisconnect(uint64_t connection);
    // Expires QR codes, lost sessions and old failure records.
    void Tick(Clock::time_point now);
    // The earliest moment Tick has something to do.
    Clock::time_point NextDeadline() const;

    // One control command (a JSON object) and its answer (a JSON object).
    std::string Control(const std::string &line);

    // Wall clock for one-time passwords; tests may replace it.
    void SetWallClock(std::function<int64_t()> clock) { state_.wall_clock = std::move(clock); }
    // Where password changes and resets stretch their keys; at once without.
    void SetStretcher(ControllerState::Stretcher stretch) { state_.stretch = std::move(stretch); }
    // Where external login codes that the scenario does not list are redeemed
    // (the web login page): the user a code signs in, or empty.
    void SetCodeRedeemer(std::function<std::string(const std::string &)> redeem)
    {
        state_.redeem_code = std::move(redeem);
    }

private:
    ControllerState state_;
    Messenger messenger_;
    LoginDialogue dialogue_;
    RequestDesk requests_;
    ControlDesk control_;
};

} // namespace controller_sim

#endif
