// Knock datagrams and knock answers as the simulator and the library receive
// them from the network.
#include "knock_guard.h"
#include "knock_packet.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const hxwire::KnockKey key = hxwire::DeriveUserKnockKey("alice", "pw");
    static controller_sim::KnockGuard guard(30);
    hxwire::KnockPacket packet;
    hxwire::KnockKey found{};
    guard.Check(
        data, size, 1700000000,
        [](hxwire::KnockKind, const std::string &identity, hxwire::KnockKey *out) {
            *out = key;
            return identity != "nobody";
        },
        &packet, &found);
    hxwire::KnockNonce nonce{};
    uint16_t open_seconds = 0;
    hxwire::CheckKnockAnswer(data, size, nonce, key, &open_seconds);
    return 0;
}
