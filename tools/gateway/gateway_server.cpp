/*
 * Runs a gateway whose TCP port stays shut until a UDP knock, proven with a session's gateway key,
 * opens it for that source. Once the port is open, each TLS connection carries one granted flow.
 * Open binds the TCP listener and the UDP knock socket to one port number and attaches the
 * firewall filter before listening. Run then polls a stop eventfd, the knock socket and the
 * listener on one thread, and reattaches the filter whenever entries expire. Each accepted
 * connection gets a detached thread that runs Shared::Serve: TLS, Judge, the per-session Reserve,
 * the onward connect, a one-byte answer and the pump. The loop and those threads share only
 * Shared, whose mutex guards the live socket set and the per-session counts.
 */
#include "gateway_server.h"

#include "log_text.h"
#include "thread_signals.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <vector>

namespace hxgate {
namespace {

using Clock = std::chrono::steady_clock;
using controller_sim::EscapeForLog;
using controller_sim::KnockGuard;

constexpr int kListenBacklog = 1024;
constexpr int kPortAttempts = 16;
// These caps bound how many knocks or accepts one wake-up takes, so a flood on one socket cannot
// hold off the other socket or the expiry check that follows.
constexpr int kKnocksPerWakeUp = 64;
constexpr int kAcceptsPerWakeUp = 64;
// A datagram longer than this is cut to this size by recvfrom.
constexpr size_t kKnockDatagramRoom = 2048;

// It reads errno, so it must be called right after the failing call, before anything else can
// change errno.
std::string Errno(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// Gives the dotted text of an IPv4 address for logs; the buffer starts zeroed, so a failed
// conversion yields empty text.
std::string AddressText(const in_addr &address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

// The grants a source's knocks opened, as the firewall keeps them.
std::string SessionGrant(const std::string &session)
{
    // Knock admission and the flow check both build the name this way, so a flow's session is
    // matched against the grants that its source's knocks opened.
    return "session:" + session;
}

// Fills a socket address for the destination and returns its length. Family 4 copies 4 address
// bytes into sockaddr_in; any other family is treated as IPv6 and copies 16.
socklen_t SocketAddress(const Destination &destination, sockaddr_storage *where)
{
    *where = sockaddr_storage{};
    if (destination.family == 4) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(where);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(destination.port);
        std::memcpy(&v4->sin_addr, destination.address.data(), 4);
        return sizeof(*v4);
    }
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(where);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(destination.port);
    std::memcpy(&v6->sin6_addr, destination.address.data(), 16);
    return sizeof(*v6);
}

// A non-blocking socket connected to the destination (UDP: associated), or
// an invalid one with the reason.
UniqueFd ConnectTo(FlowProtocol protocol, const Destination &destination, int timeout_ms,
                   std::string *error)
{
    sockaddr_storage where{};
    const socklen_t size = SocketAddress(destination, &where);
    const int type = protocol == FlowProtocol::kUdp ? SOCK_DGRAM : SOCK_STREAM;
    UniqueFd fd(socket(where.ss_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        *error = Errno("socket");
        return UniqueFd();
    }
    // A UDP connect only associates the socket and completes at once; a TCP connect may also
    // finish immediately.
    if (connect(fd.Get(), reinterpret_cast<sockaddr *>(&where), size) == 0) {
        return fd;
    }
    if (errno != EINPROGRESS) {
        *error = Errno("connect");
        return UniqueFd();
    }
    // A TCP connect that is still in progress waits for writability until timeout_ms, then reads
    // SO_ERROR, where a refused or timed-out connect shows.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int failure = 0;
    socklen_t length = sizeof(failure);
    if (!hxwire::WaitReady(fd.Get(), POLLOUT, deadline, -1, error) ||
        getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0 || failure != 0) {
        // When the wait itself failed, `error` keeps what WaitReady wrote; only an SO_ERROR
        // failure replaces it.
        if (failure != 0) {
            *error = std::string("connect: ") + std::strerror(failure);
        }
        return UniqueFd();
    }
    return fd;
}

// Reads the flow header, which must arrive whole before the deadline.
bool ReadFlowHeader(SSL *ssl, int fd, int timeout_ms, FlowRequest *request, std::string *error)
{
    // One deadline covers the whole header, however many reads it takes.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<unsigned char> header(kMaxFlowHeaderSize);
    size_t have = 0;
    for (;;) {
        // Byte by byte past what the header needs would steal the flow's own
        // bytes, so never read beyond the largest header.
        const int rc = SSL_read(ssl, header.data() + have, static_cast<int>(header.size() - have));
        if (rc > 0) {
            have += static_cast<size_t>(rc);
            size_t consumed = 0;
            // Each read decodes again from the start of the buffer; any result other than
            // malformed or complete means more bytes are needed.
            const Decoded decoded = DecodeFlowRequest(header.data(), have, request, &consumed);
            if (decoded == Decoded::kMalformed) {
                *error = "malformed flow header";
                return false;
            }
            if (decoded == Decoded::kComplete) {
                // Bytes past the header would be flow data sent before the answer; nothing
                // forwards them, so the flow is dropped.
                if (consumed != have) {
                    *error = "bytes sent before the flow was granted";
                    return false;
                }
                return true;
            }
            // A full buffer without a complete header means the header is longer than
            // kMaxFlowHeaderSize.
            if (have == header.size()) {
                *error = "flow header too long";
                return false;
            }
            continue;
        }
        // WANT_READ waits for input and WANT_WRITE waits for room to write; any other error, a
        // clean close included, ends the read.
        const int reason = SSL_get_error(ssl, rc);
        const short events = reason == SSL_ERROR_WANT_READ    ? POLLIN
                             : reason == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                              : 0;
        if (events == 0) {
            *error = "connection ended before its flow header";
            return false;
        }
        if (!hxwire::WaitReady(fd, events, deadline, -1, error)) {
            return false;
        }
    }
}

} // namespace

// What the loop shares with the connection threads.
struct GatewayServer::Shared {
    GatewaySettings settings;
    Log log;
    hxwire::SslCtxPtr tls;
    // This key verifies the grant signatures in Judge.
    hxwire::PkeyPtr controller_public;
    // Each session's gateway key, used for knocks and for flow proofs alike, is derived from this
    // secret.
    GatewayKey gateway_secret{};

    // The mutex guards live and per_session; both the loop and the Serve threads take it.
    std::mutex mutex;
    // Each connection thread notifies this as it leaves live; Run waits on it.
    std::condition_variable ended;
    std::set<int> live; // sockets of the connection threads, shut down on Stop()
    // Counts open flows per grant session; an entry remains only while its count is above zero.
    std::map<std::string, size_t> per_session;

    void Serve(UniqueFd fd, std::string peer, std::set<std::string> grants);
    bool Judge(hxwire::TlsChannel &channel, const std::string &peer,
               const std::set<std::string> &grants, FlowRequest *request, Grant *grant,
               FlowAnswer *answer);
    bool Reserve(const std::string &session);
    void Release(const std::string &session);
};

// Counts one more flow for the session unless it already has max_connections_per_grant. With the
// default of 64, a session's 65th concurrent flow is refused.
bool GatewayServer::Shared::Reserve(const std::string &session)
{
    std::lock_guard<std::mutex> lock(mutex);
    size_t &count = per_session[session];
    if (count >= settings.max_connections_per_grant) {
        return false;
    }
    ++count;
    return true;
}

// This must pair with a successful Reserve. Erasing the entry at zero keeps the map from growing
// with sessions that have ended.
void GatewayServer::Shared::Release(const std::string &session)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (--per_session[session] == 0) {
        per_session.erase(session);
    }
}

// Decides on the flow; false when it is refused, with the answer to give.
bool GatewayServer::Shared::Judge(hxwire::TlsChannel &channel, const std::string &peer,
                                  const std::set<std::string> &grants, FlowRequest *request,
                                  Grant *grant, FlowAnswer *answer)
{
    std::string error;
    *answer = FlowAnswer::kBadGrant;
    if (!ReadFlowHeader(channel.Ssl(), channel.Fd(), settings.handshake_ms, request, &error)) {
        log("flow from " + peer + " dropped: " + error);
        return false;
    }
    // The grant's signature is checked with the controller's key, and its validity against the
    // current wall-clock time.
    const GrantCheck check = OpenGrant(request->grant, controller_public.get(),
                                       static_cast<int64_t>(time(nullptr)), grant);
    if (check != GrantCheck::kValid) {
        log("flow from " + peer + " refused: grant " + GrantCheckName(check));
        return false;
    }
    const std::string who = "user " + EscapeForLog(grant->user) + " from " + peer;
    // `grants` holds what the peer's address had been admitted for when the connection was
    // accepted, so a grant of a session that knocked from elsewhere is refused.
    if (grants.count(SessionGrant(grant->session)) == 0) {
        log("flow of " + who + " refused: its session did not knock from there");
        return false;
    }
    // The proof must match keying material exported from this TLS connection under the session's
    // derived key, so a header replayed on another connection fails. Empty material counts as a
    // refusal.
    const std::string keying = channel.ExportKeyingMaterial(kFlowExporterLabel, kFlowExporterSize);
    if (keying.empty() ||
        !FlowProofMatches(request->proof, DeriveGatewayKey(gateway_secret, grant->session),
                          keying)) {
        log("flow of " + who + " refused: proof not made on this connection");
        return false;
    }
    const std::string to = DestinationText(request->destination);
    // Only this refusal answers kOutsideGrant: the grant was genuine, but it does not cover this
    // destination.
    if (!GrantAllows(*grant, request->protocol, request->destination)) {
        *answer = FlowAnswer::kOutsideGrant;
        log("flow of " + who + " to " + to + " refused: outside the grant");
        return false;
    }
    return true;
}

// Runs on its own thread. Order matters here: Judge, then Reserve, then connect, so a flow that
// was never judged takes no slot and never reaches the destination.
void GatewayServer::Shared::Serve(UniqueFd fd, std::string peer, std::set<std::string> grants)
{
    // A peer that closes mid-write must make the write fail instead of ending the process.
    hxwire::BlockSigpipe();
    std::string error;
    std::unique_ptr<hxwire::TlsChannel> channel =
        hxwire::TlsChannel::Accept(tls.get(), std::move(fd), settings.handshake_ms, 1, &error);
    if (!channel) {
        log("connection from " + peer + " dropped: " + error);
        return;
    }
    FlowRequest request;
    Grant grant;
    FlowAnswer answer = FlowAnswer::kBadGrant;
    UniqueFd onward;
    const bool judged = Judge(*channel, peer, grants, &request, &grant, &answer);
    // Reserve runs only for judged flows, and Release below only for reserved ones, which keeps
    // per_session balanced.
    const bool reserved = judged && Reserve(grant.session);
    // This text is built for refused flows too, where grant and request may still hold their
    // defaults because Judge stopped before filling them.
    const std::string what = "flow of user " + EscapeForLog(grant.user) + " from " + peer + " to " +
                             DestinationText(request.destination);
    if (judged && !reserved) {
        answer = FlowAnswer::kBusy;
        log(what + " refused: the grant has too many connections");
    }
    if (reserved) {
        onward = ConnectTo(request.protocol, request.destination, settings.connect_ms, &error);
        answer = onward.Valid() ? FlowAnswer::kGranted : FlowAnswer::kUnreachable;
        log(what + (onward.Valid() ? " granted" : " unreachable: " + error));
    }
    // The answer is a single byte sent before any flow bytes. The pump starts only if that byte
    // was delivered and an onward socket exists; busy, refused or unreachable flows just answer
    // and close.
    if (channel->SendBytes(std::string(1, static_cast<char>(answer)), settings.handshake_ms,
                           &error) &&
        onward.Valid()) {
        // UDP flows are pumped as datagrams and TCP flows as a byte stream; either pump returns
        // when the flow ends.
        const PumpEnd end =
            request.protocol == FlowProtocol::kUdp
                ? PumpDatagrams(channel->Ssl(), channel->Fd(), onward.Get(), settings.pump)
                : PumpStream(channel->Ssl(), channel->Fd(), onward.Get(), settings.pump);
        log(what + (end == PumpEnd::kIdle ? " ended: idle" : " ended"));
    }
    if (reserved) {
        Release(grant.session);
    }
    channel->Close();
}

// Shared gets its own copies of the settings and the log, because the connection threads reach
// only Shared, which they keep alive through their own shared_ptr.
GatewayServer::GatewayServer(GatewaySettings settings, Log log)
    : settings_(std::move(settings)), log_(std::move(log)), shared_(std::make_shared<Shared>())
{
    shared_->settings = settings_;
    shared_->log = log_;
}

// The destructor only signals the stop; it does not wait for Run to return.
GatewayServer::~GatewayServer()
{
    Stop();
}

// All key material and the stop eventfd are built before any of them is checked, so `error` holds
// the message of whichever failing call wrote it last.
bool GatewayServer::Open(const GatewayKeys &keys, std::string *error)
{
    hxwire::PkeyPtr knock_key = hxwire::KnockPrivateKeyFromPem(keys.knock_key_pem, error);
    shared_->controller_public = GrantPublicKeyFromPem(keys.controller_public_pem, error);
    shared_->tls = hxwire::MakeServerTlsContext(keys.certificate_pem, keys.private_key_pem, error);
    stop_ = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!knock_key || !shared_->controller_public || !shared_->tls || !stop_.Valid()) {
        return false;
    }
    // Gateways are new: nothing older than TLS 1.3 needs to reach them.
    SSL_CTX_set_min_proto_version(shared_->tls.get(), TLS1_3_VERSION);
    shared_->gateway_secret = keys.gateway_secret;
    guard_ = std::make_unique<KnockGuard>(std::move(knock_key), keys.knock_secret,
                                          settings_.knock_max_age_seconds);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    if (inet_pton(AF_INET, settings_.address.c_str(), &where.sin_addr) != 1) {
        *error = "not an IPv4 address: \"" + settings_.address + "\"";
        return false;
    }
    // With port 0, the kernel picks a TCP port. If UDP cannot take the same number, both sockets
    // close and a new pair is tried, up to kPortAttempts times. A fixed port fails at the first
    // clash.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        UniqueFd udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!listener.Valid() || !udp.Valid()) {
            *error = Errno("socket");
            return false;
        }
        const int one = 1;
        setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // Closed before it listens: no SYN is answered before a knock.
        if (!firewall_.Attach(listener.Get(), error)) {
            return false;
        }
        where.sin_port = htons(static_cast<uint16_t>(settings_.port));
        if (bind(listener.Get(), reinterpret_cast<sockaddr *>(&where), sizeof(where)) != 0) {
            *error = Errno("bind TCP");
            return false;
        }
        // Reads back the bound port, so UDP binds the same number even when port 0 was asked for.
        socklen_t length = sizeof(where);
        getsockname(listener.Get(), reinterpret_cast<sockaddr *>(&where), &length);
        if (bind(udp.Get(), reinterpret_cast<sockaddr *>(&where), sizeof(where)) != 0) {
            if (errno == EADDRINUSE && settings_.port == 0) {
                where.sin_port = 0;
                continue;
            }
            *error = Errno("bind UDP");
            return false;
        }
        if (listen(listener.Get(), kListenBacklog) != 0) {
            *error = Errno("listen");
            return false;
        }
        port_ = ntohs(where.sin_port);
        listener_ = std::move(listener);
        udp_ = std::move(udp);
        return true;
    }
    *error = "no port free for both TCP and UDP";
    return false;
}

