/*
 * Reads and writes the whole IP packets that tunshim and the relay exchange inside datagrams.
 * ParseInnerPacket checks the IPv4 or IPv6 lengths and passes the transport bytes to
 * ParseTransport, which sets the kind and ports; the UDP payload pointer it leaves points into the
 * caller's buffer. BuildUdpPacket and BuildEchoReply write fresh packets. Their checksums come
 * from PseudoHeader and TransportChecksum, built on TunPacketProcess's sums. Endpoint converts
 * addresses between raw bytes, sockaddr and text, and gives them a map key.
 */
#include "relay_packet.h"

#include "packet_bytes.h"
#include "tun_packet_process.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace {

using packet_bytes::kIpv4HeaderSize;
using packet_bytes::kIpv6HeaderSize;
using packet_bytes::kTcpHeaderSize;
using packet_bytes::kUdpHeaderSize;
// Type, code, checksum, identifier and sequence: an echo request shorter than these 8 bytes is not
// recognised.
constexpr size_t kEchoHeaderSize = 8;
constexpr uint8_t kProtocolIcmp = 1;
constexpr uint8_t kProtocolTcp = 6;
constexpr uint8_t kProtocolUdp = 17;
constexpr uint8_t kProtocolIcmp6 = 58;
constexpr uint8_t kTcpFlagSyn = 0x02;
constexpr uint8_t kIcmpEchoRequest = 8;
constexpr uint8_t kIcmpEchoReply = 0;
constexpr uint8_t kIcmp6EchoRequest = 128;
constexpr uint8_t kIcmp6EchoReply = 129;
// The TTL or hop limit given to every packet built or answered here.
constexpr uint8_t kDefaultTtl = 64;

// Big-endian: the bytes 0x01 0xBB read as 443.
uint16_t Load16(const uint8_t *at)
{
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

void Store16(uint8_t *at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// The Internet checksum over a pseudo header and a transport segment, as the
// field holds it (network order).
uint16_t TransportChecksum(const uint8_t *pseudo, size_t pseudo_size, const uint8_t *segment,
                           size_t segment_size)
{
    // Both pseudo header sizes, 12 and 40, are even, so chaining the two partial sums keeps the
    // segment's bytes paired as in one run; the final sum is complemented to give the field value.
    const uint16_t sum = TunPacketProcess::PartChecksum(
        TunPacketProcess::PartChecksum(0, pseudo, pseudo_size), segment, segment_size);
    return static_cast<uint16_t>(~sum);
}

// IPv4: 4 + 4 address bytes, a zero, the protocol and a 16-bit length make 12 bytes. IPv6: 16 + 16
// address bytes, a 32-bit length, three zeros and the next header make 40. The source's family
// picks the layout for both endpoints, and pseudo must hold 40 bytes.
size_t PseudoHeader(const Endpoint &source, const Endpoint &destination, uint8_t protocol,
                    size_t segment_size, uint8_t *pseudo)
{
    const size_t address_size = source.AddressSize();
    memcpy(pseudo, source.addr, address_size);
    memcpy(pseudo + address_size, destination.addr, address_size);
    uint8_t *tail = pseudo + 2 * address_size;
    if (source.family == AF_INET) {
        tail[0] = 0;
        tail[1] = protocol;
        Store16(tail + 2, static_cast<uint16_t>(segment_size));
        return 12;
    }
    Store16(tail, 0);
    Store16(tail + 2, static_cast<uint16_t>(segment_size));
    tail[4] = tail[5] = tail[6] = 0;
    tail[7] = protocol;
    return 40;
}

void ParseTransport(uint8_t protocol, const uint8_t *segment, size_t size, InnerPacket &packet)
{
    // Byte 13 holds the flags. Any segment with SYN set, SYN-ACK included, counts as kTcpSyn;
    // other TCP segments get their ports but stay kOther.
    if (protocol == kProtocolTcp && size >= kTcpHeaderSize) {
        packet.source.port = Load16(segment);
        packet.destination.port = Load16(segment + 2);
        if (segment[13] & kTcpFlagSyn) {
            packet.kind = InnerPacket::Kind::kTcpSyn;
        }
    } else if (protocol == kProtocolUdp && size >= kUdpHeaderSize) {
        packet.source.port = Load16(segment);
        packet.destination.port = Load16(segment + 2);
        packet.kind = InnerPacket::Kind::kUdp;
        // The payload points into the caller's data and is valid only as long as that data is.
        packet.payload = segment + kUdpHeaderSize;
        packet.payload_size = size - kUdpHeaderSize;
    } else if ((protocol == kProtocolIcmp && size >= kEchoHeaderSize &&
                segment[0] == kIcmpEchoRequest) ||
               (protocol == kProtocolIcmp6 && size >= kEchoHeaderSize &&
                segment[0] == kIcmp6EchoRequest)) {
        // Only requests are recognised; echo replies and other ICMP types stay kOther.
        packet.kind = InnerPacket::Kind::kEchoRequest;
    }
}

} // namespace

std::string Endpoint::Key() const
{
    // One family byte, the address, then the port high byte first: 7 bytes for IPv4 and 19 for
    // IPv6, so endpoints of different families never share a key.
    std::string key(1, static_cast<char>(family == AF_INET6 ? 6 : 4));
    key.append(reinterpret_cast<const char *>(addr), AddressSize());
    key.push_back(static_cast<char>(port >> 8));
    key.push_back(static_cast<char>(port & 0xFF));
    return key;
}

socklen_t Endpoint::ToSockaddr(sockaddr_storage &storage) const
{
    memset(&storage, 0, sizeof(storage));
    if (family == AF_INET6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        memcpy(&in6->sin6_addr, addr, 16);
        in6->sin6_port = htons(port);
        return sizeof(sockaddr_in6);
    }
    auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
    in4->sin_family = AF_INET;
    memcpy(&in4->sin_addr, addr, 4);
    in4->sin_port = htons(port);
    return sizeof(sockaddr_in);
}

bool Endpoint::FromSockaddr(const sockaddr_storage &storage, Endpoint &endpoint)
{
    endpoint = Endpoint();
    if (storage.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&storage);
        endpoint.family = AF_INET6;
        memcpy(endpoint.addr, &in6->sin6_addr, 16);
        endpoint.port = ntohs(in6->sin6_port);
        return true;
    }
    if (storage.ss_family == AF_INET) {
        const auto *in4 = reinterpret_cast<const sockaddr_in *>(&storage);
        endpoint.family = AF_INET;
        memcpy(endpoint.addr, &in4->sin_addr, 4);
        endpoint.port = ntohs(in4->sin_port);
        return true;
    }
    return false;
}

