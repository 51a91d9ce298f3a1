/*
 * Runs the simulated controller's network side on several threads. Run polls the stop eventfd, the
 * TCP listener and the control socket, accepts connections and ticks the Controller; RunKnocks
 * reads UDP knocks, judges them with KnockGuard and keeps the firewall filter on the listener up
 * to date; each accepted connection gets a thread that does the TLS handshake and passes its
 * messages to the Controller. The Controller is used only under controller_mutex_, the firewall
 * and guard under knock_mutex_, the link tables under links_mutex_. As the Controller's Outbox,
 * the server queues outgoing messages on a Link and wakes its thread through the link's eventfd;
 * Stop joins everything Start launched.
 */
#include "controller_server.h"

#include "json_value.h"
#include "knock_packet.h"
#include "log_text.h"
#include "thread_signals.h"
#include "wire_message.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <system_error>
#include <vector>

namespace controller_sim {
namespace {

using hxwire::BlockSigpipe;
using hxwire::DrainFd;
using hxwire::SignalFd;

// Each queued payload gets this long to go out; a failed send closes the connection.
constexpr int kSendTimeoutMs = 5000;
// Retries are needed only when the kernel chooses the port and UDP finds that number taken.
constexpr int kPortAttempts = 20;
// HandleKnocks returns to poll after this many datagrams, so stop requests and firewall expiry are
// not starved by a flood.
constexpr int kKnocksPerWakeUp = 256;
// Knocks judged before the firewall is rebuilt and their answers leave: the
// first of a burst is not held back by the public-key work of the rest,
// while one rebuild still serves many knocks.
constexpr int kKnocksPerAnswer = 32;
// Of CFS weights, nice -15 is about 30 times nice 0: enough for the knock
// thread to answer a burst within a client's first wait while the cores are
// shared with a thousand session threads and other programs, and still a
// weight, not a real-time class, so a flood cannot take the whole machine.
constexpr int kKnockThreadNice = -15;
// Bounds one wake-up's accepts, so Tick and the control socket still run during a burst of
// connections.
constexpr int kAcceptsPerWakeUp = 64;
constexpr int kKnockBufferBytes = 4 * 1024 * 1024;
// After running out of descriptors, the listener is left unwatched for this long instead of waking
// poll again at once.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);
// No poll wait is longer than this, so each loop re-checks its state at least once a second.
constexpr int kLongestPollMs = 1000;
// Unfinished frames of all clients together: 64 clients' largest frames.
constexpr size_t kFrameMemoryBudget = 64u * hxwire::kMaxClientFrame;
// KnockGuard::Expire runs at most once per this period, not on every wake of the knock thread.
constexpr auto kGuessExpiryPeriod = std::chrono::seconds(1);

std::string Errno(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

std::string AddressText(const in_addr &address)
{
    char text[INET_ADDRSTRLEN];
    // A buffer of INET_ADDRSTRLEN holds any dotted-quad IPv4 address.
    return inet_ntop(AF_INET, &address, text, sizeof(text));
}

int MsUntil(ControllerServer::Clock::time_point when)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(when - ControllerServer::Clock::now())
            .count();
    // The extra millisecond keeps poll from waking just before a deadline and spinning; the result
    // is clamped to 0..1000. With 2.6 ms left, duration_cast gives 2 and the wait is 3; with 5 s
    // left it is 1000; a past deadline gives 0.
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left + 1, kLongestPollMs)));
}

