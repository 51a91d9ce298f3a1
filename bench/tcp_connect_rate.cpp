// Driver of bench/tunnel_throughput.sh's connection rows: how many short TCP
// connections a path sets up per second with many of them in flight.
//   tcp_connect_rate serve PORT
//       accepts on every address, answers each connection's one byte with one
//       byte and closes it; runs until killed.
//   tcp_connect_rate connect ADDRESS PORT CONCURRENCY SECONDS
//       keeps CONCURRENCY connections in flight for SECONDS, each a connect,
//       one byte out, one byte back and the close; prints
//       "<completed per second> <completed> <failed>".
#include "unique_fd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// The kernel holds up to this many finished handshakes for accept4, so a client with many
// connections in flight is not refused while the server is busy.
constexpr int kListenBacklog = 4096;
constexpr int kMaxEvents = 256;
// Run's epoll_wait returns at least this often, so the deadline is checked even when no socket is
// ready.
constexpr int kWaitMs = 100;
constexpr char kProbe = 'x';

bool ParseAddress(const char *text, int port, sockaddr_storage &address, socklen_t &length)
{
    // Zeroing first leaves the fields not set below, such as the IPv6 flow label and scope, at
    // zero.
    address = {};
    auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof(*v4);
        return true;
    }
    if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(*v6);
        return true;
    }
    return false;
}

// Level-triggered registration keyed by the fd itself, which is how Serve and Step tell sockets
// apart in event.data.fd.
bool Watch(int epoll_fd, int fd, uint32_t events)
{
    epoll_event event = {};
    event.events = events;
    event.data.fd = fd;
    return epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) == 0;
}

