/*
 * Dispatches the server's connection events, messages, timer ticks and control lines to the login
 * dialogue, the request desk and the control desk, which all share this object's ControllerState
 * and Messenger. The constructor registers each scenario user's knock key in the knock book. A
 * connection must be announced through OnConnect before its messages count; messages from unknown
 * or ended connections are ignored.
 */
#include "controller.h"

#include "log_text.h"

#include <ctime>

namespace controller_sim {

namespace op = hxwire::op;

Controller::Controller(Scenario scenario, Outbox *outbox, Log log, Log note)
    : messenger_(outbox, log, note ? std::move(note) : log,
                 [this](uint64_t connection) {
                     const auto found = state_.connections.find(connection);
                     if (found != state_.connections.end()) {
                         found->second.ended = true;
                     }
                 }),
      dialogue_(&state_, &messenger_), requests_(&state_, &messenger_, &dialogue_),
      control_(&state_, &messenger_, &dialogue_)
{
    state_.scenario = std::move(scenario);
    // Whole seconds since the epoch; SetWallClock can replace it.
    state_.wall_clock = [] { return static_cast<int64_t>(time(nullptr)); };
    for (const ScenarioUser &user : state_.scenario.users) {
        state_.knock_book->SetUser(user.user, UserKnockKey(user.user, user.password));
    }
}

Controller::~Controller() = default;

void Controller::OnConnect(uint64_t connection, const ConnectionFacts &facts)
{
    // A new connection starts with ended false; a reused id would overwrite the old entry.
    state_.connections[connection] = Connection{facts, std::string(), false};
}

void Controller::OnDisconnect(uint64_t connection)
{
    dialogue_.Disconnected(connection);
}

void Controller::OnMessage(uint64_t connection, const hxwire::WireMessage &message)
{
    const auto found = state_.connections.find(connection);
    if (found == state_.connections.end() || found->second.ended) {
        return;
    }
    if (message.op == op::kLogin) {
        dialogue_.Login(connection, message);
    } else if (message.op == op::kResume) {
        dialogue_.Resume(connection, message);
    } else if (message.op == op::kRequest) {
        requests_.Handle(connection, message);
    } else if (message.op == op::kLogout) {
        dialogue_.Logout(connection);
    } else if (message.op == op::kPing) {
        hxwire::WireMessage pong;
        pong.op = op::kPong;
        messenger_.Send(connection, pong);
    } else {
        // Any op not handled above is logged as a note, escaped, and its connection is closed.
        messenger_.Note("unexpected \"" + EscapeForLog(message.op) +
                        "\" from a client; connection closed");
        messenger_.Close(connection);
    }
}

void Controller::Tick(Clock::time_point now)
{
    dialogue_.Tick(now);
    // Each tick also ages out password, code and source failure records.
    state_.password_failures.Expire(now);
    state_.code_failures.Expire(now);
    state_.source_failures.Expire(now);
}

Controller::Clock::time_point Controller::NextDeadline() const
{
    return dialogue_.NextDeadline();
}

std::string Controller::Control(const std::string &line)
{
    return control_.Handle(line);
}

} // namespace controller_sim
