#ifndef HX_SHARE_PACKET_BYTES_H
#define HX_SHARE_PACKET_BYTES_H

// Byte access and ones' complement arithmetic shared by the packet rewriter and
// the segmenter. Headers and fields are copied rather than cast: they may start
// at any offset of a buffer, and the copies compile to plain loads and stores.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace packet_bytes {

// Sizes of the fixed headers, without options or extension headers.
constexpr size_t kIpv4HeaderSize = 20;
constexpr size_t kIpv6HeaderSize = 40;
constexpr size_t kTcpHeaderSize = 20;
constexpr size_t kUdpHeaderSize = 8;

template <typename Header> Header LoadHeader(const uint8_t *at)
{
    Header header;
    std::memcpy(&header, at, sizeof(header));
    return header;
}

template <typename Header> void StoreHeader(uint8_t *at, const Header &header)
{
    std::memcpy(at, &header, sizeof(header));
}

// Big-endian fields, in host form.
inline uint16_t Get16(const uint8_t *at)
{
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

inline void Put16(uint8_t *at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

inline uint32_t Get32(const uint8_t *at)
{
    return static_cast<uint32_t>(Get16(at)) << 16 | Get16(at + 2);
}

inline void Put32(uint8_t *at, uint32_t value)
{
    Put16(at, static_cast<uint16_t>(value >> 16));
    Put16(at + 2, static_cast<uint16_t>(value));
}

// Ones' complement addition and subtraction of 16-bit sums.
inline uint16_t OnesAdd(uint16_t a, uint16_t b)
{
    const uint32_t sum = static_cast<uint32_t>(a) + b;
    return static_cast<uint16_t>((sum & 0xFFFF) + (sum >> 16));
}

inline uint16_t OnesSub(uint16_t a, uint16_t b)
{
    return OnesAdd(a, static_cast<uint16_t>(~b));
}

// The TCP pseudo header sum of an IPv4 or IPv6 packet (by the version in its
// first byte) without the length: both addresses and the protocol number. The
// length is added with OnesAdd. The packet must hold its fixed IP header.
inline uint16_t TcpPseudoSumWithoutLength(const uint8_t *packet)
{
    constexpr uint8_t kTcp = 6;
    const bool v6 = (packet[0] >> 4) == 6;
    const uint8_t *const addresses = packet + (v6 ? 8 : 12);
    const size_t address_bytes = v6 ? 32 : 8;
    uint16_t sum = kTcp;
    for (size_t i = 0; i < address_bytes; i += 2) {
        sum = OnesAdd(sum, Get16(addresses + i));
    }
    return sum;
}

} // namespace packet_bytes

#endif // HX_SHARE_PACKET_BYTES_H
