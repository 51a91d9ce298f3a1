/*
 * Turns a Grant into the fixed big-endian body described in grant.h, signs it with an Ed25519 key
 * through OpenSSL, and on the other side verifies, decodes and time-checks it. SignGrant appends
 * the signature to EncodeGrantBody's output. OpenGrant checks that signature before
 * DecodeGrantBody believes any field, and DecodeGrantBody pulls each field through a
 * bounds-checked Reader. GrantAllows and ResourceContains match a destination against the decoded
 * resources. The text parsers and printers, and the PEM helpers for the controller's key pair,
 * serve the tools that make and show grants.
 */
#include "grant.h"

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdexcept>

namespace hxgate {
namespace {

// Only the four letters are written and compared, never the array's terminating zero.
constexpr char kGrantMagic[] = "HXG1";
constexpr size_t kMagicSize = 4;
constexpr size_t kIpv4Size = 4;
constexpr size_t kIpv6Size = 16;

// Zero means an unknown family; callers treat it as rejection, and ValidResource turns it into
// zero bits.
size_t AddressSize(uint8_t family)
{
    return family == 4 ? kIpv4Size : family == 6 ? kIpv6Size : 0;
}

// Big-endian: 8080 (0x1F90) becomes the bytes 0x1F then 0x90.
void PutU16(std::string *out, uint16_t value)
{
    out->push_back(static_cast<char>(value >> 8));
    out->push_back(static_cast<char>(value & 0xff));
}

// The value is cast to unsigned so that shifting a negative time is defined. Most significant byte
// first, so -1 writes eight 0xff bytes and Reader::I64 reads them back as -1.
void PutI64(std::string *out, int64_t value)
{
    const auto bits = static_cast<uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8) {
        out->push_back(static_cast<char>((bits >> shift) & 0xff));
    }
}

// The length must fit the single prefix byte, and empty names are refused just as Reader::Name
// refuses them. The exception passes up through EncodeGrantBody and SignGrant.
void PutName(std::string *out, const std::string &name)
{
    if (name.empty() || name.size() > kMaxGrantName) {
        throw std::invalid_argument("grant names must be 1 to 255 bytes");
    }
    out->push_back(static_cast<char>(name.size()));
    out->append(name);
}

// Reads the fields of a body in order; every read checks what is left.
class Reader {
public:
    Reader(const unsigned char *data, size_t size) : data_(data), left_(size) {}
    // Hands back a pointer into the caller's buffer, not a copy. A short read consumes nothing.
    bool Bytes(size_t count, const unsigned char **where)
    {
        if (count > left_) {
            return false;
        }
        *where = data_;
        data_ += count;
        left_ -= count;
        return true;
    }
    bool U8(uint8_t *value)
    {
        const unsigned char *at = nullptr;
        if (!Bytes(1, &at)) {
            return false;
        }
        *value = at[0];
        return true;
    }
    bool U16(uint16_t *value)
    {
        const unsigned char *at = nullptr;
        if (!Bytes(2, &at)) {
            return false;
        }
        *value = static_cast<uint16_t>((at[0] << 8) | at[1]);
        return true;
    }
    bool I64(int64_t *value)
    {
        const unsigned char *at = nullptr;
        if (!Bytes(8, &at)) {
            return false;
        }
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            bits = (bits << 8) | at[i];
        }
        *value = static_cast<int64_t>(bits);
        return true;
    }
    // A zero length is refused, so decoding accepts only what PutName can write.
    bool Name(std::string *name)
    {
        uint8_t length = 0;
        const unsigned char *at = nullptr;
        if (!U8(&length) || length == 0 || !Bytes(length, &at)) {
            return false;
        }
        name->assign(reinterpret_cast<const char *>(at), length);
        return true;
    }
    size_t Left() const { return left_; }

private:
    const unsigned char *data_;
    size_t left_;
};

// Bits is 32 or 128, so prefix 24 on IPv4 passes and 33 fails. Port 0 and reversed ranges are
// refused, and so is a protocol byte other than 0, 6 or 17.
bool ValidResource(const Resource &resource)
{
    const size_t bits = AddressSize(resource.family) * 8;
    const bool protocol_known = resource.protocol == FlowProtocol::kAny ||
                                resource.protocol == FlowProtocol::kTcp ||
                                resource.protocol == FlowProtocol::kUdp;
    return bits != 0 && resource.prefix <= bits && protocol_known && resource.first_port != 0 &&
           resource.first_port <= resource.last_port;
}