bool OutOfDescriptors(int error)
{
    // Only these errors mean the process or system is short of resources; AcceptConnections pauses
    // on them, while other errors such as an empty backlog just end the round.
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

ControllerServer::ControllerServer(Scenario scenario, Log log)
    : scenario_(std::move(scenario)), log_(std::move(log)), frame_budget_(kFrameMemoryBudget)
{
}

ControllerServer::~ControllerServer()
{
    // Stop joins all threads before the members they use are destroyed.
    Stop();
}

bool ControllerServer::OpenSockets(const std::string &address, int port, std::string *error)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    // Only a dotted IPv4 address is accepted; a host name fails here.
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        *error = "not an IPv4 address: " + address;
        return false;
    }
    // A free port for TCP and UDP alike: the kernel picks one for TCP and UDP
    // must take the same number, which may already be taken.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        UniqueFd udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!listener.Valid() || !udp.Valid()) {
            *error = Errno("socket");
            return false;
        }
        const int one = 1;
        // SO_REUSEADDR lets the port be bound again while old connections of it are still in
        // TIME_WAIT.
        setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // The closed filter goes on before the socket listens, so no SYN
        // gets through before the first knock.
        if (!firewall_.Attach(listener.Get(), error)) {
            return false;
        }
        where.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(listener.Get(), reinterpret_cast<sockaddr *>(&where), sizeof(where)) != 0) {
            *error = Errno("bind TCP");
            return false;
        }
        socklen_t length = sizeof(where);
        // With port 0, getsockname yields the port the kernel chose for TCP, and UDP is then bound
        // to that same address and port.
        getsockname(listener.Get(), reinterpret_cast<sockaddr *>(&where), &length);
        if (bind(udp.Get(), reinterpret_cast<sockaddr *>(&where), sizeof(where)) != 0) {
            // Only a kernel-chosen port is retried, with new sockets and sin_port reset so TCP
            // picks again; an explicit port that UDP cannot take is an error.
            if (errno == EADDRINUSE && port == 0) {
                where.sin_port = 0;
                continue;
            }
            *error = Errno("bind UDP");
            return false;
        }
        // Room for the knocks of many clients at once; a busy moment loses
        // fewer of them, and the library knocks again for those it does.
        // Past net.core.rmem_max where the simulator may (CAP_NET_ADMIN).
        if (setsockopt(udp.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &kKnockBufferBytes,
                       sizeof(kKnockBufferBytes)) != 0) {
            // Without the privilege for SO_RCVBUFFORCE, SO_RCVBUF is tried, which the kernel caps
            // at rmem_max; its failure is ignored.
            setsockopt(udp.Get(), SOL_SOCKET, SO_RCVBUF, &kKnockBufferBytes,
                       sizeof(kKnockBufferBytes));
        }
        if (listen(listener.Get(), kListenBacklog) != 0) {
            *error = Errno("listen");
            return false;
        }
        // port_ holds the port actually bound, which Start copies back into the settings.
        port_ = ntohs(where.sin_port);
        listener_ = std::move(listener);
        udp_ = std::move(udp);
        return true;
    }
    *error = "no port free for both TCP and UDP";
    return false;
}

bool ControllerServer::LoadKeys(ControllerKeys *keys, std::string *error) const
{
    const ControllerSettings &settings = scenario_.controller;
    // Each pair names the key to fill and the scenario path to read it from.
    const std::pair<std::string *, const std::string *> wanted[] = {
        {&keys->certificate, &settings.certificate},
        {&keys->private_key, &settings.private_key},
        {&keys->knock_key, &settings.knock_private_key}};
    for (const auto &item : wanted) {
        // Keys already present in options win over the scenario's files.
        if (!item.first->empty()) {
            continue;
        }
        std::ifstream in(*item.second);
        std::stringstream text;
        text << in.rdbuf();
        // An empty path or an unreadable file fails, and the message names the file only when a
        // path was given; whether the text is valid PEM is left to the parsers in Start.
        if (item.second->empty() || !in) {
            *error = "the controller needs a certificate, its key and a knock key (scenario "
                     "files or --tls-dir)" +
                     (item.second->empty() ? std::string() : "; cannot read " + *item.second);
            return false;
        }
        *item.first = text.str();
    }
    return true;
}