// One thread: the answers are a byte each, so the kernel's work dominates.
int Serve(int port)
{
    // With IPV6_V6ONLY off, this one IPv6 socket also accepts IPv4 clients as mapped addresses,
    // which is how it serves every address.
    const UniqueFd listener(socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int off = 0;
    const int on = 1;
    sockaddr_in6 any = {};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(static_cast<uint16_t>(port));
    if (!listener.Valid() ||
        setsockopt(listener.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) < 0 ||
        setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0 ||
        bind(listener.Get(), reinterpret_cast<sockaddr *>(&any), sizeof(any)) < 0 ||
        listen(listener.Get(), kListenBacklog) < 0) {
        perror("tcp_connect_rate: listen");
        return 1;
    }
    const UniqueFd epoll_fd(epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_fd.Valid() || !Watch(epoll_fd.Get(), listener.Get(), EPOLLIN)) {
        perror("tcp_connect_rate: epoll");
        return 1;
    }
    epoll_event events[kMaxEvents];
    for (;;) {
        // With no timeout this blocks until something is ready; a failed wait such as EINTR
        // returns a negative count, skips the loop and waits again.
        const int count = epoll_wait(epoll_fd.Get(), events, kMaxEvents, -1);
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            // Any fd but the listener is an accepted connection; readable means its byte came or
            // the peer closed. If recv gets no byte, nothing is sent, and close also removes the
            // fd from epoll.
            if (fd != listener.Get()) {
                char byte;
                if (recv(fd, &byte, 1, 0) == 1) {
                    send(fd, &byte, 1, MSG_NOSIGNAL);
                }
                close(fd);
                continue;
            }
            int accepted;
            // The listener is non-blocking, so accepting until accept4 fails empties the whole
            // queue on one readiness event.
            while ((accepted = accept4(listener.Get(), nullptr, nullptr,
                                       SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                if (!Watch(epoll_fd.Get(), accepted, EPOLLIN)) {
                    close(accepted);
                }
            }
        }
    }
}

// Keeps up to a given number of sockets in flight on its own epoll set: Open adds a socket to
// sent_, Step advances it and removes it once finished, and Run refills the set after each batch
// of events.
class Connector {
public:
    Connector(const sockaddr_storage &address, socklen_t length)
        : address_(address), length_(length), epoll_fd_(epoll_create1(EPOLL_CLOEXEC))
    {
    }

    void Run(int concurrency, double seconds)
    {
        const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(seconds));
        // Open returns false on failure, so a failing socket or connect ends the fill instead of
        // spinning; the refill after the next wait tries again.
        while (static_cast<int>(sent_.size()) < concurrency && Open()) {
        }
        epoll_event events[kMaxEvents];
        while (Clock::now() < end) {
            const int count = epoll_wait(epoll_fd_.Get(), events, kMaxEvents, kWaitMs);
            for (int i = 0; i < count; ++i) {
                Step(events[i].data.fd, events[i].events);
            }
            while (static_cast<int>(sent_.size()) < concurrency && Open()) {
            }
        }
        // Connections still in flight at the deadline are closed and counted neither as completed
        // nor as failed.
        for (const auto &entry : sent_) {
            close(entry.first);
        }
    }

    long completed() const { return completed_; }
    long failed() const { return failed_; }

private:
    bool Open()
    {
        const int fd = socket(address_.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            ++failed_;
            return false;
        }
        // A non-blocking connect normally reports EINPROGRESS; completion shows up later as
        // EPOLLOUT.
        if ((connect(fd, reinterpret_cast<const sockaddr *>(&address_), length_) < 0 &&
             errno != EINPROGRESS) ||
            !Watch(epoll_fd_.Get(), fd, EPOLLOUT | EPOLLIN)) {
            close(fd);
            ++failed_;
            return false;
        }
        sent_[fd] = false;
        return true;
    }

    // Writable once connected: the byte goes out; readable: the answer and the
    // server's close.
    void Step(int fd, uint32_t events)
    {
        bool &sent = sent_[fd];
        // EPOLLERR, such as a refused connect, ends the attempt as a failure.
        bool ok = (events & EPOLLERR) == 0;
        bool done = !ok;
        if (ok && !sent && (events & EPOLLOUT)) {
            ok = send(fd, &kProbe, 1, MSG_NOSIGNAL) == 1;
            sent = ok;
            epoll_event event = {};
            event.events = EPOLLIN;
            event.data.fd = fd;
            // Once the byte is out, watching only EPOLLIN stops level-triggered writable events
            // repeating for the rest of the exchange.
            epoll_ctl(epoll_fd_.Get(), EPOLL_CTL_MOD, fd, &event);
            done = !ok;
        }
        // One event can carry both EPOLLOUT and EPOLLIN, so the answer may be read in the same
        // call as the send. EPOLLHUP is included so a close without an answer still ends the
        // attempt: recv returns 0 and it counts as failed.
        if (ok && sent && (events & (EPOLLIN | EPOLLHUP))) {
            char byte;
            ok = recv(fd, &byte, 1, 0) == 1;
            done = true;
        }
        if (done) {
            ++(ok ? completed_ : failed_);
            // The entry is erased before close because the next Open may be given the same fd
            // number.
            sent_.erase(fd);
            close(fd);
        }
    }

    sockaddr_storage address_;
    socklen_t length_;
    UniqueFd epoll_fd_;
    std::unordered_map<int, bool> sent_; // by socket: its byte went out
    long completed_ = 0;
    long failed_ = 0;
};

int Usage()
{
    fprintf(stderr, "usage: tcp_connect_rate serve PORT\n"
                    "       tcp_connect_rate connect ADDRESS PORT CONCURRENCY SECONDS\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "serve") {
        return Serve(atoi(argv[2]));
    }
    if (argc != 6 || std::string(argv[1]) != "connect") {
        return Usage();
    }
    sockaddr_storage address;
    socklen_t length;
    // Non-numeric text gives 0, which the checks below reject.
    const int concurrency = atoi(argv[4]);
    const double seconds = atof(argv[5]);
    if (!ParseAddress(argv[2], atoi(argv[3]), address, length) || concurrency < 1 || seconds <= 0) {
        return Usage();
    }
    Connector connector(address, length);
    // The rate uses the measured time, which includes the final closes and any overshoot past
    // SECONDS; 50,000 completed in 10.05 s prints 4975.
    const Clock::time_point start = Clock::now();
    connector.Run(concurrency, seconds);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    printf("%.0f %ld %ld\n", static_cast<double>(connector.completed()) / elapsed,
           connector.completed(), connector.failed());
    return 0;
}
