#ifndef CONTROLLER_SIM_LOGIN_DIALOGUE_H
#define CONTROLLER_SIM_LOGIN_DIALOGUE_H

#include "controller_state.h"
#include "messenger.h"
#include "wire_message.h"

#include <cjson/cJSON.h>

namespace controller_sim {

// The controller's side of a login: the password, QR-code and external
// logins, the second factor, device trust, completion, resumption and the
// end of sessions.
class LoginDialogue {
public:
    LoginDialogue(ControllerState *state, const Messenger *messenger)
        : state_(state), messenger_(messenger)
    {
    }

    void Login(uint64_t connection, const hxwire::WireMessage &message);
    void Resume(uint64_t connection, const hxwire::WireMessage &message);
    void Logout(uint64_t connection);
    void Disconnected(uint64_t connection);

    // Request 15: a second-factor code (or the chosen approver) during the
    // login, or for a re-authentication a disposal asked for.
    void AnswerCode(uint64_t connection, Session &session, const std::string &code);
    // Request 1: the user trusts this device, and the login completes.
    void AcceptDeviceBinding(uint64_t connection, Session &session);
    // The phone of `user` confirmed the session's QR code.
    void ConfirmQrCode(Session &session, const ScenarioUser &user);
    // Ends a session; with close_connection its client gets "bye" first.
    void EndSession(const std::string &id, bool close_connection);

    // Expires QR codes and lost sessions.
    void Tick(Clock::time_point now);
    Clock::time_point NextDeadline() const;

private:
    // Each login type checks its proof and names the user; false when the
    // login was refused (already answered).
    bool StartPasswordLogin(uint64_t connection, const cJSON *content, Session *session);
    void StartQrLogin(Session *session);
    bool StartExternalLogin(uint64_t connection, const cJSON *content, Session *session);
    void Fail(uint64_t connection, int result, const std::string &comment);
    void AfterFirstFactor(uint64_t connection, Session &session);
    void AfterSecondFactor(uint64_t connection, Session &session);
    void Complete(Session &session);
    // Ends the user's oldest sessions (lost ones first) so that the new one
    // keeps the user within the limit.
    void MakeRoomForSession(const Session &session);
    bool IsApprover(const ScenarioUser &user, const std::string &id) const;

    ControllerState *state_;
    const Messenger *messenger_;
};

} // namespace controller_sim

#endif