bool ControllerServer::Start(const ServerOptions &options, std::string *error)
{
    ControllerSettings &settings = scenario_.controller;
    // Command-line listen address and port override the scenario's; a negative port keeps the
    // scenario's value.
    if (!options.listen.empty()) {
        settings.listen = options.listen;
    }
    if (options.port >= 0) {
        settings.port = options.port;
    }
    ControllerKeys keys = options.keys;
    if (!LoadKeys(&keys, error)) {
        return false;
    }
    hxwire::PkeyPtr knock_key = hxwire::KnockPrivateKeyFromPem(keys.knock_key, error);
    if (!knock_key) {
        *error = "knock key: " + *error;
        return false;
    }
    tls_ = hxwire::MakeServerTlsContext(keys.certificate, keys.private_key, error);
    // The stop eventfd exists before either thread starts; both loops poll it and return when it
    // becomes readable.
    stop_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Evaluation stops at the first failure: the TLS context, then the TCP and UDP sockets, then
    // the control socket, which is opened only when a path is given.
    if (!tls_ || !OpenSockets(settings.listen, settings.port, error) ||
        (!options.control_path.empty() && !control_.Open(options.control_path, error))) {
        return false;
    }
    // A scenario port of 0 is replaced by the chosen port, so the web login page, the log line and
    // the Controller's copy all see the real number.
    settings.port = port_;
    // A negative web_login_port leaves the external login page off.
    if (settings.web_login_port >= 0 && !StartWebLogin(error)) {
        return false;
    }
    // Nonces of knocks before this start are gone; so are those knocks.
    guard_ = std::make_unique<KnockGuard>(std::move(knock_key), settings.knock_secret,
                                          settings.knock_max_age_seconds, options.replay_capacity,
                                          static_cast<int64_t>(time(nullptr)));
    // The Controller gets a copy of scenario_ that already holds the real port and, with the web
    // page, its login address; ordinary lines go to log_.Write and lines caused by unproven input
    // to log_.Note.
    controller_ = std::make_unique<Controller>(
        scenario_, this, [this](const std::string &line) { log_.Write(line); },
        [this](const std::string &line) { log_.Note(line); });
    // Password stretching for changes and resets goes through Stretch, off the thread that called
    // the Controller.
    controller_->SetStretcher([this](const std::string &user, const std::string &password,
                                     std::function<void(const hxwire::KnockKey &)> done) {
        Stretch(user, password, std::move(done));
    });
    // The knock thread looks keys up through this shared book, without taking controller_mutex_.
    knock_book_ = controller_->KnockKeys();
    open_seconds_ = settings.firewall_open_seconds;
    if (web_login_) {
        WebLoginPage *page = web_login_.get();
        controller_->SetCodeRedeemer(
            [page](const std::string &code) { return page->RedeemCode(code); });
    }
    // running_ is set only once everything above has succeeded, so after a failed Start, Stop
    // joins nothing.
    running_ = true;
    thread_ = std::thread(&ControllerServer::Run, this);
    knock_thread_ = std::thread(&ControllerServer::RunKnocks, this);
    log_.Write("controller listening on " + settings.listen + ":" + std::to_string(port_) +
               " (UDP knocks, TCP sessions)");
    return true;
}

bool ControllerServer::StartWebLogin(std::string *error)
{
    ControllerSettings &settings = scenario_.controller;
    web_login_ = std::make_unique<WebLoginPage>(settings.web_login_user);
    if (!web_login_->Start(settings.listen, settings.web_login_port, error)) {
        return false;
    }
    // The page's address replaces whatever login address the scenario names;
    // it holds no character that JSON would have to escape.
    settings.thirdauthconfig =
        R"([{"type":"wechat","loginurl":")" + web_login_->LoginUrl() + R"("}])";
    log_.Write("external login page on " + web_login_->LoginUrl());
    return true;
}

void ControllerServer::Stop()
{
    // The web page is stopped even when Start failed after starting it, because that check comes
    // before the running_ test.
    if (web_login_) {
        web_login_->Stop();
    }
    // A second call, or a call after a failed Start, returns here.
    if (!running_) {
        return;
    }
    running_ = false;
    // Both loops poll the same stop eventfd, which is never drained, so each sees it readable and
    // returns.
    SignalFd(stop_.Get());
    thread_.join();
    knock_thread_.join();
    {
        std::lock_guard<std::mutex> lock(links_mutex_);
        // Connections still open are asked to close and woken, so each RunLink leaves its loop;
        // ReapLinks(true) then removes every link and joins its thread.
        for (auto &entry : links_) {
            std::lock_guard<std::mutex> link_lock(entry.second->mutex);
            entry.second->close_requested = true;
            SignalFd(entry.second->wake.Get());
        }
    }
    ReapLinks(true);
    std::lock_guard<std::mutex> lock(stretches_mutex_);
    stretches_.clear(); // each waits for its stretch
}

void ControllerServer::Wake(Link &link)
{
    SignalFd(link.wake.Get());
}

void ControllerServer::Send(uint64_t connection, const hxwire::WireMessage &message)
{
    std::lock_guard<std::mutex> lock(links_mutex_);
    const auto found = links_.find(connection);
    // A connection already reaped has no link any more; its message is dropped without notice.
    if (found == links_.end()) {
        return;
    }
    {
        std::lock_guard<std::mutex> link_lock(found->second->mutex);
        // Serialization happens under the link's mutex, so the queue holds only ready payloads;
        // the wake follows once that mutex is released.
        found->second->outgoing.push_back(hxwire::SerializeWireMessage(message));
    }
    Wake(*found->second);
}

