// Knock handling on one core: dropping a garbage datagram and verifying a
// valid knock, each against one HMAC-SHA256 of a datagram of the same size
// in the same run. Prints each as a ratio to the HMAC after the usual table.
// Figures are CPU time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <string>
#include <vector>

#include "knock_guard.h"
#include "knock_keys.h"
#include "ratio_reporter.h"

namespace {

// The same secret feeds the mac1 key in Bench and the guard built by Guard(), so the guard accepts
// what Bench seals.
constexpr char kSecret[] = "bench-installation-secret";
constexpr size_t kKnocks = 20000;
// Used both as every packet's timestamp and as the time passed to Check, so each knock is checked
// at the moment it claims to have been made.
constexpr int64_t kNow = 1700000000;

std::string RandomBytes(size_t size)
{
    std::string bytes(size, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(&bytes[0]), static_cast<int>(size));
    return bytes;
}

const unsigned char *Bytes(const std::string &text)
{
    return reinterpret_cast<const unsigned char *>(text.data());
}

// A controller's knock key and the knocks an installation would send it.
struct Bench {
    // Members are initialised in declaration order: the key pair comes first, and the PEM, public
    // key and mac1 key are all derived from it.
    hxwire::PkeyPtr key = hxwire::GenerateKnockKeyPair();
    std::string private_pem = hxwire::KnockPrivateKeyPem(key.get());
    hxwire::KnockPublicKey public_key = hxwire::KnockPublicKeyOf(key.get());
    hxwire::KnockKey mac1 = hxwire::DeriveMac1Key(public_key, kSecret);
    hxwire::KnockKey user_key = hxwire::DeriveUserKnockKey("alice", "alice-pw");

    // Each of the kKnocks packets gets its own RandomKnockNonce, so a single guard can take all of
    // them once without seeing a repeated nonce.
    std::vector<std::string> Knocks(hxwire::KnockKind kind) const
    {
        // User knocks are proved with alice's key; installation knocks are proved with a key
        // derived from the shared secret.
        const hxwire::KnockKey proof = kind == hxwire::KnockKind::kUser
                                           ? user_key
                                           : hxwire::DeriveInstallationKnockKey(kSecret);
        std::vector<std::string> knocks;
        for (size_t i = 0; i < kKnocks; ++i) {
            hxwire::KnockPacket packet;
            packet.kind = kind;
            packet.identity = kind == hxwire::KnockKind::kUser ? "alice" : "";
            packet.timestamp = kNow;
            packet.nonce = hxwire::RandomKnockNonce();
            hxwire::KnockKey answer{};
            // The key written to answer is not used by the bench.
            knocks.push_back(hxwire::SealKnock(packet, proof, public_key, mac1, &answer));
        }
        return knocks;
    }

    std::unique_ptr<controller_sim::KnockGuard> Guard() const
    {
        std::string error;
        return std::make_unique<controller_sim::KnockGuard>(
            hxwire::KnockPrivateKeyFromPem(private_pem, &error), kSecret, 30, kKnocks * 2);
    }

    // The lookup captures this, so the Bench must outlive it; the static in TheBench does. It
    // answers every lookup with user_key and the asked identity as the account, and always reports
    // a match.
    controller_sim::KnockGuard::KeyLookup Lookup() const
    {
        return [this](hxwire::KnockKind, const std::string &identity,
                      controller_sim::KnockBook::Found *found) {
            found->key = user_key;
            found->account = identity;
            return true;
        };
    }
};

// Built on first call, which happens before a benchmark's timing loop, so key generation and
// derivation are never timed.
const Bench &TheBench()
{
    static const Bench bench;
    return bench;
}

// The baseline for all three ratios: one HMAC-SHA256 under a 32-byte key over random bytes of a
// knock's size. The 32-byte mac buffer matches SHA-256's output.
void HmacOfADatagram(benchmark::State &state)
{
    const std::string datagram = RandomBytes(hxwire::kKnockSize);
    const std::string key = RandomBytes(32);
    unsigned char mac[32];
    unsigned int length = 0;
    for (auto _ : state) {
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), Bytes(datagram),
             datagram.size(), mac, &length);
        benchmark::DoNotOptimize(mac);
    }
}

// Garbage of a knock's size that starts with the magic: the dearest garbage,
// which gets as far as mac1.
void DropGarbage(benchmark::State &state)
{
    const Bench &bench = TheBench();
    auto guard = bench.Guard();
    std::vector<std::string> garbage;
    // The 4-byte prefix plus kKnockSize - 4 random bytes makes each datagram exactly a knock's
    // size. The loop cycles through the 1024 datagrams by index modulo the count, so iteration
    // 1025 reuses garbage[0].
    for (int i = 0; i < 1024; ++i) {
        garbage.push_back("HXK2" + RandomBytes(hxwire::kKnockSize - 4));
    }
    const auto lookup = bench.Lookup();
    size_t next = 0;
    for (auto _ : state) {
        const std::string &datagram = garbage[next++ % garbage.size()];
        const auto outcome = guard->Check(Bytes(datagram), datagram.size(), kNow, lookup);
        benchmark::DoNotOptimize(outcome.verdict);
    }
}

void VerifyValidKnock(benchmark::State &state, hxwire::KnockKind kind)
{
    const Bench &bench = TheBench();
    const std::vector<std::string> knocks = bench.Knocks(kind);
    auto guard = bench.Guard();
    const auto lookup = bench.Lookup();
    size_t next = 0;
    for (auto _ : state) {
        if (next == knocks.size()) {
            // Every knock is taken once; a new guard forgets their nonces.
            state.PauseTiming();
            guard = bench.Guard();
            next = 0;
            state.ResumeTiming();
        }
        // With kKnocks = 20000, knocks 0 to 19999 are each used once before the guard is replaced.
        const std::string &datagram = knocks[next++];
        const auto outcome = guard->Check(Bytes(datagram), datagram.size(), kNow, lookup);
        if (outcome.verdict != controller_sim::KnockGuard::Verdict::kAccepted) {
            state.SkipWithError("a valid knock was refused");
            break;
        }
    }
}

BENCHMARK(HmacOfADatagram);
BENCHMARK(DropGarbage);
BENCHMARK_CAPTURE(VerifyValidKnock, installation, hxwire::KnockKind::kInstallation);
BENCHMARK_CAPTURE(VerifyValidKnock, user, hxwire::KnockKind::kUser);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Each entry pairs a report name with a baseline and a measured benchmark. The names must
    // match the registered ones, which BENCHMARK_CAPTURE forms as "VerifyValidKnock/installation"
    // and "VerifyValidKnock/user".
    RatioReporter reporter(
        {{"garbage / HMAC", "HmacOfADatagram", "DropGarbage"},
         {"installation knock / HMAC", "HmacOfADatagram", "VerifyValidKnock/installation"},
         {"user knock / HMAC", "HmacOfADatagram", "VerifyValidKnock/user"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
