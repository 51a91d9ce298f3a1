/*
 * Builds TLS channels over non-blocking IPv4 TCP sockets, client and server, and exchanges frames
 * over them. Connect resolves the address, connects with a bounded wait and optionally runs SOCKS5
 * through the proxy, then hands the socket to Secure, which sets the expected certificate name and
 * drives SSL_connect. Accept does the server side, and both paths use Wrap to create the SSL
 * object inside a channel that owns the socket. Drive is the shared loop: retry an OpenSSL call,
 * poll in the direction it asks for, and stop on success, error, deadline or cancellation. Read
 * moves decrypted bytes into the FrameReader and then pulls complete frames from it.
 */
#include "tls_channel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

namespace hxwire {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at 0 because poll treats a negative timeout as "wait forever". A deadline 30 ms in
    // the past gives -30, which becomes 0, so poll only checks and returns.
    return left < 0 ? 0 : static_cast<int>(left);
}

// Keeps the existing flags and adds O_NONBLOCK. Drive depends on OpenSSL returning WANT_READ or
// WANT_WRITE instead of blocking, and sockets handed in by callers may still be blocking.
bool SetNonBlocking(int fd, std::string *error)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        *error = std::string("fcntl: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Drives a handshake (or any SSL call) that may want to read or write.
template <typename Step>
bool Drive(SSL *ssl, int fd, Clock::time_point deadline, int cancel_fd, Step step,
           std::string *error)
{
    for (;;) {
        // Clears the error queue so SSL_get_error judges only this call, not errors left behind by
        // earlier ones.
        ERR_clear_error();
        const int rc = step();
        if (rc > 0) {
            return true;
        }
        const int reason = SSL_get_error(ssl, rc);
        short events = 0;
        // OpenSSL chooses the direction. A write can need a read, for example for a key update, so
        // the events come from the reason, not from the operation.
        if (reason == SSL_ERROR_WANT_READ) {
            events = POLLIN;
        } else if (reason == SSL_ERROR_WANT_WRITE) {
            events = POLLOUT;
        } else {
            const std::string tls = TakeTlsErrors();
            // The verification result is checked first, so a rejected certificate reports why
            // instead of a generic handshake alert.
            const long verify = SSL_get_verify_result(ssl);
            if (verify != X509_V_OK) {
                *error =
                    std::string("certificate refused: ") + X509_verify_cert_error_string(verify);
            } else {
                *error = tls.empty() ? "TLS connection failed" : tls;
            }
            return false;
        }
        if (!WaitReady(fd, events, deadline, cancel_fd, error)) {
            return false;
        }
    }
}

// TLS 1.2 suites with ECDHE and an AEAD; CBC and static-RSA suites are left
// out. TLS 1.3 suites are all AEAD and stay at OpenSSL's defaults.
constexpr char kTls12Suites[] = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

bool RestrictProtocols(SSL_CTX *context)
{
    // The cipher list governs TLS 1.2 only. TLS 1.3 suites come from a separate setting that is
    // not changed here.
    return SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
           SSL_CTX_set_cipher_list(context, kTls12Suites) == 1;
}

struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};

// Loads a chain (leaf first) and its key from PEM texts.
bool UseCertificateAndKey(SSL_CTX *context, const std::string &certificate_pem,
                          const std::string &key_pem)
{
    // The memory BIOs read the strings in place, so both strings must outlive the BIOs. The
    // deleters free them on every return.
    std::unique_ptr<BIO, BioDeleter> chain(
        BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())));
    std::unique_ptr<BIO, BioDeleter> key(
        BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
    if (!chain || !key) {
        return false;
    }
    // The first PEM block is taken as the leaf. SSL_CTX_use_certificate keeps its own reference,
    // so the local one is freed either way.
    X509 *leaf = PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr);
    const bool used = leaf != nullptr && SSL_CTX_use_certificate(context, leaf) == 1;
    X509_free(leaf);
    if (!used) {
        return false;
    }
    // Every remaining certificate in the text is added, in order, as an intermediate, until
    // reading returns null.
    while (X509 *issuer = PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr)) {
        if (SSL_CTX_add_extra_chain_cert(context, issuer) != 1) { // takes the certificate
            X509_free(issuer);
            return false;
        }
    }
    ERR_clear_error(); // the end of the chain reads as an error
    EVP_PKEY *private_key = PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr);
    const bool keyed = private_key != nullptr && SSL_CTX_use_PrivateKey(context, private_key) == 1;
    EVP_PKEY_free(private_key);
    // Fails when the key does not belong to the leaf certificate loaded above.
    return keyed && SSL_CTX_check_private_key(context) == 1;
}

} // namespace