void ControllerServer::Close(uint64_t connection)
{
    std::lock_guard<std::mutex> lock(links_mutex_);
    const auto found = links_.find(connection);
    if (found == links_.end()) {
        return;
    }
    {
        std::lock_guard<std::mutex> link_lock(found->second->mutex);
        found->second->close_requested = true;
    }
    Wake(*found->second);
}

int ControllerServer::TimeoutMs()
{
    std::lock_guard<std::mutex> lock(controller_mutex_);
    auto next = controller_->NextDeadline();
    // While accepting is paused, poll must also end when the pause does, so that the listener is
    // watched again.
    if (accept_paused_until_ > Clock::now()) {
        next = std::min(next, accept_paused_until_);
    }
    // No controller deadline means the longest wait of a second.
    return next == Clock::time_point::max() ? kLongestPollMs : MsUntil(next);
}

void ControllerServer::Run()
{
    BlockSigpipe();
    for (;;) {
        const bool accepting = Clock::now() >= accept_paused_until_;
        std::vector<pollfd> fds = {{stop_.Get(), POLLIN, 0},
                                   {accepting ? listener_.Get() : -1, POLLIN, 0}};
        // Control socket entries start right after the stop and listener entries, at index 2.
        const size_t control_first = fds.size();
        control_.Prepare(&fds);
        if (poll(fds.data(), fds.size(), TimeoutMs()) < 0 && errno != EINTR) {
            log_.Write(Errno("poll"));
        }
        // Stop is checked before any other work, so nothing is accepted or served once it has been
        // requested.
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            AcceptConnections();
        }
        control_.Serve(fds, control_first,
                       [this](const std::string &line) { return Control(line); });
        {
            std::lock_guard<std::mutex> lock(controller_mutex_);
            // Tick runs on every wake, not only at deadlines; the controller finds for itself what
            // is due.
            controller_->Tick(Clock::now());
        }
        // Threads of connections that have finished are joined here on every round.
        ReapLinks(false);
    }
}

int ControllerServer::KnockTimeoutMs()
{
    std::lock_guard<std::mutex> lock(knock_mutex_);
    const auto next = firewall_.NextExpiry();
    // The knock loop wakes in time for the next firewall expiry, or after a second when nothing
    // expires.
    return next == Clock::time_point::max() ? kLongestPollMs : MsUntil(next);
}

void ControllerServer::RaiseKnockPriority()
{
    pthread_setname_np(pthread_self(), "knocks");
    // Per thread on Linux: only this thread's weight changes.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kKnockThreadNice) != 0) {
        // Lowering the nice value needs privilege; without it the thread keeps working at the
        // default weight.
        log_.Write(Errno("knock thread keeps the default priority: setpriority"));
    }
}

void ControllerServer::RunKnocks()
{
    RaiseKnockPriority();
    // The first pass expires guesses at once; later passes do so every kGuessExpiryPeriod.
    auto guesses_expire_at = Clock::now();
    for (;;) {
        pollfd fds[2] = {{stop_.Get(), POLLIN, 0}, {udp_.Get(), POLLIN, 0}};
        if (poll(fds, 2, KnockTimeoutMs()) < 0 && errno != EINTR) {
            log_.Write(Errno("poll"));
        }
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            HandleKnocks();
        }
        // After every wake, under knock_mutex_, expired openings are dropped, the filter is
        // reattached if the firewall changed, and guard state is aged out when due.
        std::lock_guard<std::mutex> lock(knock_mutex_);
        const auto now = Clock::now();
        std::string error;
        firewall_.Expire(now);
        // AttachFirewall reattaches only when the generation differs from the one last attached,
        // so a quiet wake costs no rebuild.
        if (!AttachFirewall(&error)) {
            log_.Write("firewall: " + error);
        }
        if (now >= guesses_expire_at) {
            guard_->Expire(now);
            guesses_expire_at = now + kGuessExpiryPeriod;
        }
    }
}

