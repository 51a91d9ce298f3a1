/*
 * Parses one JSON request line into a LaunchRequest whose every value is rebuilt in canonical
 * form, then turns those parameters into tunshim's and the relay's command lines and the relay's
 * gateways file. ParseLaunchRequest checks the length, parses the JSON and dispatches on "op". For
 * "start", ReadTunnel first refuses unknown or repeated keys, then reads each field through
 * RequestReader, which keeps only the first failure in the caller's error string. The List
 * checkers (AddressOf, ServerOf, ParseNetwork, ParseDomain) each return canonical text or a
 * reason. The argument builders emit an optional flag only when its value is non-empty.
 */
#include "launch_request.h"

#include "gateway_ticket.h"

#include "json_value.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

// "auto" comes first because TunnelParameters takes element 0 as its default; Choice copies one of
// these pointers into the field, so dns_mode only ever holds one of these four texts.
const char *const kDnsModes[4] = {"auto", "file", "resolved", "resolvconf"};

namespace {

using hxwire::JsonPtr;

// Applies separately to "dns" and "dns6", so up to 8 servers of each family.
constexpr size_t kMaxServers = 8; // per family
constexpr size_t kMaxHosts = 64;
constexpr size_t kMaxNetworks = 128;
constexpr size_t kMaxDomains = 16;
constexpr size_t kMaxDomainLength = 253; // RFC 1035, without the final dot
constexpr size_t kMaxLabelLength = 63;
const char kDomainCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
// Quoted keeps at most this many bytes and marks a longer text with "...".
constexpr size_t kMaxQuoted = 64;
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;
constexpr int kIpv4Bits = 32;
constexpr int kIpv6Bits = 128;
// 224.0.0.0/4
constexpr unsigned char kMulticastMask4 = 0xf0;
constexpr unsigned char kMulticastPrefix4 = 0xe0;

// "op" is listed because a start request carries it too; OnlyKnownKeys refuses any key not in this
// list.
const char *const kStartKeys[] = {"op",   "ip",       "mask",     "ipv6",
                                  "dns",  "dns6",     "hosts",    "networks",
                                  "port", "dns_mode", "gateways", "dns_domains"};

// The caller's text as it may appear in an answer and in the log: printable
// ASCII only, cut short.
std::string Quoted(const std::string &text)
{
    // Every byte outside 0x20 to 0x7e, and every quote or backslash, becomes '?': "a\nb" quotes as
    // "a?b", so the result holds no control bytes, quotes or backslashes.
    std::string quoted = "\"";
    for (size_t i = 0; i < text.size() && i < kMaxQuoted; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        quoted += c >= 0x20 && c < 0x7f && c != '"' && c != '\\' ? static_cast<char>(c) : '?';
    }
    return quoted + (text.size() > kMaxQuoted ? "...\"" : "\"");
}

// bytes holds 4 bytes for IPv4 or 16 for IPv6; family and text are set only when ParseAddress
// succeeds.
struct Address {
    int family = AF_UNSPEC;
    unsigned char bytes[16] = {};
    std::string text; // canonical, as inet_ntop writes it
};

// Exactly an address of the family (AF_UNSPEC: either), nothing around it.
bool ParseAddress(const std::string &text, int family, Address *address)
{
    const int tried = family != AF_UNSPEC                   ? family
                      : text.find(':') != std::string::npos ? AF_INET6
                                                            : AF_INET;
    if (inet_pton(tried, text.c_str(), address->bytes) != 1 ||
        std::strlen(text.c_str()) != text.size()) {
        return false;
    }
    char canonical[INET6_ADDRSTRLEN] = {};
    // Writing the bytes back gives the canonical form, e.g. "FD00:0::1" becomes "fd00::1".
    inet_ntop(tried, address->bytes, canonical, sizeof(canonical));
    address->family = tried;
    address->text = canonical;
    return true;
}

// An address a tunnel interface can carry: not unspecified, loopback,
// multicast, broadcast or an IPv4 address in IPv6 clothing.
bool UsableInterfaceAddress(const Address &address)
{
    const unsigned char *b = address.bytes;
    if (address.family == AF_INET) {
        const bool unspecified = b[0] == 0;
        const bool loopback = b[0] == 127;
        const bool multicast_or_reserved = b[0] >= 224;
        return !unspecified && !loopback && !multicast_or_reserved;
    }
    // Copied into an in6_addr so the standard IN6_IS_ADDR macros can test it.
    in6_addr in6;
    std::memcpy(&in6, b, sizeof(in6));
    return !IN6_IS_ADDR_UNSPECIFIED(&in6) && !IN6_IS_ADDR_LOOPBACK(&in6) &&
           !IN6_IS_ADDR_MULTICAST(&in6) && !IN6_IS_ADDR_V4MAPPED(&in6) &&
           !IN6_IS_ADDR_V4COMPAT(&in6);
}

bool HasHostBits(const Address &address, int prefix)
{
    const int bits = address.family == AF_INET ? kIpv4Bits : kIpv6Bits;
    for (int bit = prefix; bit < bits; ++bit) {
        if ((address.bytes[bit / 8] & (0x80 >> (bit % 8))) != 0) {
            return true;
        }
    }
    return false;
}

// "address/prefix": decimal digits for the prefix, no leading zeros.
bool ParseNetwork(const std::string &text, std::string *canonical, std::string *why)
{
    const size_t slash = text.find('/');
    const std::string prefix_text = slash == std::string::npos ? "" : text.substr(slash + 1);
    Address address;
    if (slash == std::string::npos || !ParseAddress(text.substr(0, slash), AF_UNSPEC, &address)) {
        *why = "is not an address/prefix network";
        return false;
    }
    const int bits = address.family == AF_INET ? kIpv4Bits : kIpv6Bits;
    // At most three digits with no leading zero, except "0" itself: "010" and "1000" are refused,
    // and an empty prefix after "/" becomes -1 and gets the range message. Three digits keep stoi
    // within int.
    const bool digits = !prefix_text.empty() && prefix_text.size() <= 3 &&
                        prefix_text.find_first_not_of("0123456789") == std::string::npos &&
                        (prefix_text.size() == 1 || prefix_text[0] != '0');
    const int prefix = digits ? std::stoi(prefix_text) : -1;
    if (prefix < 0 || prefix > bits) {
        *why = "has a prefix length outside 0 to " + std::to_string(bits);
        return false;
    }
    if (HasHostBits(address, prefix)) {
        *why = "has host bits set beyond its prefix length";
        return false;
    }
    *canonical = address.text + "/" + std::to_string(prefix);
    return true;
}

// Reads typed fields of one JSON object into a caller-owned error string; Fail records only the
// first message, so every field can be read in turn and the caller checks once at the end. Fields
// read after a failure still run, but their messages are dropped.
class RequestReader {
public:
    RequestReader(const cJSON *object, std::string *error) : object_(object), error_(error) {}

