/*
 * Serves launch requests from permitted local users over a Unix socket, keeping at most one
 * tunnel, tied to the connection that started it. Open first puts back host state left from an
 * earlier run, then binds the socket with a closed umask and sets its mode and owner; Run is
 * called after it. Run's loop wakes each second or on an event, reads signals, checks the tunnel,
 * feeds each readable connection through Serve, Handle and ParseLaunchRequest to StartTunnel or
 * StopTunnel, accepts new callers and closes idle ones. The tunnel ends when its owner stops it,
 * when that connection closes, when the tunnel ends by itself, or when the server is destroyed.
 */
#include "launcher_server.h"

#include "json_value.h"
#include "route_util_linux.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Total connections; Refusal tests the policy, then the per-user limit, then this one.
constexpr size_t kMaxConnections = 16;
// So that one user cannot take every place; the tunnel owner's connection
// counts, and is never closed to make room.
constexpr size_t kMaxConnectionsPerUser = 4;
constexpr int kListenBacklog = 16;
// A caller that holds no tunnel and asks nothing for this long is let go.
constexpr auto kIdleTime = 30s;
// poll waits at most this long, so tunnel checks, idle closing and refusal flushing run even
// without traffic.
constexpr int kTickMs = 1000;
// The socket is made closed to all; its owner and mode are set before
// anyone can connect.
constexpr mode_t kClosedUmask = 0177;

void Log(const std::string &line)
{
    fprintf(stderr, "%s\n", line.c_str());
}

std::string Describe(const PeerIdentity &peer)
{
    return "uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) + ")";
}

// One answer line. A caller that does not read its answers gets none.
bool SendLine(int fd, const hxwire::JsonPtr &answer)
{
    // MSG_DONTWAIT keeps the single loop from blocking on a full socket and MSG_NOSIGNAL turns a
    // closed peer into an error instead of SIGPIPE; anything short of the whole line counts as
    // failure.
    const std::string line = hxwire::PrintJson(answer.get()) + "\n";
    return send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(line.size());
}

bool SendFailure(int fd, const std::string &error)
{
    hxwire::JsonPtr answer(cJSON_CreateObject());
    cJSON_AddBoolToObject(answer.get(), "ok", false);
    cJSON_AddStringToObject(answer.get(), "error", error.c_str());
    return SendLine(fd, answer);
}

// dns: the resolver back end of a tunnel that came up, empty otherwise.
bool SendState(int fd, const char *state, int status, const std::string &dns = std::string())
{
    hxwire::JsonPtr answer(cJSON_CreateObject());
    cJSON_AddBoolToObject(answer.get(), "ok", true);
    cJSON_AddStringToObject(answer.get(), "state", state);
    // A negative status is left out; StartTunnel passes -1.
    if (status >= 0) {
        cJSON_AddNumberToObject(answer.get(), "status", status);
    }
    if (!dns.empty()) {
        cJSON_AddStringToObject(answer.get(), "dns", dns.c_str());
    }
    return SendLine(fd, answer);
}

std::string Summary(const TunnelParameters &tunnel)
{
    std::string text = "ip " + tunnel.ip + "/" + std::to_string(tunnel.mask) + ", relay port " +
                       std::to_string(tunnel.port) + ", " + std::to_string(tunnel.networks.size()) +
                       " networks";
    text += ", dns mode " + tunnel.dns_mode;
    return tunnel.ipv6.empty() ? text : text + ", ipv6 " + tunnel.ipv6;
}

} // namespace

// refusals_ is handed Log and receives refusals through Note and Flush.
LauncherServer::LauncherServer(LauncherSetup setup, PeerPolicy policy)
    : setup_(std::move(setup)), policy_(std::move(policy)), refusals_(Log)
{
}

LauncherServer::~LauncherServer()
{
    // A tunnel still running is ended so the host is put back; the socket file is removed only
    // when Open succeeded.
    if (tunnel_) {
        EndTunnel();
    }
    if (listener_.Valid()) {
        unlink(path_.c_str());
    }
}

void LauncherServer::RecoverHost()
{
    // Each message from recovering leftover state in the state folder is logged.
    for (const std::string &message : HostGuard(setup_.state_dir).RecoverLeftover()) {
        Log(message);
    }
}

int LauncherServer::EndTunnel()
{
    // Requires a running tunnel; its failures to put the host back are logged, and owner_ is reset
    // to 0 along with it.
    const int status = tunnel_->Stop();
    for (const std::string &failure : tunnel_->RestoreFailures()) {
        Log("the host was not put back in full: " + failure);
    }
    tunnel_.reset();
    owner_ = 0;
    return status;
}