void GatewayServer::Run()
{
    for (;;) {
        // Poll wakes no later than the firewall's next expiry, and max means nothing is waiting to
        // expire. The +1 rounds up, so the expiry has passed by the time it runs: 2.4 ms left
        // truncates to 2 and waits 3.
        const auto next = firewall_.NextExpiry();
        int wait_ms = -1;
        if (next != Clock::time_point::max()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            wait_ms = left < 0 ? 0 : static_cast<int>(left) + 1;
        }
        pollfd fds[3] = {
            {stop_.Get(), POLLIN, 0}, {udp_.Get(), POLLIN, 0}, {listener_.Get(), POLLIN, 0}};
        // revents start at zero, so a poll interrupted by a signal handles nothing and begins
        // another round.
        if (poll(fds, 3, wait_ms) < 0 && errno != EINTR) {
            log_(Errno("poll"));
            break;
        }
        // The stop eventfd is checked first, so a stop wins even when knocks or connections are
        // also pending.
        if ((fds[0].revents & POLLIN) != 0) {
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            HandleKnocks();
        }
        if ((fds[2].revents & POLLIN) != 0) {
            AcceptConnections();
        }
        std::string error;
        // Expiry runs on every round, not only on a timeout, and the filter is reattached only
        // when something actually expired.
        if (firewall_.Expire(Clock::now()) && !firewall_.Attach(listener_.Get(), &error)) {
            log_("firewall: " + error);
        }
    }
    // Shutting down each live socket makes the threads' blocked TLS reads and pumps fail, so the
    // threads end. The wait releases the mutex so they can remove themselves.
    std::unique_lock<std::mutex> lock(shared_->mutex);
    for (int fd : shared_->live) {
        shutdown(fd, SHUT_RDWR);
    }
    shared_->ended.wait(lock, [this] { return shared_->live.empty(); });
}

