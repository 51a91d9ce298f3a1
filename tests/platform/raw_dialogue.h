#ifndef TESTS_PLATFORM_RAW_DIALOGUE_H
#define TESTS_PLATFORM_RAW_DIALOGUE_H

#include "platform_testbed.h"
#include "raw_client.h"
#include "wire_message.h"

#include <functional>
#include <memory>
#include <string>

namespace platform_test {

using hxwire::WireMessage;

// The device identifier of logins made by hand.
constexpr char kRawDevice[] = "raw-client-device";

// Messages until one matches; false when none comes in time.
bool ReadUntil(RawSession &session, const std::function<bool(const WireMessage &)> &match,
               WireMessage *found = nullptr);
bool IsEvent(const WireMessage &message, int code);
// Event 11 with the command.
bool IsAnswer(const WireMessage &message, const std::string &command);

WireMessage LoginMessage(int type, const std::string &param);
WireMessage RequestMessage(int kind, const std::string &text);

struct StepResult {
    int result = -999999;
    std::string comment;
};

// The outcome of a login: the result and comment of login step 2.
StepResult LoginOutcome(RawSession &session);

// A knock (whose answer must come) and a TLS session from the source.
std::unique_ptr<RawSession> KnockAndConnect(const ControllerFixture &controller,
                                            const RawKnocker &knocker, const std::string &source,
                                            const RawKnocker::Knock &knock);

// A password login by hand: a knock, then the login.
StepResult LoginAfter(const ControllerFixture &controller, const RawKnocker &knocker,
                      const std::string &source, const RawKnocker::Knock &knock,
                      const std::string &user, const std::string &password);
// The user's knock made with `knock_password`, then the login with `password`.
StepResult PasswordLogin(const ControllerFixture &controller, const RawKnocker &knocker,
                         const std::string &source, const std::string &user,
                         const std::string &knock_password, const std::string &password);
// A guess: a knock naming the user under a made-up key (as a wrong password
// would make it, without the cost of stretching one), then the login.
StepResult Guess(const ControllerFixture &controller, const RawKnocker &knocker,
                 const std::string &source, const std::string &user);

// One request before a login, on a connection of its own; the text of the
// answer on `event`, or an empty text.
std::string RequestWithoutSession(const ControllerFixture &controller, const RawKnocker &knocker,
                                  const std::string &source, int kind, const std::string &text,
                                  int event);
std::string TokenRequest(const std::string &user, const std::string &code);

} // namespace platform_test

#endif
