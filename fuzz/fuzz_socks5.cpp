// A SOCKS5 proxy's answers as the platform library reads them while asking
// for a connection: the bytes arrive on a socket pair, the proxy end then
// closes, so every read ends.
#include "socks5_connect.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Socket buffers hold far more than this; larger inputs add nothing.
    constexpr size_t kMaxInput = 4096;
    if (size > kMaxInput) {
        return 0;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
        return 0;
    }
    if (size > 0 && send(ends[1], data, size, MSG_NOSIGNAL) < 0) {
        close(ends[0]);
        close(ends[1]);
        return 0;
    }
    shutdown(ends[1], SHUT_WR);
    hxwire::Socks5Proxy proxy;
    proxy.host = "127.0.0.1";
    proxy.port = 1080;
    // The first byte chooses whether the proxy is asked for a password.
    if (size > 0 && (data[0] & 1) != 0) {
        proxy.user = "user";
        proxy.password = "secret";
    }
    std::string error;
    hxwire::Socks5Connect(ends[0], proxy, "controller.example", 55860,
                          std::chrono::steady_clock::now() + std::chrono::milliseconds(50), -1,
                          &error);
    close(ends[0]);
    close(ends[1]);
    return 0;
}