bool ReadResource(Reader *reader, Resource *resource)
{
    uint8_t protocol = 0;
    const unsigned char *address = nullptr;
    // The family is checked before the address read because AddressSize sets how many bytes that
    // read takes.
    if (!reader->U8(&protocol) || !reader->U8(&resource->family) ||
        AddressSize(resource->family) == 0 ||
        !reader->Bytes(AddressSize(resource->family), &address) || !reader->U8(&resource->prefix) ||
        !reader->U16(&resource->first_port) || !reader->U16(&resource->last_port)) {
        return false;
    }
    resource->protocol = static_cast<FlowProtocol>(protocol);
    // Zero-filling keeps the twelve unused bytes of an IPv4 address at zero, as ParseAddress
    // leaves them.
    resource->address.fill(0);
    std::memcpy(resource->address.data(), address, AddressSize(resource->family));
    return ValidResource(*resource);
}

// Compares the first `prefix` bits. For prefix 20, whole is 2 and rest is 4, so the mask 0xF0
// compares the high half of the third byte. Prefix 0 matches any address, and a full-length prefix
// never touches the byte past the end.
bool PrefixMatches(const uint8_t *network, const uint8_t *address, unsigned prefix)
{
    const unsigned whole = prefix / 8;
    if (std::memcmp(network, address, whole) != 0) {
        return false;
    }
    const unsigned rest = prefix % 8;
    if (rest == 0) {
        return true;
    }
    const auto mask = static_cast<uint8_t>(0xff << (8 - rest));
    return (network[whole] & mask) == (address[whole] & mask);
}

bool ParsePort(const std::string &text, uint16_t *port)
{
    // At most five digits keeps std::stoul from throwing or overflowing; 99999 is then refused by
    // the range check.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long value = std::stoul(text);
    if (value == 0 || value > 65535) {
        return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

bool ParseAddress(const std::string &text, uint8_t *family, std::array<uint8_t, 16> *address)
{
    address->fill(0);
    // IPv4 is tried first; either way the array was zeroed, so an IPv4 address leaves twelve
    // trailing zero bytes.
    if (inet_pton(AF_INET, text.c_str(), address->data()) == 1) {
        *family = 4;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), address->data()) == 1) {
        *family = 6;
        return true;
    }
    return false;
}

std::string AddressText(uint8_t family, const std::array<uint8_t, 16> &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    // Any family other than 4 is printed as IPv6.
    inet_ntop(family == 4 ? AF_INET : AF_INET6, address.data(), text, sizeof(text));
    return text;
}

// Splits "host" or "host:port..." where an IPv6 host is bracketed.
bool SplitHost(const std::string &text, std::string *host, std::string *rest)
{
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) {
            return false;
        }
        *host = text.substr(1, close - 1);
        *rest = text.substr(close + 1);
        // After the closing bracket only the end of the text or a colon may follow, so "[::1]x" is
        // refused.
        return rest->empty() || (*rest)[0] == ':';
    }
    const size_t colon = text.find(':');
    *host = text.substr(0, colon);
    *rest = colon == std::string::npos ? std::string() : text.substr(colon);
    return true;
}

} // namespace

std::string EncodeGrantBody(const Grant &grant)
{
    // The count goes into 16 bits, and DecodeGrantBody enforces the same limit.
    if (grant.resources.size() > kMaxGrantResources) {
        throw std::invalid_argument("too many resources for one grant");
    }
    // Fields go in the order DecodeGrantBody reads them back.
    std::string out(kGrantMagic, kMagicSize);
    PutName(&out, grant.user);
    PutName(&out, grant.session);
    PutI64(&out, grant.issued);
    PutI64(&out, grant.expires);
    PutU16(&out, static_cast<uint16_t>(grant.resources.size()));
    for (const Resource &resource : grant.resources) {
        // Each resource is checked here so that a signed grant always decodes; ReadResource
        // applies the same test.
        if (!ValidResource(resource)) {
            throw std::invalid_argument("grant resource out of range");
        }
        out.push_back(static_cast<char>(resource.protocol));
        out.push_back(static_cast<char>(resource.family));
        out.append(reinterpret_cast<const char *>(resource.address.data()),
                   AddressSize(resource.family));
        out.push_back(static_cast<char>(resource.prefix));
        PutU16(&out, resource.first_port);
        PutU16(&out, resource.last_port);
    }
    return out;
}