    bool Ok() const { return error_->empty(); }

    void Fail(const std::string &what)
    {
        if (error_->empty()) {
            *error_ = what;
        }
    }

    // Keys are matched case-sensitively; a missing optional key returns null without a failure.
    const cJSON *Item(const char *key, bool required)
    {
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(object_, key);
        if (item == nullptr && required) {
            Fail(std::string("\"") + key + "\" is required");
        }
        return item;
    }

    // One of the names, optional; *out keeps its default when absent.
    template <size_t Count>
    void Choice(const char *key, const char *const (&names)[Count], std::string *out)
    {
        const cJSON *item = Item(key, false);
        if (item == nullptr) {
            return;
        }
        // A non-string value never matches and falls through to the failure, which then quotes
        // nothing. Matching is exact, so "FILE" is refused.
        for (const char *name : names) {
            if (cJSON_IsString(item) && std::string(item->valuestring) == name) {
                *out = name;
                return;
            }
        }
        // Builds "auto, file, resolved, resolvconf" for kDnsModes.
        std::string allowed;
        for (const char *name : names) {
            allowed += (allowed.empty() ? "" : ", ") + std::string(name);
        }
        Fail(std::string("\"") + key + "\" must be one of " + allowed +
             (cJSON_IsString(item) ? ": " + Quoted(item->valuestring) : std::string()));
    }

    void Number(const char *key, int minimum, int maximum, int *out)
    {
        if (Item(key, true) == nullptr) {
            return;
        }
        int value = 0;
        // A value JsonInt cannot read, or one outside the bounds, fails and leaves *out unchanged:
        // "mask" 0 or "port" 70000 are refused.
        if (!hxwire::JsonInt(object_, key, &value) || value < minimum || value > maximum) {
            Fail(std::string("\"") + key + "\" must be a whole number from " +
                 std::to_string(minimum) + " to " + std::to_string(maximum));
            return;
        }
        *out = value;
    }

