#ifndef HX_TEST_SOCKS5_PROXY_H
#define HX_TEST_SOCKS5_PROXY_H

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace hx_test {

// A real SOCKS5 server for tests: Debian's microsocks on 127.0.0.1 and a free
// port, with a user name and password when given, stopped and reaped when
// the object goes. Available() is false where microsocks is not installed.
class Socks5Proxy {
public:
    Socks5Proxy(const std::string &user = std::string(),
                const std::string &password = std::string());
    ~Socks5Proxy();
    Socks5Proxy(const Socks5Proxy &) = delete;
    Socks5Proxy &operator=(const Socks5Proxy &) = delete;

    static bool Installed();
    bool Available() const { return pid_ > 0; }
    std::uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// A loopback port nothing listens on at the moment of the call.
std::uint16_t FreeLoopbackPort();

} // namespace hx_test

#endif // HX_TEST_SOCKS5_PROXY_H
