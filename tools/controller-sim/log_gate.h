#ifndef CONTROLLER_SIM_LOG_GATE_H
#define CONTROLLER_SIM_LOG_GATE_H

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace controller_sim {

// The simulator's log. Lines caused by input that proved nothing (knocks,
// handshakes, logins and requests before a session) pass while a budget
// lasts, which refills at a steady rate; the rest are counted and summed up
// in one line once the budget is back. A flood therefore writes a bounded
// log. Thread-safe.
class LogGate {
public:
    using Log = std::function<void(const std::string &)>;
    using Clock = std::chrono::steady_clock;
    static constexpr double kLinesPerSecond = 20;
    static constexpr double kBurst = 200;

    explicit LogGate(Log sink) : sink_(std::move(sink)) {}

    // Lines of the operator's interest: always written.
    void Write(const std::string &line);
    // Lines caused by unproven input: written within the budget.
    void Note(const std::string &line);

private:
    Log sink_;
    std::mutex mutex_;
    double tokens_ = kBurst;
    Clock::time_point refilled_ = Clock::now();
    unsigned long long suppressed_ = 0;
};

} // namespace controller_sim

#endif
