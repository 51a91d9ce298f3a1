#include "tls_pump.h"

#include "flow_header.h"

#include <cerrno>
#include <openssl/err.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace hxgate {
namespace {

enum class Step { kProgress, kWait, kEnd, kError };

// One direction's buffer: filled whole, then drained.
struct Buffer {
    explicit Buffer(size_t size) : bytes(size) {}
    bool Empty() const { return offset == length; }
    std::vector<char> bytes;
    size_t length = 0;
    size_t offset = 0;
};

bool WouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// What SSL wants before the call can go on; POLLIN or POLLOUT, 0 for a failure.
short TlsWants(SSL *ssl, int rc)
{
    switch (SSL_get_error(ssl, rc)) {
    case SSL_ERROR_WANT_READ:
        return POLLIN;
    case SSL_ERROR_WANT_WRITE:
        return POLLOUT;
    default:
        return 0;
    }
}

class StreamPump {
public:
    StreamPump(SSL *ssl, int tls_fd, int plain_fd, size_t buffer_bytes)
        : ssl_(ssl), tls_fd_(tls_fd), plain_fd_(plain_fd), up_(buffer_bytes), down_(buffer_bytes)
    {
    }

    PumpEnd Run(int idle_ms)
    {
        for (;;) {
            const Step step = Turn();
            if (step == Step::kError) {
                return PumpEnd::kError;
            }
            if (tls_ended_ && plain_ended_ && up_.Empty() && down_.Empty()) {
                return PumpEnd::kClosed;
            }
            if (step == Step::kProgress) {
                continue;
            }
            pollfd fds[2] = {{tls_fd_, static_cast<short>(read_wants_ | write_wants_), 0},
                             {plain_fd_, PlainEvents(), 0}};
            const int ready = poll(fds, 2, idle_ms);
            if (ready == 0) {
                return PumpEnd::kIdle;
            }
            if (ready < 0 && errno != EINTR) {
                return PumpEnd::kError;
            }
        }
    }

private:
    // One attempt of every step that may move; progress when any moved.
    Step Turn()
    {
        read_wants_ = 0;
        write_wants_ = 0;
        bool moved = false;
        for (Step step : {ReadTls(), WritePlain(), ReadPlain(), WriteTls()}) {
            if (step == Step::kError) {
                return step;
            }
            moved = moved || step == Step::kProgress;
        }
        PassOnEnds();
        return moved ? Step::kProgress : Step::kWait;
    }

    Step ReadTls()
    {
        if (tls_ended_ || !up_.Empty()) {
            return Step::kWait;
        }
        // A record holds at most 16 KiB: several are taken before one send,
        // so that the plain side sees fewer, larger writes.
        up_.length = 0;
        up_.offset = 0;
        while (up_.length < up_.bytes.size()) {
            ERR_clear_error();
            const int rc = SSL_read(ssl_, up_.bytes.data() + up_.length,
                                    static_cast<int>(up_.bytes.size() - up_.length));
            if (rc > 0) {
                up_.length += static_cast<size_t>(rc);
                continue;
            }
            if (SSL_get_error(ssl_, rc) == SSL_ERROR_ZERO_RETURN) {
                tls_ended_ = true;
                return Step::kProgress;
            }
            read_wants_ = TlsWants(ssl_, rc);
            if (read_wants_ == 0) {
                return Step::kError;
            }
            break;
        }
        return up_.length > 0 ? Step::kProgress : Step::kWait;
    }

    Step WritePlain()
    {
        if (up_.Empty()) {
            return Step::kWait;
        }
        const ssize_t sent =
            send(plain_fd_, up_.bytes.data() + up_.offset, up_.length - up_.offset, MSG_NOSIGNAL);
        if (sent < 0) {
            return WouldBlock() ? Step::kWait : Step::kError;
        }
        up_.offset += static_cast<size_t>(sent);
        return Step::kProgress;
    }

    Step ReadPlain()
    {
        if (plain_ended_ || !down_.Empty()) {
            return Step::kWait;
        }
        const ssize_t got = recv(plain_fd_, down_.bytes.data(), down_.bytes.size(), 0);
        if (got < 0) {
            return WouldBlock() ? Step::kWait : Step::kError;
        }
        if (got == 0) {
            plain_ended_ = true;
        }
        down_.length = static_cast<size_t>(got);
        down_.offset = 0;
        return Step::kProgress;
    }

    Step WriteTls()
    {
        if (down_.Empty()) {
            return Step::kWait;
        }
        ERR_clear_error();
        const int rc = SSL_write(ssl_, down_.bytes.data() + down_.offset,
                                 static_cast<int>(down_.length - down_.offset));
        if (rc > 0) {
            down_.offset += static_cast<size_t>(rc);
            return Step::kProgress;
        }
        write_wants_ = TlsWants(ssl_, rc);
        return write_wants_ != 0 ? Step::kWait : Step::kError;
    }

