#ifndef RELAY_RELAY_PACKET_H
#define RELAY_RELAY_PACKET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>

// An address and port of either family. addr holds 4 (IPv4) or 16 (IPv6)
// bytes in network order; port is in host order.
struct Endpoint {
    int family = 0;
    uint8_t addr[16] = {};
    uint16_t port = 0;

    size_t AddressSize() const { return family == AF_INET6 ? 16 : 4; }
    // A key that tells endpoints apart, for hash maps.
    std::string Key() const;
    socklen_t ToSockaddr(sockaddr_storage &storage) const;
    static bool FromSockaddr(const sockaddr_storage &storage, Endpoint &endpoint);
    static bool FromText(const std::string &address, uint16_t port, Endpoint &endpoint);
};

// What the relay makes of a whole IP packet that tunshim sent it in a datagram.
struct InnerPacket {
    enum class Kind { kTcpSyn, kUdp, kEchoRequest, kOther };
    Kind kind = Kind::kOther;
    Endpoint source;                  // the application
    Endpoint destination;             // what it asked for
    const uint8_t *payload = nullptr; // UDP payload
    size_t payload_size = 0;
};

// Reads the IP and transport headers; false when the packet is cut short or its
// lengths do not fit. Packets of any other kind parse as kOther.
bool ParseInnerPacket(const uint8_t *data, size_t size, InnerPacket &packet);

// Writes a whole UDP packet from source to destination (same family) carrying
// payload into out, with valid checksums. Returns its size, 0 when it does not fit.
size_t BuildUdpPacket(const Endpoint &source, const Endpoint &destination, const uint8_t *payload,
                      size_t payload_size, uint8_t *out, size_t capacity);

// Turns an ICMP or ICMPv6 echo request into the matching echo reply, written into
// out. Returns its size, 0 when request is no echo request or does not fit.
size_t BuildEchoReply(const uint8_t *request, size_t size, uint8_t *out, size_t capacity);

#endif // RELAY_RELAY_PACKET_H
