#ifndef CONTROLLER_SIM_CONTROLLER_STATE_H
#define CONTROLLER_SIM_CONTROLLER_STATE_H

#include "knock_packet.h"
#include "protocol_table.h"
#include "scenario.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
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
    std::string access_key;
    bool tunnel_on = true;
    std::string qr_token;
    Clock::time_point qr_expires;
    std::string challenge; // kind of the open challenge, if any
};

struct Connection {
    std::string peer;
    std::string session;          // empty until a login or resume names one
    std::set<std::string> grants; // what the source's knocks proved when it connected
};

// Grants of proven knocks: a user's password, a session's resume key.
std::string UserGrant(const std::string &user);
std::string SessionGrant(const std::string &session);

// The user's knock key. Stretching a password takes a third of a second, so
// keys are kept for the life of the process (a simulator starts many times in
// one test program).
hxwire::KnockKey UserKnockKey(const std::string &user, const std::string &password);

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
    std::map<std::string, hxwire::KnockKey> user_keys;
    std::map<std::string, int> failures; // user name -> failed attempts since the last success
    std::map<std::string, std::string> captchas; // user name -> captcha last shown
    std::map<std::string, ResetToken> reset_tokens;
    std::set<int> unanswered_kinds; // requests before a login left open (tests)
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
};

} // namespace controller_sim

#endif
