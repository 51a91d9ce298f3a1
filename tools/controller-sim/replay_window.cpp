#include "replay_window.h"

#include <cstdlib>
#include <cstring>
#include <openssl/rand.h>
#include <stdexcept>

namespace controller_sim {
namespace {

// The splitmix64 finaliser: spreads a 64-bit value over the whole word.
uint64_t Mix(uint64_t value)
{
    value ^= value >> 30;
    value *= 0xbf58476d1ce4e5b9ull;
    value ^= value >> 27;
    value *= 0x94d049bb133111ebull;
    value ^= value >> 31;
    return value;
}

} // namespace

ReplayWindow::ReplayWindow(int max_age_seconds, size_t capacity)
    : max_age_seconds_(max_age_seconds), capacity_(capacity)
{
    // Keyed, so that a knocker who picks nonces cannot aim at one bucket of
    // the hash sets.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(keys_), sizeof(keys_)) != 1) {
        throw std::runtime_error("no random bytes for the replay window");
    }
}

uint64_t ReplayWindow::Fingerprint(const hxwire::KnockNonce &nonce) const
{
    uint64_t halves[2];
    std::memcpy(halves, nonce.data(), sizeof(halves));
    return Mix(halves[0] ^ keys_[0]) ^ Mix(Mix(halves[1] ^ keys_[1]) + halves[0]);
}

void ReplayWindow::DropBefore(int64_t first_second)
{
    while (!buckets_.empty() && buckets_.begin()->first < first_second) {
        size_ -= buckets_.begin()->second.size();
        buckets_.erase(buckets_.begin());
    }
    forgotten_.erase(forgotten_.begin(), forgotten_.lower_bound(first_second));
}

void ReplayWindow::MakeRoom(int64_t now)
{
    while (size_ >= capacity_ && !buckets_.empty()) {
        // Past seconds go first: they will never be "now" again. Then the
        // farthest future one; the current second stays.
        auto victim = buckets_.begin();
        if (victim->first >= now) {
            victim = std::prev(buckets_.end());
            if (victim->first <= now) {
                return;
            }
        }
        size_ -= victim->second.size();
        forgotten_.insert(victim->first);
        buckets_.erase(victim);
    }
}

ReplayWindow::Result ReplayWindow::Admit(const hxwire::KnockNonce &nonce, int64_t timestamp,
                                         int64_t now)
{
    DropBefore(now - max_age_seconds_);
    if (std::llabs(timestamp - now) > max_age_seconds_ || forgotten_.count(timestamp) != 0) {
        return Result::kStale;
    }
    const uint64_t fingerprint = Fingerprint(nonce);
    auto bucket = buckets_.find(timestamp);
    if (bucket != buckets_.end() && bucket->second.count(fingerprint) != 0) {
        return Result::kReplayed;
    }
    MakeRoom(now);
    if (forgotten_.count(timestamp) != 0) {
        return Result::kStale; // its own bucket had to go
    }
    buckets_[timestamp].insert(fingerprint);
    ++size_;
    return Result::kFresh;
}

} // namespace controller_sim
