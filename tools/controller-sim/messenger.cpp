/*
 * Turns the controller's replies into wire messages and hands them to an Outbox. The answer
 * helpers narrow down to Event, which wraps text in an event through hxwire::MakeEvent; Step
 * builds its own loginstep JSON first. Bye and Close end a connection: the closing callback is
 * told first, then the outbox ends the connection once what was queued before it has been sent.
 */
#include "messenger.h"

#include "answer_text.h"
#include "json_value.h"

namespace controller_sim {

void Messenger::Event(uint64_t connection, hxwire::EventCode code, const std::string &text) const
{
    // The enum is turned into its number here, so typed and raw events take the same path to the
    // outbox.
    RawEvent(connection, hxwire::Code(code), text);
}

void Messenger::RawEvent(uint64_t connection, int code, const std::string &text) const
{
    outbox_->Send(connection, hxwire::MakeEvent(code, text));
}

void Messenger::Answer(uint64_t connection, hxwire::EventCode code, const std::string &command,
                       int result, const std::string &comment, const std::string &content_json,
                       const std::string &nextcmd) const
{
    // Envelope takes nextcmd before comment and content, unlike this method's own order of
    // parameters, so a swap here would put text in the wrong fields.
    Event(connection, code, Envelope(command, result, nextcmd, comment, content_json));
}

void Messenger::CommandAnswer(uint64_t connection, const std::string &command, int result,
                              const std::string &comment, const std::string &content_json,
                              const std::string &nextcmd) const
{
    Answer(connection, hxwire::EventCode::kCommandAnswer, command, result, comment, content_json,
           nextcmd);
}

void Messenger::RequestFailed(uint64_t connection, const std::string &command, int result,
                              const std::string &comment) const
{
    Answer(connection, hxwire::EventCode::kRequestFailed, command, result, comment);
}

void Messenger::Step(uint64_t connection, int step, int result, const std::string &comment) const
{
    // Login steps use a body of their own,
    // {"command":"loginstep","content":{"type":step,"result":...,"comment":...}}, not the answer
    // envelope.
    hxwire::JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "command", "loginstep");
    cJSON *content = cJSON_AddObjectToObject(root.get(), "content");
    cJSON_AddNumberToObject(content, "type", step);
    cJSON_AddNumberToObject(content, "result", result);
    cJSON_AddStringToObject(content, "comment", comment.c_str());
    Event(connection, hxwire::EventCode::kLoginStep, hxwire::PrintJson(root.get()));
}

void Messenger::Push(const Session &session, hxwire::EventCode code, const std::string &text) const
{
    // Connection 0 means the session has no live connection, and the event is then dropped without
    // notice.
    if (session.connection != 0) {
        Event(session.connection, code, text);
    }
}

void Messenger::Send(uint64_t connection, const hxwire::WireMessage &message) const
{
    outbox_->Send(connection, message);
}

void Messenger::Bye(uint64_t connection, const std::string &comment) const
{
    hxwire::WireMessage bye;
    bye.op = hxwire::op::kBye;
    bye.comment = comment;
    // The bye is queued before Close, and the outbox sends what was queued before ending, so the
    // client still receives the comment.
    outbox_->Send(connection, bye);
    Close(connection);
}

void Messenger::Close(uint64_t connection) const
{
    // The closing callback hears of the end before the outbox acts on it.
    closing_(connection);
    outbox_->Close(connection);
}

} // namespace controller_sim
