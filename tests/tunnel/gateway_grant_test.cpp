// The gateway's grant and flow header: what the controller signs, what a
// relay sends, and what the gateway must refuse.
#include "flow_header.h"
#include "grant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hxgate::Decoded;
using hxgate::Destination;
using hxgate::FlowProtocol;
using hxgate::Grant;
using hxgate::GrantCheck;
using hxgate::Resource;

// A fixed clock value, so that every expiry and clock-skew case comes out the same on each run;
// SampleGrant sets its times relative to it.
constexpr int64_t kNow = 1800000000;

// Parses a resource text and records a failure without stopping the test, so a text that does not
// parse yields a default Resource and the test goes on.
Resource ResourceOf(const std::string &text)
{
    Resource resource;
    std::string error;
    EXPECT_TRUE(hxgate::ParseResource(text, &resource, &error)) << error;
    return resource;
}

Destination DestinationOf(const std::string &text)
{
    Destination destination;
    std::string error;
    EXPECT_TRUE(hxgate::ParseDestination(text, &destination, &error)) << error;
    return destination;
}

// The grant most tests use: issued 10 s before kNow and expiring 3600 s after it. Its resources
// are a TCP network with one port, a single UDP address and port, and an IPv6 network with no
// protocol. The body offsets in RefusesBodiesOutOfRange depend on this user being 5 bytes long and
// this session 12.
Grant SampleGrant()
{
    Grant grant;
    grant.user = "alice";
    grant.session = "s-0123456789";
    grant.issued = kNow - 10;
    grant.expires = kNow + 3600;
    grant.resources = {ResourceOf("10.20.0.0/16:80/tcp"), ResourceOf("10.20.1.53:53/udp"),
                       ResourceOf("[fd00:20::/64]:443")};
    return grant;
}

// Each test gets a freshly generated controller key, so no signature carries over from one test to
// another.
class GrantTest : public ::testing::Test {
protected:
    hxwire::PkeyPtr controller_ = hxgate::GenerateGrantKey();
};

// Round trip through SignGrant and OpenGrant: every field must come back unchanged, with resources
// compared through their text form.
TEST_F(GrantTest, SignedGrantOpensWithTheSameFields)
{
    const Grant grant = SampleGrant();
    Grant opened;
    ASSERT_EQ(hxgate::OpenGrant(hxgate::SignGrant(grant, controller_.get()), controller_.get(),
                                kNow, &opened),
              GrantCheck::kValid);
    EXPECT_EQ(opened.user, grant.user);
    EXPECT_EQ(opened.session, grant.session);
    EXPECT_EQ(opened.issued, grant.issued);
    EXPECT_EQ(opened.expires, grant.expires);
    ASSERT_EQ(opened.resources.size(), grant.resources.size());
    for (size_t i = 0; i < grant.resources.size(); ++i) {
        EXPECT_EQ(hxgate::ResourceText(opened.resources[i]),
                  hxgate::ResourceText(grant.resources[i]));
    }
}