// Stop may be called from another thread or from the destructor; signalling the eventfd makes
// Run's poll return.
void GatewayServer::Stop()
{
    if (stop_.Valid()) {
        hxwire::SignalFd(stop_.Get());
    }
}

bool GatewayServer::JudgeKnock(const unsigned char *data, size_t size, const sockaddr_in &source,
                               std::string *answer)
{
    const std::string from = AddressText(source.sin_addr);
    const GatewayKey &secret = shared_->gateway_secret;
    // The lookup accepts only resume knocks and derives each key from the gateway secret and the
    // session named in the knock, so no table of sessions is kept.
    const KnockGuard::Outcome outcome =
        guard_->Check(data, size, static_cast<int64_t>(time(nullptr)),
                      [&secret](hxwire::KnockKind kind, const std::string &session,
                                controller_sim::KnockBook::Found *found) {
                          if (kind != hxwire::KnockKind::kResume) {
                              return false;
                          }
                          found->key = DeriveGatewayKey(secret, session);
                          found->account = session;
                          return true;
                      });
    // Only a session's own key opens a gateway: the installation key is
    // public in effect, and an unproven knock proves nothing.
    if (outcome.verdict != KnockGuard::Verdict::kAccepted || !outcome.proven) {
        log_("knock from " + from + " refused: " +
             (outcome.proven ? KnockGuard::VerdictName(outcome.verdict) : "no session key"));
        return false;
    }
    const auto now = Clock::now();
    // Admission records the source address with the session's grant name for
    // firewall_open_seconds; the flow check later reads those grants back through GrantsOf.
    if (!firewall_.Admit(source.sin_addr.s_addr, SessionGrant(outcome.identity), outcome.account,
                         now, now + std::chrono::seconds(settings_.firewall_open_seconds))) {
        log_("knock from " + from + " accepted but the firewall has no room for it");
        return false;
    }
    *answer = hxwire::BuildKnockAnswer(
        outcome.nonce, static_cast<uint16_t>(settings_.firewall_open_seconds), outcome.answer_key);
    log_("knock from " + from + " accepted; port open for " +
         std::to_string(settings_.firewall_open_seconds) + " s");
    return true;
}