bool DecodeGrantBody(const unsigned char *data, size_t size, Grant *grant)
{
    // False on short input, wrong magic, empty names, too many resources, a bad resource or
    // leftover bytes. The grant may be partly filled on failure.
    Reader reader(data, size);
    const unsigned char *magic = nullptr;
    uint16_t count = 0;
    if (!reader.Bytes(kMagicSize, &magic) || std::memcmp(magic, kGrantMagic, kMagicSize) != 0 ||
        !reader.Name(&grant->user) || !reader.Name(&grant->session) ||
        !reader.I64(&grant->issued) || !reader.I64(&grant->expires) || !reader.U16(&count) ||
        count > kMaxGrantResources) {
        return false;
    }
    // The resources are sized from the count first, then filled in place.
    grant->resources.assign(count, Resource());
    for (Resource &resource : grant->resources) {
        if (!ReadResource(&reader, &resource)) {
            return false;
        }
    }
    // Trailing bytes are refused, so the input must be exactly one body.
    return reader.Left() == 0;
}

std::string SignGrant(const Grant &grant, EVP_PKEY *controller_key)
{
    const std::string body = EncodeGrantBody(grant);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    unsigned char signature[kGrantSignatureSize];
    size_t signature_size = sizeof(signature);
    // The digest argument is null, as Ed25519's one-shot signing requires. The length must come
    // out exactly kGrantSignatureSize, because OpenGrant splits the body from the signature at a
    // fixed offset.
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, controller_key) != 1 ||
        EVP_DigestSign(context.get(), signature, &signature_size,
                       reinterpret_cast<const unsigned char *>(body.data()), body.size()) != 1 ||
        signature_size != kGrantSignatureSize) {
        throw std::runtime_error("cannot sign the grant");
    }
    return body + std::string(reinterpret_cast<const char *>(signature), signature_size);
}

GrantCheck OpenGrant(const std::string &signed_grant, EVP_PKEY *controller_public, int64_t now,
                     Grant *grant)
{
    // The input must hold a non-empty body plus the signature and stay within kMaxGrantSize, and
    // this is checked before any crypto runs.
    if (signed_grant.size() <= kGrantSignatureSize || signed_grant.size() > kMaxGrantSize) {
        return GrantCheck::kMalformed;
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(signed_grant.data());
    // The signature is the last 64 bytes, and it covers everything before them.
    const size_t body_size = signed_grant.size() - kGrantSignatureSize;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    if (!context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, controller_public) != 1 ||
        EVP_DigestVerify(context.get(), bytes + body_size, kGrantSignatureSize, bytes, body_size) !=
            1) {
        return GrantCheck::kBadSignature;
    }
    if (!DecodeGrantBody(bytes, body_size, grant)) {
        return GrantCheck::kMalformed;
    }
    // Expiry is exclusive: now equal to expires is already expired. Issue times may lead the clock
    // by up to kGrantClockSkewSeconds. With now 1000, issued 1060 is valid and 1061 is not yet
    // valid.
    if (now >= grant->expires) {
        return GrantCheck::kExpired;
    }
    if (grant->issued > now + kGrantClockSkewSeconds) {
        return GrantCheck::kNotYetValid;
    }
    return GrantCheck::kValid;
}

