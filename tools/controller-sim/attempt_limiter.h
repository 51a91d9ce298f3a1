#ifndef CONTROLLER_SIM_ATTEMPT_LIMITER_H
#define CONTROLLER_SIM_ATTEMPT_LIMITER_H

#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

namespace controller_sim {

// Failed guesses of a secret, counted by key (a user name, a source
// address), with back-off: once the free failures are used up, the key waits
// before each further attempt, twice as long after each further failure, up
// to a limit. Records are
// forgotten some time after their last failure, and there are at most
// `capacity` of them: when full, the record with the fewest failures (the
// oldest among equals) gives way, so a flood of new keys cannot wash out the
// record of a key under attack.
class AttemptLimiter {
public:
    using Clock = std::chrono::steady_clock;
    struct Policy {
        int free_failures;
        std::chrono::milliseconds first_wait;
        std::chrono::milliseconds longest_wait;
        std::chrono::milliseconds forget_after;
        size_t capacity;
    };

    explicit AttemptLimiter(const Policy &policy) : policy_(policy) {}

    // How long the key must wait before its next attempt; zero when it may
    // try now.
    std::chrono::milliseconds Wait(const std::string &key, Clock::time_point now) const;
    int Failures(const std::string &key, Clock::time_point now) const;
    void Fail(const std::string &key, Clock::time_point now);
    // Counts the key as having failed at least `failures` times.
    void RaiseTo(const std::string &key, int failures, Clock::time_point now);
    void Forget(const std::string &key);
    void Clear();
    // Drops records whose time has passed.
    void Expire(Clock::time_point now);
    size_t Size() const { return records_.size(); }

private:
    struct Record {
        int failures = 0;
        Clock::time_point last;
        Clock::time_point blocked_until;
    };
    using Order = std::tuple<int, Clock::time_point, std::string>;

    const Record *Find(const std::string &key, Clock::time_point now) const;
    void Store(const std::string &key, Record record);

    Policy policy_;
    std::unordered_map<std::string, Record> records_;
    std::set<Order> order_; // eviction order: fewest failures, then oldest
};

// Five free guesses per user, twenty per source (a network behind one
// address); then each wrong guess doubles the wait, from one second up to a
// quarter of an hour.
constexpr AttemptLimiter::Policy kUserLimits{5, std::chrono::seconds(1), std::chrono::minutes(15),
                                             std::chrono::minutes(15), 10000};
constexpr AttemptLimiter::Policy kSourceLimits{
    20, std::chrono::seconds(1), std::chrono::minutes(15), std::chrono::minutes(15), 10000};

} // namespace controller_sim

#endif
