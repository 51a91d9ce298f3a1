// ProcessPacket on arbitrary bytes, as they might come out of the device. Each
// input is copied into a buffer of exactly its size, so any access beyond the
// packet trips AddressSanitizer. One rewriter serves every input, so its port
// table builds up as in a long run.
#include "tun_packet_process.h"

#include <cstdlib>
#include <vector>

namespace {

// The discard port: datagrams for the relay need no listener.
constexpr uint16_t kRelayPort = 9;

// A rewritten TCP segment must carry checksums that verify: the header sum,
// and the sum over pseudo header and segment, both fold to 0xFFFF.
bool ChecksumsVerify(const uint8_t *packet, size_t size)
{
    if ((packet[0] >> 4) == 6) {
        const uint8_t *const tcp = packet + 40;
        return TunPacketProcess::Tcp6Checksum(tcp, size - 40, packet + 8, packet + 24) == 0;
    }
    const size_t header_len = (packet[0] & 0x0F) * 4u;
    const size_t tcplen = (packet[2] << 8 | packet[3]) - header_len;
    uint32_t saddr;
    uint32_t daddr;
    __builtin_memcpy(&saddr, packet + 12, 4);
    __builtin_memcpy(&daddr, packet + 16, 4);
    return TunPacketProcess::IpChecksum(packet, header_len) == 0 &&
           TunPacketProcess::TcpChecksum(packet + header_len, tcplen, saddr, daddr) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static TunPacketProcess process("127.0.0.1", kRelayPort);
    std::vector<uint8_t> packet(data, data + size);
    uint8_t *send_data = nullptr;
    size_t send_size = 0;
    if (!process.ProcessPacket(packet.data(), packet.size(), &send_data, &send_size)) {
        return 0;
    }
    const uint8_t *const begin = packet.data();
    if (send_data < begin || send_size == 0 ||
        send_size > packet.size() - static_cast<size_t>(send_data - begin)) {
        abort();
    }
    // An answer at the start of the buffer is a rewritten TCP segment; one behind
    // an outer header is an unwrapped datagram, passed on as it came.
    if (send_data == begin && !ChecksumsVerify(begin, packet.size())) {
        abort();
    }
    return 0;
}
