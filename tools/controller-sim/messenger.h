#ifndef CONTROLLER_SIM_MESSENGER_H
#define CONTROLLER_SIM_MESSENGER_H

#include "controller_state.h"
#include "outbox.h"
#include "protocol_table.h"

#include <functional>
#include <string>

namespace controller_sim {

// The controller's side of the wire: events, answers in the client's
// envelope, login steps and the end of connections, plus its log.
class Messenger {
public:
    using Log = std::function<void(const std::string &)>;

    // `note` takes the lines caused by unproven input (the server limits
    // how many of them it writes).
    // `closing` hears of every connection the controller ends.
    Messenger(Outbox *outbox, Log log, Log note, std::function<void(uint64_t)> closing)
        : outbox_(outbox), log_(std::move(log)), note_(std::move(note)),
          closing_(std::move(closing))
    {
    }

    void Event(uint64_t connection, hxwire::EventCode code, const std::string &text) const;
    // An event whose code comes from outside (the control socket's "push").
    void RawEvent(uint64_t connection, int code, const std::string &text) const;
    void Answer(uint64_t connection, hxwire::EventCode code, const std::string &command, int result,
                const std::string &comment, const std::string &content_json = std::string(),
                const std::string &nextcmd = std::string()) const;
    // Event 11 with the envelope.
    void CommandAnswer(uint64_t connection, const std::string &command, int result,
                       const std::string &comment, const std::string &content_json = std::string(),
                       const std::string &nextcmd = std::string()) const;
    // Event 18: a request that is not served, with its command.
    void RequestFailed(uint64_t connection, const std::string &command, int result,
                       const std::string &comment) const;
    void Step(uint64_t connection, int step, int result, const std::string &comment) const;
    // An event to a session's connection, when it has one.
    void Push(const Session &session, hxwire::EventCode code, const std::string &text) const;
    void Send(uint64_t connection, const hxwire::WireMessage &message) const;
    // "bye" with the comment, then the connection ends.
    void Bye(uint64_t connection, const std::string &comment) const;
    void Close(uint64_t connection) const;
    void Write(const std::string &line) const { log_(line); }
    void Note(const std::string &line) const { note_(line); }

private:
    Outbox *outbox_;
    Log log_;
    Log note_;
    std::function<void(uint64_t)> closing_;
};

} // namespace controller_sim

#endif
