// Packet rewriting costs: the wide-word checksum against the plain byte-pair loop,
// ProcessPacket per direction and IP version for an established flow, the same
// for a 64 KiB segment behind its offload header, and cutting such a segment
// into whole packets for the relay.
#include "tcp_segmenter.h"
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
// A large segment as the kernel hands it over with segmentation offload.
constexpr size_t kOffloadSegmentSize = 64000;
constexpr uint16_t kMss = 1428;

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
BENCHMARK(BM_PartChecksum)->Arg(40)->Arg(1500)->Arg(64000);

enum Direction { kFromApp, kFromRelay };
enum Family { kIpv4, kIpv6 };

void Put16(uint8_t *at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value & 0xFF);
}

// A TCP segment of an established flow (ACK only), 1500 bytes unless told.
std::vector<uint8_t> Segment(Family family, uint16_t sport, uint16_t dport, uint8_t flags,
                             size_t size = kSegmentPacketSize)
{
    std::vector<uint8_t> packet = PatternBuffer(size);
    size_t tcp_at;
    if (family == kIpv4) {
        tcp_at = 20;
        packet[0] = 0x45;
        Put16(&packet[2], static_cast<uint16_t>(size));
        packet[9] = IPPROTO_TCP;
        inet_pton(AF_INET, "10.8.0.5", &packet[12]);
        inet_pton(AF_INET, "172.16.3.4", &packet[16]);
    } else {
        tcp_at = 40;
        packet[0] = 0x60;
        Put16(&packet[4], static_cast<uint16_t>(size - 40));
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

// The frame of a 64 KiB segment with its checksum left partial, as read from a
// device with offloads.
std::vector<uint8_t> OffloadFrame(Family family, uint16_t sport, uint16_t dport)
{
    std::vector<uint8_t> packet = Segment(family, sport, dport, 0x10, kOffloadSegmentSize);
    const size_t tcp_at = family == kIpv4 ? 20 : 40;
    ck_virtio_net_hdr header = {};
    header.flags = kVnetNeedsChecksum;
    header.gso_type = family == kIpv4 ? kVnetGsoTcpV4 : kVnetGsoTcpV6;
    header.hdr_len = static_cast<uint16_t>(tcp_at + 20);
    header.gso_size = kMss;
    header.csum_start = static_cast<uint16_t>(tcp_at);
    header.csum_offset = 16;
    std::vector<uint8_t> frame(kVnetHeaderSize + packet.size());
    std::memcpy(frame.data(), &header, sizeof(header));
    std::memcpy(frame.data() + kVnetHeaderSize, packet.data(), packet.size());
    return frame;
}

// What every ProcessFrame iteration below does besides processing.
void BM_CopyFrameOnly(benchmark::State &state)
{
    const std::vector<uint8_t> frame = OffloadFrame(kIpv4, kAppPort, kRemotePort);
    std::vector<uint8_t> buffer(frame.size());
    for (auto _ : state) {
        std::memcpy(buffer.data(), frame.data(), frame.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyFrameOnly);

void BM_ProcessFrame(benchmark::State &state)
{
    const auto direction = static_cast<Direction>(state.range(0));
    const auto family = static_cast<Family>(state.range(1));
    TunPacketProcess process("127.0.0.1", kRelayPort);

    std::vector<uint8_t> syn = Segment(family, kAppPort, kRemotePort, 0x02);
    uint8_t *send_data = nullptr;
    size_t send_size = 0;
    process.ProcessPacket(syn.data(), syn.size(), &send_data, &send_size);

    const std::vector<uint8_t> frame = direction == kFromApp
                                           ? OffloadFrame(family, kAppPort, kRemotePort)
                                           : OffloadFrame(family, kRelayPort, kAppPort);
    std::vector<uint8_t> buffer(frame.size());
    const size_t allocations_before = g_allocations.load();
    for (auto _ : state) {
        std::memcpy(buffer.data(), frame.data(), frame.size());
        if (!process.ProcessFrame(buffer.data(), frame.size(), &send_data, &send_size)) {
            state.SkipWithError("frame not answered");
            break;
        }
        benchmark::DoNotOptimize(send_data);
        benchmark::ClobberMemory();
    }
    const size_t allocations = g_allocations.load() - allocations_before;
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.SetLabel(std::string(direction == kFromApp ? "app->relay" : "relay->app") +
                   (family == kIpv4 ? " IPv4" : " IPv6") + " 64 KiB partial");
}
BENCHMARK(BM_ProcessFrame)->ArgsProduct({{kFromApp, kFromRelay}, {kIpv4, kIpv6}});

// Cutting a 64 KiB segment into whole packets for the relay: a copy and a
// checksum per piece. Compare with BM_PartChecksum/64000, the least any way of
// finishing the checksums must cost.
void BM_CutSegment(benchmark::State &state)
{
    const std::vector<uint8_t> packet =
        Segment(kIpv6, kAppPort, kRemotePort, 0x10, kOffloadSegmentSize);
    TcpSegmenter segmenter(64 * 1024);
    size_t pieces = 0;
    for (auto _ : state) {
        segmenter.Start(packet.data(), packet.size(), 40, kMss, false);
        const uint8_t *piece = nullptr;
        size_t piece_size = 0;
        while (segmenter.Next(&piece, &piece_size)) {
            benchmark::DoNotOptimize(piece);
            ++pieces;
        }
        benchmark::ClobberMemory();
    }
    state.counters["pieces"] =
        benchmark::Counter(static_cast<double>(pieces), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packet.size()));
}
BENCHMARK(BM_CutSegment);

} // namespace

BENCHMARK_MAIN();