bool ControllerServer::JudgeKnock(const unsigned char *data, size_t size, const sockaddr_in &source,
                                  KnockGuard::Outcome *outcome)
{
    const std::string from = AddressText(source.sin_addr);
    *outcome = guard_->Check(
        data, size, static_cast<int64_t>(time(nullptr)),
        [this](hxwire::KnockKind kind, const std::string &identity, KnockBook::Found *found) {
            return knock_book_->Find(kind, identity, found);
        });
    // Refused knocks go to the note log, since they come from unproven input, and get no answer.
    if (outcome->verdict != KnockGuard::Verdict::kAccepted) {
        log_.Note("knock from " + from + " refused: " + KnockGuard::VerdictName(outcome->verdict));
        return false;
    }
    const auto now = Clock::now();
    // A knock the guard accepts can still be turned away when the firewall has no room; it then
    // gets no answer either.
    if (!firewall_.Open(source.sin_addr.s_addr, outcome->displaces, outcome->account, now,
                        now + std::chrono::seconds(open_seconds_))) {
        log_.Note("knock from " + from + " accepted but the firewall has no room for it");
        return false;
    }
    return true;
}

bool ControllerServer::AttachFirewall(std::string *error)
{
    // An unchanged firewall generation means the filter on the listener is already current.
    if (firewall_.Generation() == attached_generation_) {
        return true;
    }
    if (!firewall_.Attach(listener_.Get(), error)) {
        return false;
    }
    // The generation is recorded only after a successful attach, so a failed one is tried again on
    // the next call.
    attached_generation_ = firewall_.Generation();
    return true;
}

void ControllerServer::GrantKnock(const KnockGuard::Outcome &outcome, const sockaddr_in &source)
{
    const std::string from = AddressText(source.sin_addr);
    const std::string opened = ") accepted; port open for " + std::to_string(open_seconds_) + " s";
    // An unproven knock has already opened the port in JudgeKnock, but gets no grant, only a note.
    if (!outcome.proven) {
        log_.Note("knock from " + from + " (unproven" + opened);
        return;
    }
    const bool user = outcome.kind == hxwire::KnockKind::kUser;
    // The grant depends on the knock's kind and ends with the same open window as the port
    // opening.
    firewall_.Grant(source.sin_addr.s_addr,
                    user ? UserGrant(outcome.identity) : SessionGrant(outcome.identity),
                    outcome.account, Clock::now() + std::chrono::seconds(open_seconds_));
    const std::string account = EscapeForLog(outcome.account);
    log_.Account(account,
                 "knock from " + from + " (" + (user ? "user " : "session of ") + account + opened);
}

void ControllerServer::HandleKnocks()
{
    // Batches of kKnocksPerAnswer go until one comes back short, which means the socket is empty,
    // or 256 knocks are taken (8 full batches). With 70 waiting: 32, 32, then 6 and return.
    for (int taken = 0; taken < kKnocksPerWakeUp;) {
        const int answered = AnswerKnocks(kKnocksPerAnswer);
        if (answered < kKnocksPerAnswer) {
            return;
        }
        taken += answered;
    }
}

int ControllerServer::AnswerKnocks(int most)
{
    struct Admitted {
        sockaddr_in to;
        KnockGuard::Outcome outcome;
    };
    std::vector<Admitted> admitted;
    unsigned char datagram[2048];
    std::lock_guard<std::mutex> lock(knock_mutex_);
    int taken = 0;
    for (; taken < most; ++taken) {
        // Each datagram starts from a zeroed record, so no earlier sender's address or outcome
        // carries over.
        Admitted knock{};
        socklen_t length = sizeof(knock.to);
        const ssize_t size = recvfrom(udp_.Get(), datagram, sizeof(datagram), MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr *>(&knock.to), &length);
        // EAGAIN, when the socket is empty, or any other error ends the batch.
        if (size < 0) {
            break;
        }
        if (JudgeKnock(datagram, static_cast<size_t>(size), knock.to, &knock.outcome)) {
            admitted.push_back(std::move(knock));
        }
    }
    // The port opens before the answers leave, so that the client's SYN,
    // sent on the answer, finds it open.
    std::string error;
    if (!AttachFirewall(&error)) {
        log_.Write("firewall: " + error);
        // When the filter cannot be attached, the admitted knocks of this batch get neither an
        // answer nor a grant, but still count as taken.
        return taken;
    }
    for (const Admitted &knock : admitted) {
        // The answer carries the knock's nonce, the open time cut to 16 bits and the key the guard
        // derived for the answer.
        const std::string answer = hxwire::BuildKnockAnswer(
            knock.outcome.nonce, static_cast<uint16_t>(open_seconds_), knock.outcome.answer_key);
        sendto(udp_.Get(), answer.data(), answer.size(), 0,
               reinterpret_cast<const sockaddr *>(&knock.to), sizeof(knock.to));
    }
    // What a knock proved changes neither its answer nor when it leaves. The
    // client's connection waits for this lock, so its grants are in place.
    for (const Admitted &knock : admitted) {
        GrantKnock(knock.outcome, knock.to);
    }
    return taken;
}