    // A string address of the family; empty text allowed when optional.
    void InterfaceAddress(const char *key, int family, bool required, std::string *out)
    {
        const cJSON *item = Item(key, required);
        if (item == nullptr) {
            return;
        }
        if (!cJSON_IsString(item)) {
            Fail(std::string("\"") + key + "\" must be a string");
            return;
        }
        const std::string text = item->valuestring;
        // An optional key with empty text means none and leaves *out at its default; a required
        // one with empty text fails in ParseAddress.
        if (text.empty() && !required) {
            return;
        }
        Address address;
        // The family is passed explicitly, so an IPv6 text under "ip" fails even if it would parse
        // as IPv6.
        if (!ParseAddress(text, family, &address) || !UsableInterfaceAddress(address)) {
            Fail(std::string("\"") + key + "\" is not a unicast " +
                 (family == AF_INET ? "IPv4" : "IPv6") + " address: " + Quoted(text));
            return;
        }
        *out = address.text;
    }

    // An array of strings, each checked by `check`, which gives the canonical text.
    template <typename Check>
    void List(const char *key, size_t limit, std::vector<std::string> *out, Check check)
    {
        const cJSON *item = Item(key, false);
        if (item == nullptr) {
            return;
        }
        // The size is checked before any element, so an over-long array is refused whole.
        if (!cJSON_IsArray(item) || static_cast<size_t>(cJSON_GetArraySize(item)) > limit) {
            Fail(std::string("\"") + key + "\" must be an array of at most " +
                 std::to_string(limit) + " strings");
            return;
        }
        int index = 0;
        const cJSON *element = nullptr;
        cJSON_ArrayForEach(element, item)
        {
            // Names the element, e.g. "dns"[2], so the reason points at the bad entry.
            const std::string where =
                std::string("\"") + key + "\"[" + std::to_string(index++) + "]";
            std::string canonical;
            std::string why;
            if (!cJSON_IsString(element)) {
                Fail(where + " must be a string");
                return;
            }
            if (!check(element->valuestring, &canonical, &why)) {
                Fail(where + " " + why + ": " + Quoted(element->valuestring));
                return;
            }
            // Entries added before a later failure stay in *out, but the failing request is never
            // moved into the caller's result.
            out->push_back(canonical);
        }
    }

private:
    const cJSON *object_;
    std::string *error_;
};

// A checker for List: an address of the family (AF_UNSPEC: either).
auto AddressOf(int family)
{
    // The failure reason names the family asked for.
    return [family](const std::string &text, std::string *canonical, std::string *why) {
        Address address;
        if (!ParseAddress(text, family, &address)) {
            *why = family == AF_INET    ? "is not an IPv4 address"
                   : family == AF_INET6 ? "is not an IPv6 address"
                                        : "is not an address";
            return false;
        }
        *canonical = address.text;
        return true;
    };
}

// A checker for List: a name server of the family, which must be a unicast
// address. Loopback ones are local resolvers (such as a stub on 127.0.0.53)
// and stay allowed.
auto ServerOf(int family)
{
    return [family](const std::string &text, std::string *canonical, std::string *why) {
        if (!AddressOf(family)(text, canonical, why)) {
            return false;
        }
        Address address;
        // The checker hands back only text, so the canonical text is parsed again to get the
        // bytes.
        ParseAddress(*canonical, family, &address);
        const unsigned char *b = address.bytes;
        bool unicast = false;
        if (family == AF_INET) {
            const bool unspecified = std::all_of(b, b + 4, [](unsigned char c) { return c == 0; });
            const bool broadcast = std::all_of(b, b + 4, [](unsigned char c) { return c == 0xff; });
            const bool multicast = (b[0] & kMulticastMask4) == kMulticastPrefix4;
            unicast = !unspecified && !broadcast && !multicast;
        } else {
            in6_addr in6;
            std::memcpy(&in6, b, sizeof(in6));
            // ::1 passes, as only unspecified and multicast are refused.
            unicast = !IN6_IS_ADDR_UNSPECIFIED(&in6) && !IN6_IS_ADDR_MULTICAST(&in6);
        }
        if (!unicast) {
            *why = family == AF_INET ? "is not a unicast IPv4 address"
                                     : "is not a unicast IPv6 address";
        }
        return unicast;
    };
}

// A checker for List: a host name of letters, digits and hyphens, one final
// dot allowed; written back in lower case without it.
bool ParseDomain(const std::string &text, std::string *canonical, std::string *why)
{
    std::string name = text;
    // One final dot is dropped before checking: "example.com." becomes "example.com", and "."
    // becomes empty and is refused.
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    *why = "is not a DNS name";
    if (name.empty() || name.size() > kMaxDomainLength) {
        return false;
    }
    size_t start = 0;
    // Each pass takes the text up to the next dot, or to the end when none is left; after the last
    // label start passes the end and the loop stops. "a..b", a leading dot, or "a.." (already cut
    // to "a.") give an empty label and fail.
    while (start <= name.size()) {
        const size_t dot = std::min(name.find('.', start), name.size());
        const std::string label = name.substr(start, dot - start);
        const bool fits = !label.empty() && label.size() <= kMaxLabelLength &&
                          label.front() != '-' && label.back() != '-' &&
                          label.find_first_not_of(kDomainCharacters) == std::string::npos;
        if (!fits) {
            return false;
        }
        start = dot + 1;
    }
    *canonical = name;
    // Lower-cases ASCII letters only: "Mail.Example.COM" becomes "mail.example.com".
    for (char &c : *canonical) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return true;
}

// Every key is one of `keys`, and none comes twice (the reader would see
// only the first).
bool OnlyKnownKeys(const cJSON *object, const char *const *keys, size_t count, std::string *error)
{
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, object)
    {
        bool known = false;
        for (size_t i = 0; i < count; ++i) {
            known = known || std::strcmp(item->string, keys[i]) == 0;
        }
        if (!known) {
            *error = "unknown key " + Quoted(item->string);
            return false;
        }
        // The lookup returns the first member with this name; reaching a member that is not it
        // means a later duplicate: in {"ip":"a","ip":"b"} the second "ip" fails here.
        if (cJSON_GetObjectItemCaseSensitive(object, item->string) != item) {
            *error = "key " + Quoted(item->string) + " given twice";
            return false;
        }
    }
    return true;
}

