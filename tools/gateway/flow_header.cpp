/*
 * Builds and parses the header a relay sends first on each gateway connection, derives the keys
 * that authenticate it, and frames UDP datagrams over the stream. EncodeFlowRequest and
 * DecodeFlowRequest mirror each other over the same byte layout. DecodeFlowRequest can be fed a
 * growing buffer and says when to wait for more. DeriveGatewayKey and MakeFlowProof both go
 * through LabelledHmac with different labels, and FlowProofMatches recomputes a proof to compare
 * against.
 */
#include "flow_header.h"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdexcept>

namespace hxgate {
namespace {

constexpr char kFlowMagic[] = "HXF1";
constexpr size_t kMagicSize = 4;
constexpr size_t kFrameLengthSize = 2;
constexpr char kSessionLabel[] = "hx-gateway/v1/session";
constexpr char kProofLabel[] = "hx-gateway/v1/flow";

// HMACs the label, a NUL byte and then the data; the NUL keeps the label and the data from running
// together. Throws when HMAC fails or yields anything other than 32 bytes.
std::array<unsigned char, 32> LabelledHmac(const GatewayKey &key, const char *label,
                                           const std::string &data)
{
    std::string message(label);
    message.push_back('\0');
    message += data;
    std::array<unsigned char, 32> out{};
    unsigned int size = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char *>(message.data()), message.size(), out.data(),
             &size) == nullptr ||
        size != out.size()) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return out;
}

// Zero marks any family other than 4 or 6 as invalid, and both the encoder and the decoder test
// for it.
size_t AddressSize(uint8_t family)
{
    return family == 4 ? 4 : family == 6 ? 16 : 0;
}

} // namespace

std::string EncodeFlowRequest(const FlowRequest &request)
{
    // With a 10-byte grant and an IPv4 destination the header is 4+2+10+32+1+1+4+2 = 56 bytes.
    if (request.grant.size() > kMaxGrantSize || AddressSize(request.destination.family) == 0) {
        throw std::invalid_argument("flow header out of range");
    }
    std::string out(kFlowMagic, kMagicSize);
    out.push_back(static_cast<char>(request.grant.size() >> 8));
    out.push_back(static_cast<char>(request.grant.size() & 0xff));
    out += request.grant;
    out.append(reinterpret_cast<const char *>(request.proof.data()), request.proof.size());
    out.push_back(static_cast<char>(request.protocol));
    out.push_back(static_cast<char>(request.destination.family));
    out.append(reinterpret_cast<const char *>(request.destination.address.data()),
               AddressSize(request.destination.family));
    out.push_back(static_cast<char>(request.destination.port >> 8));
    out.push_back(static_cast<char>(request.destination.port & 0xff));
    return out;
}

Decoded DecodeFlowRequest(const unsigned char *data, size_t size, FlowRequest *request,
                          size_t *consumed)
{
    // Only as many magic bytes as are present are compared, so "HX" alone asks for more while "HY"
    // is malformed at once. With size 0 nothing is compared and the result is kNeedMore.
    const size_t magic_seen = std::min(size, kMagicSize);
    if (std::memcmp(data, kFlowMagic, magic_seen) != 0) {
        return Decoded::kMalformed;
    }
    if (size < kMagicSize + 2) {
        return Decoded::kNeedMore;
    }
    const size_t grant_size = (size_t{data[4]} << 8) | data[5];
    if (grant_size == 0 || grant_size > kMaxGrantSize) {
        return Decoded::kMalformed;
    }
    // at is the offset of the protocol byte: for a 10-byte grant it is 4+2+10+32 = 48, the family
    // sits at 49, and total for IPv4 is 48+2+4+2 = 56.
    size_t at = kMagicSize + 2 + grant_size + kFlowProofSize;
    if (size < at + 2) {
        return Decoded::kNeedMore;
    }
    const uint8_t protocol = data[at];
    const uint8_t family = data[at + 1];
    if ((protocol != static_cast<uint8_t>(FlowProtocol::kTcp) &&
         protocol != static_cast<uint8_t>(FlowProtocol::kUdp)) ||
        AddressSize(family) == 0) {
        return Decoded::kMalformed;
    }
    const size_t total = at + 2 + AddressSize(family) + 2;
    if (size < total) {
        return Decoded::kNeedMore;
    }
    // Fields are written into request before the port check, so a kMalformed result can leave it
    // partly filled; consumed is set only on kComplete.
    request->grant.assign(reinterpret_cast<const char *>(data + 6), grant_size);
    std::memcpy(request->proof.data(), data + 6 + grant_size, kFlowProofSize);
    request->protocol = static_cast<FlowProtocol>(protocol);
    request->destination.family = family;
    // Zeroing first leaves the last 12 address bytes at zero for IPv4.
    request->destination.address.fill(0);
    at += 2;
    std::memcpy(request->destination.address.data(), data + at, AddressSize(family));
    at += AddressSize(family);
    request->destination.port = static_cast<uint16_t>((data[at] << 8) | data[at + 1]);
    if (request->destination.port == 0) {
        return Decoded::kMalformed;
    }
    *consumed = total;
    return Decoded::kComplete;
}

GatewayKey DeriveGatewayKey(const GatewayKey &gateway_secret, const std::string &session)
{
    return LabelledHmac(gateway_secret, kSessionLabel, session);
}

FlowProof MakeFlowProof(const GatewayKey &session_key, const std::string &keying_material)
{
    return LabelledHmac(session_key, kProofLabel, keying_material);
}

bool FlowProofMatches(const FlowProof &proof, const GatewayKey &session_key,
                      const std::string &keying_material)
{
    const FlowProof expected = MakeFlowProof(session_key, keying_material);
    // The expected proof is rebuilt from the key and the keying material, then compared in
    // constant time.
    return CRYPTO_memcmp(expected.data(), proof.data(), proof.size()) == 0;
}

void AppendDatagramFrame(std::string *out, const unsigned char *data, size_t size)
{
    // Zero is refused because the reader treats an empty frame as an error, and the two-byte
    // length caps the size at 65535.
    if (size == 0 || size > kMaxDatagramSize) {
        throw std::invalid_argument("datagram size out of range");
    }
    out->push_back(static_cast<char>(size >> 8));
    out->push_back(static_cast<char>(size & 0xff));
    out->append(reinterpret_cast<const char *>(data), size);
}

bool TakeDatagramFrames(std::string *buffer, std::vector<std::string> *datagrams)
{
    size_t at = 0;
    // For 00 03 'a' 'b' 'c' 00 05 'x', "abc" is taken and the three bytes of the partial frame
    // stay in buffer.
    while (buffer->size() - at >= kFrameLengthSize) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(buffer->data() + at);
        const size_t length = (size_t{bytes[0]} << 8) | bytes[1];
        if (length == 0) {
            // Returns before erasing, so buffer is unchanged while datagrams may already hold the
            // frames that came before the empty one.
            return false;
        }
        if (buffer->size() - at - kFrameLengthSize < length) {
            break;
        }
        datagrams->emplace_back(buffer->substr(at + kFrameLengthSize, length));
        at += kFrameLengthSize + length;
    }
    buffer->erase(0, at);
    return true;
}

} // namespace hxgate