const char *GrantCheckName(GrantCheck check)
{
    switch (check) {
    case GrantCheck::kValid:
        return "valid";
    case GrantCheck::kMalformed:
        return "malformed";
    case GrantCheck::kBadSignature:
        return "not signed by the controller";
    case GrantCheck::kExpired:
        return "expired";
    case GrantCheck::kNotYetValid:
        return "not yet valid";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

bool ResourceContains(const Resource &resource, FlowProtocol protocol,
                      const Destination &destination)
{
    return resource.family == destination.family &&
           (resource.protocol == FlowProtocol::kAny || resource.protocol == protocol) &&
           destination.port >= resource.first_port && destination.port <= resource.last_port &&
           PrefixMatches(resource.address.data(), destination.address.data(), resource.prefix);
}

bool GrantAllows(const Grant &grant, FlowProtocol protocol, const Destination &destination)
{
    // One matching resource is enough; a grant with no resources allows nothing.
    for (const Resource &resource : grant.resources) {
        if (ResourceContains(resource, protocol, destination)) {
            return true;
        }
    }
    return false;
}

// The error is set first so that every false return carries it, and it is cleared only on success.
bool ParseResource(const std::string &text, Resource *resource, std::string *error)
{
    *error = "not a resource: \"" + text + "\"";
    Resource parsed;
    std::string rest = text;
    const size_t slash_protocol = rest.rfind('/');
    if (slash_protocol != std::string::npos) {
        const std::string protocol = rest.substr(slash_protocol + 1);
        if (protocol == "tcp" || protocol == "udp") {
            parsed.protocol = protocol == "tcp" ? FlowProtocol::kTcp : FlowProtocol::kUdp;
            rest.resize(slash_protocol);
        }
    }
    std::string host;
    std::string ports;
    if (!SplitHost(rest, &host, &ports)) {
        return false;
    }
    std::string prefix;
    // For IPv6 the prefix sits inside the brackets, as in "[fd00::/64]", so it is split from the
    // host after SplitHost.
    const size_t slash = host.find('/');
    if (slash != std::string::npos) {
        prefix = host.substr(slash + 1);
        host.resize(slash);
    }
    if (!ParseAddress(host, &parsed.family, &parsed.address)) {
        return false;
    }
    // With no prefix given, the resource is a single host: 32 or 128 bits.
    parsed.prefix = static_cast<uint8_t>(AddressSize(parsed.family) * 8);
    if (slash != std::string::npos) {
        // At most three digits keeps std::stoul from throwing. The value is compared with the full
        // length before it is narrowed to a byte.
        if (prefix.empty() || prefix.size() > 3 ||
            prefix.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(prefix) > parsed.prefix) {
            return false;
        }
        parsed.prefix = static_cast<uint8_t>(std::stoul(prefix));
    }
    // Without ports the Resource defaults of 1 to 65535 stay. The leading colon is dropped, and a
    // single port such as "80" becomes the range 80 to 80.
    if (!ports.empty()) {
        ports.erase(0, 1);
        const size_t dash = ports.find('-');
        if (!ParsePort(ports.substr(0, dash), &parsed.first_port)) {
            return false;
        }
        parsed.last_port = parsed.first_port;
        if (dash != std::string::npos && !ParsePort(ports.substr(dash + 1), &parsed.last_port)) {
            return false;
        }
    }
    // This catches port ranges such as "90-80" whose first port is above the last.
    if (!ValidResource(parsed)) {
        return false;
    }
    *resource = parsed;
    error->clear();
    return true;
}

std::string ResourceText(const Resource &resource)
{
    std::string text =
        AddressText(resource.family, resource.address) + "/" + std::to_string(resource.prefix);
    if (resource.family == 6) {
        text = "[" + text + "]";
    }
    text += ":" + std::to_string(resource.first_port);
    if (resource.last_port != resource.first_port) {
        text += "-" + std::to_string(resource.last_port);
    }
    if (resource.protocol != FlowProtocol::kAny) {
        text += resource.protocol == FlowProtocol::kTcp ? "/tcp" : "/udp";
    }
    return text;
}

bool ParseDestination(const std::string &text, Destination *destination, std::string *error)
{
    *error = "not an address and port: \"" + text + "\"";
    std::string host;
    std::string port;
    Destination parsed;
    // Unlike a resource, a destination must carry a port, and it is a single port, never a range.
    if (!SplitHost(text, &host, &port) || port.empty() ||
        !ParseAddress(host, &parsed.family, &parsed.address) ||
        !ParsePort(port.substr(1), &parsed.port)) {
        return false;
    }
    *destination = parsed;
    error->clear();
    return true;
}

std::string DestinationText(const Destination &destination)
{
    const std::string host = AddressText(destination.family, destination.address);
    return (destination.family == 6 ? "[" + host + "]" : host) + ":" +
           std::to_string(destination.port);
}

// The caller owns the new key through hxwire::PkeyPtr.
hxwire::PkeyPtr GenerateGrantKey()
{
    EVP_PKEY *key = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &key) != 1) {
        throw std::runtime_error("cannot make an Ed25519 key");
    }
    return hxwire::PkeyPtr(key);
}

namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied out before the BIO is
// freed.
std::string BioText(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

hxwire::PkeyPtr Ed25519Only(EVP_PKEY *key, const char *what, std::string *error)
{
    // Ownership is taken first, so a key of another type is freed on return. A failed PEM read,
    // which yields null, gets the same message.
    hxwire::PkeyPtr owned(key);
    if (!owned || EVP_PKEY_id(owned.get()) != EVP_PKEY_ED25519) {
        *error = std::string("not an Ed25519 ") + what;
        return nullptr;
    }
    return owned;
}

} // namespace

std::string GrantPrivateKeyPem(EVP_PKEY *key)
{
    BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
    // The private key is written unencrypted: no cipher and no passphrase.
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw std::runtime_error("cannot write the grant key");
    }
    return BioText(bio.get());
}

std::string GrantPublicKeyPem(EVP_PKEY *key)
{
    BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) {
        throw std::runtime_error("cannot write the grant public key");
    }
    return BioText(bio.get());
}

hxwire::PkeyPtr GrantPrivateKeyFromPem(const std::string &pem, std::string *error)
{
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    return Ed25519Only(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                           : nullptr,
                       "private key", error);
}

hxwire::PkeyPtr GrantPublicKeyFromPem(const std::string &pem, std::string *error)
{
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    return Ed25519Only(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr,
                       "public key", error);
}

} // namespace hxgate