TEST_F(GrantTest, RefusesGrantsThatAreNotCurrentOrNotTheControllers)
{
    const hxwire::PkeyPtr stranger = hxgate::GenerateGrantKey();
    const std::string good = hxgate::SignGrant(SampleGrant(), controller_.get());
    std::string flipped_user = good;
    // A change to the signed content must surface as kBadSignature, not as a valid grant for some
    // other user.
    flipped_user[5] ^= 0x01; // a byte of the user name
    std::string flipped_signature = good;
    // Flips the top bit of the final byte, which the cases treat as part of the signature.
    flipped_signature.back() ^= 0x80;
    Grant later = SampleGrant();
    // One second beyond the allowed skew. At now = kNow, issued - now = skew + 1, so the grant is
    // not yet valid. At now = kNow + 1 the gap equals the skew exactly and the grant is accepted,
    // so the skew bound is inclusive.
    later.issued = kNow + hxgate::kGrantClockSkewSeconds + 1;
    // The table fixes the edges of validity. Expiry is exclusive: kNow + 3599 is valid and kNow +
    // 3600 is expired. A grant cut by one byte still fails as a signature. A grant holding exactly
    // kGrantSignatureSize bytes has no body and is malformed, as are empty and oversized inputs.
    struct Case {
        const char *name;
        std::string grant;
        int64_t now;
        GrantCheck expected;
    } cases[] = {
        {"current", good, kNow, GrantCheck::kValid},
        {"last valid second", good, kNow + 3599, GrantCheck::kValid},
        {"expired at its expiry", good, kNow + 3600, GrantCheck::kExpired},
        {"issued within the clock skew", hxgate::SignGrant(later, controller_.get()), kNow + 1,
         GrantCheck::kValid},
        {"issued beyond the clock skew", hxgate::SignGrant(later, controller_.get()), kNow,
         GrantCheck::kNotYetValid},
        {"signed by another key", hxgate::SignGrant(SampleGrant(), stranger.get()), kNow,
         GrantCheck::kBadSignature},
        {"user changed after signing", flipped_user, kNow, GrantCheck::kBadSignature},
        {"signature changed", flipped_signature, kNow, GrantCheck::kBadSignature},
        {"signature cut", good.substr(0, good.size() - 1), kNow, GrantCheck::kBadSignature},
        {"signature alone", good.substr(good.size() - hxgate::kGrantSignatureSize), kNow,
         GrantCheck::kMalformed},
        {"empty", std::string(), kNow, GrantCheck::kMalformed},
        {"oversized", std::string(hxgate::kMaxGrantSize + 1, 'x'), kNow, GrantCheck::kMalformed},
    };
    // A fresh Grant for each case, so fields opened in an earlier case cannot make a later one
    // pass.
    for (const Case &c : cases) {
        Grant opened;
        EXPECT_EQ(hxgate::OpenGrant(c.grant, controller_.get(), c.now, &opened), c.expected)
            << c.name;
    }
}

TEST(GrantBody, RefusesBodiesOutOfRange)
{
    const std::string good = hxgate::EncodeGrantBody(SampleGrant());
    // Offsets into the body of SampleGrant: magic 4, user 1+5, session 1+12,
    // times 16, count 2, then the first resource.
    const size_t count_at = 4 + 6 + 13 + 16;
    const size_t first = count_at + 2;
    struct Case {
        const char *name;
        size_t offset;
        std::string bytes; // written over the body there
    } cases[] = {
        {"magic", 0, "X"},
        {"empty user", 4, std::string(1, '\0')},
        {"user longer than the body", 4, "\xff"},
        {"more resources than sent", count_at, std::string("\0\x04", 2)},
        {"unknown protocol", first, "\x01"},
        {"unknown family", first + 1, "\x05"},
        {"prefix longer than the address", first + 6, "\x21"},
        {"first port zero", first + 7, std::string(2, '\0')},
        {"ports reversed", first + 9, std::string("\0\x4f", 2)}, // 80 to 79
    };
    // Each case patches a fresh copy of the good body with a replacement of the same length, so
    // the size stays the same and only one field is out of range. Setting the count to 4 claims
    // one more resource than the three encoded.
    for (const Case &c : cases) {
        std::string body = good;
        body.replace(c.offset, c.bytes.size(), c.bytes);
        Grant grant;
        EXPECT_FALSE(hxgate::DecodeGrantBody(reinterpret_cast<const unsigned char *>(body.data()),
                                             body.size(), &grant))
            << c.name;
    }
    Grant grant;
    // One extra byte after an otherwise whole body is refused: the body must end exactly where its
    // last resource ends.
    const std::string trailing = good + "x";
    EXPECT_FALSE(hxgate::DecodeGrantBody(reinterpret_cast<const unsigned char *>(trailing.data()),
                                         trailing.size(), &grant));
    Grant too_many = SampleGrant();
    // Encoding reports too many resources by throwing std::invalid_argument, where decoding only
    // returns false.
    too_many.resources.assign(hxgate::kMaxGrantResources + 1, ResourceOf("10.0.0.1"));
    EXPECT_THROW(hxgate::EncodeGrantBody(too_many), std::invalid_argument);
}

