/*
 * Opens authenticated flows from a session to a gateway. KnockGateway first sends up to three
 * sealed UDP knocks and waits for an answer that matches any of them. OpenFlow then connects over
 * TLS with a context such as the two MakeGatewayClientContext functions build, with TLS 1.3 as the
 * minimum. It sends a flow header whose proof is bound to the connection's exported keying
 * material and reads the gateway's one-byte answer. A channel is returned only when that answer is
 * kGranted.
 */
#include "gateway_dialer.h"

#include "unique_fd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace hxgate {
namespace {

using Clock = std::chrono::steady_clock;
// Knocks sent within the time-out: a lost datagram costs a fraction of it.
constexpr int kKnockAttempts = 3;

// The nonce of one knock and the key its answer must be checked with, as SealKnock filled it in.
struct SentKnock {
    hxwire::KnockNonce nonce;
    hxwire::KnockKey answer_key;
};

// Every knock sent so far is tried, so a late answer to an earlier knock still counts; the open
// time the answer carries is discarded.
bool AnswerMatches(const unsigned char *data, size_t size, const std::vector<SentKnock> &sent)
{
    for (const SentKnock &knock : sent) {
        uint16_t open_seconds = 0;
        if (hxwire::CheckKnockAnswer(data, size, knock.nonce, knock.answer_key, &open_seconds)) {
            return true;
        }
    }
    return false;
}

// Waits until the deadline for an answer to any knock sent so far.
bool AwaitAnswer(int fd, const std::vector<SentKnock> &sent, Clock::time_point deadline)
{
    // One byte larger than an answer, so a longer datagram shows a size above kKnockAnswerSize
    // instead of being cut to exactly an answer's size.
    unsigned char datagram[hxwire::kKnockAnswerSize + 1];
    for (;;) {
        // The remaining time is recomputed each round, so datagrams that do not match keep the
        // wait going until the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ready{fd, POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
        // MSG_DONTWAIT stops a readiness that yields no datagram from blocking past the deadline.
        const ssize_t size = recv(fd, datagram, sizeof(datagram), MSG_DONTWAIT);
        if (size > 0 && AnswerMatches(datagram, static_cast<size_t>(size), sent)) {
            return true;
        }
    }
}

bool ReadAnswer(hxwire::TlsChannel &channel, Clock::time_point deadline, FlowAnswer *answer,
                std::string *error)
{
    for (;;) {
        unsigned char byte = 0;
        const int rc = SSL_read(channel.Ssl(), &byte, 1);
        if (rc == 1) {
            *answer = static_cast<FlowAnswer>(byte);
            return true;
        }
        const int reason = SSL_get_error(channel.Ssl(), rc);
        // Only a request to read or write leads to waiting; any other outcome, a clean close
        // included, ends with the close message.
        const short events = reason == SSL_ERROR_WANT_READ    ? POLLIN
                             : reason == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                              : 0;
        if (events == 0) {
            *error = "the gateway closed the flow without an answer";
            return false;
        }
        if (!hxwire::WaitReady(channel.Fd(), events, deadline, -1, error)) {
            return false;
        }
    }
}

} // namespace

hxwire::SslCtxPtr MakeGatewayClientContext(const std::string &trust_file, std::string *error)
{
    hxwire::SslCtxPtr context = hxwire::MakeClientTlsContext(trust_file, error);
    if (context) {
        // Refuses TLS versions below 1.3 on flows to a gateway.
        SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION);
    }
    return context;
}

hxwire::SslCtxPtr MakeGatewayClientContextFromPem(const std::string &ca_pem, std::string *error)
{
    hxwire::SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size())), BIO_free);
    if (!context || !bio || SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION) != 1) {
        *error = hxwire::TakeTlsErrors();
        return nullptr;
    }
    // Peers are verified against the certificates added from ca_pem below.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    X509_STORE *store = SSL_CTX_get_cert_store(context.get());
    // Counts the certificates the store accepted; text with none, or with only unreadable ones,
    // fails.
    int added = 0;
    while (X509 *certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        added += X509_STORE_add_cert(store, certificate) == 1 ? 1 : 0;
        X509_free(certificate);
    }
    hxwire::TakeTlsErrors(); // the end of the text reads as an error
    if (added == 0) {
        *error = "no certificate authority in the gateway's \"ca\"";
        return nullptr;
    }
    return context;
}

