// Knock datagrams and knock answers as the simulator and the library receive
// them from the network. The fuzzer cannot forge mac1, so a second pass
// re-keys each input's mac1 to reach the sealed part and the guard behind it.
#include "knock_guard.h"
#include "knock_keys.h"
#include "knock_packet.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <openssl/hmac.h>

namespace {

constexpr char kSecret[] = "fuzz-secret";

controller_sim::KnockGuard &Guard()
{
    static controller_sim::KnockGuard guard(hxwire::GenerateKnockKeyPair(), kSecret, 30, 4096);
    return guard;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const hxwire::KnockKey user_key = hxwire::DeriveInstallationKnockKey("alice");
    const controller_sim::KnockGuard::KeyLookup lookup =
        [](hxwire::KnockKind, const std::string &identity, hxwire::KnockKey *out) {
            *out = user_key;
            return identity != "nobody";
        };
    controller_sim::KnockGuard &guard = Guard();
    guard.Check(data, size, 1700000000, lookup);
    if (size == hxwire::kKnockSize) {
        std::string keyed(reinterpret_cast<const char *>(data), size);
        const hxwire::KnockKey mac1 = hxwire::DeriveMac1Key(guard.PublicKey(), kSecret);
        unsigned char full[32];
        unsigned int length = 0;
        HMAC(EVP_sha256(), mac1.data(), static_cast<int>(mac1.size()),
             reinterpret_cast<const unsigned char *>(keyed.data()), size - hxwire::kKnockMac1Size,
             full, &length);
        std::memcpy(&keyed[size - hxwire::kKnockMac1Size], full, hxwire::kKnockMac1Size);
        guard.Check(reinterpret_cast<const unsigned char *>(keyed.data()), size, 1700000000,
                    lookup);
    }
    const hxwire::KnockNonce nonce{};
    uint16_t open_seconds = 0;
    hxwire::CheckKnockAnswer(data, size, nonce, user_key, &open_seconds);
    return 0;
}