TEST(GrantResources, AllowOnlyWhatTheyList)
{
    const Grant grant = SampleGrant();
    struct Case {
        const char *destination;
        FlowProtocol protocol;
        bool allowed;
    } cases[] = {
        {"10.20.0.1:80", FlowProtocol::kTcp, true},
        {"10.20.255.255:80", FlowProtocol::kTcp, true},
        {"10.21.0.1:80", FlowProtocol::kTcp, false}, // next network
        {"10.20.0.1:81", FlowProtocol::kTcp, false}, // next port
        {"10.20.0.1:80", FlowProtocol::kUdp, false}, // TCP only
        {"10.20.1.53:53", FlowProtocol::kUdp, true},
        {"10.20.1.53:53", FlowProtocol::kTcp, false}, // UDP only, not in 10.20/16:80
        {"10.20.1.54:53", FlowProtocol::kUdp, false},
        {"[fd00:20::9]:443", FlowProtocol::kTcp, true},
        {"[fd00:20::9]:443", FlowProtocol::kUdp, true}, // any protocol
        {"[fd00:21::9]:443", FlowProtocol::kTcp, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hxgate::GrantAllows(grant, c.protocol, DestinationOf(c.destination)), c.allowed)
            << c.destination;
    }
}

TEST(GrantResources, NetworksEndOnTheirPrefixBits)
{
    struct Case {
        const char *resource;
        const char *destination;
        bool allowed;
    } cases[] = {
        {"10.1.2.0/23", "10.1.3.255:1", true},
        {"10.1.2.0/23", "10.1.4.0:1", false},
        {"10.1.2.0/23", "10.1.1.255:1", false},
        {"0.0.0.0/0", "192.0.2.1:65535", true},
        {"10.1.2.3", "10.1.2.3:9", true}, // no prefix: the one address
        {"10.1.2.3", "10.1.2.4:9", false},
        {"10.1.2.3:8000-8099", "10.1.2.3:8099", true},
        {"10.1.2.3:8000-8099", "10.1.2.3:8100", false},
        {"10.1.2.3:8000-8099", "10.1.2.3:7999", false},
        {"10.0.0.0/8", "[::ffff:10.0.0.1]:80", false}, // families never match
    };
    // Each case builds a grant holding only that resource and asks about TCP, which resources
    // without a protocol allow.
    for (const Case &c : cases) {
        Grant grant;
        grant.resources = {ResourceOf(c.resource)};
        EXPECT_EQ(hxgate::GrantAllows(grant, FlowProtocol::kTcp, DestinationOf(c.destination)),
                  c.allowed)
            << c.resource << " " << c.destination;
    }
}

// The texts cover a short address, prefixes of 33 and 129 bits, an empty prefix, ports 0 and
// 65536, a reversed range, an open range, an unclosed bracket, a host name, an unknown protocol
// and a signed port.
TEST(GrantResources, ParsingRefusesAndQuotesBadTexts)
{
    for (const char *text : {"", "10.1.2", "10.1.2.3/33", "10.1.2.3/", "10.1.2.3:0",
                             "10.1.2.3:65536", "10.1.2.3:90-80", "10.1.2.3:80-", "[fd00::1",
                             "fd00::/129", "host.example:80", "10.1.2.3:80/icmp", "10.1.2.3:+80"}) {
        Resource resource;
        std::string error;
        EXPECT_FALSE(hxgate::ParseResource(text, &resource, &error)) << text;
        // The error must quote the text in double quotes, so even the empty text appears in it, as
        // "".
        EXPECT_NE(error.find(std::string("\"") + text + "\""), std::string::npos) << error;
    }
}

// The grant is 300 bytes long so that header offsets can be worked out in the tests below. The
// destination is IPv6 over UDP, so the decoder's longest address form is exercised.
hxgate::FlowRequest SampleRequest()
{
    hxgate::FlowRequest request;
    request.grant = std::string(300, 'g');
    request.proof.fill(0x5a);
    request.protocol = FlowProtocol::kUdp;
    request.destination = DestinationOf("[fd00:20::53]:53");
    return request;
}

