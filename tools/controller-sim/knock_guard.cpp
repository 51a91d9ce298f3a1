/*
 * Checks knock datagrams in rising order of cost and records what each knock proved. First comes
 * mac1, then the ephemeral key prefix against those seen recently, then opening the sealed part.
 * After that come the timestamp bounds, the proof against the looked-up key (or the installation
 * key) and the nonce's replay window. Only fresh, accepted knocks reach `CountGuess`, which keeps
 * the per-name back-off for user knocks and decides `displaces`.
 */
#include "knock_guard.h"

#include <cstdlib>
#include <cstring>
#include <openssl/rand.h>
#include <stdexcept>

namespace controller_sim {
namespace {

constexpr size_t kEphemeralKeyOffset = 4;

// The first half of the knock's ephemeral key, fresh for every knock: an
// identical datagram is known by it before any public-key work.
hxwire::KnockNonce EphemeralPrefix(const unsigned char *data)
{
    hxwire::KnockNonce prefix{};
    std::memcpy(prefix.data(), data + kEphemeralKeyOffset, prefix.size());
    return prefix;
}

} // namespace

KnockGuard::KnockGuard(hxwire::PkeyPtr private_key, const std::string &installation_secret,
                       int max_age_seconds, size_t replay_capacity, int64_t not_before)
    : private_key_(std::move(private_key)),
      public_key_(hxwire::KnockPublicKeyOf(private_key_.get())),
      mac1_key_(hxwire::DeriveMac1Key(public_key_, installation_secret)),
      installation_key_(hxwire::DeriveInstallationKnockKey(installation_secret)),
      max_age_seconds_(max_age_seconds), not_before_(not_before),
      replay_(max_age_seconds, replay_capacity), ephemeral_keys_(max_age_seconds, replay_capacity),
      guesses_(kUserLimits)
{
    // The decoy key is random per guard, so no name's proof can be made to match it.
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
    // Reached only for a value outside the enumerators.
    return "?";
}

KnockGuard::Outcome KnockGuard::Check(const unsigned char *data, size_t size, int64_t now,
                                      const KeyLookup &lookup)
{
    Outcome outcome;
    if (!hxwire::KnockMac1Matches(data, size, mac1_key_)) {
        // The default outcome is malformed.
        return outcome;
    }
    // The arrival time serves as both the stamp and the clock, since the prefix is known before
    // the packet's own time is read.
    if (ephemeral_keys_.Admit(EphemeralPrefix(data), now, now) != ReplayWindow::Result::kFresh) {
        outcome.verdict = Verdict::kReplayed;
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
    // With a maximum age of 60 and now at 1000, a knock stamped 930 is 70 seconds off and stale.
    // Stamps before the guard's start are stale too.
    if (std::llabs(opened.packet.timestamp - now) > max_age_seconds_ ||
        opened.packet.timestamp < not_before_) {
        outcome.verdict = Verdict::kStale;
        return outcome;
    }
    if (opened.packet.kind == hxwire::KnockKind::kInstallation) {
        if (!hxwire::KnockProofMatches(opened, installation_key_)) {
            outcome.verdict = Verdict::kWrongKey;
            return outcome;
        }
    } else {
        KnockBook::Found found;
        found.key = decoy_key_;
        // The proof is compared against the decoy key when the name is unknown, and `known` is
        // tested after the compare. An unknown name therefore still costs one proof check and is
        // never proven.
        const bool known = lookup(opened.packet.kind, opened.packet.identity, &found);
        outcome.proven = hxwire::KnockProofMatches(opened, found.key) && known;
        outcome.account = outcome.proven ? found.account : std::string();
    }
    switch (replay_.Admit(opened.packet.nonce, opened.packet.timestamp, now)) {
    case ReplayWindow::Result::kFresh:
        outcome.verdict = Verdict::kAccepted;
        CountGuess(&outcome);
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

void KnockGuard::CountGuess(Outcome *outcome)
{
    // Only a proven knock can displace, and for user knocks only while its name is not in
    // back-off.
    outcome->displaces = outcome->proven;
    if (outcome->kind != hxwire::KnockKind::kUser) {
        return;
    }
    const auto now = AttemptLimiter::Clock::now();
    // During back-off the name is neither counted nor credited.
    if (guesses_.Wait(outcome->identity, now).count() > 0) {
        outcome->displaces = false;
    } else if (outcome->proven) {
        // A proven user knock clears the name's wrong guesses.
        guesses_.Forget(outcome->identity);
    } else {
        guesses_.Fail(outcome->identity, now);
    }
}

} // namespace controller_sim