void ControllerServer::AcceptConnections()
{
    for (int taken = 0; taken < kAcceptsPerWakeUp; ++taken) {
        // The wake descriptor first: a connection is taken only when it can
        // be served; otherwise it waits in the backlog until descriptors are
        // free again.
        UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        // Without a wake descriptor nothing is accepted, and errno from eventfd then decides
        // whether to pause.
        UniqueFd fd(wake.Valid() ? accept4(listener_.Get(), reinterpret_cast<sockaddr *>(&peer),
                                           &length, SOCK_CLOEXEC)
                                 : -1);
        if (!fd.Valid()) {
            // An empty backlog just ends the round; only descriptor exhaustion pauses accepting
            // for kAcceptPause.
            if (OutOfDescriptors(errno)) {
                accept_paused_until_ = Clock::now() + kAcceptPause;
                log_.Note(Errno("accept") + "; accepting again in a moment");
            }
            return;
        }
        // The accepted socket inherits the listener's filter; an established
        // session must not depend on later changes of the knock window.
        setsockopt(fd.Get(), SOL_SOCKET, SO_DETACH_FILTER, nullptr, 0);
        // A connection that StartLink refuses gets no thread; nothing else is done with it here.
        StartLink(std::move(fd), std::move(wake), peer);
    }
}

bool ControllerServer::StartLink(UniqueFd fd, UniqueFd wake, const sockaddr_in &peer)
{
    const ControllerSettings &settings = scenario_.controller;
    auto link = std::make_shared<Link>();
    link->facts.peer = AddressText(peer.sin_addr);
    link->wake = std::move(wake);
    {
        std::lock_guard<std::mutex> lock(links_mutex_);
        // operator[] creates zero counts for a new source; on refusal they are erased again, so
        // both maps hold only sources with live links.
        size_t &from_source = links_per_source_[link->facts.peer];
        size_t &handshakes = handshakes_per_source_[link->facts.peer];
        // Refused when the total or per-source connection limit is reached, or when this source
        // already has max_handshakes_per_source handshakes running.
        const bool full = links_.size() >= static_cast<size_t>(settings.max_connections) ||
                          from_source >= static_cast<size_t>(settings.max_connections_per_source);
        if (full || handshakes >= static_cast<size_t>(settings.max_handshakes_per_source)) {
            if (from_source == 0) {
                links_per_source_.erase(link->facts.peer);
            }
            if (handshakes == 0) {
                handshakes_per_source_.erase(link->facts.peer);
            }
            log_.Note("connection from " + link->facts.peer + " refused: too many " +
                      (full ? "connections" : "unfinished handshakes"));
            return false;
        }
        ++from_source;
        ++handshakes;
        link->id = next_link_++;
        links_[link->id] = link;
    }
    {
        std::lock_guard<std::mutex> lock(knock_mutex_);
        // The source's grants are read once at accept time, under knock_mutex_; knocks granted
        // later do not change this connection's facts.
        link->facts.grants = firewall_.GrantsOf(peer.sin_addr.s_addr, Clock::now());
    }
    try {
        link->thread = std::thread(&ControllerServer::ServeLink, this, link, std::move(fd));
    } catch (const std::system_error &failure) {
        log_.Note("connection from " + link->facts.peer + " dropped: " + failure.what());
        // The link stays in links_ with its counts; marked finished, it is removed and its counts
        // released by the next ReapLinks.
        link->finished = true;
        return false;
    }
    return true;
}