// Each gateway entry is read as a ticket and written back from what was read.
void ReadGateways(const cJSON *object, std::vector<std::string> *gateways, std::string *error)
{
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(object, "gateways");
    if (list == nullptr) {
        return;
    }
    // Limited to kMaxGateways (8). Errors are written directly, as this runs only once the error
    // string is still empty.
    if (!cJSON_IsArray(list) || cJSON_GetArraySize(list) > static_cast<int>(kMaxGateways)) {
        *error = "\"gateways\" must be an array of at most " + std::to_string(kMaxGateways) +
                 " gateways";
        return;
    }
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, list)
    {
        hxgate::GatewayTicket ticket;
        std::string why;
        // The first bad ticket stops the list with the reader's reason.
        if (!hxgate::ReadGatewayTicket(entry, &ticket, &why)) {
            *error = "\"gateways\": " + why;
            return;
        }
        // What is kept is the parsed ticket written out again, not the caller's bytes.
        gateways->push_back(hxgate::GatewayTicketJson(ticket));
    }
}

void ReadTunnel(const cJSON *object, TunnelParameters *tunnel, std::string *error)
{
    // Unknown or repeated keys are reported before any field error.
    if (!OnlyKnownKeys(object, kStartKeys, sizeof(kStartKeys) / sizeof(kStartKeys[0]), error)) {
        return;
    }
    RequestReader reader(object, error);
    // The order of these reads decides which error is reported when several fields are wrong: the
    // first in this order.
    reader.InterfaceAddress("ip", AF_INET, true, &tunnel->ip);
    reader.Number("mask", 1, kIpv4Bits, &tunnel->mask);
    reader.InterfaceAddress("ipv6", AF_INET6, false, &tunnel->ipv6);
    reader.List("dns", kMaxServers, &tunnel->dns, ServerOf(AF_INET));
    reader.List("dns6", kMaxServers, &tunnel->dns6, ServerOf(AF_INET6));
    reader.List("hosts", kMaxHosts, &tunnel->hosts, AddressOf(AF_UNSPEC));
    reader.List("networks", kMaxNetworks, &tunnel->networks, ParseNetwork);
    reader.Number("port", kMinPort, kMaxPort, &tunnel->port);
    reader.Choice("dns_mode", kDnsModes, &tunnel->dns_mode);
    reader.List("dns_domains", kMaxDomains, &tunnel->dns_domains, ParseDomain);
    // Gateways are read only when every other field passed.
    if (error->empty()) {
        ReadGateways(object, &tunnel->gateways, error);
    }
}