bool WaitReady(int fd, short events, Clock::time_point deadline, int cancel_fd, std::string *error)
{
    // The loop only restarts poll after EINTR. RemainingMs is recomputed each time, so an
    // interruption cannot stretch the deadline.
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
        const nfds_t count = cancel_fd >= 0 ? 2 : 1;
        const int ready = poll(fds, count, RemainingMs(deadline));
        if (ready < 0) {
            const int saved = errno;
            if (saved == EINTR) {
                continue;
            }
            *error = std::string("poll: ") + std::strerror(saved);
            return false;
        }
        // Cancellation is checked before the time-out and the socket state, so it wins even when
        // the socket became ready in the same poll.
        if (count == 2 && (fds[1].revents & POLLIN) != 0) {
            *error = "cancelled";
            return false;
        }
        if (ready == 0) {
            *error = "timed out";
            return false;
        }
        // POLLERR or POLLHUP also count as ready. The caller's next call on the socket is what
        // reports the actual error.
        return true;
    }
}

std::string TakeTlsErrors()
{
    std::string text;
    char buffer[256];
    // ERR_get_error pops the oldest error first. Each is cut to 256 bytes, and they are joined
    // with "; ".
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
        ERR_error_string_n(code, buffer, sizeof(buffer));
        if (!text.empty()) {
            text += "; ";
        }
        text += buffer;
    }
    return text;
}

bool ResolveIpv4(const std::string &host, uint16_t port, sockaddr_in *address, bool *numeric,
                 std::string *error)
{
    std::memset(address, 0, sizeof(*address));
    address->sin_family = AF_INET;
    address->sin_port = htons(port);
    // A numeric address skips DNS entirely. Names go through getaddrinfo restricted to IPv4, and
    // only the first result is used.
    if (inet_pton(AF_INET, host.c_str(), &address->sin_addr) == 1) {
        *numeric = true;
        return true;
    }
    *numeric = false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        *error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return false;
    }
    // The address is copied out before freeaddrinfo releases the memory ai_addr points into.
    address->sin_addr = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

SslCtxPtr MakeClientTlsContext(const std::string &trust_file, std::string *error)
{
    SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        *error = TakeTlsErrors();
        return nullptr;
    }
    if (!RestrictProtocols(context.get())) {
        *error = TakeTlsErrors();
        return nullptr;
    }
    // With a null callback, a chain that fails to verify aborts the handshake. Only trust_file is
    // loaded, with no default locations.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(context.get(), trust_file.c_str(), nullptr) != 1) {
        *error = "cannot load the trust file " + trust_file + ": " + TakeTlsErrors();
        return nullptr;
    }
    return context;
}

SslCtxPtr MakeServerTlsContext(const std::string &certificate_pem, const std::string &key_pem,
                               std::string *error)
{
    SslCtxPtr context(SSL_CTX_new(TLS_server_method()));
    if (!context || !RestrictProtocols(context.get())) {
        *error = TakeTlsErrors();
        return nullptr;
    }
    if (!UseCertificateAndKey(context.get(), certificate_pem, key_pem)) {
        *error = "unusable controller certificate or key: " + TakeTlsErrors();
        return nullptr;
    }
    return context;
}

TlsChannel::TlsChannel(UniqueFd fd, SSL *ssl, size_t max_frame)
    : fd_(std::move(fd)), ssl_(ssl), reader_(max_frame)
{
}

// Frees the SSL without sending close_notify; Close is the step that sends it.
TlsChannel::~TlsChannel()
{
    SSL_free(ssl_);
}

