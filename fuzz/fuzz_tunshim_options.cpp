// tunshim's command line on arbitrary words (NUL-separated in the input), as a
// caller of the set-user-id program may pass them: the parser, then the split
// of "-extra" into routes. Every route that comes out must be one `ip` can only
// read as an address and a prefix length.
#include "linux_tun.h"
#include "main_option.h"
#include "route_util_linux.h"

#include <cstdlib>
#include <string>
#include <vector>

class LinuxTunTestPeer {
public:
    static void CheckExtraRoutes(const MainOption &option)
    {
        // Paths that do not exist: nothing is backed up or restored.
        LinuxTun tun("/nonexistent/hx-fuzz/resolv.conf", "/nonexistent/hx-fuzz/backup");
        tun.InitIpGate(option.ip, option.ipv6);
        for (const LinuxTun::ExtraRoute &route : tun.ParseExtraRoute(option.extra_route)) {
            const int max = RouteUtilLinux::MaxPrefixLength(route.destination);
            if (!RouteUtilLinux::IsIpAddress(route.destination) || route.prefix_length < 0 ||
                route.prefix_length > max) {
                abort();
            }
        }
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr size_t kMaxWords = 64;
    std::vector<std::string> words(1, "tunshim");
    std::string word;
    for (size_t i = 0; i < size && words.size() < kMaxWords; ++i) {
        if (data[i] == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    words.push_back(word);
    std::vector<char *> argv;
    for (std::string &text : words) {
        argv.push_back(&text[0]);
    }
    argv.push_back(nullptr);

    MainOption option;
    ParseOption(static_cast<int>(words.size()), argv.data(), option);
    LinuxTunTestPeer::CheckExtraRoutes(option);
    return 0;
}
