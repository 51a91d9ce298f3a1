#ifndef PLATFORMSDK_LAUNCHER_LINK_H
#define PLATFORMSDK_LAUNCHER_LINK_H

#include "unique_fd.h"

#include <chrono>
#include <string>

struct cJSON;

namespace platformsdk {

// The library's side of the tunnel launcher, the root service of this host
// that starts tunshim and its relay for the user (see PROTOCOL.md, "Tunnel
// launcher"). One connection per tunnel: the launcher ties the tunnel's life
// to it, so closing it, or this process ending, takes the tunnel down.
// Owned and used by the network thread; nothing here waits for the
// launcher: its answers are read when the descriptor becomes readable.
class LauncherLink {
public:
    enum class State { kIdle, kStarting, kUp, kStopping };
    // What the launcher's last words meant.
    enum class Outcome { kNothing, kUp, kStartFailed, kStopped, kWentDown };

    // socket_path empty: no launcher is configured.
    LauncherLink(std::string socket_path, int timeout_ms);

    bool Configured() const { return !socket_path_.empty(); }
    State state() const { return state_; }
    // How the running tunnel's DNS reaches the host's resolver, as the
    // launcher said when it came up ("file", "resolved", "resolvconf"); empty
    // from a launcher that does not say.
    const std::string &dns_back_end() const { return dns_back_end_; }
    // The connection to poll; -1 when there is none.
    int Fd() const { return fd_.Get(); }

    // Connects and asks for a tunnel with the controller's parameters (a
    // JSON object) and the answer's real gateways (entries of its "gateways"
    // array that carry a grant; null for none). False with the reason when
    // the launcher cannot be asked; otherwise the answer comes through Read.
    bool Start(const cJSON *tunnel, const cJSON *gateways, std::string *reason);
    // Asks for the running tunnel to be taken down; false when none is up.
    bool Stop();
    // Ends the connection without a word: the launcher takes down whatever
    // it started for it.
    void Close();

    // Reads what the launcher sent; a failure or an end comes with its reason.
    Outcome Read(std::string *reason);
    // An answer that did not come in time ends the connection.
    Outcome CheckDeadline(std::string *reason);
    // Milliseconds until an awaited answer is late; -1 when none is awaited.
    int MsToDeadline() const;

private:
    using Clock = std::chrono::steady_clock;

    bool Connect(std::string *reason);
    bool SendLine(const std::string &line, std::string *reason);
    Outcome HandleLine(const std::string &line, std::string *reason);
    // The connection ended (closed, broken, late) in the present state.
    Outcome Ended(const std::string &why, std::string *reason);

    std::string socket_path_;
    std::chrono::milliseconds timeout_;
    UniqueFd fd_;
    State state_ = State::kIdle;
    std::string buffer_; // a line not yet complete
    std::string dns_back_end_;
    Clock::time_point deadline_;
};

} // namespace platformsdk

#endif