TEST(FlowHeader, DecodesOnlyOnceWholeAndKeepsWhatFollows)
{
    const std::string header = hxgate::EncodeFlowRequest(SampleRequest());
    const std::string stream = header + "payload";
    const auto *bytes = reinterpret_cast<const unsigned char *>(stream.data());
    // Every strict prefix of the header, from 1 byte up to one byte short of whole, must ask for
    // more rather than decode or fail; the ASSERT stops at the first size that does not.
    for (size_t size = 1; size < header.size(); ++size) {
        hxgate::FlowRequest request;
        size_t consumed = 0;
        ASSERT_EQ(hxgate::DecodeFlowRequest(bytes, size, &request, &consumed), Decoded::kNeedMore)
            << size;
    }
    hxgate::FlowRequest request;
    size_t consumed = 0;
    // Given the header followed by a payload, decoding stops at the header's end: consumed equals
    // the header size and "payload" is left for the flow.
    ASSERT_EQ(hxgate::DecodeFlowRequest(bytes, stream.size(), &request, &consumed),
              Decoded::kComplete);
    EXPECT_EQ(consumed, header.size());
    EXPECT_EQ(request.grant, SampleRequest().grant);
    EXPECT_EQ(request.proof, SampleRequest().proof);
    EXPECT_EQ(request.protocol, FlowProtocol::kUdp);
    EXPECT_EQ(hxgate::DestinationText(request.destination), "[fd00:20::53]:53");
}

TEST(FlowHeader, RefusesOutOfRangeFieldsWithoutWaitingForTheRest)
{
    const std::string header = hxgate::EncodeFlowRequest(SampleRequest());
    // Working from the cases: 4 bytes of magic, a two-byte grant length at offset 4, the grant,
    // and the proof. The protocol byte then sits at grant_end and the family byte at grant_end +
    // 1.
    const size_t grant_end = 6 + 300 + hxgate::kFlowProofSize;
    struct Case {
        const char *name;
        size_t offset;
        std::string bytes; // written over the header there
        size_t keep;       // bytes given to the decoder
    } cases[] = {
        {"magic, first byte", 0, "x", 1},
        {"magic, last byte", 3, "x", 4},
        {"empty grant", 4, std::string(2, '\0'), 6},
        {"grant over the limit", 4, "\xff\xff", 6},
        {"unknown protocol", grant_end, "\x01", grant_end + 2},
        {"unknown family", grant_end + 1, "\x05", grant_end + 2},
        {"port zero", header.size() - 2, std::string(2, '\0'), header.size()},
    };
    // keep hands the decoder only the bytes up to and just past the bad field. It must answer
    // kMalformed from what it already has, not kNeedMore; a length of 0xffff counts as over the
    // limit.
    for (const Case &c : cases) {
        std::string bad = header;
        bad.replace(c.offset, c.bytes.size(), c.bytes);
        hxgate::FlowRequest request;
        size_t consumed = 0;
        EXPECT_EQ(hxgate::DecodeFlowRequest(reinterpret_cast<const unsigned char *>(bad.data()),
                                            c.keep, &request, &consumed),
                  Decoded::kMalformed)
            << c.name;
    }
}

// A proof binds a per-session key, derived from the gateway secret, to the connection's bytes. It
// fails with other connection bytes or with another session's key, and changing one bit of the
// secret changes the derived key.
TEST(FlowHeader, ProofHoldsOnlyForItsConnectionAndSession)
{
    hxgate::GatewayKey secret{};
    secret.fill(7);
    const hxgate::GatewayKey alice = hxgate::DeriveGatewayKey(secret, "session-a");
    const hxgate::GatewayKey bob = hxgate::DeriveGatewayKey(secret, "session-b");
    const std::string connection(32, 'c');
    const hxgate::FlowProof proof = hxgate::MakeFlowProof(alice, connection);
    EXPECT_TRUE(hxgate::FlowProofMatches(proof, alice, connection));
    EXPECT_FALSE(hxgate::FlowProofMatches(proof, alice, std::string(32, 'd')));
    EXPECT_FALSE(hxgate::FlowProofMatches(proof, bob, connection));
    hxgate::GatewayKey other_secret = secret;
    other_secret[0] ^= 1;
    EXPECT_NE(hxgate::DeriveGatewayKey(other_secret, "session-a"), alice);
}

