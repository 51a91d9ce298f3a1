/*
 * Serves the control socket from the server's poll loop. Open binds and listens, Prepare appends
 * the listener and then each client to a pollfd set, and Serve, called after poll with the index
 * where Prepare began, reads command lines, passes each to the handler and queues its answer.
 * Clients are kept in a map keyed by descriptor, each with a buffer for an unfinished line and one
 * for unsent answers. Serve takes fds[first] as the listener and the entries after it as clients,
 * so it must be given the set that Prepare filled.
 */
#include "control_socket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace controller_sim {

ControlSocket::~ControlSocket()
{
    // path_ is set only after Open succeeds, so an object that never opened removes nothing.
    if (!path_.empty()) {
        unlink(path_.c_str());
    }
}

bool ControlSocket::Open(const std::string &path, std::string *error)
{
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    if (path.size() >= sizeof(where.sun_path)) {
        *error = "control socket path too long: " + path;
        return false;
    }
    std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
    struct stat info;
    // A leftover socket file at the path would make bind fail, so it is removed; any other kind of
    // file is refused rather than deleted, and lstat keeps a symlink from being followed.
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            *error = path + " exists and is not a socket";
            return false;
        }
        unlink(path.c_str());
    }
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // Only the owner may steer the controller.
    const mode_t previous = umask(0077);
    const bool bound =
        fd.Valid() && bind(fd.Get(), reinterpret_cast<sockaddr *>(&where), sizeof(where)) == 0;
    // The umask is process-wide, so it is restored right after bind and only the socket file is
    // created with owner-only permissions.
    umask(previous);
    if (!bound || listen(fd.Get(), static_cast<int>(kMaxClients)) != 0) {
        *error = std::string("control socket: ") + std::strerror(errno);
        return false;
    }
    listener_ = std::move(fd);
    path_ = path;
    return true;
}

void ControlSocket::Prepare(std::vector<pollfd> *fds) const
{
    if (!listener_.Valid()) {
        return;
    }
    fds->push_back({listener_.Get(), POLLIN, 0});
    for (const auto &entry : clients_) {
        // A client with answers waiting is written to, not read from, so it
        // cannot make the controller compute more than it takes.
        const short events = entry.second.out.empty() ? POLLIN : POLLOUT;
        fds->push_back({entry.first, events, 0});
    }
}

void ControlSocket::Serve(const std::vector<pollfd> &fds, size_t first, const Handler &handler)
{
    if (!listener_.Valid()) {
        return;
    }
    std::vector<int> dropped;
    for (size_t i = first + 1; i < fds.size(); ++i) {
        const auto found = clients_.find(fds[i].fd);
        if (found == clients_.end() || fds[i].revents == 0) {
            continue;
        }
        Client &client = found->second;
        // A client with pending answers was polled for POLLOUT only, so it is flushed; otherwise
        // hangup and error go to Read too, where read returning 0 or failing drops the client.
        const bool keep = (fds[i].revents & POLLOUT) != 0 ? Flush(client)
                          : (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0
                              ? Read(client, handler)
                              : true;
        if (!keep) {
            dropped.push_back(fds[i].fd);
        }
    }
    for (int fd : dropped) {
        clients_.erase(fd);
    }
    // Accepting after the client loop means a new descriptor, absent from this pollfd set, is
    // first watched on the next round.
    if ((fds[first].revents & POLLIN) != 0) {
        Accept();
    }
}

void ControlSocket::Accept()
{
    UniqueFd client(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.Valid() || clients_.size() >= kMaxClients) {
        return;
    }
    const int fd = client.Get();
    clients_[fd].fd = std::move(client);
}

bool ControlSocket::Read(Client &client, const Handler &handler)
{
    char buffer[4096];
    const ssize_t size = read(client.fd.Get(), buffer, sizeof(buffer));
    if (size < 0) {
        return errno == EAGAIN || errno == EINTR;
    }
    if (size == 0) {
        return false;
    }
    client.in.append(buffer, static_cast<size_t>(size));
    // Every complete line is handled in arrival order; empty lines get no answer. For "a\n\nb" the
    // handler sees "a", the blank line is skipped and "b" waits for its newline.
    for (auto end = client.in.find('\n'); end != std::string::npos; end = client.in.find('\n')) {
        const std::string line = client.in.substr(0, end);
        client.in.erase(0, end + 1);
        if (!line.empty()) {
            client.out += handler(line) + "\n";
        }
    }
    // The client is dropped when its unfinished line passes kMaxLine (64 KiB) or its unsent
    // answers pass kMaxPending (1 MiB); otherwise sending starts at once.
    return client.in.size() <= kMaxLine && client.out.size() <= kMaxPending && Flush(client);
}

bool ControlSocket::Flush(Client &client)
{
    while (!client.out.empty()) {
        const ssize_t sent = send(client.fd.Get(), client.out.data(), client.out.size(),
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            // A full send buffer keeps the client and leaves the rest in out; Prepare then asks
            // for POLLOUT instead of POLLIN.
            return errno == EAGAIN || errno == EINTR;
        }
        client.out.erase(0, static_cast<size_t>(sent));
    }
    return true;
}

} // namespace controller_sim
