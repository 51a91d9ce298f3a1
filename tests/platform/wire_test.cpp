// Frames, frame messages and knock datagrams of the wire protocol.
#include "frame_codec.h"
#include "knock_keys.h"
#include "knock_packet.h"
#include "wire_message.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace {

using hxwire::FrameReader;

// Feeds bytes in pieces of chunk bytes, the last possibly shorter, and after each piece drains
// every frame now complete, since one piece can finish several; a frame split over many pieces is
// returned once, when its last byte arrives.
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
    // The 70000-byte payload is larger than every chunk size except the whole stream, so it is
    // assembled over many Append calls; it also shows that kMaxClientFrame admits that size.
    const std::string stream = hxwire::EncodeFrame("first") +
                               hxwire::EncodeFrame(std::string(70000, 'x')) +
                               hxwire::EncodeFrame("{}");
    // One-byte chunks split every header, three-byte chunks cut across header and payload, and the
    // whole stream at once completes all three frames in a single Append.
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
    // Per the test's name, each header announces a frame the reader must refuse, empty or beyond
    // the 256-byte limit given below; a valid frame follows so that skipping past the bad header
    // would show.
    for (const std::string &header : {std::string("\0\0\0\0", 4), std::string("\0\0\x01\x01", 4)}) {
        FrameReader reader(256);
        const std::string stream = header + hxwire::EncodeFrame("after");
        reader.Append(stream.data(), stream.size());
        std::string payload;
        // The second kError shows that the failure sticks and that the well-formed "after" frame
        // is never returned.
        EXPECT_EQ(FrameReader::Result::kError, reader.Next(&payload));
        EXPECT_EQ(FrameReader::Result::kError, reader.Next(&payload));
        EXPECT_FALSE(reader.Error().empty());
    }
}