std::unique_ptr<TlsChannel> TlsChannel::Connect(SSL_CTX *context, const std::string &host,
                                                uint16_t port, int timeout_ms, int cancel_fd,
                                                size_t max_frame, std::string *error,
                                                const Socks5Proxy &proxy)
{
    // One deadline covers connecting, the proxy and the handshake. With 5000 ms and 1200 ms spent
    // before TLS, Secure gets 3800.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    sockaddr_in address{};
    bool numeric = false;
    // Through a proxy the controller's name is resolved by the proxy.
    if (proxy.Enabled()) {
        if (!ResolveIpv4(proxy.host, proxy.port, &address, &numeric, error)) {
            *error = "proxy: " + *error;
            return nullptr;
        }
    } else if (!ResolveIpv4(host, port, &address, &numeric, error)) {
        return nullptr;
    }
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid()) {
        *error = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    // A non-blocking connect normally reports EINPROGRESS. Writability then marks completion, and
    // SO_ERROR tells whether it succeeded, for example ECONNREFUSED.
    if (connect(fd.Get(), reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        const int saved = errno;
        if (saved != EINPROGRESS) {
            *error = std::string("connect: ") + std::strerror(saved);
            return nullptr;
        }
        if (!WaitReady(fd.Get(), POLLOUT, deadline, cancel_fd, error)) {
            *error = "connect: " + *error;
            return nullptr;
        }
        int failure = 0;
        socklen_t length = sizeof(failure);
        if (getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0 || failure != 0) {
            *error = std::string("connect: ") + std::strerror(failure != 0 ? failure : errno);
            return nullptr;
        }
    }
    if (proxy.Enabled() &&
        !Socks5Connect(fd.Get(), proxy, host, port, deadline, cancel_fd, error)) {
        return nullptr;
    }
    return Secure(context, std::move(fd), host, RemainingMs(deadline), cancel_fd, max_frame, error);
}

std::unique_ptr<TlsChannel> TlsChannel::Secure(SSL_CTX *context, UniqueFd fd,
                                               const std::string &host, int timeout_ms,
                                               int cancel_fd, size_t max_frame, std::string *error)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    sockaddr_in unused{};
    // An IP literal is matched against the certificate's IP entries and sends no SNI. A name sets
    // SNI and hostname checking.
    const bool numeric = inet_pton(AF_INET, host.c_str(), &unused.sin_addr) == 1;
    if (!SetNonBlocking(fd.Get(), error)) {
        return nullptr;
    }
    std::unique_ptr<TlsChannel> channel = Wrap(context, std::move(fd), max_frame, error);
    if (!channel) {
        return nullptr;
    }
    SSL *ssl = channel->ssl_;
    X509_VERIFY_PARAM *param = SSL_get0_param(ssl);
    const bool named = numeric ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                               : (SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
                                  X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) == 1);
    if (!named) {
        *error = "cannot set the expected certificate name " + host;
        return nullptr;
    }
    if (!Drive(
            ssl, channel->Fd(), deadline, cancel_fd, [ssl] { return SSL_connect(ssl); }, error)) {
        return nullptr;
    }
    return channel;
}

std::unique_ptr<TlsChannel> TlsChannel::Wrap(SSL_CTX *context, UniqueFd fd, size_t max_frame,
                                             std::string *error)
{
    const int one = 1;
    // Disables Nagle so small frames are not held back. A failure here is ignored.
    setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    SSL *ssl = SSL_new(context);
    if (ssl == nullptr) {
        *error = TakeTlsErrors();
        return nullptr;
    }
    // The channel owns the SSL at once, so an early return after this point frees it.
    std::unique_ptr<TlsChannel> channel(new TlsChannel(std::move(fd), ssl, max_frame));
    // OpenSSL otherwise requires a retried SSL_write to pass the same buffer address as the first
    // attempt.
    SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // channel->Fd() is used because the descriptor has already moved into the channel.
    SSL_set_fd(ssl, channel->Fd());
    return channel;
}

