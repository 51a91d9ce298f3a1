/*
 * Passes log lines to one sink, either at once or through token buckets: Note draws on one shared
 * bucket, Account on one bucket per account name, and Take refills a bucket from the time elapsed
 * before it spends one token. All bucket state sits behind one mutex, and the sink is called only
 * after the lock is released.
 */
#include "log_gate.h"

#include <algorithm>

namespace controller_sim {

void LogGate::Write(const std::string &line)
{
    sink_(line);
}

bool LogGate::Take(Budget &budget, double rate, double burst, unsigned long long *summed_up)
{
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - budget.refilled).count();
    // The refill is proportional to the time since the last call and capped at the burst; for
    // example, at rate 20 an empty bucket holds 10 tokens half a second later.
    budget.tokens = std::min(burst, budget.tokens + elapsed * rate);
    budget.refilled = now;
    if (budget.tokens < 1) {
        ++budget.suppressed;
        return false;
    }
    budget.tokens -= 1;
    *summed_up = budget.suppressed;
    budget.suppressed = 0;
    return true;
}

void LogGate::Note(const std::string &line)
{
    unsigned long long summed_up = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!Take(shared_, kLinesPerSecond, kBurst, &summed_up)) {
            return;
        }
    }
    if (summed_up > 0) {
        sink_(std::to_string(summed_up) + " lines about unproven input were not logged");
    }
    sink_(line);
}

void LogGate::Account(const std::string &account, const std::string &line)
{
    unsigned long long summed_up = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // When the table is full, a new account clears every bucket, so all known accounts restart
        // with full budgets.
        if (accounts_.size() >= kMaxAccounts && accounts_.count(account) == 0) {
            accounts_.clear();
        }
        auto found = accounts_.find(account);
        if (found == accounts_.end()) {
            found = accounts_.emplace(account, Budget{kAccountBurst}).first;
        }
        if (!Take(found->second, kAccountLinesPerSecond, kAccountBurst, &summed_up)) {
            return;
        }
    }
    if (summed_up > 0) {
        sink_(std::to_string(summed_up) + " lines about account " + account + " were not logged");
    }
    sink_(line);
}

} // namespace controller_sim
