#ifndef PLATFORMSDK_KNOCKER_H
#define PLATFORMSDK_KNOCKER_H

#include "client_environment.h"
#include "knock_packet.h"
#include "sdk_log.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace platformsdk {

// The library's knocks: what a knock proves, sealed to the controller's
// pinned key, sent again with a fresh nonce while no answer comes. Runs on
// the network thread; the cancel descriptor ends a wait when readable.
class Knocker {
public:
    using Clock = std::chrono::steady_clock;
    enum class Outcome { kAccepted, kUnanswered, kCancelled, kFailed };

    // What a knock proves and whom it is sealed to.
    struct Plan {
        hxwire::KnockKind kind = hxwire::KnockKind::kInstallation;
        std::string identity;
        hxwire::KnockKey proof_key{};
        hxwire::KnockPublicKey controller{};
        hxwire::KnockKey mac1_key{};
    };

    Knocker(const ClientEnvironment *environment, SdkLog *log, int cancel_fd)
        : environment_(environment), log_(log), cancel_fd_(cancel_fd)
    {
    }

    // The knock for a target: the user's own when it carries credentials,
    // else the installation's. False with the result and a reason when the
    // installation lacks the knock secret or the controller's key.
    bool PlanFor(const ControllerTarget &target, Plan *plan, int *result, std::string *error) const;
    bool PlanResume(const std::string &session, const hxwire::KnockKey &resume_key, Plan *plan,
                    int *result, std::string *error) const;
    // Knocks, and knocks again with a fresh nonce while no answer comes,
    // within knock_timeout_ms.
    Outcome Knock(const std::string &host, int port, const Plan &plan, std::string *error) const;

private:
    using Sent = std::pair<hxwire::KnockNonce, hxwire::KnockKey>; // nonce, answer key

    bool LoadTrust(Plan *plan, int *result, std::string *error) const;
    // Waits for an answer to any of the knocks sent; kUnanswered at the deadline.
    Outcome AwaitAnswer(int fd, const std::vector<Sent> &sent, Clock::time_point deadline,
                        std::string *error) const;

    const ClientEnvironment *environment_;
    SdkLog *log_;
    int cancel_fd_;
};

} // namespace platformsdk

#endif
