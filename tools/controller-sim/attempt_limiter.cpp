/*
 * Counts failures per key and turns them into a wait. Records live in a hash map for lookup and in
 * an ordered set for eviction. Store and Forget keep the two in step, so each change to a record
 * goes through them. Find hides a record that is past its forget time, and Expire later removes
 * such records from both containers.
 */
#include "attempt_limiter.h"

#include <algorithm>

namespace controller_sim {

const AttemptLimiter::Record *AttemptLimiter::Find(const std::string &key,
                                                   Clock::time_point now) const
{
    const auto found = records_.find(key);
    // A stale record counts as absent, though it stays stored until Expire, Forget or Store
    // removes it.
    if (found == records_.end() || found->second.last + policy_.forget_after <= now) {
        return nullptr;
    }
    return &found->second;
}

std::chrono::milliseconds AttemptLimiter::Wait(const std::string &key, Clock::time_point now) const
{
    const Record *record = Find(key, now);
    if (record == nullptr || record->blocked_until <= now) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(record->blocked_until - now);
}

int AttemptLimiter::Failures(const std::string &key, Clock::time_point now) const
{
    const Record *record = Find(key, now);
    return record != nullptr ? record->failures : 0;
}

void AttemptLimiter::Store(const std::string &key, Record record)
{
    // The old set entry is keyed by the old count and time, so it must go before the new one is
    // added. Because of this, updating a known key never evicts another key.
    Forget(key);
    if (records_.size() >= policy_.capacity && !order_.empty()) {
        Forget(std::get<2>(*order_.begin()));
    }
    order_.emplace(record.failures, record.last, key);
    records_.emplace(key, record);
}

void AttemptLimiter::Fail(const std::string &key, Clock::time_point now)
{
    const Record *known = Find(key, now);
    Record record = known != nullptr ? *known : Record{};
    ++record.failures;
    record.last = now;
    // The attempt after the last free failure already waits.
    const int beyond = record.failures - policy_.free_failures + 1;
    if (beyond > 0) {
        auto wait = policy_.first_wait;
        for (int i = 1; i < beyond && wait < policy_.longest_wait; ++i) {
            wait *= 2;
        }
        record.blocked_until = now + std::min(wait, policy_.longest_wait);
    }
    Store(key, record);
}

void AttemptLimiter::RaiseTo(const std::string &key, int failures, Clock::time_point now)
{
    const Record *known = Find(key, now);
    Record record = known != nullptr ? *known : Record{};
    // Only the count is raised; no wait is added until the next Fail.
    record.failures = std::max(record.failures, failures);
    record.last = now;
    Store(key, record);
}

void AttemptLimiter::Forget(const std::string &key)
{
    const auto found = records_.find(key);
    if (found != records_.end()) {
        order_.erase(Order(found->second.failures, found->second.last, key));
        records_.erase(found);
    }
}

void AttemptLimiter::Clear()
{
    records_.clear();
    order_.clear();
}

void AttemptLimiter::Expire(Clock::time_point now)
{
    for (auto it = records_.begin(); it != records_.end();) {
        if (it->second.last + policy_.forget_after <= now) {
            // The set entry is erased before the map entry, because the map entry's fields form
            // the set's key.
            order_.erase(Order(it->second.failures, it->second.last, it->first));
            it = records_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace controller_sim
