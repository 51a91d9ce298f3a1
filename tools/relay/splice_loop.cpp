/*
 * Joins pairs of TCP sockets on one thread of their own and moves bytes between them through pipes
 * with splice. Other threads hand pairs over with Join, which queues them under a mutex and writes
 * the eventfd. The loop's TakeJoined then registers both sockets, edge-triggered, with each epoll
 * event pointing at a Side of its Pair. Serve waits for the onward connect to finish, then Pump
 * runs both Directions until they would block. End closes a pair, and Run frees ended pairs only
 * after the whole batch of events is handled.
 */
#include "splice_loop.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {

// Large pipes let one splice carry a whole burst of a bulk flow.
constexpr int kPipeSize = 1 << 20;
// Events taken per epoll_wait; any more ready sockets come back on the next pass.
constexpr int kMaxEvents = 64;
// How often connects are checked against their deadline.
constexpr int kTickMs = 1000;
// Both sockets of a pair get the same mask once and are never re-armed, so each direction must be
// run until EAGAIN or an edge is lost.
constexpr uint32_t kPairEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;

bool MakePipe(UniqueFd &read_end, UniqueFd &write_end)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) < 0) {
        return false;
    }
    read_end.Reset(fds[0]);
    write_end.Reset(fds[1]);
    fcntl(fds[1], F_SETPIPE_SZ, kPipeSize); // a small pipe only costs speed
    return true;
}

// A zero linger time makes the close send a reset instead of a normal FIN.
void ResetAndClose(UniqueFd &fd)
{
    const linger abort_on_close = {1, 0};
    setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof(abort_on_close));
    fd.Reset();
}

} // namespace

struct SpliceLoop::Pair {
    UniqueFd client;
    UniqueFd onward;
    Direction up;   // client to onward
    Direction down; // onward to client
    Side client_side{this, false};
    Side onward_side{this, true};
    bool connecting = true;
    // Closed, and freed once the events of the same pass are handled.
    bool ended = false;
    std::chrono::steady_clock::time_point connect_deadline;
};

SpliceLoop::SpliceLoop(std::function<void()> on_end) : on_end_(std::move(on_end)) {}

SpliceLoop::~SpliceLoop()
{
    if (thread_.joinable()) {
        stop_ = true;
        // Writing the eventfd wakes the loop out of epoll_wait so it sees stop_ before the next
        // tick.
        const uint64_t one = 1;
        if (write(wake_fd_.Get(), &one, sizeof(one)) < 0) {
            // The counter is full: the loop is awake already.
        }
        thread_.join();
    }
    const std::lock_guard<std::mutex> lock(joined_mutex_);
    // Pairs queued by Join but never taken by the loop still own their two descriptors; pairs
    // already in pairs_ close with their UniqueFd members.
    for (const auto &joined : joined_) {
        close(joined.first);
        close(joined.second);
    }
}

