#include "knock_guard.h"

namespace controller_sim {

const char *KnockGuard::VerdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::kAccepted:
        return "accepted";
    case Verdict::kMalformed:
        return "malformed";
    case Verdict::kStale:
        return "stale";
    case Verdict::kUnknownIdentity:
        return "unknown identity";
    case Verdict::kBadMac:
        return "wrong key";
    case Verdict::kReplayed:
        return "replayed";
    }
    return "?";
}

void KnockGuard::Forget(int64_t now)
{
    for (auto it = seen_.begin(); it != seen_.end();) {
        it = it->second < now ? seen_.erase(it) : std::next(it);
    }
}

KnockGuard::Verdict KnockGuard::Check(const unsigned char *data, size_t size, int64_t now,
                                      const KeyLookup &lookup, hxwire::KnockPacket *packet,
                                      hxwire::KnockKey *key)
{
    if (!hxwire::ParseKnock(data, size, packet)) {
        return Verdict::kMalformed;
    }
    if (packet->timestamp < now - max_age_seconds_ || packet->timestamp > now + max_age_seconds_) {
        return Verdict::kStale;
    }
    if (!lookup(packet->kind, packet->identity, key)) {
        return Verdict::kUnknownIdentity;
    }
    // The MAC is checked before the nonce is remembered, so that forged
    // datagrams cannot fill the memory of nonces.
    if (!hxwire::KnockMacMatches(data, size, *key)) {
        return Verdict::kBadMac;
    }
    if (seen_.count(packet->nonce) != 0) {
        return Verdict::kReplayed;
    }
    if (seen_.size() >= kMaxRememberedNonces) {
        Forget(now);
        if (seen_.size() >= kMaxRememberedNonces) {
            return Verdict::kReplayed;
        }
    }
    seen_[packet->nonce] = packet->timestamp + max_age_seconds_;
    return Verdict::kAccepted;
}

} // namespace controller_sim
