#ifndef PLATFORM_WIRE_SOCKS5_CONNECT_H
#define PLATFORM_WIRE_SOCKS5_CONNECT_H

#include <chrono>
#include <cstdint>
#include <string>

namespace hxwire {

// A SOCKS5 proxy (RFC 1928), with user name and password (RFC 1929) when the
// user name is not empty. An empty host means no proxy.
struct Socks5Proxy {
    std::string host;
    uint16_t port = 0;
    std::string user;
    std::string password;

    bool Enabled() const { return !host.empty(); }
};

// Over fd, a non-blocking socket already connected to the proxy: authenticates
// and asks the proxy to connect on to host:port (an IPv4 address or a name the
// proxy resolves). True once the proxy reports the connection made; false with
// a reason (never the password) on refusal, time-out or cancellation.
bool Socks5Connect(int fd, const Socks5Proxy &proxy, const std::string &host, uint16_t port,
                   std::chrono::steady_clock::time_point deadline, int cancel_fd,
                   std::string *error);

} // namespace hxwire

#endif
