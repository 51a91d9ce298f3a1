#ifndef CONTROLLER_SIM_KNOCK_GUARD_H
#define CONTROLLER_SIM_KNOCK_GUARD_H

#include "knock_keys.h"
#include "knock_packet.h"
#include "replay_window.h"

#include <cstdint>
#include <functional>
#include <string>

namespace controller_sim {

// Decides on knock datagrams, cheapest check first: size, magic and mac1
// (one HMAC, so garbage costs no public-key work), then the sealed part
// (X25519), freshness, the proof and the nonce.
//
// A knock that names a user or a session but whose proof does not match is
// accepted all the same, as an unproven knock: it opens the port as an
// installation knock would, and grants nothing. So the answer tells nothing
// about a password or a name, and forged knocks cannot count against a user.
class KnockGuard {
public:
    enum class Verdict { kAccepted, kMalformed, kUnsealed, kStale, kReplayed, kWrongKey };
    struct Outcome {
        Verdict verdict = Verdict::kMalformed;
        hxwire::KnockKind kind = hxwire::KnockKind::kInstallation;
        std::string identity;
        bool proven = false; // the proof matched the user's or the session's key
        hxwire::KnockNonce nonce{};
        hxwire::KnockKey answer_key{};
    };
    // Proof keys of users (by name) and sessions (by id); false when unknown.
    using KeyLookup =
        std::function<bool(hxwire::KnockKind, const std::string &identity, hxwire::KnockKey *)>;

    KnockGuard(hxwire::PkeyPtr private_key, const std::string &installation_secret,
               int max_age_seconds, size_t replay_capacity = ReplayWindow::kDefaultCapacity);

    Outcome Check(const unsigned char *data, size_t size, int64_t now, const KeyLookup &lookup);
    const hxwire::KnockPublicKey &PublicKey() const { return public_key_; }
    size_t RememberedNonces() const { return replay_.Size(); }

    static const char *VerdictName(Verdict verdict);

private:
    hxwire::PkeyPtr private_key_;
    hxwire::KnockPublicKey public_key_;
    hxwire::KnockKey mac1_key_;
    hxwire::KnockKey installation_key_;
    hxwire::KnockKey decoy_key_; // stands in for unknown names, so that they cost the same
    int max_age_seconds_;
    ReplayWindow replay_;
};

} // namespace controller_sim

#endif
