#ifndef CONTROLLER_SIM_KNOCK_GUARD_H
#define CONTROLLER_SIM_KNOCK_GUARD_H

#include "attempt_limiter.h"
#include "knock_book.h"
#include "knock_keys.h"
#include "knock_packet.h"
#include "replay_window.h"

#include <cstdint>
#include <functional>
#include <string>

namespace controller_sim {

// Decides on knock datagrams, cheapest check first: size, magic and mac1
// (one HMAC, so garbage costs no public-key work), then the ephemeral key
// against those seen in the window (a replayed datagram costs no public-key
// work either), then the sealed part (X25519), freshness, the proof and the
// nonce.
//
// A knock that names a user or a session but whose proof does not match is
// accepted all the same, as an unproven knock: it opens the port as an
// installation knock would, and grants nothing. Such a knock naming a user
// counts as a wrong guess of that name (known or not). Past the free
// guesses, knocks naming it are admitted as unproven ones for a while, the
// right password's included: whether the port opens then tells nothing, so
// guessing through knocks is as bounded as through logins, while the real
// user, whose knock still carries its grant, is not locked out by forgeries.
//
// Knocks sent before the guard was made are stale: after a restart, which
// forgets the nonces, a knock captured earlier cannot come back.
//
// Not thread-safe; the server calls it on its knock thread.
class KnockGuard {
public:
    enum class Verdict { kAccepted, kMalformed, kUnsealed, kStale, kReplayed, kWrongKey };
    struct Outcome {
        Verdict verdict = Verdict::kMalformed;
        hxwire::KnockKind kind = hxwire::KnockKind::kInstallation;
        std::string identity;
        bool proven = false; // the proof matched the user's or the session's key
        // Whether its source may take the place of an unproven one: proven,
        // and not a name in back-off, so that then the right password opens
        // the port exactly as a wrong one would.
        bool displaces = false;
        std::string account; // the user a proven knock stands for
        hxwire::KnockNonce nonce{};
        hxwire::KnockKey answer_key{};
    };
    // Proof keys of users (by name) and sessions (by id); false when unknown.
    using KeyLookup =
        std::function<bool(hxwire::KnockKind, const std::string &identity, KnockBook::Found *)>;

    // Knocks stamped before `not_before` (unix seconds) are stale.
    KnockGuard(hxwire::PkeyPtr private_key, const std::string &installation_secret,
               int max_age_seconds, size_t replay_capacity = ReplayWindow::kDefaultCapacity,
               int64_t not_before = 0);

    Outcome Check(const unsigned char *data, size_t size, int64_t now, const KeyLookup &lookup);
    const hxwire::KnockPublicKey &PublicKey() const { return public_key_; }
    size_t RememberedNonces() const { return replay_.Size(); }
    // Forgets wrong guesses whose time has passed.
    void Expire(AttemptLimiter::Clock::time_point now) { guesses_.Expire(now); }

    static const char *VerdictName(Verdict verdict);

private:
    // Counts a user knock's proof as a guess and decides whether it displaces.
    void CountGuess(Outcome *outcome);

    hxwire::PkeyPtr private_key_;
    hxwire::KnockPublicKey public_key_;
    hxwire::KnockKey mac1_key_;
    hxwire::KnockKey installation_key_;
    hxwire::KnockKey decoy_key_; // stands in for unknown names, so that they cost the same
    int max_age_seconds_;
    int64_t not_before_;
    ReplayWindow replay_;
    ReplayWindow ephemeral_keys_; // by the second of arrival
    AttemptLimiter guesses_;
};

} // namespace controller_sim

#endif