bool Endpoint::FromText(const std::string &address, uint16_t port, Endpoint &endpoint)
{
    endpoint = Endpoint();
    endpoint.family = address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    endpoint.port = port;
    return inet_pton(endpoint.family, address.c_str(), endpoint.addr) == 1;
}

bool ParseInnerPacket(const uint8_t *data, size_t size, InnerPacket &packet)
{
    // Reset first, so a packet that fails to parse leaves default fields rather than those of the
    // previous packet.
    packet = InnerPacket();
    if (size < 1) {
        return false;
    }
    const unsigned version = data[0] >> 4;
    if (version == 4) {
        // The low nibble counts 4-byte words: 0x45 gives 20 bytes, and options can raise it to 60.
        const size_t header_size = (data[0] & 0x0F) * 4u;
        if (size < kIpv4HeaderSize || header_size < kIpv4HeaderSize || header_size > size) {
            return false;
        }
        // Bytes past the total length, such as link padding, are ignored; a total longer than what
        // arrived fails.
        const size_t total = Load16(data + 2);
        if (total < header_size || total > size) {
            return false;
        }
        packet.source.family = packet.destination.family = AF_INET;
        memcpy(packet.source.addr, data + 12, 4);
        memcpy(packet.destination.addr, data + 16, 4);
        ParseTransport(data[9], data + header_size, total - header_size, packet);
        return true;
    }
    if (version == 6) {
        if (size < kIpv6HeaderSize) {
            return false;
        }
        // The payload length excludes the 40-byte fixed header. Byte 6 is taken as the transport
        // protocol without walking extension headers, so a packet that has them parses as kOther.
        const size_t total = kIpv6HeaderSize + Load16(data + 4);
        if (total > size) {
            return false;
        }
        packet.source.family = packet.destination.family = AF_INET6;
        memcpy(packet.source.addr, data + 8, 16);
        memcpy(packet.destination.addr, data + 24, 16);
        ParseTransport(data[6], data + kIpv6HeaderSize, total - kIpv6HeaderSize, packet);
        return true;
    }
    return false;
}

