#ifndef CONTROLLER_SIM_KNOCK_GUARD_H
#define CONTROLLER_SIM_KNOCK_GUARD_H

#include "knock_packet.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace controller_sim {

// Decides on knock datagrams: well-formed, fresh, from a known identity,
// made with its key, and never seen before.
class KnockGuard {
public:
    enum class Verdict { kAccepted, kMalformed, kStale, kUnknownIdentity, kBadMac, kReplayed };
    using KeyLookup =
        std::function<bool(hxwire::KnockKind, const std::string &identity, hxwire::KnockKey *)>;

    // Nonces are remembered as long as their knock would still be fresh;
    // beyond this many fresh nonces, knocks are refused until some expire.
    static constexpr size_t kMaxRememberedNonces = 100000;

    explicit KnockGuard(int max_age_seconds) : max_age_seconds_(max_age_seconds) {}

    Verdict Check(const unsigned char *data, size_t size, int64_t now, const KeyLookup &lookup,
                  hxwire::KnockPacket *packet, hxwire::KnockKey *key);

    static const char *VerdictName(Verdict verdict);

private:
    void Forget(int64_t now);

    int max_age_seconds_;
    std::map<hxwire::KnockNonce, int64_t> seen_; // nonce -> time after which it is stale anyway
};

} // namespace controller_sim

#endif
