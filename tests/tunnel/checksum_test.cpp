#include "tun_packet_process.h"
#include "tunnel_packets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <random>

TEST(Checksum, PartChecksumKnownValues)
{
    const struct {
        const char *what;
        uint16_t init;
        Packet bytes;
        uint16_t sum;
    } cases[] = {
        {"empty", 0, {}, 0x0000},
        {"empty keeps the start value", 0xFFFF, {}, 0xFFFF},
        {"one byte is a high byte", 0, {0xAB}, 0xAB00},
        {"odd length", 0, {0x01, 0x02, 0x03}, 0x0402},
        {"carries fold back in", 0, {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0xDDF2},
        {"start value with a carry", 0xFFFF, {0x00, 0x01}, 0x0001},
        {"all ones stay all ones", 0, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF},
        {"zeros sum to zero", 0, Packet(1501, 0), 0x0000},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.sum, TunPacketProcess::PartChecksum(c.init, c.bytes.data(), c.bytes.size()))
            << c.what;
    }
}

TEST(Checksum, IpChecksumOfAKnownHeader)
{
    const Packet header = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                           0x00, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
    EXPECT_EQ(0xB861, ntohs(TunPacketProcess::IpChecksum(header.data(), header.size())));
}

// The wide-word sum must match the byte-pair sum bit for bit: every length up to
// a jumbo segment (odd ones included), every alignment of the start, and start
// values of every kind (zero, all ones, around the carry, random).
TEST(Checksum, PartChecksumMatchesTheBytePairSum)
{
    std::mt19937 random(20240219);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> word(0, 0xFFFF);
    Packet storage(9100);
    const uint16_t fixed_inits[] = {0x0000, 0xFFFF, 0xFFFE, 0x0001, 0x8000, 0x00FF, 0xFF00};

    for (int round = 0; round < 4000; ++round) {
        const size_t len = round < 1600 ? round : random() % 9000;
        const size_t offset = random() % 8;
        // Some buffers are all zeros or all ones, where 0x0000 and 0xFFFF differ.
        const int fill = round % 7 == 0 ? 0 : round % 7 == 1 ? 0xFF : -1;
        for (size_t i = 0; i < len; ++i) {
            storage[offset + i] = static_cast<uint8_t>(fill >= 0 ? fill : byte(random));
        }
        const uint16_t init = round % 2 ? fixed_inits[round / 2 % 7] : word(random);
        const uint8_t *data = storage.data() + offset;
        ASSERT_EQ(BytePairSum(init, data, len), TunPacketProcess::PartChecksum(init, data, len))
            << "length " << len << " offset " << offset << " start 0x" << std::hex << init;
    }
}
