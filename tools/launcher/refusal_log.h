#ifndef TUNNEL_LAUNCHER_REFUSAL_LOG_H
#define TUNNEL_LAUNCHER_REFUSAL_LOG_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

// Refused callers, told in at most one log line per second: a refusal after
// a quiet second gets its own line at once, the ones that follow within the
// second are counted into one line that names the last of them. A flood of
// callers therefore cannot fill the log.
class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kPeriod{1};

    explicit RefusalLog(std::function<void(const std::string &)> write) : write_(std::move(write))
    {
    }

    // what: who was refused and why.
    void Note(const std::string &what, Clock::time_point now);
    // Writes the count of the refusals held back once their second is over.
    void Flush(Clock::time_point now);

private:
    std::function<void(const std::string &)> write_;
    size_t held_ = 0;
    std::string last_;
    Clock::time_point last_line_{};
    bool wrote_ = false;
};

#endif // TUNNEL_LAUNCHER_REFUSAL_LOG_H