bool KnockGateway(const GatewayTarget &target, const SessionPass &pass, int timeout_ms,
                  std::string *error)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(target.port);
    if (inet_pton(AF_INET, target.host.c_str(), &where.sin_addr) != 1) {
        *error = "not an IPv4 address: \"" + target.host + "\"";
        return false;
    }
    // A connected UDP socket, so recv delivers only datagrams from the gateway's address and port.
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid() ||
        connect(fd.Get(), reinterpret_cast<sockaddr *>(&where), sizeof(where)) != 0) {
        *error = std::string("knock socket: ") + std::strerror(errno);
        return false;
    }
    // The mac1 key depends only on the gateway, so it is derived once for all attempts.
    const hxwire::KnockKey mac1 = hxwire::DeriveMac1Key(target.knock_public, target.knock_secret);
    const auto start = Clock::now();
    std::vector<SentKnock> sent;
    for (int attempt = 1; attempt <= kKnockAttempts; ++attempt) {
        hxwire::KnockPacket packet;
        packet.kind = hxwire::KnockKind::kResume;
        // Each attempt gets a fresh timestamp and nonce, and its answer key is kept in sent for
        // matching.
        packet.timestamp = static_cast<int64_t>(time(nullptr));
        packet.nonce = hxwire::RandomKnockNonce();
        packet.identity = pass.session;
        SentKnock knock{packet.nonce, {}};
        const std::string datagram =
            hxwire::SealKnock(packet, pass.key, target.knock_public, mac1, &knock.answer_key);
        sent.push_back(knock);
        send(fd.Get(), datagram.data(), datagram.size(), 0);
        // The waits double, and the last ends at the time-out.
        const auto until = start + std::chrono::milliseconds(timeout_ms * ((1 << attempt) - 1) /
                                                             ((1 << kKnockAttempts) - 1));
        if (AwaitAnswer(fd.Get(), sent, until)) {
            return true;
        }
    }
    *error = "the gateway " + target.host + ":" + std::to_string(target.port) +
             " did not answer the knock";
    return false;
}

std::unique_ptr<hxwire::TlsChannel> OpenFlow(SSL_CTX *context, const GatewayTarget &target,
                                             const SessionPass &pass, FlowProtocol protocol,
                                             const Destination &destination, int timeout_ms,
                                             FlowAnswer *answer, std::string *error, bool *reached)
{
    *answer = FlowAnswer::kBadGrant;
    // The deadline for the answer counts from before the connect, so connecting uses up part of
    // it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_ptr<hxwire::TlsChannel> channel =
        hxwire::TlsChannel::Connect(context, target.host, target.port, timeout_ms, -1, 1, error);
    // reached, when given, tells a gateway that could not be reached apart from one that refused
    // the flow.
    if (reached != nullptr) {
        *reached = channel != nullptr;
    }
    if (!channel) {
        return nullptr;
    }
    // Keying material is exported from this TLS connection, so the proof fits only this
    // connection.
    const std::string keying = channel->ExportKeyingMaterial(kFlowExporterLabel, kFlowExporterSize);
    if (keying.empty()) {
        *error = "no keying material from TLS";
        return nullptr;
    }
    FlowRequest request;
    request.grant = pass.grant;
    request.proof = MakeFlowProof(pass.key, keying);
    request.protocol = protocol;
    request.destination = destination;
    if (!channel->SendBytes(EncodeFlowRequest(request), timeout_ms, error) ||
        !ReadAnswer(*channel, deadline, answer, error)) {
        return nullptr;
    }
    // The channel is dropped unless the flow was granted; the error carries the numeric answer,
    // such as "refused the flow (4)" for kBusy.
    if (*answer != FlowAnswer::kGranted) {
        *error = "the gateway refused the flow (" + std::to_string(static_cast<int>(*answer)) + ")";
        return nullptr;
    }
    return channel;
}

} // namespace hxgate