bool SpliceLoop::Start()
{
    epoll_fd_.Reset(epoll_create1(EPOLL_CLOEXEC));
    wake_fd_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!epoll_fd_.Valid() || !wake_fd_.Valid()) {
        return false;
    }
    epoll_event event = {};
    event.events = EPOLLIN;
    // Side pointers are never null, so a null ptr marks the eventfd in Run.
    event.data.ptr = nullptr; // the wake-up
    if (epoll_ctl(epoll_fd_.Get(), EPOLL_CTL_ADD, wake_fd_.Get(), &event) < 0) {
        return false;
    }
    try {
        thread_ = std::thread(&SpliceLoop::Run, this);
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void SpliceLoop::Join(int client_fd, int onward_fd)
{
    {
        const std::lock_guard<std::mutex> lock(joined_mutex_);
        // From here on the loop owns both descriptors, even if it never takes them.
        joined_.emplace_back(client_fd, onward_fd);
    }
    const uint64_t one = 1;
    if (write(wake_fd_.Get(), &one, sizeof(one)) < 0) {
        // The counter is full: the loop is awake already.
    }
}

void SpliceLoop::Run()
{
    epoll_event events[kMaxEvents];
    while (!stop_) {
        // The timeout bounds how late ExpireConnects runs when no socket is active.
        const int count = epoll_wait(epoll_fd_.Get(), events, kMaxEvents, kTickMs);
        for (int i = 0; i < count; ++i) {
            if (events[i].data.ptr == nullptr) {
                TakeJoined();
            } else {
                Serve(*static_cast<Side *>(events[i].data.ptr), events[i].events);
            }
        }
        ExpireConnects();
        // Freed only now, because a later event of the same batch may still point at this pair's
        // Side, which Serve then skips by its ended flag.
        for (Pair *pair : ended_) {
            pairs_.erase(pair);
        }
        ended_.clear();
    }
}

void SpliceLoop::TakeJoined()
{
    uint64_t count;
    // The eventfd is non-blocking, so this drains the counter and stops at EAGAIN, however many
    // Joins set it.
    while (read(wake_fd_.Get(), &count, sizeof(count)) > 0) {
    }
    std::vector<std::pair<int, int>> joined;
    {
        const std::lock_guard<std::mutex> lock(joined_mutex_);
        joined.swap(joined_);
    }
    for (const auto &fds : joined) {
        auto pair = std::make_unique<Pair>();
        pair->client.Reset(fds.first);
        pair->onward.Reset(fds.second);
        pair->connect_deadline = std::chrono::steady_clock::now() + kConnectTimeout;
        pair->up.from = pair->down.to = fds.first;
        pair->up.to = pair->down.from = fds.second;
        epoll_event client_event = {};
        client_event.events = kPairEvents;
        client_event.data.ptr = &pair->client_side;
        epoll_event onward_event = client_event;
        onward_event.data.ptr = &pair->onward_side;
        const int flags = fcntl(fds.first, F_GETFL);
        // If any step fails, the client is reset, on_end_ still runs once, and the Pair's
        // destructor closes the onward socket and any pipes made.
        if (flags < 0 || fcntl(fds.first, F_SETFL, flags | O_NONBLOCK) < 0 ||
            !MakePipe(pair->up.read_end, pair->up.write_end) ||
            !MakePipe(pair->down.read_end, pair->down.write_end) ||
            epoll_ctl(epoll_fd_.Get(), EPOLL_CTL_ADD, fds.first, &client_event) < 0 ||
            epoll_ctl(epoll_fd_.Get(), EPOLL_CTL_ADD, fds.second, &onward_event) < 0) {
            ResetAndClose(pair->client);
            on_end_();
            continue; // the pair's descriptors close with it
        }
        Pair *const key = pair.get();
        pairs_[key] = std::move(pair);
    }
}

// Readiness on either socket may let either direction move, and with
// edge-triggered events each direction runs until it would block.
void SpliceLoop::Serve(Side side, uint32_t events)
{
    Pair &pair = *side.pair;
    if (pair.ended) {
        return;
    }
    if (pair.connecting) {
        // Only the onward socket's writability or error tells that the connect finished.
        if (!side.onward || (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) == 0) {
            return; // the client's bytes wait in its socket until the connect ends
        }
        int error = 0;
        socklen_t length = sizeof(error);
        if (getsockopt(pair.onward.Get(), SOL_SOCKET, SO_ERROR, &error, &length) < 0 ||
            error != 0) {
            End(pair, true);
            return;
        }
        // The client's earlier readiness edge is not repeated, so Pump right after the connect
        // reads both directions, including bytes sent during the connect.
        pair.connecting = false;
    }
    Pump(pair);
}

void SpliceLoop::Pump(Pair &pair)
{
    const Progress up = Move(pair.up);
    // Once up has failed the pair ends anyway, so down is not moved.
    const Progress down = up == Progress::kFailed ? Progress::kFailed : Move(pair.down);
    if (up == Progress::kFailed || down == Progress::kFailed) {
        End(pair, false);
    } else if (up == Progress::kEnded && down == Progress::kEnded) {
        End(pair, false);
    }
}

SpliceLoop::Progress SpliceLoop::Move(Direction &direction)
{
    for (;;) {
        ssize_t moved;
        // Bytes already in the pipe go out first, so a direction never holds more than one pipe's
        // worth.
        if (direction.pending > 0) {
            moved = splice(direction.read_end.Get(), nullptr, direction.to, nullptr,
                           direction.pending, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (moved > 0) {
                direction.pending -= static_cast<size_t>(moved);
                continue;
            }
        } else if (direction.ended) {
            return Progress::kEnded;
        } else {
            moved = splice(direction.from, nullptr, direction.write_end.Get(), nullptr, kPipeSize,
                           SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (moved > 0) {
                direction.pending += static_cast<size_t>(moved);
                continue;
            }
            // A zero-byte read from the source is end of stream, passed on as a half-close of the
            // other socket.
            if (moved == 0) {
                direction.ended = true;
                shutdown(direction.to, SHUT_WR);
                return Progress::kEnded;
            }
        }
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        // EAGAIN on either the source or the destination means wait for the next edge; any other
        // error ends the pair.
        return moved < 0 && errno == EAGAIN ? Progress::kWaiting : Progress::kFailed;
    }
}

void SpliceLoop::ExpireConnects()
{
    const auto now = std::chrono::steady_clock::now();
    for (const auto &entry : pairs_) {
        if (entry.second->connecting && !entry.second->ended &&
            entry.second->connect_deadline <= now) {
            End(*entry.second, true);
        }
    }
}

// The application sees a failed onward connection as a reset, as from a
// refusing host. Closing a socket also takes it out of the epoll set.
void SpliceLoop::End(Pair &pair, bool reset_client)
{
    // Reset first so the application sees a refusal rather than an orderly close.
    if (reset_client) {
        ResetAndClose(pair.client);
    }
    pair.client.Reset();
    pair.onward.Reset();
    pair.ended = true;
    ended_.push_back(&pair);
    on_end_();
}
