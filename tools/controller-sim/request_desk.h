#ifndef CONTROLLER_SIM_REQUEST_DESK_H
#define CONTROLLER_SIM_REQUEST_DESK_H

#include "controller_state.h"
#include "json_value.h"
#include "login_dialogue.h"
#include "messenger.h"
#include "protocol_table.h"
#include "wire_message.h"

#include <cjson/cJSON.h>

namespace controller_sim {

// Serves "request" frames: each kind is checked against the protocol table
// (the stages where it belongs, what text it carries) and handed to its own
// function.
class RequestDesk {
public:
    RequestDesk(ControllerState *state, const Messenger *messenger, LoginDialogue *dialogue);

    void Handle(uint64_t connection, const hxwire::WireMessage &message);

private:
    struct Request {
        uint64_t connection;
        Session *session; // null before a login
        const hxwire::RequestKindInfo &info;
        const std::string &text;
        const cJSON *content; // the text's "content" object, for JSON kinds
    };
    using Handler = void (RequestDesk::*)(const Request &);
    static Handler HandlerFor(hxwire::RequestKind kind);

    void HandleWithoutSession(uint64_t connection, const hxwire::RequestKindInfo &info,
                              const std::string &text);
    void HandleInSession(uint64_t connection, Session &session, const hxwire::RequestKindInfo &info,
                         const std::string &text);
    // Parses a JSON kind's text; false (and answered with 400) when it is not
    // a request text.
    bool ReadContent(uint64_t connection, const hxwire::RequestKindInfo &info,
                     const hxwire::JsonPtr &root, const cJSON **content);

    void ModifyPassword(const Request &request);
    // `done` and the end of a connection that had one request before login.
    void EndWithoutSession(uint64_t connection);
    // Takes the user's new password once its knock key is stretched, then
    // answers with `answer`. False when a change of the user's is under way.
    bool ChangePassword(const std::string &user, const std::string &password,
                        std::function<void()> answer);
    void AcceptDeviceBinding(const Request &request);
    void UnbindDevice(const Request &request);
    void DeviceOffline(const Request &request);
    void CommonResources(const Request &request);
    void Resources(const Request &request);
    void ReapplyResources(const Request &request);
    void ApplyResources(const Request &request);
    void VisibleResources(const Request &request);
    void DeviceList(const Request &request);
    void TunnelOff(const Request &request);
    void TunnelOn(const Request &request);
    void InstalledApps(const Request &request);
    void Sso(const Request &request);
    void SecondFactorCode(const Request &request);
    void LocationReport(const Request &request);
    void Captcha(const Request &request);
    void LoginConfig(const Request &request);
    void ServerConfig(const Request &request);
    void Token(const Request &request);
    void ResetPassword(const Request &request);

    // Tokens and resets only where the scenario allows password resets;
    // otherwise refused on the kind's answer event.
    bool ResetAllowed(const Request &request, hxwire::EventCode answer);
    // Requests that act for the session's user carry its identity.
    bool IdentityMatches(const Session &session, const cJSON *content) const;
    void ChangeApplications(const Request &request, bool apply);
    // Answers the request with a failure that "fail_answer" set for its
    // command, using it up; false when none is set.
    bool AnswerSetFailure(uint64_t connection, const std::string &command);

    ControllerState *state_;
    const Messenger *messenger_;
    LoginDialogue *dialogue_;
    // Set by a request before login that ends its connection itself, once
    // its answer is ready (a password reset, after the key stretch).
    bool ends_later_ = false;
};

} // namespace controller_sim

#endif
