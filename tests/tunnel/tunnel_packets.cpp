#include "tunnel_packets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t kIpv4HeaderSize = 20;
constexpr size_t kIpv6HeaderSize = 40;
constexpr size_t kTcpHeaderSize = 20;
constexpr size_t kUdpHeaderSize = 8;
constexpr uint8_t kProtoIcmp = 1;
constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kProtoUdp = 17;

bool IsV6(const std::string &address)
{
    return address.find(':') != std::string::npos;
}

Packet AddressBytes(const std::string &text)
{
    Packet bytes(IsV6(text) ? 16 : 4);
    if (inet_pton(IsV6(text) ? AF_INET6 : AF_INET, text.c_str(), bytes.data()) != 1) {
        throw std::invalid_argument("bad address in test: " + text);
    }
    return bytes;
}

std::string AddressText(const uint8_t *bytes, bool v6)
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof(text));
    return text;
}

void Put16(Packet &packet, size_t at, uint16_t value)
{
    packet[at] = static_cast<uint8_t>(value >> 8);
    packet[at + 1] = static_cast<uint8_t>(value & 0xFF);
}

uint16_t Get16(const Packet &packet, size_t at)
{
    return static_cast<uint16_t>(packet[at] << 8 | packet[at + 1]);
}

size_t IpHeaderSize(const Packet &packet)
{
    return (packet[0] >> 4) == 6 ? kIpv6HeaderSize : (packet[0] & 0x0F) * 4u;
}

size_t SegmentSize(const Packet &packet)
{
    return (packet[0] >> 4) == 6 ? packet.size() - kIpv6HeaderSize
                                 : Get16(packet, 2) - IpHeaderSize(packet);
}

// The pseudo header sum of the packet's own addresses and protocol.
uint16_t PseudoHeaderSum(const Packet &packet, uint8_t protocol, size_t segment_size)
{
    Packet pseudo;
    if ((packet[0] >> 4) == 6) {
        pseudo.assign(packet.begin() + 8, packet.begin() + 40);
        const Packet tail = {0,
                             0,
                             static_cast<uint8_t>(segment_size >> 8),
                             static_cast<uint8_t>(segment_size & 0xFF),
                             0,
                             0,
                             0,
                             protocol};
        pseudo.insert(pseudo.end(), tail.begin(), tail.end());
    } else {
        pseudo.assign(packet.begin() + 12, packet.begin() + 20);
        const Packet tail = {0, protocol, static_cast<uint8_t>(segment_size >> 8),
                             static_cast<uint8_t>(segment_size & 0xFF)};
        pseudo.insert(pseudo.end(), tail.begin(), tail.end());
    }
    return BytePairSum(0, pseudo.data(), pseudo.size());
}

// An IP header for a transport segment of segment_size bytes, with room behind it.
Packet IpHeader(const std::string &src, const std::string &dst, uint8_t protocol,
                size_t segment_size, size_t option_words = 0)
{
    const Packet saddr = AddressBytes(src);
    const Packet daddr = AddressBytes(dst);
    if (IsV6(src)) {
        Packet packet(kIpv6HeaderSize + segment_size);
        packet[0] = 0x60;
        Put16(packet, 4, static_cast<uint16_t>(segment_size));
        packet[6] = protocol;
        packet[7] = 64;
        std::copy(saddr.begin(), saddr.end(), packet.begin() + 8);
        std::copy(daddr.begin(), daddr.end(), packet.begin() + 24);
        return packet;
    }
    const size_t header_size = kIpv4HeaderSize + option_words * 4;
    Packet packet(header_size + segment_size);
    packet[0] = static_cast<uint8_t>(0x40 | (header_size / 4));
    Put16(packet, 2, static_cast<uint16_t>(packet.size()));
    Put16(packet, 4, 0x1234);
    Put16(packet, 6, 0x4000);
    packet[8] = 64;
    packet[9] = protocol;
    std::copy(saddr.begin(), saddr.end(), packet.begin() + 12);
    std::copy(daddr.begin(), daddr.end(), packet.begin() + 16);
    for (size_t i = kIpv4HeaderSize; i < header_size; ++i) {
        packet[i] = 1; // no-operation option
    }
    Put16(packet, 10, static_cast<uint16_t>(~BytePairSum(0, packet.data(), header_size)));
    return packet;
}

