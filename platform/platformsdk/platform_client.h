#ifndef PLATFORMSDK_PLATFORM_CLIENT_H
#define PLATFORMSDK_PLATFORM_CLIENT_H

#include "event_dispatcher.h"
#include "knock_packet.h"
#include "protocol_table.h"
#include "sdk_log.h"
#include "sdk_settings.h"
#include "tls_channel.h"
#include "unique_fd.h"
#include "wire_message.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platformsdk {

// Where the library finds its files and what it knows about this device.
struct ClientEnvironment {
    std::vector<std::string> trust_files;        // first existing one is used
    std::vector<std::string> knock_secret_files; // first existing one is used
    std::vector<std::string> knock_key_files;    // the controller's pinned public key
    std::string device_id;
    SdkSettings settings;
};

// Addresses and credentials read from a login text or a request text.
struct ControllerTarget {
    std::vector<std::string> hosts; // main address first, then the backup
    int port = 0;
    std::string user;
    std::string password;
};

// The network side of the library: one thread that knocks, connects, runs
// the session with the controller and reconnects. The exported functions
// queue work for it and return at once.
class PlatformClient {
public:
    PlatformClient(ClientEnvironment environment, SdkLog *log, EventDispatcher *events);
    ~PlatformClient();
    PlatformClient(const PlatformClient &) = delete;
    PlatformClient &operator=(const PlatformClient &) = delete;

    int Knock(const std::string &login_text);
    int Login(int login_type, const std::string &login_text);
    int Logout();
    int SendRequest(int kind, const char *text);

private:
    using Clock = std::chrono::steady_clock;
    enum class State { kIdle, kLoggingIn, kLoggedIn, kReconnecting };
    enum class KnockOutcome { kAccepted, kUnanswered, kCancelled, kFailed };

    struct Job {
        enum class Type { kKnock, kLogin, kLogout, kRequest, kStop } type;
        int number = 0;
        bool has_text = false;
        std::string text;
        ControllerTarget target;
    };

    void Enqueue(Job job);
    void Run();
    void HandleJob(Job &job);
    void RunKnock(const Job &job);
    void RunLogin(const Job &job);
    void RunLogout();
    void RunRequest(const Job &job);
    void RunRequestWithoutSession(const Job &job);
    void EndSession();
    void SetState(State state);

    // What a knock proves and whom it is sealed to.
    struct KnockPlan {
        hxwire::KnockKind kind = hxwire::KnockKind::kInstallation;
        std::string identity;
        hxwire::KnockKey proof_key{};
        hxwire::KnockPublicKey controller{};
        hxwire::KnockKey mac1_key{};
    };

    // Knocks, and knocks again with a fresh nonce while no answer comes,
    // within knock_timeout_ms.
    KnockOutcome SendKnock(const std::string &host, int port, const KnockPlan &plan,
                           std::string *error);
    // The knock for a target: the user's own when it carries credentials,
    // else the installation's. False with the result and a reason when the
    // installation lacks the knock secret or the controller's key.
    bool PlanKnock(const ControllerTarget &target, KnockPlan *plan, int *result,
                   std::string *error);
    bool PlanResumeKnock(KnockPlan *plan, int *result, std::string *error);
    // Waits for an answer to any of the knocks sent; kUnanswered at the deadline.
    KnockOutcome
    AwaitKnockAnswer(int fd,
                     const std::vector<std::pair<hxwire::KnockNonce, hxwire::KnockKey>> &sent,
                     Clock::time_point deadline, std::string *error);
    bool LoadKnockTrust(KnockPlan *plan, int *result, std::string *error);
    std::unique_ptr<hxwire::TlsChannel> Connect(const std::string &host, int port, int *result,
                                                std::string *error);
    // Reads frames until one arrives or the deadline passes.
    bool ReadOne(hxwire::TlsChannel *channel, Clock::time_point deadline,
                 hxwire::WireMessage *message, std::string *error);

    void ReadChannel();
    void HandleControllerMessage(const hxwire::WireMessage &message);
    bool SendOnChannel(const hxwire::WireMessage &message);
    void OnConnectionLost(const std::string &reason);
    void TryReconnect();
    int NextTimeoutMs() const;
    void RunTimers();

    void PostStep(int step, int result, const std::string &comment);
    void PostHeader(hxwire::EventCode event, const std::string &command, int result,
                    const std::string &comment);
    // Event 18 for a failed request and, for a kind answered on an event of
    // its own, that event with the same header: the client waits for the
    // answer there and learns that none will come.
    void PostRequestFailure(int kind, int result, const std::string &comment);
    bool Cancelled() const;

    ClientEnvironment environment_;
    SdkLog *log_;
    EventDispatcher *events_;

    std::mutex queue_mutex_;
    std::deque<Job> queue_;
    hxwire::UniqueFd wake_fd_;   // jobs are waiting
    hxwire::UniqueFd cancel_fd_; // a login, logout or stop is waiting: blocking steps give up
    std::atomic<State> public_state_{State::kIdle};
    std::mutex ports_mutex_;
    std::map<std::string, int> known_ports_; // controller address -> port of its last login text

    // Owned by the network thread.
    State state_ = State::kIdle;
    std::unique_ptr<hxwire::TlsChannel> channel_;
    std::string host_;
    int port_ = 0;
    std::string session_id_;
    hxwire::KnockKey resume_key_{};
    std::string location_;
    std::deque<std::string> pending_frames_; // read ahead by ReadOne, not yet handled
    int reconnect_attempts_made_ = 0;
    Clock::time_point next_reconnect_;
    Clock::time_point last_sent_;
    Clock::time_point last_received_;

    std::thread thread_;
};

// Reads the controller addresses, port and credentials of a login text
// ("loginparam") or of a request text ("ip"/"main", "backupip"/"backup").
bool ParseControllerTarget(const std::string &text, ControllerTarget *target);

} // namespace platformsdk

#endif
