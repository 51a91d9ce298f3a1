#ifndef CONTROLLER_SIM_CONTROLLER_H
#define CONTROLLER_SIM_CONTROLLER_H

#include "knock_packet.h"
#include "scenario.h"
#include "wire_message.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct cJSON;

namespace controller_sim {

// Where the controller's messages go: the server queues them on the
// connection and sends them from that connection's thread.
class Outbox {
public:
    virtual ~Outbox() = default;
    virtual void Send(uint64_t connection, const hxwire::WireMessage &message) = 0;
    // Ends a connection once what was queued before has been sent.
    virtual void Close(uint64_t connection) = 0;
};

// The simulated controller's logic: logins and their dialogue, sessions,
// answers to requests and control commands. Not thread-safe: the server
// calls it under one lock. No I/O of its own besides the log.
class Controller {
public:
    using Clock = std::chrono::steady_clock;
    using Log = std::function<void(const std::string &)>;

    Controller(Scenario scenario, Outbox *outbox, Log log);
    ~Controller();

    const ControllerSettings &Settings() const { return scenario_.controller; }

    // Knock keys by kind: users by name, the installation, sessions by id.
    bool KnockKey(hxwire::KnockKind kind, const std::string &identity, hxwire::KnockKey *key) const;
    // A user knock with a wrong key counts as a failed attempt of that user.
    void NoteRefusedKnock(hxwire::KnockKind kind, const std::string &identity);

    void OnConnect(uint64_t connection, const std::string &peer);
    void OnMessage(uint64_t connection, const hxwire::WireMessage &message);
    void OnDisconnect(uint64_t connection);
    // Expires QR codes and lost sessions.
    void Tick(Clock::time_point now);
    // The earliest moment Tick has something to do.
    Clock::time_point NextDeadline() const;

    // One control command (a JSON object) and its answer (a JSON object).
    std::string Control(const std::string &line);

    // Wall clock for one-time passwords; tests may replace it.
    void SetWallClock(std::function<int64_t()> clock) { wall_clock_ = std::move(clock); }
    // Where external login codes that the scenario does not list are redeemed
    // (the web login page): the user a code signs in, or empty.
    void SetCodeRedeemer(std::function<std::string(const std::string &)> redeem)
    {
        redeem_code_ = std::move(redeem);
    }

private:
    enum class Stage { kSecondFactor, kDeviceBinding, kQrCode, kLoggedIn };
    struct Session {
        std::string id;
        hxwire::KnockKey resume_key{};
        std::string user; // empty while a QR code waits for its scan
        std::string device;
        std::string osversion;
        std::string peer;
        Stage stage = Stage::kSecondFactor;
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
        std::string session;
    };
    struct ResetToken {
        std::string user;
        Clock::time_point expires;
    };

    void HandleLogin(uint64_t connection, const hxwire::WireMessage &message);
    void HandleResume(uint64_t connection, const hxwire::WireMessage &message);
    void HandleRequest(uint64_t connection, const hxwire::WireMessage &message);
    void HandleSessionlessRequest(uint64_t connection, int kind, const cJSON *content);
    void HandleSessionRequest(uint64_t connection, Session &session, int kind,
                              const std::string &text, const cJSON *content);
    void FailLogin(uint64_t connection, int result, const std::string &comment);
    void AfterFirstFactor(uint64_t connection, Session &session);
    void AfterSecondFactor(uint64_t connection, Session &session);
    void CompleteLogin(Session &session);
    void AnswerChallengeCode(uint64_t connection, Session &session, const std::string &code);
    bool IsApprover(const ScenarioUser &user, const std::string &id) const;
    void EndSession(const std::string &id, bool close_connection);

    // Answers that need the session's identity ("userid", "username", "accesskey").
    bool IdentityMatches(const Session &session, const cJSON *content) const;
    void AnswerCaptcha(uint64_t connection, const cJSON *content);
    void AnswerToken(uint64_t connection, const cJSON *content);
    void AnswerResetPassword(uint64_t connection, const cJSON *content);
    void AnswerTunnel(uint64_t connection, Session &session, bool on);

    std::string ResourceContent(const ScenarioUser &user) const;
    std::string VisibleContent() const;
    std::string DeviceListContent(const std::string &user) const;
    static void ClearPasswordState(ScenarioUser *user);
    std::string ProfileText(const Session &session, const ScenarioUser &user) const;
    std::string NetworkContent() const;
    ScenarioDevice &DeviceFor(const Session &session);

    ScenarioUser *FindUser(const std::string &name);
    Session *SessionOf(uint64_t connection);
    void SendEvent(uint64_t connection, int code, const std::string &text);
    void SendAnswer(uint64_t connection, int code, const std::string &command, int result,
                    const std::string &comment, const std::string &content_json = std::string(),
                    const std::string &nextcmd = std::string());
    void SendStep(uint64_t connection, int step, int result, const std::string &comment);
    void Push(Session &session, int code, const std::string &text);
    std::vector<Session *> Targets(const cJSON *command);
    int64_t Now() const { return wall_clock_(); }
    void Write(const std::string &line) const { log_(line); }

    std::string ControlCommand(const cJSON *command);

    // Control commands that change what the controller grants at run time.
    // Each fills `answer` and returns an error text, empty when it succeeded.
    std::string ReplaceResources(const cJSON *command, cJSON *answer);
    std::string ReplaceGroups(const cJSON *command, cJSON *answer);
    std::string ReplaceVisibleResources(const cJSON *command, cJSON *answer);
    std::string ListApplications(const cJSON *command, cJSON *answer);
    std::string DecideApplication(const cJSON *command, cJSON *answer);
    std::string FailAnswer(const cJSON *command, cJSON *answer);
    // Takes one failure set by "fail_answer" for the next answer of that
    // command; false when none is set.
    bool TakeFailedAnswer(const std::string &command, int *result, std::string *comment);

    struct FailedAnswer {
        int result = 0;
        std::string comment;
        int times = 0;
    };

    Scenario scenario_;
    Outbox *outbox_;
    Log log_;
    std::function<int64_t()> wall_clock_;
    std::function<std::string(const std::string &)> redeem_code_;
    hxwire::KnockKey installation_key_{};
    bool has_installation_key_ = false;
    std::map<std::string, hxwire::KnockKey> user_keys_;
    std::map<std::string, int> failures_; // user name -> failed attempts since the last success
    std::map<std::string, std::string> captchas_; // user name -> captcha last shown
    std::map<std::string, ResetToken> reset_tokens_;
    std::set<int> unanswered_kinds_; // requests without a session left open (tests)
    std::map<std::string, FailedAnswer> failed_answers_; // command -> failure to answer with
    std::map<uint64_t, Connection> connections_;
    std::map<std::string, Session> sessions_;
};

// Copy of a JSON text with the values of secret keys (passwords, codes,
// tokens, keys) replaced, for logs. Texts that are not JSON give their size.
std::string RedactForLog(const std::string &text);

} // namespace controller_sim

#endif