void FillPattern(Packet &packet, size_t from)
{
    for (size_t i = from; i < packet.size(); ++i) {
        packet[i] = static_cast<uint8_t>(i * 7 + 3);
    }
}

} // namespace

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

Packet BuildTcp(const TcpParams &params)
{
    const size_t segment_size = kTcpHeaderSize + params.payload_size;
    Packet packet =
        IpHeader(params.src, params.dst, kProtoTcp, segment_size, params.ip_option_words);
    const size_t at = IpHeaderSize(packet);
    Put16(packet, at, params.sport);
    Put16(packet, at + 2, params.dport);
    Put16(packet, at + 4, 0x0102);
    Put16(packet, at + 6, 0x0304);
    packet[at + 12] = 5 << 4;
    packet[at + 13] = params.flags;
    Put16(packet, at + 14, 0xFFFF);
    FillPattern(packet, at + kTcpHeaderSize);
    const uint16_t sum = BytePairSum(PseudoHeaderSum(packet, kProtoTcp, segment_size),
                                     packet.data() + at, segment_size);
    Put16(packet, at + 16, static_cast<uint16_t>(~sum));
    return packet;
}

Packet BuildUdp(const std::string &src, uint16_t sport, const std::string &dst, uint16_t dport,
                const Packet &payload)
{
    const size_t segment_size = kUdpHeaderSize + payload.size();
    Packet packet = IpHeader(src, dst, kProtoUdp, segment_size);
    const size_t at = IpHeaderSize(packet);
    Put16(packet, at, sport);
    Put16(packet, at + 2, dport);
    Put16(packet, at + 4, static_cast<uint16_t>(segment_size));
    std::copy(payload.begin(), payload.end(), packet.begin() + at + kUdpHeaderSize);
    const uint16_t sum = BytePairSum(PseudoHeaderSum(packet, kProtoUdp, segment_size),
                                     packet.data() + at, segment_size);
    Put16(packet, at + 6, static_cast<uint16_t>(~sum));
    return packet;
}

Packet BuildIcmpEcho(const std::string &src, const std::string &dst)
{
    constexpr size_t kEchoSize = 16;
    Packet packet = IpHeader(src, dst, kProtoIcmp, kEchoSize);
    const size_t at = IpHeaderSize(packet);
    packet[at] = 8; // echo request
    FillPattern(packet, at + 4);
    Put16(packet, at + 2, static_cast<uint16_t>(~BytePairSum(0, packet.data() + at, kEchoSize)));
    return packet;
}

TcpFields ReadTcp(const Packet &packet)
{
    const bool v6 = (packet[0] >> 4) == 6;
    const size_t at = IpHeaderSize(packet);
    TcpFields fields;
    fields.src = AddressText(packet.data() + (v6 ? 8 : 12), v6);
    fields.dst = AddressText(packet.data() + (v6 ? 24 : 16), v6);
    fields.sport = Get16(packet, at);
    fields.dport = Get16(packet, at + 2);
    fields.flags = packet[at + 13];
    return fields;
}

bool ChecksumsVerify(const Packet &packet)
{
    const bool v6 = (packet[0] >> 4) == 6;
    const size_t at = IpHeaderSize(packet);
    if (!v6 && BytePairSum(0, packet.data(), at) != 0xFFFF) {
        return false;
    }
    const size_t segment_size = SegmentSize(packet);
    return BytePairSum(PseudoHeaderSum(packet, kProtoTcp, segment_size), packet.data() + at,
                       segment_size) == 0xFFFF;
}

LoopbackRelay::LoopbackRelay()
{
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (fd_ >= 0) {
            close(fd_);
        }
        throw std::runtime_error("cannot bind a UDP socket on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

LoopbackRelay::~LoopbackRelay()
{
    close(fd_);
}

std::vector<Packet> LoopbackRelay::Drain()
{
    std::vector<Packet> datagrams;
    for (;;) {
        Packet datagram(65536);
        const ssize_t n = recv(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT);
        if (n < 0) {
            return datagrams;
        }
        datagram.resize(static_cast<size_t>(n));
        datagrams.push_back(datagram);
    }
}

Packet LoopbackRelay::Receive(int timeout_ms)
{
    pollfd ready = {fd_, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) != 1) {
        return Packet();
    }
    Packet datagram(65536);
    const ssize_t n = recv(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT);
    datagram.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return datagram;
}