size_t BuildUdpPacket(const Endpoint &source, const Endpoint &destination, const uint8_t *payload,
                      size_t payload_size, uint8_t *out, size_t capacity)
{
    const bool v6 = source.family == AF_INET6;
    const size_t header_size = v6 ? kIpv6HeaderSize : kIpv4HeaderSize;
    const size_t udp_size = kUdpHeaderSize + payload_size;
    const size_t total = header_size + udp_size;
    // Both length fields are 16 bits. For IPv4, 20 + 8 + payload must stay within 0xFFFF, so
    // payloads above 65507 bytes return 0.
    if (source.family != destination.family || total > capacity || total > 0xFFFF) {
        return 0;
    }
    // The zeroing leaves identification, flags, fragment offset, flow label and the IPv4 header
    // checksum at zero; the checksum field must be zero while the checksum is computed.
    memset(out, 0, header_size + kUdpHeaderSize);
    if (v6) {
        out[0] = 0x60;
        Store16(out + 4, static_cast<uint16_t>(udp_size));
        out[6] = kProtocolUdp;
        out[7] = kDefaultTtl;
        memcpy(out + 8, source.addr, 16);
        memcpy(out + 24, destination.addr, 16);
    } else {
        // Version 4 with a 5-word header and no options.
        out[0] = 0x45;
        Store16(out + 2, static_cast<uint16_t>(total));
        out[8] = kDefaultTtl;
        out[9] = kProtocolUdp;
        memcpy(out + 12, source.addr, 4);
        memcpy(out + 16, destination.addr, 4);
        const uint16_t check = TunPacketProcess::IpChecksum(out, kIpv4HeaderSize);
        // IpChecksum's result is copied byte for byte, not written through Store16.
        memcpy(out + 10, &check, sizeof(check));
    }
    uint8_t *udp = out + header_size;
    Store16(udp, source.port);
    Store16(udp + 2, destination.port);
    Store16(udp + 4, static_cast<uint16_t>(udp_size));
    memcpy(udp + kUdpHeaderSize, payload, payload_size);
    uint8_t pseudo[40];
    const size_t pseudo_size = PseudoHeader(source, destination, kProtocolUdp, udp_size, pseudo);
    uint16_t check = TransportChecksum(pseudo, pseudo_size, udp, udp_size);
    Store16(udp + 6, check == 0 ? 0xFFFF : check); // 0 would mean "no checksum"
    return total;
}

size_t BuildEchoReply(const uint8_t *request, size_t size, uint8_t *out, size_t capacity)
{
    InnerPacket packet;
    if (!ParseInnerPacket(request, size, packet) ||
        packet.kind != InnerPacket::Kind::kEchoRequest) {
        return 0;
    }
    const bool v6 = packet.source.family == AF_INET6;
    // The IPv4 header size comes from the request, so any options it had are copied into the reply
    // and kept.
    const size_t header_size = v6 ? kIpv6HeaderSize : (request[0] & 0x0F) * 4u;
    const size_t total = v6 ? kIpv6HeaderSize + Load16(request + 4) : Load16(request + 2);
    if (total > capacity) {
        return 0;
    }
    // The reply starts as a copy of the whole request, so the identifier, sequence and data come
    // back unchanged.
    memcpy(out, request, total);
    const size_t address_size = packet.source.AddressSize();
    uint8_t *source = out + (v6 ? 8 : 12);
    // Swapped: the reply goes from the address asked for back to the application.
    memcpy(source, packet.destination.addr, address_size);
    memcpy(source + address_size, packet.source.addr, address_size);
    uint8_t *icmp = out + header_size;
    const size_t icmp_size = total - header_size;
    icmp[0] = v6 ? kIcmp6EchoReply : kIcmpEchoReply;
    // Zeroed before either checksum is taken over the message.
    Store16(icmp + 2, 0);
    if (v6) {
        out[7] = kDefaultTtl;
        uint8_t pseudo[40];
        const size_t pseudo_size =
            PseudoHeader(packet.destination, packet.source, kProtocolIcmp6, icmp_size, pseudo);
        Store16(icmp + 2, TransportChecksum(pseudo, pseudo_size, icmp, icmp_size));
    } else {
        out[8] = kDefaultTtl;
        // The TTL changed, so the header checksum is cleared and computed again.
        Store16(out + 10, 0);
        const uint16_t check = TunPacketProcess::IpChecksum(out, header_size);
        memcpy(out + 10, &check, sizeof(check));
        Store16(icmp + 2,
                static_cast<uint16_t>(~TunPacketProcess::PartChecksum(0, icmp, icmp_size)));
    }
    return total;
}
