#ifndef CONTROLLER_SIM_LOG_GATE_H
#define CONTROLLER_SIM_LOG_GATE_H

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace controller_sim {

// The simulator's log. Lines caused by input that proved nothing (knocks,
// handshakes, logins and requests before a session) pass while a budget
// lasts, which refills at a steady rate; the rest are counted and summed up
// in one line once the budget is back. Lines an account causes with proven
// input (its knocks) have a smaller budget of their own per account, so one
// account cannot flood the log either. A flood therefore writes a bounded
// log. Thread-safe.
class LogGate {
public:
    using Log = std::function<void(const std::string &)>;
    using Clock = std::chrono::steady_clock;
    static constexpr double kLinesPerSecond = 20;
    static constexpr double kBurst = 200;
    static constexpr double kAccountLinesPerSecond = 2;
    static constexpr double kAccountBurst = 20;
    // Buckets kept before the full ones are forgotten; accounts are the
    // scenario's users, so this is never reached in practice.
    static constexpr size_t kMaxAccounts = 10000;

    explicit LogGate(Log sink) : sink_(std::move(sink)) {}

    // Lines of the operator's interest: always written.
    void Write(const std::string &line);
    // Lines caused by unproven input: written within the budget.
    void Note(const std::string &line);
    // Lines an account caused: written within the account's budget.
    void Account(const std::string &account, const std::string &line);

private:
    struct Budget {
        double tokens;
        Clock::time_point refilled = Clock::now();
        unsigned long long suppressed = 0;
    };
    // Takes one line from the budget; false when it is spent. `summed_up`
    // gets the lines left out since the last one that passed.
    static bool Take(Budget &budget, double rate, double burst, unsigned long long *summed_up);

    Log sink_;
    std::mutex mutex_;
    Budget shared_{kBurst};
    std::map<std::string, Budget> accounts_;
};

} // namespace controller_sim

#endif
