#ifndef CONTROLLER_SIM_REPLAY_WINDOW_H
#define CONTROLLER_SIM_REPLAY_WINDOW_H

#include "knock_packet.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_set>

namespace controller_sim {

// Remembers the nonces of accepted knocks for as long as their knocks would
// still be fresh, in buckets by the knock's second. A bucket is dropped as a
// whole once its second leaves the window, so no knock pays for a scan.
//
// Memory is bounded by `capacity` fingerprints. Reaching it takes more valid
// knocks per second than the controller can open; should it happen, the
// bucket farthest from now is forgotten (past ones first) and its second
// refused as stale from then on, so a replay of a forgotten nonce still
// fails. The current second is never forgotten: a fresh knock is never
// refused because the memory is full.
class ReplayWindow {
public:
    enum class Result { kFresh, kStale, kReplayed };
    static constexpr size_t kDefaultCapacity = size_t{1} << 20;

    ReplayWindow(int max_age_seconds, size_t capacity = kDefaultCapacity);

    // Takes the knock's nonce when its time is within the window and the
    // nonce is new.
    Result Admit(const hxwire::KnockNonce &nonce, int64_t timestamp, int64_t now);
    size_t Size() const { return size_; }

private:
    uint64_t Fingerprint(const hxwire::KnockNonce &nonce) const;
    void DropBefore(int64_t first_second);
    // Forgets buckets until the memory is below capacity or only the
    // current second is left.
    void MakeRoom(int64_t now);

    int max_age_seconds_;
    size_t capacity_;
    uint64_t keys_[2];
    size_t size_ = 0;
    std::map<int64_t, std::unordered_set<uint64_t>> buckets_;
    std::set<int64_t> forgotten_; // seconds whose nonces were dropped while in the window
};

} // namespace controller_sim

#endif
