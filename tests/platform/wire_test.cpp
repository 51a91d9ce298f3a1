// Frames, frame messages and knock datagrams of the wire protocol.
#include "frame_codec.h"
#include "knock_packet.h"
#include "wire_message.h"

#include <gtest/gtest.h>

namespace {

using hxwire::FrameReader;

std::vector<std::string> Feed(FrameReader &reader, const std::string &bytes, size_t chunk)
{
    std::vector<std::string> frames;
    for (size_t offset = 0; offset < bytes.size(); offset += chunk) {
        const std::string piece = bytes.substr(offset, chunk);
        reader.Append(piece.data(), piece.size());
        std::string payload;
        while (reader.Next(&payload) == FrameReader::Result::kFrame) {
            frames.push_back(payload);
        }
    }
    return frames;
}

TEST(FrameReader, CutsFramesHoweverTheBytesArrive)
{
    const std::string stream = hxwire::EncodeFrame("first") +
                               hxwire::EncodeFrame(std::string(70000, 'x')) +
                               hxwire::EncodeFrame("{}");
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}, stream.size()}) {
        FrameReader reader(hxwire::kMaxClientFrame);
        const auto frames = Feed(reader, stream, chunk);
        ASSERT_EQ(3u, frames.size()) << "chunk " << chunk;
        EXPECT_EQ("first", frames[0]);
        EXPECT_EQ(70000u, frames[1].size());
        EXPECT_EQ("{}", frames[2]);
    }
}

TEST(FrameReader, RefusesEmptyAndOversizedFramesForGood)
{
    for (const std::string &header : {std::string("\0\0\0\0", 4), std::string("\0\0\x01\x01", 4)}) {
        FrameReader reader(256);
        const std::string stream = header + hxwire::EncodeFrame("after");
        reader.Append(stream.data(), stream.size());
        std::string payload;
        EXPECT_EQ(FrameReader::Result::kError, reader.Next(&payload));
        EXPECT_EQ(FrameReader::Result::kError, reader.Next(&payload));
        EXPECT_FALSE(reader.Error().empty());
    }
}

TEST(WireMessage, RoundTripsAndRefusesMalformedPayloads)
{
    hxwire::WireMessage request;
    request.op = hxwire::op::kRequest;
    request.number = 15;
    request.has_text = true;
    request.text = "123456";
    hxwire::WireMessage parsed;
    std::string error;
    ASSERT_TRUE(hxwire::ParseWireMessage(hxwire::SerializeWireMessage(request), &parsed, &error))
        << error;
    EXPECT_EQ("request", parsed.op);
    EXPECT_EQ(15, parsed.number);
    EXPECT_TRUE(parsed.has_text);
    EXPECT_EQ("123456", parsed.text);

    hxwire::WireMessage without_text;
    without_text.op = hxwire::op::kRequest;
    without_text.number = 1;
    ASSERT_TRUE(
        hxwire::ParseWireMessage(hxwire::SerializeWireMessage(without_text), &parsed, &error));
    EXPECT_FALSE(parsed.has_text);

    for (const char *bad :
         {"", "not json", "[]", "{}", R"({"op":"shout"})", R"({"op":"event"})",
          R"({"op":"event","code":1.5})", R"({"op":"event","code":"1"})",
          R"({"op":"event","code":1,"text":3})", R"({"op":"login","type":0} trailing)"}) {
        EXPECT_FALSE(hxwire::ParseWireMessage(bad, &parsed, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(KnockPacket, CarriesItsFieldsAndAnyChangeBreaksTheMac)
{
    hxwire::KnockPacket packet;
    packet.kind = hxwire::KnockKind::kUser;
    packet.timestamp = 1700000000;
    packet.nonce = hxwire::RandomKnockNonce();
    packet.identity = "alice";
    const hxwire::KnockKey key = hxwire::DeriveUserKnockKey("alice", "pw");
    const std::string datagram = hxwire::BuildKnock(packet, key);
    const auto *bytes = reinterpret_cast<const unsigned char *>(datagram.data());

    hxwire::KnockPacket parsed;
    ASSERT_TRUE(hxwire::ParseKnock(bytes, datagram.size(), &parsed));
    EXPECT_EQ(packet.timestamp, parsed.timestamp);
    EXPECT_EQ(packet.nonce, parsed.nonce);
    EXPECT_EQ("alice", parsed.identity);
    EXPECT_TRUE(hxwire::KnockMacMatches(bytes, datagram.size(), key));
    EXPECT_FALSE(hxwire::KnockMacMatches(bytes, datagram.size(),
                                         hxwire::DeriveUserKnockKey("alice", "pw2")));
    // The same password under another name is another key.
    EXPECT_FALSE(
        hxwire::KnockMacMatches(bytes, datagram.size(), hxwire::DeriveUserKnockKey("alicf", "pw")));
    for (size_t i = 0; i < datagram.size(); ++i) {
        std::string changed = datagram;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        const auto *changed_bytes = reinterpret_cast<const unsigned char *>(changed.data());
        hxwire::KnockPacket ignored;
        EXPECT_FALSE(hxwire::ParseKnock(changed_bytes, changed.size(), &ignored) &&
                     hxwire::KnockMacMatches(changed_bytes, changed.size(), key))
            << "byte " << i;
    }

    std::string with_identity = datagram;
    with_identity[4] = static_cast<char>(hxwire::KnockKind::kInstallation);
    EXPECT_FALSE(hxwire::ParseKnock(reinterpret_cast<const unsigned char *>(with_identity.data()),
                                    with_identity.size(), &parsed));
}

TEST(KnockAnswer, MatchesOnlyItsNonceAndKey)
{
    const hxwire::KnockKey key = hxwire::DeriveInstallationKnockKey("secret");
    const hxwire::KnockNonce nonce = hxwire::RandomKnockNonce();
    const std::string answer = hxwire::BuildKnockAnswer(nonce, 30, key);
    const auto *bytes = reinterpret_cast<const unsigned char *>(answer.data());
    uint16_t open_seconds = 0;
    EXPECT_TRUE(hxwire::CheckKnockAnswer(bytes, answer.size(), nonce, key, &open_seconds));
    EXPECT_EQ(30, open_seconds);
    EXPECT_FALSE(hxwire::CheckKnockAnswer(bytes, answer.size(), hxwire::RandomKnockNonce(), key,
                                          &open_seconds));
    EXPECT_FALSE(hxwire::CheckKnockAnswer(
        bytes, answer.size(), nonce, hxwire::DeriveInstallationKnockKey("other"), &open_seconds));
    EXPECT_FALSE(hxwire::CheckKnockAnswer(bytes, answer.size() - 1, nonce, key, &open_seconds));
}

TEST(KnockKey, HexRoundTripRefusesOtherTexts)
{
    const hxwire::KnockKey key = hxwire::DeriveInstallationKnockKey("x");
    hxwire::KnockKey parsed{};
    ASSERT_TRUE(hxwire::KnockKeyFromHex(hxwire::KnockKeyToHex(key), &parsed));
    EXPECT_EQ(key, parsed);
    EXPECT_FALSE(hxwire::KnockKeyFromHex(std::string(63, 'a'), &parsed));
    EXPECT_FALSE(hxwire::KnockKeyFromHex(std::string(63, 'a') + "g", &parsed));
}

} // namespace
