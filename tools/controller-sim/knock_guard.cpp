#include "knock_guard.h"

#include <cstdlib>
#include <openssl/rand.h>
#include <stdexcept>

namespace controller_sim {

KnockGuard::KnockGuard(hxwire::PkeyPtr private_key, const std::string &installation_secret,
                       int max_age_seconds, size_t replay_capacity)
    : private_key_(std::move(private_key)),
      public_key_(hxwire::KnockPublicKeyOf(private_key_.get())),
      mac1_key_(hxwire::DeriveMac1Key(public_key_, installation_secret)),
      installation_key_(hxwire::DeriveInstallationKnockKey(installation_secret)),
      max_age_seconds_(max_age_seconds), replay_(max_age_seconds, replay_capacity)
{
    if (RAND_bytes(decoy_key_.data(), static_cast<int>(decoy_key_.size())) != 1) {
        throw std::runtime_error("no random bytes for the knock guard");
    }
}

const char *KnockGuard::VerdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::kAccepted:
        return "accepted";
    case Verdict::kMalformed:
        return "malformed";
    case Verdict::kUnsealed:
        return "not sealed to this controller";
    case Verdict::kStale:
        return "stale";
    case Verdict::kReplayed:
        return "replayed";
    case Verdict::kWrongKey:
        return "wrong key";
    }
    return "?";
}

KnockGuard::Outcome KnockGuard::Check(const unsigned char *data, size_t size, int64_t now,
                                      const KeyLookup &lookup)
{
    Outcome outcome;
    if (!hxwire::KnockMac1Matches(data, size, mac1_key_)) {
        return outcome;
    }
    hxwire::OpenedKnock opened;
    if (!hxwire::OpenKnock(data, size, private_key_.get(), &opened)) {
        outcome.verdict = Verdict::kUnsealed;
        return outcome;
    }
    outcome.kind = opened.packet.kind;
    outcome.identity = opened.packet.identity;
    outcome.nonce = opened.packet.nonce;
    outcome.answer_key = opened.answer_key;
    if (std::llabs(opened.packet.timestamp - now) > max_age_seconds_) {
        outcome.verdict = Verdict::kStale;
        return outcome;
    }
    if (opened.packet.kind == hxwire::KnockKind::kInstallation) {
        if (!hxwire::KnockProofMatches(opened, installation_key_)) {
            outcome.verdict = Verdict::kWrongKey;
            return outcome;
        }
    } else {
        hxwire::KnockKey key = decoy_key_;
        const bool known = lookup(opened.packet.kind, opened.packet.identity, &key);
        outcome.proven = hxwire::KnockProofMatches(opened, key) && known;
    }
    switch (replay_.Admit(opened.packet.nonce, opened.packet.timestamp, now)) {
    case ReplayWindow::Result::kFresh:
        outcome.verdict = Verdict::kAccepted;
        break;
    case ReplayWindow::Result::kStale:
        outcome.verdict = Verdict::kStale;
        break;
    case ReplayWindow::Result::kReplayed:
        outcome.verdict = Verdict::kReplayed;
        break;
    }
    return outcome;
}

} // namespace controller_sim