bool LauncherServer::Open(const std::string &path, const SocketAccess &access, std::string *error)
{
    // Runs before any socket check, so leftover host state is handled even when Open then fails.
    RecoverHost();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit together with its terminating NUL, which the memcpy copies.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        *error = "socket path \"" + path + "\" is empty or too long";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat existing {};
    // lstat does not follow links, so only an existing socket is removed; a link or any other file
    // stops Open.
    if (lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            *error = path + " exists and is not a socket";
            return false;
        }
        unlink(path.c_str()); // left by a launcher that did not end cleanly
    }
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // With umask 0177 the socket file is created with no more than mode 0600; the old umask is
    // restored right after bind.
    const mode_t umask_before = umask(kClosedUmask);
    const bool bound = fd.Valid() && bind(fd.Get(), reinterpret_cast<const sockaddr *>(&address),
                                          sizeof(address)) == 0;
    umask(umask_before);
    // The mode is set while root still owns the socket: a sandboxed launcher
    // (no CAP_FOWNER) may not change the mode of a file it has given away.
    if (!bound || chmod(path.c_str(), access.mode) < 0 ||
        chown(path.c_str(), access.owner, access.group) < 0 ||
        listen(fd.Get(), kListenBacklog) < 0) {
        *error = "cannot listen at " + path + ": " + std::strerror(errno);
        return false;
    }
    // The listener and path are kept only after every step succeeded.
    listener_ = std::move(fd);
    path_ = path;
    return true;
}

