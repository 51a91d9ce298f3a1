#ifndef PLATFORMSDK_PLATFORM_CLIENT_H
#define PLATFORMSDK_PLATFORM_CLIENT_H

#include "client_environment.h"
#include "dialer.h"
#include "event_dispatcher.h"
#include "knock_packet.h"
#include "protocol_table.h"
#include "sdk_log.h"
#include "tls_channel.h"
#include "tunnel_coordinator.h"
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

namespace platformsdk {

// The network side of the library: one thread that runs the jobs the
// exported functions queue (they return at once), the session with the
// controller and its reconnection. The dialer opens the way to the
// controller; the tunnel coordinator keeps the tunnel in step with the
// session.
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

    struct Job {
        enum class Type { kKnock, kLogin, kLogout, kRequest, kStop } type;
        int number = 0;
        bool has_text = false;
        std::string text;
        ControllerTarget target;
    };

    // A login, logout or stop makes the blocking steps of the job under way give up.
    static bool Cancels(Job::Type type);
    void Enqueue(Job job);
    // Requests without a session go to the port of the last login or knock text.
    void RememberPort(const ControllerTarget &target);
    void Run();
    // Runs the jobs queued so far; false once the stop comes.
    bool RunQueuedJobs();
    void HandleJob(Job &job);
    void RunKnock(const Job &job);
    void RunLogin(const Job &job);
    void SendLogin(const Job &job);
    void RunLogout();
    void RunRequest(const Job &job);
    void RunRequestWithoutSession(const Job &job);
    // What the controller says on a request's own connection, passed on
    // until it is done with the request.
    void PassOnAnswersWithoutSession(int kind, hxwire::TlsChannel *channel);
    void EndSession();
    void SetState(State state);

    void ReadChannel();
    void HandleControllerMessage(const hxwire::WireMessage &message);
    void OnSessionGranted(const hxwire::WireMessage &message);
    bool SendOnChannel(const hxwire::WireMessage &message);
    // Request 11 on the logged-in session; false when there is none.
    bool SendTunnelOff();
    void OnConnectionLost(const std::string &reason);
    void TryReconnect();
    // Resumes the session on a new connection; false with the reason when
    // the controller refuses (refused set) or the exchange broke off.
    bool Resume(std::unique_ptr<hxwire::TlsChannel> channel, bool *refused, std::string *error);
    int NextTimeoutMs() const;
    void RunTimers();

    void PostStep(int step, int result, const std::string &comment);
    void PostHeader(hxwire::EventCode event, const std::string &command, int result,
                    const std::string &comment);
    // Event 18 for a failed request and, for a kind answered on an event of
    // its own, that event with the same header: the client waits for the
    // answer there and learns that none will come.
    void PostRequestFailure(int kind, int result, const std::string &comment);
    std::string ControllerAddress() const;

    ClientEnvironment environment_;
    SdkLog *log_;
    EventDispatcher *events_;

    std::mutex queue_mutex_;
    std::deque<Job> queue_;
    UniqueFd wake_fd_;   // jobs are waiting
    UniqueFd cancel_fd_; // a login, logout or stop is waiting: blocking steps give up
    Dialer dialer_;
    std::atomic<State> public_state_{State::kIdle};
    std::mutex ports_mutex_;
    std::map<std::string, int> known_ports_; // controller address -> port of its last login text

    // Owned by the network thread.
    State state_ = State::kIdle;
    std::unique_ptr<hxwire::TlsChannel> channel_;
    std::string host_;
    int port_ = 0;
    hxwire::Socks5Proxy proxy_; // of the session, for its reconnections
    std::string session_id_;
    hxwire::KnockKey resume_key_{};
    std::string location_;
    int reconnect_attempts_made_ = 0;
    Clock::time_point next_reconnect_;
    Clock::time_point last_sent_;
    Clock::time_point last_received_;

    TunnelCoordinator tunnel_;

    std::thread thread_;
};

} // namespace platformsdk

#endif