// Knocks are judged as a batch; the filter is then attached once, and only after that do the
// answers go out.
void GatewayServer::HandleKnocks()
{
    std::vector<std::pair<sockaddr_in, std::string>> answers;
    unsigned char datagram[kKnockDatagramRoom];
    for (int taken = 0; taken < kKnocksPerWakeUp; ++taken) {
        sockaddr_in source{};
        socklen_t length = sizeof(source);
        const ssize_t size = recvfrom(udp_.Get(), datagram, sizeof(datagram), MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr *>(&source), &length);
        if (size < 0) {
            // An empty queue, or any other receive error, ends the batch.
            break;
        }
        std::string answer;
        if (JudgeKnock(datagram, static_cast<size_t>(size), source, &answer)) {
            answers.emplace_back(source, std::move(answer));
        }
    }
    // The port opens before the answers leave, so that a SYN sent on the
    // answer finds it open.
    std::string error;
    if (!answers.empty() && !firewall_.Attach(listener_.Get(), &error)) {
        log_("firewall: " + error);
        // When the filter cannot be updated, no answer is sent at all.
        return;
    }
    for (const auto &answer : answers) {
        sendto(udp_.Get(), answer.second.data(), answer.second.size(), 0,
               reinterpret_cast<const sockaddr *>(&answer.first), sizeof(answer.first));
    }
}

