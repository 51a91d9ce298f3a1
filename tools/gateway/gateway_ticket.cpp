/*
 * Reads and writes one gateway entry of the tunnel answer as JSON. ReadGatewayTicket checks each
 * field's presence, length and form, and fills a GatewayTicket only when every check passes;
 * GatewayTicketJson writes the same keys back out. Binary fields travel as hex: the knock key and
 * the session key as 64 digits each, and the grant as the hex of its bytes. The session id is
 * taken from the grant's body without checking its signature. Each error names the key at fault.
 */
#include "gateway_ticket.h"

#include "json_value.h"

#include <arpa/inet.h>

namespace hxgate {
namespace {

// These bounds refuse an oversized field by its length alone, before any decoding.
constexpr size_t kMaxPemSize = 16384;
constexpr size_t kMaxKnockSecret = 255;

// Gives the value of one hex digit in either case, or -1 for anything else.
int HexDigit(char digit)
{
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

// Always returns false, so callers can write `return Fail(...)`. For key "port", the message
// begins `gateway "port"`.
bool Fail(const std::string &key, const std::string &what, std::string *error)
{
    *error = "gateway \"" + key + "\" " + what;
    return false;
}

// The field must be a non-empty string, and its length in bytes must stay within `limit`.
bool Text(const cJSON *entry, const char *key, size_t limit, std::string *out, std::string *error)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(entry, key);
    if (!cJSON_IsString(item) || item->valuestring[0] == '\0') {
        return Fail(key, "is missing or not a text", error);
    }
    *out = item->valuestring;
    // Within the limit, the expression is true without calling Fail.
    return out->size() <= limit || Fail(key, "is too long", error);
}

// The session id of a grant, from its body (the gateway checks the
// signature; the client needs only the name to knock with).
bool SessionOf(const std::string &grant, std::string *session)
{
    // A grant must be longer than its trailing signature; the body is everything before the last
    // kGrantSignatureSize bytes.
    if (grant.size() <= kGrantSignatureSize || grant.size() > kMaxGrantSize) {
        return false;
    }
    Grant body;
    if (!DecodeGrantBody(reinterpret_cast<const unsigned char *>(grant.data()),
                         grant.size() - kGrantSignatureSize, &body)) {
        return false;
    }
    *session = body.session;
    return true;
}

bool ReadResources(const cJSON *entry, std::vector<Resource> *resources, std::string *error)
{
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(entry, "resources");
    // The count is checked before any item is parsed, which caps it at kMaxGrantResources.
    if (!cJSON_IsArray(list) || cJSON_GetArraySize(list) > static_cast<int>(kMaxGrantResources)) {
        return Fail("resources", "is missing or too long", error);
    }
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, list)
    {
        Resource resource;
        std::string why;
        if (!cJSON_IsString(item) || !ParseResource(item->valuestring, &resource, &why)) {
            // ParseResource's reason is used when it gave one; an empty reason is reported as a
            // value that is not text.
            return Fail("resources", "has " + (why.empty() ? "a value that is no text" : why),
                        error);
        }
        resources->push_back(resource);
    }
    return true;
}

} // namespace

// Writes lowercase hex, two digits per byte, high nibble first: byte 0xA5 gives "a5".
std::string BytesToHex(const std::string &bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        text.push_back(kDigits[value >> 4]);
        text.push_back(kDigits[value & 0x0f]);
    }
    return text;
}

// Accepts either case; an odd length or any non-hex digit fails.
bool BytesFromHex(const std::string &hex, std::string *bytes)
{
    if (hex.size() % 2 != 0) {
        return false;
    }
    bytes->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes->push_back(static_cast<char>((high << 4) | low));
    }
    return true;
}

bool ReadGatewayTicket(const cJSON *entry, GatewayTicket *ticket, std::string *error)
{
    // Fields fill a local ticket, which is moved out only on full success, so a failed read leaves
    // *ticket as it was.
    GatewayTicket read;
    std::string knock_key;
    std::string key;
    std::string grant_hex;
    in_addr address{};
    if (!hxwire::JsonInt(entry, "index", &read.index) || read.index < 0) {
        return Fail("index", "is missing or negative", error);
    }
    int port = 0;
    // The grant's limit is twice kMaxGrantSize because hex doubles the length; the 64 for both
    // keys is the length KnockKeyFromHex requires below.
    if (!Text(entry, "address", INET_ADDRSTRLEN, &read.target.host, error) ||
        !Text(entry, "ca", kMaxPemSize, &read.ca_pem, error) ||
        !Text(entry, "knock_key", 64, &knock_key, error) ||
        !Text(entry, "knock_secret", kMaxKnockSecret, &read.target.knock_secret, error) ||
        !Text(entry, "key", 64, &key, error) ||
        !Text(entry, "grant", 2 * kMaxGrantSize, &grant_hex, error)) {
        return false;
    }
    // Only a numeric IPv4 address is taken, as that is the address the gateway's certificate
    // names.
    if (inet_pton(AF_INET, read.target.host.c_str(), &address) != 1) {
        return Fail("address", "is not an IPv4 address: \"" + read.target.host + "\"", error);
    }
    if (!hxwire::JsonInt(entry, "port", &port) || port < 1 || port > 65535) {
        return Fail("port", "is not a port from 1 to 65535", error);
    }
    read.target.port = static_cast<uint16_t>(port);
    if (!hxwire::KnockKeyFromHex(knock_key, &read.target.knock_public)) {
        return Fail("knock_key", "is not 64 hex digits", error);
    }
    if (!hxwire::KnockKeyFromHex(key, &read.pass.key)) {
        return Fail("key", "is not 64 hex digits", error);
    }
    // The grant is decoded only to learn its session; its signature is left for the gateway to
    // check.
    if (!BytesFromHex(grant_hex, &read.pass.grant) ||
        !SessionOf(read.pass.grant, &read.pass.session)) {
        return Fail("grant", "is not a grant", error);
    }
    if (!ReadResources(entry, &read.resources, error)) {
        return false;
    }
    *ticket = std::move(read);
    return true;
}

std::string GatewayTicketJson(const GatewayTicket &ticket)
{
    // Writes the keys that ReadGatewayTicket reads, in the same forms. The session is not written,
    // since it is read back out of the grant.
    hxwire::JsonPtr entry(cJSON_CreateObject());
    cJSON_AddNumberToObject(entry.get(), "index", ticket.index);
    cJSON_AddStringToObject(entry.get(), "address", ticket.target.host.c_str());
    cJSON_AddNumberToObject(entry.get(), "port", ticket.target.port);
    cJSON_AddStringToObject(entry.get(), "ca", ticket.ca_pem.c_str());
    cJSON_AddStringToObject(entry.get(), "knock_key",
                            hxwire::KnockKeyToHex(ticket.target.knock_public).c_str());
    cJSON_AddStringToObject(entry.get(), "knock_secret", ticket.target.knock_secret.c_str());
    cJSON_AddStringToObject(entry.get(), "key", hxwire::KnockKeyToHex(ticket.pass.key).c_str());
    cJSON_AddStringToObject(entry.get(), "grant", BytesToHex(ticket.pass.grant).c_str());
    cJSON *resources = cJSON_AddArrayToObject(entry.get(), "resources");
    for (const Resource &resource : ticket.resources) {
        cJSON_AddItemToArray(resources, cJSON_CreateString(ResourceText(resource).c_str()));
    }
    return hxwire::PrintJson(entry.get());
}

} // namespace hxgate
