// Packet rewriting costs: the wide-word checksum against the plain byte-pair loop,
// and ProcessPacket per direction and IP version for an established flow.
#include "tun_packet_process.h"

#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

std::atomic<size_t> g_allocations{0};

} // namespace

// Every allocation in the process is counted, so a benchmark can show that a
// packet costs none.
void *operator new(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *memory = std::malloc(size ? size : 1)) {
        return memory;
    }
    throw std::bad_alloc();
}

// GCC takes the replaced pair for the library's and warns that free() does not
// match new; here both sides are malloc and free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void *memory) noexcept
{
    std::free(memory);
}
void operator delete(void *memory, size_t) noexcept
{
    std::free(memory);
}

namespace {

constexpr uint16_t kRelayPort = 9; // discard: nothing needs to listen
constexpr uint16_t kAppPort = 40000;
constexpr uint16_t kRemotePort = 443;
constexpr size_t kSegmentPacketSize = 1500;

// The checksum sum the plain way, two bytes at a time: the baseline.
uint16_t BytePairSum(uint16_t init, const uint8_t *data, size_t len)
{
    uint32_t sum = init;
    size_t i = 0;
    for (; i + 1 < len; i += 2) {
        sum += data[i] * 256u + data[i + 1];
    }
    if (i < len) {
        sum += data[i] * 256u;
    }
    while (sum > 0xFFFF) {
        sum = (sum >> 16) + (sum & 0xFFFF);
    }
    return static_cast<uint16_t>(sum);
}

std::vector<uint8_t> PatternBuffer(size_t size)
{
    std::vector<uint8_t> buffer(size);
    for (size_t i = 0; i < size; ++i) {
        buffer[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    return buffer;
}

void BM_ChecksumBytePairs(benchmark::State &state)
{
    const std::vector<uint8_t> buffer = PatternBuffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(BytePairSum(0, buffer.data(), buffer.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChecksumBytePairs)->Arg(40)->Arg(1500);

void BM_PartChecksum(benchmark::State &state)
{
    const std::vector<uint8_t> buffer = PatternBuffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(TunPacketProcess::PartChecksum(0, buffer.data(), buffer.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PartChecksum)->Arg(40)->Arg(1500);

enum Direction { kFromApp, kFromRelay };
enum Family { kIpv4, kIpv6 };

void Put16(uint8_t *at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value & 0xFF);
}

// A 1500-byte TCP segment of an established flow (ACK only).
std::vector<uint8_t> Segment(Family family, uint16_t sport, uint16_t dport, uint8_t flags)
{
    std::vector<uint8_t> packet = PatternBuffer(kSegmentPacketSize);
    size_t tcp_at;
    if (family == kIpv4) {
        tcp_at = 20;
        packet[0] = 0x45;
        Put16(&packet[2], kSegmentPacketSize);
        packet[9] = IPPROTO_TCP;
        inet_pton(AF_INET, "10.8.0.5", &packet[12]);
        inet_pton(AF_INET, "172.16.3.4", &packet[16]);
    } else {
        tcp_at = 40;
        packet[0] = 0x60;
        Put16(&packet[4], kSegmentPacketSize - 40);
        packet[6] = IPPROTO_TCP;
        inet_pton(AF_INET6, "fd00:1::5", &packet[8]);
        inet_pton(AF_INET6, "2001:db8::7", &packet[24]);
    }
    Put16(&packet[tcp_at], sport);
    Put16(&packet[tcp_at + 2], dport);
    packet[tcp_at + 12] = 5 << 4;
    packet[tcp_at + 13] = flags;
    return packet;
}

// What every ProcessPacket iteration below does besides processing: a fresh
// copy of the packet into the buffer, as a read from the device would.
void BM_CopyPacketOnly(benchmark::State &state)
{
    const std::vector<uint8_t> packet = Segment(kIpv4, kAppPort, kRemotePort, 0x10);
    uint8_t buffer[4096];
    for (auto _ : state) {
        std::memcpy(buffer, packet.data(), packet.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyPacketOnly);

void BM_ProcessPacket(benchmark::State &state)
{
    const auto direction = static_cast<Direction>(state.range(0));
    const auto family = static_cast<Family>(state.range(1));
    TunPacketProcess process("127.0.0.1", kRelayPort);

    // The flow's SYN sets its table entry first.
    std::vector<uint8_t> syn = Segment(family, kAppPort, kRemotePort, 0x02);
    uint8_t *send_data = nullptr;
    size_t send_size = 0;
    process.ProcessPacket(syn.data(), syn.size(), &send_data, &send_size);

    const std::vector<uint8_t> packet = direction == kFromApp
                                            ? Segment(family, kAppPort, kRemotePort, 0x10)
                                            : Segment(family, kRelayPort, kAppPort, 0x10);
    uint8_t buffer[4096];
    const size_t allocations_before = g_allocations.load();
    for (auto _ : state) {
        std::memcpy(buffer, packet.data(), packet.size());
        if (!process.ProcessPacket(buffer, packet.size(), &send_data, &send_size)) {
            state.SkipWithError("packet not answered");
            break;
        }
        benchmark::DoNotOptimize(send_data);
        benchmark::ClobberMemory();
    }
    const size_t allocations = g_allocations.load() - allocations_before;
    state.counters["allocs_per_packet"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.SetLabel(std::string(direction == kFromApp ? "app->relay" : "relay->app") +
                   (family == kIpv4 ? " IPv4" : " IPv6"));
}
BENCHMARK(BM_ProcessPacket)->ArgsProduct({{kFromApp, kFromRelay}, {kIpv4, kIpv6}});

} // namespace

BENCHMARK_MAIN();