void GatewayServer::AcceptConnections()
{
    for (int taken = 0; taken < kAcceptsPerWakeUp; ++taken) {
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        UniqueFd fd(
            accept4(listener_.Get(), reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC));
        // Returns once the backlog is drained or accept fails.
        if (!fd.Valid()) {
            return;
        }
        // Established flows must not depend on later changes of the window.
        setsockopt(fd.Get(), SOL_SOCKET, SO_DETACH_FILTER, nullptr, 0);
        const std::string from = AddressText(peer.sin_addr);
        // Grants are captured at accept time and travel with the thread, so Judge sees the window
        // as it stood when the connection arrived.
        std::set<std::string> grants = firewall_.GrantsOf(peer.sin_addr.s_addr, Clock::now());
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // Past max_connections, `continue` lets fd's destructor close the socket at once.
        if (shared_->live.size() >= settings_.max_connections) {
            log_("connection from " + from + " refused: too many connections");
            continue;
        }
        // A second descriptor of the socket stays open until the thread
        // is gone, so that Stop() never shuts down a reused number.
        UniqueFd keeper(fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0));
        if (!keeper.Valid()) {
            log_(Errno("dup"));
            return;
        }
        // The thread captures the duplicate's number and closes it itself, after erasing it from
        // live under the mutex.
        const int kept = keeper.Get();
        std::shared_ptr<Shared> shared = shared_;
        try {
            std::thread(
                [shared, kept, from, grants](UniqueFd socket) mutable {
                    shared->Serve(std::move(socket), from, std::move(grants));
                    std::lock_guard<std::mutex> done(shared->mutex);
                    shared->live.erase(kept);
                    close(kept);
                    shared->ended.notify_all();
                },
                std::move(fd))
                .detach();
        } catch (const std::system_error &failure) {
            // The thread never started, so keeper closes its duplicate as it goes out of scope.
            log_("connection from " + from + " dropped: " + failure.what());
            continue;
        }
        // The mutex has been held since before the thread started, so the thread's erase cannot
        // run ahead of this insert.
        shared_->live.insert(keeper.Release());
    }
}

} // namespace hxgate
