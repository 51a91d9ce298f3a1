#ifndef PLATFORM_WIRE_WIRE_MESSAGE_H
#define PLATFORM_WIRE_WIRE_MESSAGE_H

#include <string>

namespace hxwire {

// Operations carried in frames (payload: one JSON object with "op").
namespace op {
// client -> controller
constexpr const char kLogin[] = "login";     // type, device, param, location
constexpr const char kResume[] = "resume";   // session, device, proof
constexpr const char kRequest[] = "request"; // kind, text (absent for requests without text)
constexpr const char kLogout[] = "logout";
constexpr const char kPing[] = "ping";
// controller -> client
constexpr const char kEvent[] = "event";     // code, text
constexpr const char kSession[] = "session"; // session, resume_key: the login is complete
constexpr const char kResumed[] = "resumed";
constexpr const char kRefused[] = "refused"; // comment: a resume or a request that cannot be served
constexpr const char kDone[] = "done";       // a request without a session has been answered
constexpr const char kBye[] = "bye";         // comment: the controller ends the session
constexpr const char kPong[] = "pong";
constexpr const char kTunnel[] = "tunnel"; // text: the tunnel's parameters (answer to request 12)
} // namespace op

// One frame's content. Fields that an operation does not use stay empty.
struct WireMessage {
    std::string op;
    int number = 0; // "code" of an event, "type" of a login, "kind" of a request
    bool has_text = false;
    std::string text;       // "text" of an event or a request
    std::string device;     // "device"
    std::string param;      // "param": the login text, kept as text
    std::string location;   // "location"
    std::string session;    // "session"
    std::string resume_key; // "resume_key" (hex)
    std::string proof;      // "proof" (hex): the resume key's proof over this connection
    std::string comment;    // "comment"
};

std::string SerializeWireMessage(const WireMessage &message);
// False with a reason for anything that is not a well-formed message of a
// known operation.
bool ParseWireMessage(const std::string &payload, WireMessage *message, std::string *error);

WireMessage MakeEvent(int code, const std::string &text);

} // namespace hxwire

#endif
