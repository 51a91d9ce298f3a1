#ifndef CONTROLLER_SIM_CONTROLLER_SERVER_H
#define CONTROLLER_SIM_CONTROLLER_SERVER_H

#include "control_socket.h"
#include "controller.h"
#include "frame_codec.h"
#include "knock_book.h"
#include "knock_guard.h"
#include "log_gate.h"
#include "replay_window.h"
#include "scenario.h"
#include "syn_firewall.h"
#include "tls_channel.h"
#include "tls_folder.h"
#include "unique_fd.h"
#include "web_login_page.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>

namespace controller_sim {

struct ServerOptions {
    ControllerKeys keys;      // texts left empty are read from the scenario's files
    std::string control_path; // Unix socket for control commands; none when empty
    int port = -1;            // overrides the scenario's when 0 or more; 0 picks a free port
    std::string listen;       // overrides the scenario's when set
    size_t replay_capacity = ReplayWindow::kDefaultCapacity;
};

// Serves the controller on one address: knocks on the UDP port, sessions on
// the TCP port of the same number behind the knock firewall, and control
// commands on a local socket. Knocks have a thread and a lock of their own
// (the guard, the firewall and their limits), so that no session's work
// holds up a knock. Another thread accepts connections and runs the
// controller's timers and the control socket; each TLS connection has its
// own thread, up to the scenario's limits in all and per source, and ends
// when its client falls silent or leaves a frame unfinished.
class ControllerServer : public Outbox {
public:
    using Log = std::function<void(const std::string &)>;
    using Clock = std::chrono::steady_clock;
    // Sized for a thousand clients connecting at once; the kernel caps it at
    // net.core.somaxconn.
    static constexpr int kListenBacklog = 4096;

    ControllerServer(Scenario scenario, Log log);
    ~ControllerServer() override;
    ControllerServer(const ControllerServer &) = delete;
    ControllerServer &operator=(const ControllerServer &) = delete;

    bool Start(const ServerOptions &options, std::string *error);
    void Stop();
    int Port() const { return port_; }
    // The external login page's port; 0 when the scenario asks for none.
    int WebLoginPort() const { return web_login_ ? web_login_->Port() : 0; }
    // What the control socket answers for one command line.
    std::string Control(const std::string &line);

private:
    struct Link {
        uint64_t id = 0;
        ConnectionFacts facts; // the peer and its grants when it connected
        UniqueFd wake;
        std::mutex mutex;
        std::deque<std::string> outgoing; // serialised messages
        bool close_requested = false;
        std::atomic<bool> finished{false};
        bool handshaking = true; // under links_mutex_: holds one of its source's handshake places
        std::thread thread;
    };

    void Send(uint64_t connection, const hxwire::WireMessage &message) override;
    void Close(uint64_t connection) override;

    bool OpenSockets(const std::string &address, int port, std::string *error);
    // The certificate, its key and the knock key: those not given are read
    // from the scenario's files.
    bool LoadKeys(ControllerKeys *keys, std::string *error) const;
    bool StartWebLogin(std::string *error);
    void Run();
    int TimeoutMs();
    // The knock thread: knocks and the firewall's expiry.
    void RunKnocks();
    // Gives the knock thread a larger share of the cores than session threads.
    void RaiseKnockPriority();
    int KnockTimeoutMs();
    // Takes the knocks that have arrived, in groups.
    void HandleKnocks();
    // Takes up to `most` knocks, opens the firewall once for all of them,
    // answers, then records what they proved; returns the number taken.
    int AnswerKnocks(int most);
    // The verdict on one knock; true when it opens the port.
    bool JudgeKnock(const unsigned char *data, size_t size, const sockaddr_in &source,
                    KnockGuard::Outcome *outcome);
    // Installs the firewall's filter when its sources changed since the
    // last time; under knock_mutex_.
    bool AttachFirewall(std::string *error);
    // What an admitted knock proved, once its answer has left.
    void GrantKnock(const KnockGuard::Outcome &outcome, const sockaddr_in &source);
    void AcceptConnections();
    // False (and the connection dropped) beyond the limits.
    bool StartLink(UniqueFd fd, UniqueFd wake, const sockaddr_in &peer);
    void ServeLink(std::shared_ptr<Link> link, UniqueFd fd);
    // Frames and answers of one connection until it ends.
    void RunLink(Link &link, hxwire::TlsChannel &channel);
    void ReapLinks(bool all);
    // Gives back the link's handshake place, once.
    void EndHandshake(Link &link);
    // Runs the key stretch of a password change or reset off the controller's
    // lock, then hands the key back under it.
    void Stretch(const std::string &user, const std::string &password,
                 std::function<void(const hxwire::KnockKey &)> done);
    void Wake(Link &link);

    Scenario scenario_;
    LogGate log_;
    hxwire::SslCtxPtr tls_;
    int port_ = 0;

    std::mutex controller_mutex_; // guards controller_
    std::unique_ptr<Controller> controller_;
    std::unique_ptr<WebLoginPage> web_login_;

    std::mutex knock_mutex_; // guards guard_ and firewall_; never held with controller_mutex_
    std::unique_ptr<KnockGuard> guard_;
    SynFirewall firewall_;
    uint64_t attached_generation_ = 0; // the firewall's generation the listener's filter shows
    std::shared_ptr<KnockBook> knock_book_;
    int open_seconds_ = 0;

    UniqueFd udp_;
    UniqueFd listener_;
    UniqueFd stop_;
    ControlSocket control_;
    // Out of descriptors, the listener stays readable; it is left alone for
    // a moment instead of being polled in a tight loop.
    Clock::time_point accept_paused_until_;

    std::mutex links_mutex_;
    std::map<uint64_t, std::shared_ptr<Link>> links_;
    std::map<std::string, size_t> links_per_source_;
    std::map<std::string, size_t> handshakes_per_source_;
    uint64_t next_link_ = 1;

    std::thread thread_;
    std::thread knock_thread_;
    std::mutex stretches_mutex_;
    std::list<std::future<void>> stretches_;
    // Bytes of unfinished frames of all connections together.
    hxwire::FrameBudget frame_budget_;
    bool running_ = false;
};

} // namespace controller_sim

#endif
