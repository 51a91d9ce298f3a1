/*
 * Runs the client side of a SOCKS5 handshake over a socket already connected to the proxy: method
 * choice, an optional user name and password step, then a CONNECT request for the real target.
 * Exchange bundles the socket, one absolute deadline, the cancel descriptor and the caller's error
 * string, so every step shares the same time budget and reports failure the same way. Fail stores
 * the reason and returns false, which lets the steps chain with && and stop at the first failure.
 * Socks5Connect checks field lengths first, and Authenticate must finish before RequestConnection,
 * since the proxy accepts a request only after authentication.
 */
#include "socks5_connect.h"

#include "tls_channel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace hxwire {

namespace {

constexpr uint8_t kVersion = 5;
constexpr uint8_t kNoAuthentication = 0x00;
constexpr uint8_t kUserPassword = 0x02;
constexpr uint8_t kNoAcceptableMethod = 0xFF;
constexpr uint8_t kUserPasswordVersion = 1;
constexpr uint8_t kCommandConnect = 1;
constexpr uint8_t kAddressIpv4 = 1;
constexpr uint8_t kAddressName = 3;
constexpr uint8_t kAddressIpv6 = 4;
constexpr uint8_t kSucceeded = 0;
constexpr size_t kMaxField = 255;

using Bytes = std::vector<uint8_t>;
using Deadline = std::chrono::steady_clock::time_point;

// What the proxy's reply codes mean (RFC 1928, section 6).
const char *ReplyText(uint8_t code)
{
    // Indexed by the proxy's reply code: 0 through 8 have texts, and any larger code gets "unknown
    // failure". For example, code 5 gives "connection refused".
    static const char *const kTexts[] = {
        "succeeded",           "general failure",       "connection not allowed by ruleset",
        "network unreachable", "host unreachable",      "connection refused",
        "TTL expired",         "command not supported", "address type not supported"};
    return code < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[code] : "unknown failure";
}

class Exchange {
public:
    // The error string is the caller's and must outlive the Exchange. The deadline is absolute, so
    // a slow authentication leaves less time for the connect request.
    Exchange(int fd, Deadline deadline, int cancel_fd, std::string *error)
        : fd_(fd), deadline_(deadline), cancel_fd_(cancel_fd), error_(error)
    {
    }

    bool Send(const Bytes &bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL makes a write to a closed proxy fail with EPIPE instead of raising
            // SIGPIPE. The loop resumes after partial writes until every byte is sent.
            const ssize_t wrote = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (wrote > 0) {
                sent += static_cast<size_t>(wrote);
            } else if (wrote < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!WaitReady(fd_, POLLOUT, deadline_, cancel_fd_, error_)) {
                    // WaitReady has already written "timed out", "cancelled" or the poll failure
                    // into the error, so this only adds the prefix, giving for example "proxy:
                    // timed out".
                    return Fail("proxy: " + *error_);
                }
            } else {
                return Fail(std::string("proxy: send: ") + std::strerror(errno));
            }
        }
        return true;
    }

    bool Receive(size_t count, Bytes *bytes)
    {
        // Sizes the buffer to the full reply first, so recv can write at any offset. A reply split
        // across several segments is gathered here before any caller looks at it.
        bytes->assign(count, 0);
        size_t got = 0;
        while (got < count) {
            const ssize_t read = recv(fd_, bytes->data() + got, count - got, 0);
            if (read > 0) {
                got += static_cast<size_t>(read);
            } else if (read == 0) {
                // End of stream before count bytes arrive means the proxy hung up in the middle of
                // its reply.
                return Fail("proxy closed the connection");
            } else if (errno == EAGAIN || errno == EINTR) {
                if (!WaitReady(fd_, POLLIN, deadline_, cancel_fd_, error_)) {
                    return Fail("proxy: " + *error_);
                }
            } else {
                return Fail(std::string("proxy: recv: ") + std::strerror(errno));
            }
        }
        return true;
    }

    bool Fail(const std::string &reason)
    {
        *error_ = reason;
        return false;
    }

private:
    // Not owned; closing the socket is left to the caller.
    const int fd_;
    const Deadline deadline_;
    const int cancel_fd_;
    std::string *const error_;
};