TEST(DatagramFrames, SplitWholeFramesAndKeepTheRest)
{
    std::string stream;
    const std::string first = "query";
    // The largest datagram allowed, so the frame holding it is the longest a stream can carry.
    const std::string second(hxgate::kMaxDatagramSize, 'q');
    hxgate::AppendDatagramFrame(&stream, reinterpret_cast<const unsigned char *>(first.data()),
                                first.size());
    hxgate::AppendDatagramFrame(&stream, reinterpret_cast<const unsigned char *>(second.data()),
                                second.size());
    // Without the final byte only the first frame is whole; the partial second frame stays in the
    // buffer for the next call.
    std::string buffer = stream.substr(0, stream.size() - 1);
    std::vector<std::string> datagrams;
    ASSERT_TRUE(hxgate::TakeDatagramFrames(&buffer, &datagrams));
    ASSERT_EQ(datagrams, std::vector<std::string>{first});
    // Supplying the missing byte completes the second frame. TakeDatagramFrames appends to the
    // vector it is given, which is why the size reaches 2.
    buffer += stream.back();
    ASSERT_TRUE(hxgate::TakeDatagramFrames(&buffer, &datagrams));
    ASSERT_EQ(datagrams.size(), 2u);
    EXPECT_EQ(datagrams[1], second);
    EXPECT_TRUE(buffer.empty());

    // A zero length is refused both when taking frames and when appending them, as are a null
    // payload and one over kMaxDatagramSize.
    std::string empty_frame("\0\0", 2);
    EXPECT_FALSE(hxgate::TakeDatagramFrames(&empty_frame, &datagrams));
    EXPECT_THROW(hxgate::AppendDatagramFrame(&stream, nullptr, 0), std::invalid_argument);
    const std::string oversized(hxgate::kMaxDatagramSize + 1, 'o');
    EXPECT_THROW(
        hxgate::AppendDatagramFrame(
            &stream, reinterpret_cast<const unsigned char *>(oversized.data()), oversized.size()),
        std::invalid_argument);
}

// Frames as they come off the wire, cut anywhere a TLS record may end.
TEST(DatagramFrames, ReadLengthsBigEndianAndWaitForWholeFrames)
{
    // The length bytes 0x01 0x02, read big-endian, give 0x0102 = 258, exactly the payload that
    // follows. Read little-endian they would give 0x0201, and the call would wait for more.
    const std::string wide = std::string("\x01\x02", 2) + std::string(0x102, 'w');
    const struct {
        const char *name;
        std::string wire;
        bool accepted;
        std::vector<std::string> taken;
        std::string left;
    } cases[] = {
        {"half a length", std::string("\0", 1), true, {}, std::string("\0", 1)},
        {"a length without all its bytes",
         std::string("\0\3ab", 4),
         true,
         {},
         std::string("\0\3ab", 4)},
        {"a length above 255", wide, true, {std::string(0x102, 'w')}, ""},
        {"whole frames and the start of one more",
         std::string("\0\1a\0\2bc\0", 8),
         true,
         {"a", "bc"},
         std::string("\0", 1)},
        {"an empty frame after a whole one", std::string("\0\1a\0\0", 5), false, {"a"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string buffer = c.wire;
        std::vector<std::string> taken;
        EXPECT_EQ(hxgate::TakeDatagramFrames(&buffer, &taken), c.accepted);
        EXPECT_EQ(taken, c.taken);
        // The "an empty frame after a whole one" case still takes "a" before the refusal, so the
        // frames taken are compared on every case. What remains in the buffer after a refusal is
        // left unchecked.
        if (c.accepted) {
            EXPECT_EQ(buffer, c.left);
        }
    }
}

} // namespace
