// The packet rewriter on arbitrary bytes, as they might come out of the device:
// each input once as a plain packet and once as a frame of a device with
// offloads (a virtio_net_hdr first). Each is copied into a buffer of exactly its
// size, so any access beyond it trips AddressSanitizer. One rewriter serves every
// input, so its port table builds up as in a long run.
#include "tun_packet_process.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The discard port: datagrams for the relay need no listener.
constexpr uint16_t kRelayPort = 9;
constexpr uint8_t kNeedsCsum = 1;
constexpr uint8_t kGsoMask = 0x7F; // without the ECN mark
constexpr size_t kTcpCheckAt = 16;

uint16_t Read16(const uint8_t *at)
{
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

uint16_t ReadLittle16(const uint8_t *at)
{
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

bool IsV6(const uint8_t *packet)
{
    return (packet[0] >> 4) == 6;
}

size_t TcpOffset(const uint8_t *packet)
{
    return IsV6(packet) ? 40 : (packet[0] & 0x0F) * 4u;
}

size_t TcpLength(const uint8_t *packet, size_t size)
{
    return IsV6(packet) ? size - 40 : Read16(packet + 2) - TcpOffset(packet);
}

// The pseudo header sum over the packet's addresses, protocol and TCP length:
// what the kernel leaves in the check field of a segment marked NEEDS_CSUM.
uint16_t PseudoSum(const uint8_t *packet, size_t size)
{
    uint8_t pseudo[40] = {};
    const size_t address_bytes = IsV6(packet) ? 32 : 8;
    std::memcpy(pseudo, packet + (IsV6(packet) ? 8 : 12), address_bytes);
    const size_t tcplen = TcpLength(packet, size);
    pseudo[address_bytes + 1] = 6;
    pseudo[address_bytes + 2] = static_cast<uint8_t>(tcplen >> 8);
    pseudo[address_bytes + 3] = static_cast<uint8_t>(tcplen);
    return TunPacketProcess::PartChecksum(0, pseudo, address_bytes + 4);
}

// How far the check field is from a correct partial sum, in ones' complement
// arithmetic (0 and 0xFFFF both mean "correct").
uint16_t PartialError(const uint8_t *packet, size_t size)
{
    const uint32_t sum = Read16(packet + TcpOffset(packet) + kTcpCheckAt) +
                         static_cast<uint16_t>(~PseudoSum(packet, size));
    const uint16_t folded = static_cast<uint16_t>((sum & 0xFFFF) + (sum >> 16));
    return folded == 0xFFFF ? 0 : folded;
}

// A rewritten TCP segment must carry checksums that verify: the header sum,
// and the sum over pseudo header and segment, both fold to 0xFFFF.
bool ChecksumsVerify(const uint8_t *packet, size_t size)
{
    if (IsV6(packet)) {
        const uint8_t *const tcp = packet + 40;
        return TunPacketProcess::Tcp6Checksum(tcp, size - 40, packet + 8, packet + 24) == 0;
    }
    const size_t header_len = TcpOffset(packet);
    const size_t tcplen = TcpLength(packet, size);
    uint32_t saddr;
    uint32_t daddr;
    std::memcpy(&saddr, packet + 12, 4);
    std::memcpy(&daddr, packet + 16, 4);
    return TunPacketProcess::IpChecksum(packet, header_len) == 0 &&
           TunPacketProcess::TcpChecksum(packet + header_len, tcplen, saddr, daddr) == 0;
}

void CheckWithin(const uint8_t *begin, size_t size, const uint8_t *send_data, size_t send_size)
{
    if (send_data < begin || send_size == 0 ||
        send_size > size - static_cast<size_t>(send_data - begin)) {
        abort();
    }
}

void FuzzPacket(TunPacketProcess &process, const uint8_t *data, size_t size)
{
    std::vector<uint8_t> packet(data, data + size);
    uint8_t *send_data = nullptr;
    size_t send_size = 0;
    if (!process.ProcessPacket(packet.data(), packet.size(), &send_data, &send_size)) {
        return;
    }
    const uint8_t *const begin = packet.data();
    CheckWithin(begin, packet.size(), send_data, send_size);
    // An answer at the start of the buffer is a rewritten TCP segment; one behind
    // an outer header is an unwrapped datagram, passed on as it came.
    if (send_data == begin && !ChecksumsVerify(begin, packet.size())) {
        abort();
    }
}

// A redirected frame goes back to the kernel, which cuts a large segment and
// finishes a partial checksum. So: a segment to cut always goes back partial,
// at the TCP check field; a partial sum is exactly as right (or as wrong) as it
// came, or right where the rewriter made it; a complete packet verifies.
void CheckRedirectedFrame(const uint8_t *input, const uint8_t *frame, size_t size)
{
    const uint8_t *const packet = frame + kVnetHeaderSize;
    const size_t packet_size = size - kVnetHeaderSize;
    const uint8_t flags = frame[0];
    const uint8_t gso = frame[1] & kGsoMask;
    if ((flags & kNeedsCsum) == 0) {
        if (gso != 0 || !ChecksumsVerify(packet, packet_size)) {
            abort();
        }
        return;
    }
    if (ReadLittle16(frame + 6) != TcpOffset(packet) || ReadLittle16(frame + 8) != kTcpCheckAt ||
        (gso != 0 && ReadLittle16(frame + 4) == 0)) {
        abort();
    }
    const bool was_partial = (input[0] & kNeedsCsum) != 0;
    const uint16_t expected = was_partial ? PartialError(input + kVnetHeaderSize, packet_size) : 0;
    if (PartialError(packet, packet_size) != expected) {
        abort();
    }
}

void FuzzFrame(TunPacketProcess &process, const uint8_t *data, size_t size)
{
    std::vector<uint8_t> frame(data, data + size);
    uint8_t *send_data = nullptr;
    size_t send_size = 0;
    if (!process.ProcessFrame(frame.data(), frame.size(), &send_data, &send_size)) {
        return;
    }
    const uint8_t *const begin = frame.data();
    CheckWithin(begin, frame.size(), send_data, send_size);
    if (send_size <= kVnetHeaderSize) {
        abort();
    }
    if (send_data == begin) {
        CheckRedirectedFrame(data, begin, frame.size());
        return;
    }
    // An unwrapped packet goes in behind an empty header.
    static const uint8_t kEmpty[kVnetHeaderSize] = {};
    if (std::memcmp(send_data, kEmpty, kVnetHeaderSize) != 0) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static TunPacketProcess process("127.0.0.1", kRelayPort);
    FuzzPacket(process, data, size);
    FuzzFrame(process, data, size);
    return 0;
}
