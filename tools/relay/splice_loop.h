#ifndef RELAY_SPLICE_LOOP_H
#define RELAY_SPLICE_LOOP_H

#include "unique_fd.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

// Joins pairs of TCP connections and moves their bytes both ways through pipes
// (splice), without the bytes entering user space, all pairs on one thread of
// its own. A pair starts while its onward connection is still being made; an
// onward connection that fails or is not made within kConnectTimeout resets the
// client's. Each direction's end of stream is passed on as a half-close; an
// error on either side ends the pair.
class SpliceLoop {
public:
    static constexpr std::chrono::seconds kConnectTimeout{5};

    // on_end runs on the loop's thread once per pair that ended.
    explicit SpliceLoop(std::function<void()> on_end);
    // Stops the thread and closes every pair still open.
    ~SpliceLoop();
    SpliceLoop(const SpliceLoop &) = delete;
    SpliceLoop &operator=(const SpliceLoop &) = delete;

    // false when the loop cannot be set up.
    bool Start();
    // Takes both sockets: client connected, onward with a non-blocking connect
    // under way (or done). Any thread.
    void Join(int client_fd, int onward_fd);

private:
    struct Pair;
    // What an epoll event points at: one socket of a pair.
    struct Side {
        Pair *pair;
        bool onward;
    };
    // One way through a pipe: bytes taken from `from` and not yet given to `to`.
    struct Direction {
        int from = -1;
        int to = -1;
        UniqueFd read_end;
        UniqueFd write_end;
        size_t pending = 0;
        bool ended = false;
    };
    enum class Progress { kWaiting, kEnded, kFailed };

    void Run();
    void TakeJoined();
    void Serve(Side side, uint32_t events);
    void Pump(Pair &pair);
    static Progress Move(Direction &direction);
    void ExpireConnects();
    void End(Pair &pair, bool reset_client);

    std::function<void()> on_end_;
    UniqueFd epoll_fd_;
    UniqueFd wake_fd_;
    std::atomic<bool> stop_{false};
    std::mutex joined_mutex_;
    std::vector<std::pair<int, int>> joined_; // client, onward; waiting for the loop
    // Only the loop's thread touches these.
    std::unordered_map<Pair *, std::unique_ptr<Pair>> pairs_;
    std::vector<Pair *> ended_;
    std::thread thread_;
};

#endif // RELAY_SPLICE_LOOP_H