void LauncherServer::Run(int signal_fd)
{
    for (;;) {
        // Rebuilt every pass: index 0 is the signal fd, 1 the listener, and from 2 on the
        // connections in the order of ids.
        std::vector<pollfd> fds = {{signal_fd, POLLIN, 0}, {listener_.Get(), POLLIN, 0}};
        std::vector<uint64_t> ids;
        for (const auto &entry : connections_) {
            fds.push_back({entry.second.fd.Get(), POLLIN, 0});
            ids.push_back(entry.first);
        }
        // An interrupted poll just starts the pass; any other poll failure ends Run.
        if (poll(fds.data(), fds.size(), kTickMs) < 0 && errno != EINTR) {
            Log(std::string("poll failed: ") + std::strerror(errno));
            return;
        }
        if ((fds[0].revents & POLLIN) != 0 && !ReadSignals(signal_fd)) {
            return;
        }
        // Checked every pass; SIGCHLD only wakes poll, and the tunnel's end is found here.
        LookAfterTunnel();
        for (size_t i = 0; i < ids.size(); ++i) {
            // Each connection is looked up again by id, and one no longer in the map is skipped.
            // POLLHUP and POLLERR also go to Serve, whose recv then fails and leads to Close.
            const auto found = connections_.find(ids[i]);
            if ((fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                found != connections_.end() && !Serve(found->first, found->second)) {
                Close(found->first, "went away");
            }
        }
        // Accepted after serving, so a new connection is first polled on the next pass; one accept
        // per pass.
        if ((fds[1].revents & POLLIN) != 0) {
            Accept();
        }
        CloseIdle();
        refusals_.Flush(Clock::now());
    }
}

bool LauncherServer::ReadSignals(int signal_fd)
{
    signalfd_siginfo info{};
    // Drains every pending signal; SIGCHLD is passed over and any other signal makes Run return.
    while (read(signal_fd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
        if (info.ssi_signo != SIGCHLD) {
            Log("stopping on signal " + std::to_string(info.ssi_signo));
            return false;
        }
    }
    return true;
}

void LauncherServer::Accept()
{
    UniqueFd fd(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.Valid()) {
        return;
    }
    Connection connection;
    // A refused caller gets one failure line and is not kept.
    if (!ReadPeerIdentity(fd.Get(), &connection.peer)) {
        refusals_.Note("a caller whose credentials cannot be read", Clock::now());
        SendFailure(fd.Get(), "the caller's credentials cannot be read");
        return;
    }
    const std::string refusal = Refusal(connection.peer);
    if (!refusal.empty()) {
        refusals_.Note(Describe(connection.peer) + ": " + refusal, Clock::now());
        SendFailure(fd.Get(), refusal);
        return;
    }
    connection.fd = std::move(fd);
    connection.last_request = Clock::now();
    connections_.emplace(next_id_++, std::move(connection));
}

std::string LauncherServer::Refusal(const PeerIdentity &peer) const
{
    if (!policy_.Allows(peer)) {
        return "user " + std::to_string(peer.uid) + " may not use the launcher";
    }
    // Counted before adding, so a user with 4 connections has the fifth refused.
    size_t of_user = 0;
    for (const auto &entry : connections_) {
        of_user += entry.second.peer.uid == peer.uid ? 1 : 0;
    }
    if (of_user >= kMaxConnectionsPerUser) {
        return "user " + std::to_string(peer.uid) + " has " +
               std::to_string(kMaxConnectionsPerUser) + " connections already";
    }
    return connections_.size() >= kMaxConnections ? "too many callers" : "";
}

bool LauncherServer::Serve(uint64_t id, Connection &connection)
{
    char chunk[kMaxRequestLine];
    const ssize_t count = recv(connection.fd.Get(), chunk, sizeof(chunk), 0);
    // No data yet keeps the connection; end of stream or another error returns false, and Run then
    // closes it, ending the tunnel if it owns one.
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
        return true;
    }
    if (count <= 0) {
        return false;
    }
    connection.buffer.append(chunk, static_cast<size_t>(count));
    // Every complete line is handled in order and resets the idle clock; a partial line stays in
    // the buffer for the next read.
    for (size_t newline = connection.buffer.find('\n'); newline != std::string::npos;
         newline = connection.buffer.find('\n')) {
        const std::string line = connection.buffer.substr(0, newline);
        connection.buffer.erase(0, newline + 1);
        connection.last_request = Clock::now();
        if (!Handle(id, connection, line)) {
            return false;
        }
    }
    // A leftover partial line of kMaxRequestLine bytes or more can never be accepted, so the
    // caller is told and closed.
    if (connection.buffer.size() >= kMaxRequestLine) {
        SendFailure(connection.fd.Get(),
                    "request longer than " + std::to_string(kMaxRequestLine - 1) + " bytes");
        return false;
    }
    return true;
}

bool LauncherServer::Handle(uint64_t id, Connection &connection, const std::string &line)
{
    LaunchRequest request;
    std::string error;
    // The connection stays open after a bad request unless the answer cannot be sent.
    if (!ParseLaunchRequest(line, &request, &error)) {
        Log("refused a request of " + Describe(connection.peer) + ": " + error);
        return SendFailure(connection.fd.Get(), error);
    }
    if (request.op == LaunchRequest::Op::kStart) {
        StartTunnel(id, connection, request.tunnel);
    } else {
        StopTunnel(id, connection);
    }
    return true;
}

void LauncherServer::StartTunnel(uint64_t id, Connection &connection,
                                 const TunnelParameters &tunnel)
{
    // Only one tunnel runs; the answer tells its owner from anyone else.
    if (tunnel_) {
        SendFailure(connection.fd.Get(),
                    owner_ == id ? "this caller's tunnel already runs" : "another tunnel runs");
        return;
    }
    // Every host is checked before anything on the host is changed.
    for (const std::string &host : tunnel.hosts) {
        const std::string refused = RouteUtilLinux::RefusedHostReason(host);
        if (!refused.empty()) {
            Log("refused a tunnel of " + Describe(connection.peer) + ": " + refused);
            SendFailure(connection.fd.Get(), refused);
            return;
        }
    }
    Log("starting a tunnel for " + Describe(connection.peer) + ": " + Summary(tunnel));
    // Puts back anything left since Open before this tunnel records the host afresh.
    RecoverHost();
    auto run = std::make_unique<TunnelRun>(setup_);
    std::string error;
    // On failure the run is discarded and tunnel_ stays empty.
    if (!run->Start(tunnel, &error)) {
        Log("the tunnel did not start: " + error);
        SendFailure(connection.fd.Get(), error);
        return;
    }
    tunnel_ = std::move(run);
    // The owner is the connection id, not the uid, so another connection of the same user cannot
    // stop this tunnel.
    owner_ = id;
    Log("the tunnel is up, DNS through " + tunnel_->DnsBackEnd());
    SendState(connection.fd.Get(), "up", -1, tunnel_->DnsBackEnd());
}

void LauncherServer::StopTunnel(uint64_t id, Connection &connection)
{
    if (!tunnel_ || owner_ != id) {
        SendFailure(connection.fd.Get(), "no tunnel of this caller runs");
        return;
    }
    const int status = EndTunnel();
    Log("the tunnel was stopped, tunshim's status " + std::to_string(status));
    SendState(connection.fd.Get(), "down", status);
}

void LauncherServer::Close(uint64_t id, const char *why)
{
    const auto found = connections_.find(id);
    if (found == connections_.end()) {
        return;
    }
    // Closing the owner's connection ends the tunnel.
    if (owner_ == id && tunnel_) {
        Log("the tunnel's caller " + std::string(why) + ": stopping the tunnel");
        const int status = EndTunnel();
        Log("the tunnel was stopped, tunshim's status " + std::to_string(status));
    }
    connections_.erase(found);
}

void LauncherServer::LookAfterTunnel()
{
    std::string reason;
    if (!tunnel_ || !tunnel_->Ended(&reason)) {
        return;
    }
    Log("the tunnel ended: " + reason);
    // Looked up before EndTunnel, which resets owner_; the owner gets a "down" notice and keeps
    // its connection.
    const auto owner = connections_.find(owner_);
    EndTunnel();
    if (owner != connections_.end()) {
        hxwire::JsonPtr notice(cJSON_CreateObject());
        cJSON_AddStringToObject(notice.get(), "event", "down");
        cJSON_AddStringToObject(notice.get(), "reason", reason.c_str());
        SendLine(owner->second.fd.Get(), notice);
    }
}

void LauncherServer::CloseIdle()
{
    const auto now = Clock::now();
    std::vector<uint64_t> idle;
    for (const auto &entry : connections_) {
        // The owner's connection is never idle-closed; any other is closed after 30 seconds
        // without a complete line.
        if (entry.first != owner_ && now - entry.second.last_request >= kIdleTime) {
            idle.push_back(entry.first);
        }
    }
    // Closed after the scan, since Close erases from the map being walked.
    for (uint64_t id : idle) {
        Close(id, "stayed silent");
    }
}