std::string Joined(const std::vector<std::string> &texts)
{
    std::string joined;
    for (const std::string &text : texts) {
        joined += (joined.empty() ? "" : ",") + text;
    }
    return joined;
}

} // namespace

bool ParseLaunchRequest(const std::string &line, LaunchRequest *request, std::string *error)
{
    // Cleared first because ReadTunnel's failure is detected by a non-empty error.
    error->clear();
    // The line excludes its newline while kMaxRequestLine counts it, so 65535 bytes is the longest
    // line accepted.
    if (line.size() >= kMaxRequestLine) {
        *error = "request longer than " + std::to_string(kMaxRequestLine - 1) + " bytes";
        return false;
    }
    JsonPtr root = hxwire::ParseJson(line);
    if (!cJSON_IsObject(root.get())) {
        *error = "request is not a JSON object";
        return false;
    }
    std::string op;
    if (!hxwire::JsonString(root.get(), "op", &op)) {
        *error = "\"op\" must be a string";
        return false;
    }
    // Built locally and moved out only on success, so *request is untouched on any failure.
    LaunchRequest parsed;
    if (op == "stop") {
        // A stop request may carry "op" and nothing else.
        static const char *const kStopKeys[] = {"op"};
        if (!OnlyKnownKeys(root.get(), kStopKeys, 1, error)) {
            return false;
        }
        parsed.op = LaunchRequest::Op::kStop;
    } else if (op == "start") {
        parsed.op = LaunchRequest::Op::kStart;
        ReadTunnel(root.get(), &parsed.tunnel, error);
        if (!error->empty()) {
            return false;
        }
    } else {
        *error = "unknown \"op\" " + Quoted(op);
        return false;
    }
    *request = std::move(parsed);
    return true;
}

std::vector<std::string> TunshimArguments(const TunnelParameters &tunnel)
{
    std::vector<std::string> arguments = {"-ip",       tunnel.ip,
                                          "-mask",     std::to_string(tunnel.mask),
                                          "-port",     std::to_string(tunnel.port),
                                          "-dns-mode", tunnel.dns_mode};
    const std::pair<const char *, std::string> optional[] = {
        {"-ipv6", tunnel.ipv6},
        {"-dns", Joined(tunnel.dns)},
        {"-dns6", Joined(tunnel.dns6)},
        {"-host", Joined(tunnel.hosts)},
        {"-extra", Joined(tunnel.networks)},
        {"-dns-domains", Joined(tunnel.dns_domains)},
    };
    for (const auto &option : optional) {
        // A pair is added only when its value is non-empty; "-host" carries hosts of both families
        // in one list, and "-extra" the networks.
        if (!option.second.empty()) {
            arguments.insert(arguments.end(), {option.first, option.second});
        }
    }
    return arguments;
}

std::vector<std::string> RelayArguments(const TunnelParameters &tunnel,
                                        const std::string &egress_dev,
                                        const std::string &gateways_file)
{
    // The relay gets only the gateways file's path, added only when the tunnel has gateways.
    std::vector<std::string> arguments = {"-ip", tunnel.ip, "-port", std::to_string(tunnel.port)};
    if (!tunnel.ipv6.empty()) {
        arguments.insert(arguments.end(), {"-ipv6", tunnel.ipv6});
    }
    if (!egress_dev.empty()) {
        arguments.insert(arguments.end(), {"-egress-dev", egress_dev});
    }
    if (!tunnel.gateways.empty()) {
        arguments.insert(arguments.end(), {"-gateways", gateways_file});
    }
    return arguments;
}

std::string GatewaysFileText(const TunnelParameters &tunnel)
{
    std::string text = "[";
    for (const std::string &ticket : tunnel.gateways) {
        // A size above 1 means a ticket already follows "[": two tickets give "[t1,t2]", none
        // gives "[]".
        text += (text.size() > 1 ? "," : "") + ticket;
    }
    return text + "]";
}
