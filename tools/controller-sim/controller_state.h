#ifndef CONTROLLER_SIM_CONTROLLER_STATE_H
#define CONTROLLER_SIM_CONTROLLER_STATE_H

#include "attempt_limiter.h"
#include "knock_book.h"
#include "knock_packet.h"
#include "protocol_table.h"
#include "scenario.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace controller_sim {

using Clock = std::chrono::steady_clock;

// A login under way or complete. Logged-in sessions outlive their connection
// for a while, so that the client can resume them.
struct Session {
    std::string id;
    hxwire::KnockKey resume_key{};
    std::string user; // empty while a QR code waits for its scan
    std::string device;
    std::string osversion;
    std::string peer;
    hxwire::Stage stage = hxwire::kStageSecondFactor;
    uint64_t connection = 0; // 0 while the connection is lost
    Clock::time_point lost_since;
    Clock::time_point logged_in_at;
    std::string access_key;
    bool tunnel_on = true;
    std::string qr_token;
    Clock::time_point qr_expires;
    std::string challenge; // kind of the open challenge, if any
};

// What the server knows of a connection when it hands it over.
struct ConnectionFacts {
    std::string peer;
    std::set<std::string> grants; // what the source's knocks proved when it connected
    std::string keying_material;  // the TLS connection's, for the resume proof
};

struct Connection {
    ConnectionFacts facts;
    std::string session; // empty until a login or resume names one
    bool ended = false;  // closing: messages that arrived with the last one are not served
};

// Grants of proven knocks: a user's password, a session's resume key.
std::string UserGrant(const std::string &user);
std::string SessionGrant(const std::string &session);

// The user's knock key. Stretching a password takes a third of a second, so
// keys are kept for the life of the process (a simulator starts many times in
// one test program).
hxwire::KnockKey UserKnockKey(const std::string &user, const std::string &password);

// A failure that the control socket's "fail_answer" set for the next answers
// of a command.
struct FailedAnswer {
    int result = 0;
    std::string comment;
    int times = 0;
};

struct ResetToken {
    std::string user;
    Clock::time_point expires;
};

// What the simulated controller knows: the scenario as changed since the
// start, sessions, connections and the login dialogue's memory. Not
// thread-safe; the server calls the controller under one lock.
struct ControllerState {
    Scenario scenario;
    std::function<int64_t()> wall_clock; // unix seconds, for one-time passwords
    // Written here, read by the knock thread.
    std::shared_ptr<KnockBook> knock_book = std::make_shared<KnockBook>();
    // Wrong guesses and their back-off: passwords and captchas by user name
    // (known or not; their count also decides the captcha), one-time
    // passwords and approvals by user name, and any of them by source.
    AttemptLimiter password_failures{kUserLimits};
    AttemptLimiter code_failures{kUserLimits};
    AttemptLimiter source_failures{kSourceLimits};
    std::map<std::string, int64_t> last_code_step; // user -> time step of the last code taken
    std::map<std::string, std::string> captchas;   // user name -> captcha last shown
    std::map<std::string, ResetToken> reset_tokens;
    std::set<int> unanswered_kinds;                     // requests before a login left open (tests)
    std::map<std::string, FailedAnswer> failed_answers; // command -> failure to answer with
    // Where external login codes that the scenario does not list are redeemed
    // (the web login page): the user a code signs in, or empty.
    std::function<std::string(const std::string &)> redeem_code;
    // Stretches a new password into the user's knock key and hands it to
    // `done`, later and under the controller's lock (the server), or at once.
    using Stretcher = std::function<void(const std::string &user, const std::string &password,
                                         std::function<void(const hxwire::KnockKey &)> done)>;
    Stretcher stretch = [](const std::string &user, const std::string &password,
                           std::function<void(const hxwire::KnockKey &)> done) {
        done(UserKnockKey(user, password));
    };
    std::set<std::string> stretching; // users whose new password is being stretched
    std::map<uint64_t, Connection> connections;
    std::map<std::string, Session> sessions;

    int64_t Now() const { return wall_clock(); }
    ScenarioUser *FindUser(const std::string &name);
    Session *SessionOf(uint64_t connection);
    // The stage a connection's requests are judged by.
    hxwire::Stage StageOf(uint64_t connection);
    // The device of a session, added to the scenario at its first login.
    ScenarioDevice &DeviceFor(const Session &session);
    ScenarioDevice *FindDevice(const std::string &user, const std::string &entityid);
    const std::string &PeerOf(uint64_t connection) { return connections[connection].facts.peer; }
    // How long a user (by name) or the connection's source must wait before
    // guessing a secret again; zero when they may.
    std::chrono::milliseconds GuessWait(const AttemptLimiter &by_user, const std::string &user,
                                        uint64_t connection);
    // A wrong guess of the user's secret from the connection's source.
    void WrongGuess(AttemptLimiter *by_user, const std::string &user, uint64_t connection);
    // True for a right one-time password of the user that was not used yet;
    // it cannot serve again.
    bool TakeCode(const ScenarioUser &user, const std::string &code);
};

} // namespace controller_sim

#endif
