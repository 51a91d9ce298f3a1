// Logins and requests spoken by hand, frame by frame.
#include "raw_dialogue.h"

#include <gtest/gtest.h>

namespace platform_test {

namespace op = hxwire::op;

// Reads messages in arrival order and drops each one that does not match. The first match is
// copied to found when found is not null. Every message read before the match is consumed, so a
// later ReadUntil on the same session can no longer see it.
bool ReadUntil(RawSession &session, const std::function<bool(const WireMessage &)> &match,
               WireMessage *found)
{
    WireMessage message;
    // The search ends with false as soon as Next returns false. A match is therefore only found
    // among messages that Next hands out before that point.
    while (session.Next(&message)) {
        if (match(message)) {
            if (found != nullptr) {
                *found = message;
            }
            return true;
        }
    }
    return false;
}

bool IsEvent(const WireMessage &message, int code)
{
    return message.op == op::kEvent && message.number == code;
}

bool IsAnswer(const WireMessage &message, const std::string &command)
{
    // An answer is event 11 whose JSON text has a top-level "command" string equal to command.
    // IsAnswer keeps the event-code test in IsEvent, so both checks must hold.
    return IsEvent(message, 11) && JsonStringAt(message.text, "command") == command;
}

// Every hand-made login carries kRawDevice as its device, so all of them present the same device
// identifier. The type goes in number and the login text goes in param.
WireMessage LoginMessage(int type, const std::string &param)
{
    WireMessage login;
    login.op = op::kLogin;
    login.number = type;
    login.device = kRawDevice;
    login.param = param;
    return login;
}

// The request kind goes in number, and has_text is set together with text. The tests pass kinds
// such as 4, 5, 7 and 8 here.
WireMessage RequestMessage(int kind, const std::string &text)
{
    WireMessage request;
    request.op = op::kRequest;
    request.number = kind;
    request.has_text = true;
    request.text = text;
    return request;
}

// Waits for an event 0 whose content.type is 2, skipping every other message on the way. When none
// comes, the default StepResult is returned with result -999999 and an empty comment.
StepResult LoginOutcome(RawSession &session)
{
    WireMessage step;
    StepResult outcome;
    if (ReadUntil(
            session,
            [](const WireMessage &message) {
                return IsEvent(message, 0) && JsonIntAt(message.text, "content.type") == 2;
            },
            &step)) {
        outcome.result = JsonIntAt(step.text, "content.result");
        outcome.comment = JsonStringAt(step.text, "content.comment");
    }
    return outcome;
}

// The knock must be answered before any connection is tried. An unanswered knock records a
// non-fatal test failure and returns null without opening a session. A failed Open also records a
// failure with its error text and returns null, so every caller has to check the pointer.
std::unique_ptr<RawSession> KnockAndConnect(const ControllerFixture &controller,
                                            const RawKnocker &knocker, const std::string &source,
                                            const RawKnocker::Knock &knock)
{
    if (!knocker.Send(source, knock)) {
        ADD_FAILURE() << "knock from " << source << " unanswered";
        return nullptr;
    }
    std::string error;
    std::unique_ptr<RawSession> session = RawSession::Open(controller, source, &error);
    EXPECT_TRUE(session) << error;
    return session;
}

StepResult LoginAfter(const ControllerFixture &controller, const RawKnocker &knocker,
                      const std::string &source, const RawKnocker::Knock &knock,
                      const std::string &user, const std::string &password)
{
    auto session = KnockAndConnect(controller, knocker, source, knock);
    // Sends a type 0 login whose text LoginText builds from the controller port, user and
    // password. A null session and a failed send both return the default StepResult.
    if (!session || !session->Send(LoginMessage(0, LoginText(controller.Port(), user, password)))) {
        return StepResult{};
    }
    return LoginOutcome(*session);
}

StepResult PasswordLogin(const ControllerFixture &controller, const RawKnocker &knocker,
                         const std::string &source, const std::string &user,
                         const std::string &knock_password, const std::string &password)
{
    // The knock comes from knocker.User with knock_password, and the login then uses password. A
    // test can therefore knock with one password and log in with another.
    return LoginAfter(controller, knocker, source, knocker.User(user, knock_password), user,
                      password);
}

StepResult Guess(const ControllerFixture &controller, const RawKnocker &knocker,
                 const std::string &source, const std::string &user)
{
    // The knock names the user but carries a default-constructed KnockKey instead of one derived
    // from a password. The login then sends the fixed password "guess".
    return LoginAfter(controller, knocker, source,
                      knocker.Make(hxwire::KnockKind::kUser, user, hxwire::KnockKey{}), user,
                      "guess");
}

std::string RequestWithoutSession(const ControllerFixture &controller, const RawKnocker &knocker,
                                  const std::string &source, int kind, const std::string &text,
                                  int event)
{
    // Knocks with the installation knock rather than a user knock, sends one request and waits for
    // the first event numbered event. A null session, a failed send or no such event all give an
    // empty string, which looks the same as an answer whose text is empty.
    auto session = KnockAndConnect(controller, knocker, source, knocker.Installation());
    WireMessage answer;
    if (!session || !session->Send(RequestMessage(kind, text)) ||
        !ReadUntil(
            *session, [event](const WireMessage &m) { return IsEvent(m, event); }, &answer)) {
        return std::string();
    }
    return answer.text;
}

std::string TokenRequest(const std::string &user, const std::string &code)
{
    return RequestText("token", R"({"ip":"127.0.0.1","backupip":"","username":")" + user +
                                    R"(","code":")" + code + R"(","multiauth":"otp-qrv"})");
}

} // namespace platform_test