void ControllerServer::ServeLink(std::shared_ptr<Link> link, UniqueFd fd)
{
    BlockSigpipe();
    std::string error;
    // The handshake is bounded by handshake_seconds, and no frame may exceed kMaxClientFrame.
    std::unique_ptr<hxwire::TlsChannel> channel = hxwire::TlsChannel::Accept(
        tls_.get(), std::move(fd), scenario_.controller.handshake_seconds * 1000,
        hxwire::kMaxClientFrame, &error);
    // The handshake slot of the source is released whether the handshake succeeded or failed.
    EndHandshake(*link);
    if (!channel) {
        log_.Note("TLS handshake with " + link->facts.peer +
                  " failed: " + EscapeForLog(error, 200));
        link->finished = true;
        return;
    }
    // All connections draw on the single frame_budget_ for their unfinished frames, at most 64 of
    // the largest frames in all.
    channel->SetFrameBudget(&frame_budget_);
    // The exported keying material goes into the connection's facts before OnConnect, so the
    // controller has it from the first message on.
    link->facts.keying_material =
        channel->ExportKeyingMaterial(hxwire::kResumeExporterLabel, hxwire::kResumeExporterSize);
    {
        std::lock_guard<std::mutex> lock(controller_mutex_);
        controller_->OnConnect(link->id, link->facts);
    }
    RunLink(*link, *channel);
    channel->Close();
    {
        std::lock_guard<std::mutex> lock(controller_mutex_);
        controller_->OnDisconnect(link->id);
    }
    // finished is set last, after OnDisconnect, so ReapLinks joins only threads that are done with
    // the controller.
    link->finished = true;
}

void ControllerServer::RunLink(Link &link, hxwire::TlsChannel &channel)
{
    const auto idle = std::chrono::seconds(scenario_.controller.idle_seconds);
    const auto unfinished = std::chrono::seconds(scenario_.controller.unfinished_frame_seconds);
    // Until its first message, a connection has as long as an unfinished
    // frame; then it may be quiet for the idle time. A frame begun must end
    // in time either way.
    Clock::time_point quiet_until = Clock::now() + unfinished;
    Clock::time_point partial_until = Clock::time_point::max();
    std::string error;
    for (bool open = true; open;) {
        const Clock::time_point deadline = std::min(quiet_until, partial_until);
        pollfd fds[2] = {{channel.Fd(), POLLIN, 0}, {link.wake.Get(), POLLIN, 0}};
        // A poll error other than EINTR ends the connection.
        if (poll(fds, 2, MsUntil(deadline)) < 0 && errno != EINTR) {
            break;
        }
        const auto now = Clock::now();
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            std::vector<std::string> payloads;
            const hxwire::TlsChannel::Io io = channel.Read(&payloads, &error);
            for (const std::string &payload : payloads) {
                hxwire::WireMessage message;
                if (!hxwire::ParseWireMessage(payload, &message, &error)) {
                    log_.Note("malformed frame from " + link.facts.peer + ": " +
                              EscapeForLog(error, 200));
                    open = false;
                    // A malformed frame closes the connection, and payloads after it in the same
                    // read are not handled.
                    break;
                }
                // Every well-formed message pushes the silence deadline back by the idle time; the
                // controller lock is taken per message.
                quiet_until = now + idle;
                std::lock_guard<std::mutex> lock(controller_mutex_);
                controller_->OnMessage(link.id, message);
            }
            // A read that ended in close or error still has its payloads handled before the
            // connection is closed.
            if (io != hxwire::TlsChannel::Io::kOk) {
                open = false;
            }
            // The deadline for an unfinished frame is set when one is first seen and kept until it
            // completes. With 10 s allowed, a frame begun at t=3 must end by t=13, even if more
            // bytes arrive at t=8.
            partial_until = !channel.HasPartialFrame()                  ? Clock::time_point::max()
                            : partial_until == Clock::time_point::max() ? now + unfinished
                                                                        : partial_until;
        }
        // Deadlines are checked after reading, so data that arrived together with a timeout is
        // still handled.
        if (open && now >= std::min(quiet_until, partial_until)) {
            log_.Note("connection from " + link.facts.peer + " closed: " +
                      (now >= partial_until ? "frame left unfinished" : "silent too long"));
            open = false;
        }
        // Draining before the queue is taken means a Send that queues after the swap signals again
        // after the drain, and the next poll wakes for it.
        DrainFd(link.wake.Get());
        std::deque<std::string> outgoing;
        bool close_requested = false;
        {
            std::lock_guard<std::mutex> lock(link.mutex);
            outgoing.swap(link.outgoing);
            close_requested = link.close_requested;
        }
        for (const std::string &payload : outgoing) {
            // After a failed send, the rest of the queue is discarded.
            if (open && !channel.Send(payload, kSendTimeoutMs, &error)) {
                log_.Note("send to " + link.facts.peer + " failed: " + error);
                open = false;
            }
        }
        // A requested close takes effect after the queued messages are sent, so a last message
        // still goes out first.
        if (close_requested) {
            open = false;
        }
    }
}

