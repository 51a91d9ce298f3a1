/*
 * Answers routing questions and changes routes by running `ip` through CommandRunner and reading
 * the first line of its output as words. GetBestRouteParams runs `ip route get` and splits that
 * line; GetBestInterface, GetLocalIpByDestination and SetHostRoute read words from it.
 * RefusedHostReason runs the same lookup but checks the exit status. Each route added or flushed
 * here carries kRouteProtocol, and SetHostRoute and DelHostRoute both work in table local.
 */
#include "route_util_linux.h"

#include "command_runner.h"
#include "string_util.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>

namespace {

const size_t kOutputLimit = 4095;

// Words of `ip route get` that describe the lookup rather than the route, each
// followed by its value. `ip route replace` refuses "uid", and "expires" is a
// countdown in a form it does not read back.
bool IsLookupOnlyWord(const std::string &word)
{
    return word == "uid" || word == "expires";
}

// Route types `ip route get` puts before the address; a unicast route
// starts with the address itself.
const char *const kRefusedRouteTypes[] = {"local",    "broadcast",   "multicast",
                                          "anycast",  "unreachable", "blackhole",
                                          "prohibit", "throw",       "nat"};

// The address checks that need no kernel: unspecified, loopback, multicast
// and the limited broadcast address. Empty when none applies.
std::string AddressKindReason(const std::string &host)
{
    in6_addr address6{};
    in_addr address4{};
    // IPv6 is tried first, since an IPv4 text never parses as IPv6. Any other IPv6 address passes
    // here and is left to the kernel lookup.
    if (inet_pton(AF_INET6, host.c_str(), &address6) == 1) {
        if (IN6_IS_ADDR_UNSPECIFIED(&address6)) {
            return "the unspecified address";
        }
        if (IN6_IS_ADDR_LOOPBACK(&address6)) {
            return "a loopback address";
        }
        return IN6_IS_ADDR_MULTICAST(&address6) ? "a multicast address" : "";
    }
    if (inet_pton(AF_INET, host.c_str(), &address4) != 1) {
        return "not an address";
    }
    const uint32_t value = ntohl(address4.s_addr);
    if (value == INADDR_ANY) {
        return "the unspecified address";
    }
    if (value == INADDR_BROADCAST) {
        return "the broadcast address";
    }
    if ((value >> 24) == IN_LOOPBACKNET) {
        return "a loopback address";
    }
    return IN_MULTICAST(value) ? "a multicast address" : "";
}

} // namespace

std::string RouteUtilLinux::RefusedHostReason(const std::string &host)
{
    const std::string quoted = "\"" + host + "\"";
    const std::string kind = AddressKindReason(host);
    if (!kind.empty()) {
        return "host " + quoted + " is " + kind;
    }
    std::vector<std::string> argv = GetIpCommand(host);
    argv.insert(argv.end(), {"route", "get", host});
    std::string output;
    // Any nonzero status, including a failed start (-1), is taken as no route, so the host is
    // refused.
    if (CommandRunner::Run(argv, &output, kOutputLimit) != 0) {
        return "host " + quoted + " has no route the kernel would send it by";
    }
    const std::vector<std::string> words = StringUtil::split(output.substr(0, output.find('\n')));
    if (words.empty()) {
        return "host " + quoted + " has no route the kernel would send it by";
    }
    for (const char *type : kRefusedRouteTypes) {
        if (words[0] == type) {
            return "host " + quoted + " is routed as " + type + " by the kernel";
        }
    }
    return std::string();
}

bool RouteUtilLinux::IsIpAddress(const std::string &text)
{
    unsigned char address[sizeof(in6_addr)];
    // The family is chosen by the colon alone; the buffer is large enough for either family.
    const int family = text.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    return inet_pton(family, text.c_str(), address) == 1;
}

int RouteUtilLinux::MaxPrefixLength(const std::string &ip)
{
    return ip.find(':') != std::string::npos ? 128 : 32;
}

