#include "route_util_linux.h"

#include "command_runner.h"
#include "string_util.h"

#include <arpa/inet.h>

namespace {

const size_t kOutputLimit = 4095;

// Words of `ip route get` that describe the lookup rather than the route, each
// followed by its value. `ip route replace` refuses "uid", and "expires" is a
// countdown in a form it does not read back.
bool IsLookupOnlyWord(const std::string &word)
{
    return word == "uid" || word == "expires";
}

} // namespace

bool RouteUtilLinux::IsIpAddress(const std::string &text)
{
    unsigned char address[sizeof(in6_addr)];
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
            ++i; // and its value
            continue;
        }
        argv.push_back(words[i]);
    }
    argv.insert(argv.end(), {"table", "local", "proto", kRouteProtocol});
    return CommandRunner::Run(argv) < 0 ? -1 : 0;
}

int RouteUtilLinux::DelHostRoute()
{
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
