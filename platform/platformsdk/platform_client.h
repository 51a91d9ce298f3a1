#ifndef PLATFORMSDK_PLATFORM_CLIENT_H
#define PLATFORMSDK_PLATFORM_CLIENT_H

#include "client_environment.h"
#include "event_dispatcher.h"
#include "knock_packet.h"
#include "knocker.h"
#include "launcher_link.h"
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
#include <utility>
#include <vector>

namespace platformsdk {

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

    std::unique_ptr<hxwire::TlsChannel> Connect(const std::string &host, int port,
                                                const hxwire::Socks5Proxy &proxy, int *result,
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

    // The tunnel. Without a launcher the controller's answer to request 12 is
    // reported as it stands; with one, the launcher starts the tunnel first,
    // and what it reports decides the events (2, 5 and 6, or 19; 3 once down).
    void OnTunnelAnswer(const std::string &text);
    // Request 11: with a launcher, the tunnel goes down before the controller hears of it.
    bool RunTunnelOff();
    void ReadLauncher();
    void OnLauncherOutcome(LauncherLink::Outcome outcome, const std::string &reason);
    void OnTunnelDown();
    // Request 11 to the controller, which answers with event 3; event 3 from
    // the library itself when there is no session to ask.
    void ForwardTunnelOff();
    void PostTunnelUp();

    ClientEnvironment environment_;
    SdkLog *log_;
    EventDispatcher *events_;

    std::mutex queue_mutex_;
    std::deque<Job> queue_;
    UniqueFd wake_fd_;   // jobs are waiting
    UniqueFd cancel_fd_; // a login, logout or stop is waiting: blocking steps give up
    Knocker knocker_;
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
    std::deque<std::string> pending_frames_; // read ahead by ReadOne, not yet handled
    int reconnect_attempts_made_ = 0;
    Clock::time_point next_reconnect_;
    Clock::time_point last_sent_;
    Clock::time_point last_received_;

    LauncherLink launcher_;
    std::string tunnel_address_;                        // event 2's text: the controller's address
    std::vector<std::pair<int, bool>> tunnel_gateways_; // index and state of each gateway
    bool tunnel_off_pending_ = false;                   // request 11 waits for the launcher's stop
    std::string deferred_tunnel_answer_; // a tunnel-on answer that came while stopping

    std::thread thread_;
};

} // namespace platformsdk

#endif