void AppendField(Bytes *bytes, const std::string &text)
{
    // Field lengths go in one byte, which is why Socks5Connect rejects fields over 255 bytes
    // before any of them reach here.
    bytes->push_back(static_cast<uint8_t>(text.size()));
    bytes->insert(bytes->end(), text.begin(), text.end());
}

bool Authenticate(Exchange &exchange, const Socks5Proxy &proxy)
{
    // Offers exactly one method, user and password when a user name is set and no authentication
    // otherwise. The greeting is therefore always the three bytes {5, 1, method}.
    const bool with_password = !proxy.user.empty();
    const uint8_t method = with_password ? kUserPassword : kNoAuthentication;
    Bytes answer;
    if (!exchange.Send({kVersion, 1, method}) || !exchange.Receive(2, &answer)) {
        return false;
    }
    if (answer[0] != kVersion) {
        return exchange.Fail("not a SOCKS5 proxy");
    }
    // The proxy must pick the one offered method. Anything else, including 0xFF, means the two
    // sides disagree about authentication.
    if (answer[1] == kNoAcceptableMethod || answer[1] != method) {
        return exchange.Fail(with_password ? "proxy refuses user name and password"
                                           : "proxy requires a user name and password");
    }
    if (!with_password) {
        return true;
    }
    // Sub-negotiation layout: version 1, user length, user, password length, password. User "ab"
    // with password "xyz" gives {1, 2, 'a', 'b', 3, 'x', 'y', 'z'}.
    Bytes request = {kUserPasswordVersion};
    AppendField(&request, proxy.user);
    AppendField(&request, proxy.password);
    if (!exchange.Send(request) || !exchange.Receive(2, &answer)) {
        return false;
    }
    // Only the status byte is checked. Fail returns false, so a refusal both records its reason
    // and makes this expression false.
    return answer[1] == kSucceeded || exchange.Fail("proxy refused the user name or password");
}

bool RequestConnection(Exchange &exchange, const std::string &host, uint16_t port)
{
    // VER, CMD=CONNECT, reserved 0. The address type, the address and a big-endian port follow.
    Bytes request = {kVersion, kCommandConnect, 0};
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
        request.push_back(kAddressIpv4);
        const auto *octets = reinterpret_cast<const uint8_t *>(&address.s_addr);
        request.insert(request.end(), octets, octets + 4);
    } else {
        // Anything that does not parse as IPv4, including IPv6 text, is sent as a name for the
        // proxy to resolve.
        request.push_back(kAddressName);
        AppendField(&request, host);
    }
    // Port 443 (0x01BB) goes out as 0x01 then 0xBB.
    request.push_back(static_cast<uint8_t>(port >> 8));
    request.push_back(static_cast<uint8_t>(port & 0xFF));
    Bytes head;
    // The first four reply bytes are VER, REP, reserved and ATYP, and they decide how many bytes
    // remain.
    if (!exchange.Send(request) || !exchange.Receive(4, &head)) {
        return false;
    }
    if (head[1] != kSucceeded) {
        return exchange.Fail(std::string("proxy could not connect: ") + ReplyText(head[1]));
    }
    // The address the proxy connected from, which nobody here needs.
    Bytes rest;
    size_t length = 0;
    if (head[3] == kAddressIpv4) {
        length = 4;
    } else if (head[3] == kAddressIpv6) {
        length = 16;
    } else if (head[3] == kAddressName) {
        if (!exchange.Receive(1, &rest)) {
            return false;
        }
        length = rest[0];
    } else {
        return exchange.Fail("proxy sent an unknown address type");
    }
    // The bound address is read and thrown away so the socket is positioned at the first tunnelled
    // byte. An IPv4 reply reads 4+2 more bytes, for 10 in all.
    return exchange.Receive(length + 2, &rest);
}

} // namespace

bool Socks5Connect(int fd, const Socks5Proxy &proxy, const std::string &host, uint16_t port,
                   std::chrono::steady_clock::time_point deadline, int cancel_fd,
                   std::string *error)
{
    Exchange exchange(fd, deadline, cancel_fd, error);
    // An empty host is refused because the name form would send a zero-length name.
    if (host.empty() || host.size() > kMaxField || proxy.user.size() > kMaxField ||
        proxy.password.size() > kMaxField) {
        return exchange.Fail("proxy: address, user name or password longer than 255 bytes");
    }
    return Authenticate(exchange, proxy) && RequestConnection(exchange, host, port);
}

} // namespace hxwire
