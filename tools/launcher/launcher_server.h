#ifndef TUNNEL_LAUNCHER_LAUNCHER_SERVER_H
#define TUNNEL_LAUNCHER_LAUNCHER_SERVER_H

#include "peer_policy.h"
#include "refusal_log.h"
#include "tunnel_run.h"
#include "unique_fd.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

// The launcher's socket and its callers (PROTOCOL.md, "Tunnel launcher"):
// each request is one line and gets one answer line. Callers are checked by
// their peer credentials when they connect. One tunnel at a time, owned by
// the connection that started it: it ends when that connection asks, when
// the connection goes away, when tunshim or the relay ends, or when the
// launcher stops. Single-threaded; a start or a stop holds the others up for
// the few seconds it may take.
class LauncherServer {
public:
    LauncherServer(LauncherSetup setup, PeerPolicy policy);
    ~LauncherServer();
    LauncherServer(const LauncherServer &) = delete;
    LauncherServer &operator=(const LauncherServer &) = delete;

    // Puts the host back from a record left by a launcher that did not end in
    // order, then listens at path (a stale socket there is replaced; any
    // other file is left alone and refused). The socket gets access's owner
    // and mode; the peer check decides after that.
    bool Open(const std::string &path, const SocketAccess &access, std::string *error);
    // Serves until a stop signal arrives on signal_fd (a signalfd that also
    // reports SIGCHLD), then stops the tunnel.
    void Run(int signal_fd);

private:
    using Clock = std::chrono::steady_clock;
    struct Connection {
        UniqueFd fd;
        PeerIdentity peer;
        std::string buffer; // a request line not yet complete
        Clock::time_point last_request;
    };

    // False when a stop signal was read.
    bool ReadSignals(int signal_fd);
    void Accept();
    // Why a new connection of peer is turned away; empty when it is taken.
    std::string Refusal(const PeerIdentity &peer) const;
    // False when the connection is to be closed.
    bool Serve(uint64_t id, Connection &connection);
    bool Handle(uint64_t id, Connection &connection, const std::string &line);
    void StartTunnel(uint64_t id, Connection &connection, const TunnelParameters &tunnel);
    void StopTunnel(uint64_t id, Connection &connection);
    void Close(uint64_t id, const char *why);
    void LookAfterTunnel();
    // Puts the host back from a record a tunnel left behind, if any.
    void RecoverHost();
    // Stops the tunnel, puts the host back and logs what could not be;
    // tunshim's exit status.
    int EndTunnel();
    void CloseIdle();

    LauncherSetup setup_;
    PeerPolicy policy_;
    std::string path_;
    UniqueFd listener_;
    std::map<uint64_t, Connection> connections_;
    uint64_t next_id_ = 1;
    std::unique_ptr<TunnelRun> tunnel_;
    uint64_t owner_ = 0; // the connection whose tunnel runs; 0 for none
    RefusalLog refusals_;
};

#endif // TUNNEL_LAUNCHER_LAUNCHER_SERVER_H
