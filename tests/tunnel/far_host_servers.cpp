/*
 * Runs echo servers inside a named network namespace. A stream echo listens on every address of
 * both families on kTcpEchoPort, and a datagram echo is bound to each given address on
 * kUdpEchoPort. Start runs one thread that enters the namespace, opens the sockets, reports the
 * result through a promise and then polls them. Each accepted stream gets its own echo thread. The
 * destructor wakes the loop through an eventfd and joins it, then shuts the streams down, joins
 * their threads and closes every descriptor.
 */
#include "far_host_servers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bound to address, or to every address of the family when address is empty.
int OpenServerSocket(int family, int type, const std::string &local_address, uint16_t port)
{
    const int fd = socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    // SO_REUSEADDR lets a later run bind the same port while old connections are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_storage address = {};
    socklen_t length;
    if (family == AF_INET6) {
        // IPV6_V6ONLY keeps the IPv6 wildcard from also claiming IPv4, so both families can bind
        // the same port.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        if (!local_address.empty()) {
            inet_pton(AF_INET6, local_address.c_str(), &in6->sin6_addr);
        }
        length = sizeof(*in6);
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&address);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        if (!local_address.empty()) {
            inet_pton(AF_INET, local_address.c_str(), &in4->sin_addr);
        }
        length = sizeof(*in4);
    }
    // Only stream sockets listen; datagram sockets are ready once bound.
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), length) < 0 ||
        (type == SOCK_STREAM && listen(fd, 64) < 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a peer that has gone away into an error return instead of SIGPIPE
        // ending the test process.
        const ssize_t written = send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

FarHostServers::~FarHostServers()
{
    if (loop_.joinable()) {
        const uint64_t one = 1;
        // Writing to the eventfd makes its entry at index 0 readable, which ends Loop.
        if (write(stop_fd_, &one, sizeof(one)) < 0) {
            // the loop also ends when the process does
        }
        loop_.join();
    }
    {
        // Shutting the streams down makes a recv that is blocked in an echo thread return, so the
        // joins below finish.
        const std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : streams_) {
            shutdown(fd, SHUT_RDWR);
        }
    }
    for (std::thread &thread : stream_threads_) {
        thread.join();
    }
    // Closed only after the threads are joined, so no thread is still using a number that has been
    // closed.
    for (int fd : streams_) {
        close(fd);
    }
    for (int fd : sockets_) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (stop_fd_ >= 0) {
        close(stop_fd_);
    }
}

bool FarHostServers::Start(const std::string &netns, const std::vector<std::string> &udp_addresses)
{
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    if (stop_fd_ < 0) {
        return false;
    }
    std::promise<bool> opened;
    std::future<bool> result = opened.get_future();
    // opened is captured by reference, which holds because Start blocks on result.get() until
    // set_value has run, before Loop begins.
    loop_ = std::thread([this, netns, udp_addresses, &opened] {
        const bool ok = OpenSockets(netns, udp_addresses);
        opened.set_value(ok);
        if (ok) {
            Loop();
        }
    });
    // On failure the thread returns right after set_value, so the join ends at once.
    if (!result.get()) {
        loop_.join();
        return false;
    }
    return true;
}

bool FarHostServers::OpenSockets(const std::string &netns,
                                 const std::vector<std::string> &udp_addresses)
{
    // Only this thread (and the threads it starts) enters the far host.
    const std::string path = "/run/netns/" + netns;
    const int ns_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns_fd < 0) {
        return false;
    }
    // setns moves only the calling thread, so the test's own threads keep their namespace.
    const bool entered = setns(ns_fd, CLONE_NEWNET) == 0;
    close(ns_fd);
    if (!entered) {
        return false;
    }
    for (int family : {AF_INET, AF_INET6}) {
        sockets_.push_back(OpenServerSocket(family, SOCK_STREAM, "", kTcpEchoPort));
    }
    // A datagram answer from a wildcard socket would leave from the route's
    // source address, which a client that connected its socket ignores.
    for (const std::string &address : udp_addresses) {
        // A colon marks an IPv6 literal; anything else is opened as IPv4.
        const int family = address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
        sockets_.push_back(OpenServerSocket(family, SOCK_DGRAM, address, kUdpEchoPort));
    }
    for (int fd : sockets_) {
        if (fd < 0) {
            return false;
        }
    }
    return true;
}

void FarHostServers::Loop()
{
    // The stop eventfd is always entry 0, and the sockets follow in the order of sockets_.
    std::vector<pollfd> watched = {{stop_fd_, POLLIN, 0}};
    for (int fd : sockets_) {
        watched.push_back({fd, POLLIN, 0});
    }
    char datagram[65536];
    for (;;) {
        // EINTR restarts the poll; any other failure ends the loop.
        if (poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        if (watched[0].revents != 0) {
            return;
        }
        for (size_t i = 1; i < watched.size(); ++i) {
            if (watched[i].revents == 0) {
                continue;
            }
            const int fd = watched[i].fd;
            int type = 0;
            socklen_t type_size = sizeof(type);
            // SO_TYPE separates listening stream sockets, which accept, from datagram sockets,
            // which echo.
            getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size);
            if (type == SOCK_STREAM) {
                const int stream = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (stream >= 0) {
                    // The mutex covers streams_ and stream_threads_, which the destructor also
                    // reads.
                    const std::lock_guard<std::mutex> lock(mutex_);
                    streams_.push_back(stream);
                    stream_threads_.emplace_back(&FarHostServers::EchoStream, this, stream);
                }
                continue;
            }
            sockaddr_storage peer;
            socklen_t peer_size = sizeof(peer);
            const ssize_t size = recvfrom(fd, datagram, sizeof(datagram), 0,
                                          reinterpret_cast<sockaddr *>(&peer), &peer_size);
            // The datagram goes back to its sender from the same socket, so its source is the
            // address that socket is bound to. A zero-length datagram is echoed too.
            if (size >= 0) {
                sendto(fd, datagram, static_cast<size_t>(size), 0,
                       reinterpret_cast<sockaddr *>(&peer), peer_size);
            }
        }
    }
}

void FarHostServers::EchoStream(int fd)
{
    char buffer[65536];
    for (;;) {
        const ssize_t size = recv(fd, buffer, sizeof(buffer), 0);
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size <= 0 || !WriteAll(fd, buffer, static_cast<size_t>(size))) {
            break;
        }
    }
    // SHUT_WR sends end of stream, so the peer sees its echo end once it stops sending.
    shutdown(fd, SHUT_WR);
    // Closed by the destructor, so that shutdown there never reaches a reused number.
}
