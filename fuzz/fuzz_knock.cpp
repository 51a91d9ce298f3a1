// Knock datagrams and knock answers as the simulator and the library receive
// them from the network. A fuzzer can forge neither mac1 nor the seal, so
// besides the raw datagram, each input also becomes the fields of a knock
// that is sealed properly, to reach the opened part and the guard behind it.
#include "knock_guard.h"
#include "knock_keys.h"
#include "knock_packet.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kSecret[] = "fuzz-secret";
constexpr int64_t kNow = 1700000000;

controller_sim::KnockGuard &Guard()
{
    static controller_sim::KnockGuard guard(hxwire::GenerateKnockKeyPair(), kSecret, 30, 4096);
    return guard;
}

// kind (1) | time offset (1) | nonce (16) | identity (the rest, at most 255)
bool PacketFrom(const uint8_t *data, size_t size, hxwire::KnockPacket *packet)
{
    if (size < 18) {
        return false;
    }
    packet->kind = static_cast<hxwire::KnockKind>(data[0]);
    packet->timestamp = kNow + static_cast<int8_t>(data[1]);
    std::memcpy(packet->nonce.data(), data + 2, packet->nonce.size());
    packet->identity.assign(reinterpret_cast<const char *>(data + 18),
                            std::min<size_t>(size - 18, hxwire::kMaxKnockIdentity));
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const hxwire::KnockKey user_key = hxwire::DeriveInstallationKnockKey("alice");
    const controller_sim::KnockGuard::KeyLookup lookup =
        [](hxwire::KnockKind, const std::string &identity,
           controller_sim::KnockBook::Found *found) {
            found->key = user_key;
            found->account = identity;
            return identity != "nobody";
        };
    controller_sim::KnockGuard &guard = Guard();
    guard.Check(data, size, kNow, lookup);

    hxwire::KnockPacket packet;
    if (PacketFrom(data, size, &packet)) {
        const hxwire::KnockKey proof =
            (data[0] & 0x80) != 0 ? hxwire::DeriveInstallationKnockKey(kSecret) : user_key;
        hxwire::KnockKey answer_key{};
        const std::string sealed =
            hxwire::SealKnock(packet, proof, guard.PublicKey(),
                              hxwire::DeriveMac1Key(guard.PublicKey(), kSecret), &answer_key);
        guard.Check(reinterpret_cast<const unsigned char *>(sealed.data()), sealed.size(), kNow,
                    lookup);
    }

    const hxwire::KnockNonce nonce{};
    uint16_t open_seconds = 0;
    hxwire::CheckKnockAnswer(data, size, nonce, user_key, &open_seconds);
    return 0;
}