bool RouteUtilLinux::exec(const std::vector<std::string> &argv, std::string &output)
{
    std::string captured;
    // Only a tool that could not start fails. A nonzero exit status still returns true with
    // whatever was printed.
    if (CommandRunner::Run(argv, &captured, kOutputLimit) < 0) {
        return false;
    }
    // Like a C string read from a zeroed buffer: the text ends at the first zero byte.
    output = captured.substr(0, captured.find('\0'));
    return true;
}

std::vector<std::string> RouteUtilLinux::GetIpCommand(const std::string &ip)
{
    if (ip.find(':') != std::string::npos) {
        return {"ip", "-6"};
    }
    return {"ip"};
}

int RouteUtilLinux::GetBestRouteParams(const std::string &dest_ip, std::vector<std::string> &params)
{
    if (!IsIpAddress(dest_ip)) {
        return -1;
    }
    std::vector<std::string> argv = GetIpCommand(dest_ip);
    argv.insert(argv.end(), {"route", "get", dest_ip});
    std::string output;
    if (!exec(argv, output)) {
        return -1;
    }
    // When ip ran but printed nothing, params is empty and 0 is still returned. SetHostRoute
    // checks for that, and WordAfter then finds nothing.
    params = StringUtil::split(output.substr(0, output.find('\n')));
    return 0;
}

std::string RouteUtilLinux::WordAfter(const std::vector<std::string> &words, const std::string &key)
{
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == key) {
            return words[i + 1];
        }
    }
    return std::string();
}

std::string RouteUtilLinux::GetBestInterface(const std::string &dest_ip)
{
    std::vector<std::string> words;
    if (GetBestRouteParams(dest_ip, words) < 0) {
        return std::string();
    }
    return WordAfter(words, "dev");
}

std::string RouteUtilLinux::GetLocalIpByDestination(const std::string &dest_ip)
{
    std::vector<std::string> words;
    if (GetBestRouteParams(dest_ip, words) < 0) {
        return std::string();
    }
    return WordAfter(words, "src");
}

int RouteUtilLinux::SetHostRoute(const std::string &host)
{
    std::vector<std::string> words;
    if (GetBestRouteParams(host, words) < 0 || words.empty()) {
        return -1;
    }
    std::vector<std::string> argv = GetIpCommand(host);
    argv.insert(argv.end(), {"route", "replace"});
    for (size_t i = 0; i < words.size(); ++i) {
        if (IsLookupOnlyWord(words[i])) {
            // When the word is the last one, this steps past the end and the loop ends.
            ++i; // and its value
            continue;
        }
        argv.push_back(words[i]);
    }
    argv.insert(argv.end(), {"table", "local", "proto", kRouteProtocol});
    // Only a failed start gives -1; the command's exit status is not checked.
    return CommandRunner::Run(argv) < 0 ? -1 : 0;
}

int RouteUtilLinux::DelHostRoute()
{
    // IPv6 is flushed only after ip could be started for IPv4.
    if (CommandRunner::Run({"ip", "route", "flush", "table", "local", "proto", kRouteProtocol}) <
        0) {
        return -1;
    }
    const int result = CommandRunner::Run(
        {"ip", "-6", "route", "flush", "table", "local", "proto", kRouteProtocol});
    return result < 0 ? -1 : 0;
}

int RouteUtilLinux::SetExtraRoute(const std::string &ip, int mask, const std::string & /*gateway*/,
                                  const std::string &dev)
{
    if (!IsIpAddress(ip) || mask < 0 || mask > MaxPrefixLength(ip)) {
        return -1;
    }
    std::vector<std::string> argv = GetIpCommand(ip);
    argv.insert(argv.end(), {"route", "add", ip + "/" + std::to_string(mask), "dev", dev, "proto",
                             kRouteProtocol});
    return CommandRunner::Run(argv) < 0 ? -1 : 0;
}