void ControllerServer::EndHandshake(Link &link)
{
    std::lock_guard<std::mutex> lock(links_mutex_);
    // The handshaking flag makes sure the count is lowered once, here or in ReapLinks, both under
    // links_mutex_.
    if (!link.handshaking) {
        return;
    }
    link.handshaking = false;
    const auto place = handshakes_per_source_.find(link.facts.peer);
    if (place != handshakes_per_source_.end() && --place->second == 0) {
        handshakes_per_source_.erase(place);
    }
}

void ControllerServer::Stretch(const std::string &user, const std::string &password,
                               std::function<void(const hxwire::KnockKey &)> done)
{
    std::lock_guard<std::mutex> lock(stretches_mutex_);
    // Finished stretches are pruned each time a new one starts.
    stretches_.remove_if([](const std::future<void> &stretch) {
        return stretch.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    // Each stretch runs on its own thread with its own copies of user and password; done is called
    // under controller_mutex_, like every other call into the controller.
    stretches_.push_back(std::async(std::launch::async, [this, user, password, done] {
        const hxwire::KnockKey key = UserKnockKey(user, password);
        std::lock_guard<std::mutex> controller_lock(controller_mutex_);
        done(key);
    }));
}

void ControllerServer::ReapLinks(bool all)
{
    std::vector<std::shared_ptr<Link>> done;
    {
        std::lock_guard<std::mutex> lock(links_mutex_);
        for (auto it = links_.begin(); it != links_.end();) {
            // With all set, at Stop, every link is removed whether or not it has finished.
            if (all || it->second->finished) {
                if (it->second->handshaking) {
                    it->second->handshaking = false;
                    const auto place = handshakes_per_source_.find(it->second->facts.peer);
                    if (place != handshakes_per_source_.end() && --place->second == 0) {
                        handshakes_per_source_.erase(place);
                    }
                }
                const auto source = links_per_source_.find(it->second->facts.peer);
                if (source != links_per_source_.end() && --source->second == 0) {
                    links_per_source_.erase(source);
                }
                done.push_back(it->second);
                it = links_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Threads are joined outside links_mutex_, because a link thread still running takes that lock
    // in EndHandshake.
    for (const auto &link : done) {
        link->thread.join();
    }
}

std::string ControllerServer::Control(const std::string &line)
{
    hxwire::JsonPtr command = hxwire::ParseJson(line);
    // A line that is not JSON gives an empty name and goes to the Controller, which answers it.
    const std::string name = command ? hxwire::JsonStringOr(command.get(), "cmd") : std::string();
    // The firewall and guard belong to the knock thread, so these two commands are answered here
    // under knock_mutex_; all others go to the Controller under controller_mutex_.
    if (name != "firewall" && name != "knocks") {
        std::lock_guard<std::mutex> lock(controller_mutex_);
        return controller_->Control(line);
    }
    std::lock_guard<std::mutex> lock(knock_mutex_);
    if (name == "firewall") {
        hxwire::JsonPtr answer(cJSON_CreateObject());
        cJSON_AddBoolToObject(answer.get(), "ok", true);
        cJSON *open = cJSON_AddArrayToObject(answer.get(), "open");
        for (const std::string &source : firewall_.OpenSources()) {
            cJSON_AddItemToArray(open, cJSON_CreateString(source.c_str()));
        }
        return hxwire::PrintJson(answer.get());
    }
    // "knocks" reports counts: open sources, public sources and nonces the guard remembers.
    hxwire::JsonPtr answer(cJSON_CreateObject());
    cJSON_AddBoolToObject(answer.get(), "ok", true);
    cJSON_AddNumberToObject(answer.get(), "open_sources",
                            static_cast<double>(firewall_.OpenSources().size()));
    cJSON_AddNumberToObject(answer.get(), "public_sources",
                            static_cast<double>(firewall_.PublicSources()));
    cJSON_AddNumberToObject(answer.get(), "nonces",
                            static_cast<double>(guard_->RememberedNonces()));
    return hxwire::PrintJson(answer.get());
}

} // namespace controller_sim
