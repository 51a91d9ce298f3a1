#ifndef PLATFORM_WIRE_TLS_CHANNEL_H
#define PLATFORM_WIRE_TLS_CHANNEL_H

#include "frame_codec.h"
#include "socks5_connect.h"
#include "unique_fd.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <string>
#include <vector>

namespace hxwire {

struct SslCtxDeleter {
    void operator()(SSL_CTX *context) const { SSL_CTX_free(context); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;

// Both sides speak TLS 1.3, or TLS 1.2 with forward-secret AEAD suites only.
// Client side: trusts only the certificates of the given file (no system
// store, no unverified fallback).
SslCtxPtr MakeClientTlsContext(const std::string &trust_file, std::string *error);
// Server side: the certificate chain (leaf first) and its key, as PEM texts.
SslCtxPtr MakeServerTlsContext(const std::string &certificate_pem, const std::string &key_pem,
                               std::string *error);

// A framed TLS stream over a non-blocking TCP socket. Only one thread may use
// a channel; Interrupt() alone may be called from any thread.
class TlsChannel {
public:
    enum class Io { kOk, kClosed, kError };

    // Connects to a numeric address or host name and verifies that the
    // certificate names it. cancel_fd (or -1) aborts the wait when readable.
    // With a proxy, the TCP connection goes to the proxy, which is asked to
    // connect on to host:port; TLS and the name check are end to end.
    static std::unique_ptr<TlsChannel> Connect(SSL_CTX *context, const std::string &host,
                                               uint16_t port, int timeout_ms, int cancel_fd,
                                               size_t max_frame, std::string *error,
                                               const Socks5Proxy &proxy = Socks5Proxy());
    // The client side of TLS over a socket already connected to `host`.
    static std::unique_ptr<TlsChannel> Secure(SSL_CTX *context, UniqueFd fd,
                                              const std::string &host, int timeout_ms,
                                              int cancel_fd, size_t max_frame, std::string *error);
    static std::unique_ptr<TlsChannel> Accept(SSL_CTX *context, UniqueFd fd, int timeout_ms,
                                              size_t max_frame, std::string *error);
    ~TlsChannel();
    TlsChannel(const TlsChannel &) = delete;
    TlsChannel &operator=(const TlsChannel &) = delete;

    int Fd() const { return fd_.Get(); }
    // For callers that move raw bytes after the handshake (the gateway's
    // flows) instead of frames; Read() must not have been used.
    SSL *Ssl() const { return ssl_; }
    // Sends one frame, waiting at most timeout_ms for the socket to take it.
    bool Send(const std::string &payload, int timeout_ms, std::string *error);
    // Sends bytes as they are (a frame is the caller's business).
    bool SendBytes(const std::string &bytes, int timeout_ms, std::string *error);
    // Reads what has arrived; complete frames are appended to payloads.
    Io Read(std::vector<std::string> *payloads, std::string *error);
    // True while part of a frame has arrived and the rest has not.
    bool HasPartialFrame() const { return reader_.HasPartialFrame(); }
    // Frames arriving from now on take their memory from the budget.
    void SetFrameBudget(FrameBudget *budget) { reader_.SetBudget(budget); }
    // Wakes a reader of this channel by shutting the socket down.
    void Interrupt();
    // Best-effort close_notify, then no more I/O.
    void Close();
    // Keying material of this connection (RFC 5705), so that a proof made
    // over it cannot be replayed on another connection. Empty on failure.
    std::string ExportKeyingMaterial(const std::string &label, size_t size) const;

private:
    TlsChannel(UniqueFd fd, SSL *ssl, size_t max_frame);
    // The channel over a connected socket, before its handshake.
    static std::unique_ptr<TlsChannel> Wrap(SSL_CTX *context, UniqueFd fd, size_t max_frame,
                                            std::string *error);

    UniqueFd fd_;
    SSL *ssl_;
    FrameReader reader_;
    bool closed_ = false;
};

// The IPv4 address of a numeric address or host name, with the port set;
// `numeric` tells which it was. False with a reason when it cannot be found.
bool ResolveIpv4(const std::string &host, uint16_t port, sockaddr_in *address, bool *numeric,
                 std::string *error);

// Waits for the socket to become ready for `events`. False on time-out,
// cancellation (cancel_fd readable; -1 for none) or poll failure, with the reason.
bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline, int cancel_fd,
               std::string *error);

// Text of the most recent OpenSSL errors of this thread, and clears them.
std::string TakeTlsErrors();

} // namespace hxwire

#endif
