#ifndef PLATFORMSDK_DIALER_H
#define PLATFORMSDK_DIALER_H

#include "client_environment.h"
#include "knocker.h"
#include "sdk_codes.h"
#include "sdk_log.h"
#include "tls_channel.h"
#include "wire_message.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace platformsdk {

// The way to the controller: plans the knock, knocks each of the target's
// hosts in turn and connects to the first that lets it in. Runs on the
// network thread; the cancel descriptor, readable while a login, logout or
// stop waits, ends any wait, and the dial with it.
class Dialer {
public:
    using Clock = std::chrono::steady_clock;
    enum class Outcome { kConnected, kKnocked, kNoPlan, kFailed, kCancelled };
    // Where a dial ends once a host accepts the knock.
    enum class Finish { kAtKnock, kAtConnection };

    // A knock plan, or why there is none.
    struct Planned {
        bool usable = false;
        Knocker::Plan plan;
        int result = 0;
        std::string error;
    };

    struct Dialed {
        Outcome outcome = Outcome::kFailed;
        std::unique_ptr<hxwire::TlsChannel> channel; // kConnected
        std::string host;                            // kConnected, kKnocked
        bool knocked = false;                        // some host accepted the knock
        // The last refused knock's code: unanswered, or failed to be sent.
        int knock_result = kResultKnockUnanswered;
        // The plan's code, else the last failed connection's; unanswered
        // when no connection was tried.
        int result = kResultKnockUnanswered;
        std::string error; // the last reason
    };

    Dialer(const ClientEnvironment *environment, SdkLog *log, int cancel_fd);

    // The user's knock when the target carries credentials, else the
    // installation's.
    Planned PlanFor(const ControllerTarget &target) const;
    Planned PlanResume(const std::string &session, const hxwire::KnockKey &resume_key) const;

    // Knocks the target's hosts in turn with the plan until one accepts it,
    // then, for kAtConnection, connects to that host through the target's
    // proxy; a host that accepts but cannot be reached gives way to the
    // next. on_knocked runs once, when the first host accepts. A cancel
    // ends the dial in a knock; for kAtConnection also one that comes
    // during a knock or connection that went through, whose connection is
    // then closed.
    Dialed Dial(const Planned &planned, const ControllerTarget &target, Finish finish,
                const std::function<void()> &on_knocked = nullptr) const;

    // Reads frames until one arrives, the deadline passes or the dial is
    // cancelled ("cancelled"). Frames that arrive together wait in
    // read_ahead for the next call.
    bool ReadOne(hxwire::TlsChannel *channel, std::deque<std::string> *read_ahead,
                 Clock::time_point deadline, hxwire::WireMessage *message,
                 std::string *error) const;

    // A login, logout or stop waits.
    bool Cancelled() const;

private:
    // Knocks one host and, for kAtConnection, connects to it; true when the
    // dial ends there, with its outcome.
    bool TryHost(const std::string &host, const Knocker::Plan &plan, const ControllerTarget &target,
                 Finish finish, const std::function<void()> &on_knocked, Dialed *dialed) const;
    std::unique_ptr<hxwire::TlsChannel> Connect(const std::string &host, int port,
                                                const hxwire::Socks5Proxy &proxy, int *result,
                                                std::string *error) const;

    const ClientEnvironment *environment_;
    SdkLog *log_;
    int cancel_fd_;
    Knocker knocker_;
};

} // namespace platformsdk

#endif
