// The tunnel launcher's request parser on arbitrary lines, as any allowed
// local user may send them to a root service. An accepted request must only
// ever give tunshim and the relay option values made of address characters,
// or of name characters for the tunnel's DNS names.
#include "launch_request.h"

#include <cstdlib>
#include <string>

namespace {

bool AddressText(const std::string &value)
{
    return !value.empty() && value.find_first_not_of("0123456789abcdef.:/,") == std::string::npos;
}

// Lower-case names joined by commas, none of which could read as an option.
bool DomainListText(const std::string &value)
{
    return !value.empty() && value[0] != '-' && value.find(",-") == std::string::npos &&
           value.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.,") == std::string::npos;
}

bool DnsModeName(const std::string &value)
{
    for (const char *mode : kDnsModes) {
        if (value == mode) {
            return true;
        }
    }
    return false;
}

void CheckArguments(const std::vector<std::string> &arguments)
{
    // Option names and values alternate; every value is an address list,
    // a network list, a number, one of the resolver back ends' names or a
    // list of DNS names.
    if (arguments.size() % 2 != 0) {
        abort();
    }
    for (size_t i = 0; i < arguments.size(); i += 2) {
        const std::string &value = arguments[i + 1];
        const bool known = arguments[i] == "-dns-mode"      ? DnsModeName(value)
                           : arguments[i] == "-dns-domains" ? DomainListText(value)
                                                            : AddressText(value);
        if (arguments[i].empty() || arguments[i][0] != '-' || !known) {
            abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string line(reinterpret_cast<const char *>(data), size);
    LaunchRequest request;
    std::string error;
    if (!ParseLaunchRequest(line, &request, &error)) {
        if (error.empty()) {
            abort();
        }
        return 0;
    }
    if (request.op == LaunchRequest::Op::kStart) {
        CheckArguments(TunshimArguments(request.tunnel));
        std::vector<std::string> relay = RelayArguments(request.tunnel, "");
        CheckArguments(relay);
    }
    return 0;
}