TEST(FrameReader, UnfinishedFramesShareOneBudgetAndGiveItBackWhenDone)
{
    // Many connections each one byte short of a large frame.
    constexpr size_t kFrame = 64 * 1024;
    // Eight readers each hold all but one byte of a frame of about kFrame bytes, against a budget
    // of four such frames, so not all of them can keep their partial frames.
    hxwire::FrameBudget budget(4 * kFrame);
    const std::string frame = hxwire::EncodeFrame(std::string(kFrame - 8, 'x'));
    const std::string short_of_one = frame.substr(0, frame.size() - 1);
    std::vector<std::unique_ptr<FrameReader>> readers;
    std::vector<bool> failed;
    for (int i = 0; i < 8; ++i) {
        readers.push_back(std::make_unique<FrameReader>(hxwire::kMaxClientFrame));
        readers.back()->SetBudget(&budget);
        // A reader the budget cannot cover reports an error instead of growing, and that outcome
        // is recorded in failed.
        EXPECT_TRUE(Feed(*readers.back(), short_of_one, 1024).empty());
        failed.push_back(!readers.back()->Error().empty());
    }
    // Memory followed the bytes: a few got their frames' room, the rest
    // failed, and the budget was never passed.
    const auto holding = std::count(failed.begin(), failed.end(), false);
    EXPECT_GE(holding, 2);
    EXPECT_LT(holding, 8);
    EXPECT_LE(budget.Used(), 4 * kFrame);

    // A finished frame gives its memory back; so does a reader that ends.
    const size_t before = budget.Used();
    // Feeding the one missing byte finishes the first reader's frame, assuming it was among those
    // holding, and completing it must lower Used.
    EXPECT_EQ(1u, Feed(*readers[0], frame.substr(frame.size() - 1), 1).size());
    EXPECT_LT(budget.Used(), before);
    readers.clear();
    EXPECT_EQ(0u, budget.Used());

    FrameReader fresh(hxwire::kMaxClientFrame);
    fresh.SetBudget(&budget);
    // With the room given back, a new reader on the same budget receives two back-to-back frames
    // without error.
    EXPECT_EQ(2u, Feed(fresh, frame + frame, 4096).size());
    EXPECT_TRUE(fresh.Error().empty());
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

    // Inputs that must be refused, each with a non-empty error: empty and non-JSON text, a JSON
    // array, an object without op, an unknown op, an event without code, a fractional or quoted
    // code, a non-string text, and a valid object followed by trailing bytes.
    for (const char *bad :
         {"", "not json", "[]", "{}", R"({"op":"shout"})", R"({"op":"event"})",
          R"({"op":"event","code":1.5})", R"({"op":"event","code":"1"})",
          R"({"op":"event","code":1,"text":3})", R"({"op":"login","type":0} trailing)"}) {
        EXPECT_FALSE(hxwire::ParseWireMessage(bad, &parsed, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

// Members are initialised in declaration order, which matters here: public_ is taken from
// controller_, and mac1_ is derived from public_ with the installation secret "secret", so
// reordering them would read an unset key.
class SealedKnockTest : public ::testing::Test {
protected:
    hxwire::PkeyPtr controller_ = hxwire::GenerateKnockKeyPair();
    hxwire::KnockPublicKey public_ = hxwire::KnockPublicKeyOf(controller_.get());
    hxwire::KnockKey mac1_ = hxwire::DeriveMac1Key(public_, "secret");

    // Seals a packet with a fixed timestamp and a fresh random nonce to the fixture's controller;
    // the unsealed packet is copied out for later comparison, and the answer key SealKnock
    // produces goes to answer_key or to a discarded local.
    std::string Seal(hxwire::KnockKind kind, const std::string &identity,
                     const hxwire::KnockKey &proof_key, hxwire::KnockPacket *packet = nullptr,
                     hxwire::KnockKey *answer_key = nullptr)
    {
        hxwire::KnockPacket made;
        made.kind = kind;
        made.timestamp = 1700000000;
        made.nonce = hxwire::RandomKnockNonce();
        made.identity = identity;
        hxwire::KnockKey unused{};
        if (packet != nullptr) {
            *packet = made;
        }
        return hxwire::SealKnock(made, proof_key, public_, mac1_,
                                 answer_key != nullptr ? answer_key : &unused);
    }

    static const unsigned char *Bytes(const std::string &text)
    {
        return reinterpret_cast<const unsigned char *>(text.data());
    }
};

TEST_F(SealedKnockTest, OpensToItsFieldsAndProvesOnlyItsKey)
{
    const hxwire::KnockKey alice = hxwire::DeriveUserKnockKey("alice", "pw");
    hxwire::KnockPacket packet;
    hxwire::KnockKey answer_key{};
    const std::string datagram =
        Seal(hxwire::KnockKind::kUser, "alice", alice, &packet, &answer_key);
    // mac1 is checked on the raw datagram with only the mac1 key; opening it then needs the
    // controller's private key.
    ASSERT_TRUE(hxwire::KnockMac1Matches(Bytes(datagram), datagram.size(), mac1_));
    hxwire::OpenedKnock opened;
    ASSERT_TRUE(hxwire::OpenKnock(Bytes(datagram), datagram.size(), controller_.get(), &opened));
    EXPECT_EQ(hxwire::KnockKind::kUser, opened.packet.kind);
    EXPECT_EQ(packet.timestamp, opened.packet.timestamp);
    EXPECT_EQ(packet.nonce, opened.packet.nonce);
    EXPECT_EQ("alice", opened.packet.identity);
    // The answer key made while sealing must be recovered on opening, so both ends hold it for the
    // reply.
    EXPECT_EQ(answer_key, opened.answer_key);
    EXPECT_TRUE(hxwire::KnockProofMatches(opened, alice));
    EXPECT_FALSE(hxwire::KnockProofMatches(opened, hxwire::DeriveUserKnockKey("alice", "pw2")));
    // The same password under another name is another key.
    EXPECT_FALSE(hxwire::KnockProofMatches(opened, hxwire::DeriveUserKnockKey("alicf", "pw")));

    // Only the controller's private key opens it.
    const hxwire::PkeyPtr stranger = hxwire::GenerateKnockKeyPair();
    EXPECT_FALSE(hxwire::OpenKnock(Bytes(datagram), datagram.size(), stranger.get(), &opened));
}

TEST_F(SealedKnockTest, ShowsNeitherKindNorIdentityNorAnythingToGuessAgainst)
{
    const std::string user =
        Seal(hxwire::KnockKind::kUser, "alice", hxwire::DeriveUserKnockKey("alice", "pw"));
    const std::string installation =
        Seal(hxwire::KnockKind::kInstallation, "", hxwire::DeriveInstallationKnockKey("secret"));
    const std::string resume =
        Seal(hxwire::KnockKind::kResume, std::string(64, 'a'), hxwire::KnockKey{});
    // All three kinds, including a resume with a 64-byte identity and an installation knock with
    // none, seal to kKnockSize, so length gives no hint of the kind.
    EXPECT_EQ(hxwire::kKnockSize, user.size());
    EXPECT_EQ(user.size(), installation.size());
    EXPECT_EQ(user.size(), resume.size());
    EXPECT_EQ(std::string::npos, user.find("alice"));
    EXPECT_EQ(std::string::npos, resume.find("aaaa"));
    // Two knocks of the same user share nothing but the magic: a fresh
    // ephemeral key each time.
    const std::string again =
        Seal(hxwire::KnockKind::kUser, "alice", hxwire::DeriveUserKnockKey("alice", "pw"));
    EXPECT_EQ(user.substr(0, 4), again.substr(0, 4));
    EXPECT_NE(user.substr(4, 32), again.substr(4, 32));
}

TEST_F(SealedKnockTest, AnyChangedByteFailsBeforeOrAtOpening)
{
    const std::string datagram =
        Seal(hxwire::KnockKind::kInstallation, "", hxwire::DeriveInstallationKnockKey("secret"));
    // Flips the low bit of each byte in turn; the && means every change must be caught by mac1 or,
    // if mac1 still passes, by opening.
    for (size_t i = 0; i < datagram.size(); ++i) {
        std::string changed = datagram;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        hxwire::OpenedKnock opened;
        EXPECT_FALSE(hxwire::KnockMac1Matches(Bytes(changed), changed.size(), mac1_) &&
                     hxwire::OpenKnock(Bytes(changed), changed.size(), controller_.get(), &opened))
            << "byte " << i;
    }
    // Empty, one-byte-short and one-byte-long datagrams are refused by mac1 alone.
    for (size_t size : {size_t{0}, datagram.size() - 1, datagram.size() + 1}) {
        std::string resized = datagram;
        resized.resize(size);
        EXPECT_FALSE(hxwire::KnockMac1Matches(Bytes(resized), resized.size(), mac1_)) << size;
    }
    // mac1 is keyed by the installation secret as well as the controller's key.
    EXPECT_FALSE(hxwire::KnockMac1Matches(Bytes(datagram), datagram.size(),
                                          hxwire::DeriveMac1Key(public_, "other secret")));
}

TEST(KnockAnswer, MatchesOnlyItsNonceAndKey)
{
    // The key is zero except its first byte, so changing only that byte below yields a key that
    // differs in one byte.
    hxwire::KnockKey key{};
    key[0] = 1;
    const hxwire::KnockNonce nonce = hxwire::RandomKnockNonce();
    const std::string answer = hxwire::BuildKnockAnswer(nonce, 30, key);
    const auto *bytes = reinterpret_cast<const unsigned char *>(answer.data());
    uint16_t open_seconds = 0;
    EXPECT_TRUE(hxwire::CheckKnockAnswer(bytes, answer.size(), nonce, key, &open_seconds));
    EXPECT_EQ(30, open_seconds);
    // A different nonce, a key differing in one byte, and the answer cut by one byte must each be
    // refused.
    EXPECT_FALSE(hxwire::CheckKnockAnswer(bytes, answer.size(), hxwire::RandomKnockNonce(), key,
                                          &open_seconds));
    hxwire::KnockKey other = key;
    other[0] = 2;
    EXPECT_FALSE(hxwire::CheckKnockAnswer(bytes, answer.size(), nonce, other, &open_seconds));
    EXPECT_FALSE(hxwire::CheckKnockAnswer(bytes, answer.size() - 1, nonce, key, &open_seconds));
}

TEST(KnockKey, HexRoundTripRefusesOtherTexts)
{
    const hxwire::KnockKey key = hxwire::DeriveInstallationKnockKey("x");
    hxwire::KnockKey parsed{};
    // A key derived from "x" must survive ToHex then FromHex unchanged; the refusals are a run of
    // 63 'a' characters and that run followed by 'g', which is not a hex digit.
    ASSERT_TRUE(hxwire::KnockKeyFromHex(hxwire::KnockKeyToHex(key), &parsed));
    EXPECT_EQ(key, parsed);
    EXPECT_FALSE(hxwire::KnockKeyFromHex(std::string(63, 'a'), &parsed));
    EXPECT_FALSE(hxwire::KnockKeyFromHex(std::string(63, 'a') + "g", &parsed));
}

} // namespace