    // An end read on one side is passed on once its buffer has drained.
    void PassOnEnds()
    {
        if (tls_ended_ && up_.Empty() && !plain_shut_) {
            shutdown(plain_fd_, SHUT_WR);
            plain_shut_ = true;
        }
        if (plain_ended_ && down_.Empty() && !tls_shut_) {
            SSL_shutdown(ssl_); // close_notify; reading goes on
            tls_shut_ = true;
        }
    }

    short PlainEvents() const
    {
        short events = 0;
        if (!plain_ended_ && down_.Empty()) {
            events |= POLLIN;
        }
        if (!up_.Empty()) {
            events |= POLLOUT;
        }
        return events;
    }

    SSL *ssl_;
    int tls_fd_;
    int plain_fd_;
    Buffer up_;   // TLS to plain
    Buffer down_; // plain to TLS
    bool tls_ended_ = false;
    bool plain_ended_ = false;
    bool plain_shut_ = false;
    bool tls_shut_ = false;
    short read_wants_ = 0;
    short write_wants_ = 0;
};

// Writes all of `bytes` to TLS, waiting as needed (datagram frames are small
// and must go whole).
bool WriteAllTls(SSL *ssl, int tls_fd, const std::string &bytes, int idle_ms)
{
    size_t offset = 0;
    while (offset < bytes.size()) {
        ERR_clear_error();
        const int rc =
            SSL_write(ssl, bytes.data() + offset, static_cast<int>(bytes.size() - offset));
        if (rc > 0) {
            offset += static_cast<size_t>(rc);
            continue;
        }
        pollfd fd{tls_fd, TlsWants(ssl, rc), 0};
        if (fd.events == 0 || poll(&fd, 1, idle_ms) <= 0) {
            return false;
        }
    }
    return true;
}

// Reads what TLS has, a buffer's worth at most, and sends each whole frame
// on as soon as its bytes are in, so that no more than a buffer and a partial
// frame wait here however fast the peer writes: TCP slows it down, and the
// datagram socket drops what it has no room for, as UDP does. False on the TLS
// end, a failure or an empty frame.
bool PassTlsFrames(SSL *ssl, int udp_fd, std::vector<char> *chunk, std::string *pending,
                   short *wants)
{
    for (size_t read = 0; read < chunk->size();) {
        ERR_clear_error();
        const int rc = SSL_read(ssl, chunk->data(), static_cast<int>(chunk->size()));
        if (rc <= 0) {
            *wants = TlsWants(ssl, rc);
            return *wants != 0;
        }
        read += static_cast<size_t>(rc);
        pending->append(chunk->data(), static_cast<size_t>(rc));
        std::vector<std::string> datagrams;
        if (!TakeDatagramFrames(pending, &datagrams)) {
            return false;
        }
        for (const std::string &one : datagrams) {
            send(udp_fd, one.data(), one.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    return true;
}

} // namespace

PumpEnd PumpStream(SSL *ssl, int tls_fd, int plain_fd, const PumpLimits &limits)
{
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return StreamPump(ssl, tls_fd, plain_fd, limits.buffer_bytes).Run(limits.idle_ms);
}

PumpEnd PumpDatagrams(SSL *ssl, int tls_fd, int udp_fd, const PumpLimits &limits)
{
    std::string pending;
    std::vector<char> chunk(limits.buffer_bytes);
    std::vector<unsigned char> datagram(kMaxDatagramSize);
    for (;;) {
        short wants = POLLIN;
        if (!PassTlsFrames(ssl, udp_fd, &chunk, &pending, &wants)) {
            return SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN ? PumpEnd::kClosed
                                                                 : PumpEnd::kError;
        }
        // Bytes OpenSSL already holds wake no poll: look again at once.
        const bool held = SSL_pending(ssl) > 0;
        pollfd fds[2] = {{tls_fd, wants, 0}, {udp_fd, POLLIN, 0}};
        const int ready = poll(fds, 2, held ? 0 : limits.idle_ms);
        if (ready == 0 && !held) {
            return PumpEnd::kIdle;
        }
        // A UDP socket never hangs up; a local socket pair's peer does when
        // it is done with the flow.
        if ((fds[1].revents & POLLHUP) != 0) {
            return PumpEnd::kClosed;
        }
        if ((fds[1].revents & POLLIN) == 0) {
            continue;
        }
        const ssize_t got = recv(udp_fd, datagram.data(), datagram.size(), MSG_DONTWAIT);
        if (got > 0) {
            std::string frame;
            AppendDatagramFrame(&frame, datagram.data(), static_cast<size_t>(got));
            if (!WriteAllTls(ssl, tls_fd, frame, limits.idle_ms)) {
                return PumpEnd::kError;
            }
        }
    }
}

} // namespace hxgate