std::unique_ptr<TlsChannel> TlsChannel::Accept(SSL_CTX *context, UniqueFd fd, int timeout_ms,
                                               size_t max_frame, std::string *error)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    if (!SetNonBlocking(fd.Get(), error)) {
        return nullptr;
    }
    std::unique_ptr<TlsChannel> channel = Wrap(context, std::move(fd), max_frame, error);
    if (!channel) {
        return nullptr;
    }
    SSL *ssl = channel->ssl_;
    // The server side passes no cancel descriptor, so only the deadline can end a stalled
    // handshake.
    if (!Drive(
            ssl, channel->Fd(), deadline, -1, [ssl] { return SSL_accept(ssl); }, error)) {
        return nullptr;
    }
    return channel;
}

bool TlsChannel::Send(const std::string &payload, int timeout_ms, std::string *error)
{
    return SendBytes(EncodeFrame(payload), timeout_ms, error);
}

bool TlsChannel::SendBytes(const std::string &bytes, int timeout_ms, std::string *error)
{
    // After Close the SSL object is never touched again.
    if (closed_) {
        *error = "channel closed";
        return false;
    }
    // The timeout bounds the whole write, not each individual wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    SSL *ssl = ssl_;
    const int size = static_cast<int>(bytes.size());
    // Partial-write mode is not enabled, so SSL_write reports success only once all the bytes are
    // taken.
    return Drive(
        ssl_, Fd(), deadline, -1,
        [ssl, &bytes, size] { return SSL_write(ssl, bytes.data(), size); }, error);
}

TlsChannel::Io TlsChannel::Read(std::vector<std::string> *payloads, std::string *error)
{
    if (closed_) {
        return Io::kClosed;
    }
    // 16384 bytes is the largest plaintext a single TLS record can carry.
    char buffer[16384];
    Io outcome = Io::kOk;
    // Reads until WANT_READ. Decrypted data buffered inside OpenSSL does not show up in poll and
    // would otherwise sit unread.
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_read(ssl_, buffer, sizeof(buffer));
        if (rc > 0) {
            reader_.Append(buffer, static_cast<size_t>(rc));
            continue;
        }
        const int reason = SSL_get_error(ssl_, rc);
        if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
            break;
        }
        // A clean close_notify, or SYSCALL with an empty error queue (end of stream without
        // close_notify), both count as closed rather than as errors.
        if (reason == SSL_ERROR_ZERO_RETURN ||
            (reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
            outcome = Io::kClosed;
        } else {
            const std::string tls = TakeTlsErrors();
            *error = tls.empty() ? "TLS read failed" : tls;
            outcome = Io::kError;
        }
        break;
    }
    // Frames are parsed even after a close or error, so data that arrived first is still
    // delivered. A framing error overrides the read outcome.
    std::string payload;
    for (;;) {
        const FrameReader::Result result = reader_.Next(&payload);
        if (result == FrameReader::Result::kFrame) {
            payloads->push_back(std::move(payload));
            continue;
        }
        if (result == FrameReader::Result::kError) {
            *error = reader_.Error();
            return Io::kError;
        }
        break;
    }
    return outcome;
}

void TlsChannel::Interrupt()
{
    // Touches only the socket, never the SSL object, which is why this is the one call safe from
    // another thread. The owning thread's poll or read then sees end of stream.
    shutdown(fd_.Get(), SHUT_RDWR);
}

std::string TlsChannel::ExportKeyingMaterial(const std::string &label, size_t size) const
{
    std::string out(size, '\0');
    // No context value is passed. Both peers derive the same bytes for the same label and size.
    if (SSL_export_keying_material(ssl_, reinterpret_cast<unsigned char *>(&out[0]), size,
                                   label.c_str(), label.size(), nullptr, 0, 0) != 1) {
        return std::string();
    }
    return out;
}

void TlsChannel::Close()
{
    if (!closed_) {
        closed_ = true;
        ERR_clear_error();
        // Sends close_notify once without waiting for the peer's reply, and the result is ignored.
        // Errors are cleared so they do not leak into a later TakeTlsErrors on this thread.
        SSL_shutdown(ssl_);
        ERR_clear_error();
        shutdown(fd_.Get(), SHUT_RDWR);
    }
}

} // namespace hxwire
