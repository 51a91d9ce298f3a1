#include "controller_server.h"

#include "json_value.h"
#include "knock_packet.h"
#include "thread_signals.h"
#include "wire_message.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>

namespace controller_sim {
namespace {

using Clock = std::chrono::steady_clock;
using hxwire::BlockSigpipe;
using hxwire::DrainFd;
using hxwire::SignalFd;

constexpr int kHandshakeTimeoutMs = 5000;
constexpr int kSendTimeoutMs = 5000;
constexpr int kListenBacklog = 64;
constexpr size_t kMaxControlLine = 64 * 1024;
constexpr int kPortAttempts = 20;
constexpr int kKnocksPerWakeUp = 64;

std::string Errno(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

std::string AddressText(const in_addr &address)
{
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &address, text, sizeof(text));
}

} // namespace

ControllerServer::ControllerServer(Scenario scenario, Log log)
    : scenario_(std::move(scenario)), log_(std::move(log))
{
}

ControllerServer::~ControllerServer()
{
    Stop();
}

bool ControllerServer::OpenSockets(const std::string &address, int port, std::string *error)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        *error = "not an IPv4 address: " + address;
        return false;
    }
    // A free port for TCP and UDP alike: the kernel picks one for TCP and UDP
    // must take the same number, which may already be taken.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        hxwire::UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        hxwire::UniqueFd udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!listener.Valid() || !udp.Valid()) {
            *error = Errno("socket");
            return false;
        }
        const int one = 1;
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
        getsockname(listener.Get(), reinterpret_cast<sockaddr *>(&where), &length);
        if (bind(udp.Get(), reinterpret_cast<sockaddr *>(&where), sizeof(where)) != 0) {
            if (errno == EADDRINUSE && port == 0) {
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

bool ControllerServer::OpenControlSocket(const std::string &path, std::string *error)
{
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    if (path.size() >= sizeof(where.sun_path)) {
        *error = "control socket path too long: " + path;
        return false;
    }
    std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            *error = path + " exists and is not a socket";
            return false;
        }
        unlink(path.c_str());
    }
    hxwire::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // Only the owner may steer the controller.
    const mode_t previous = umask(0077);
    const bool bound =
        fd.Valid() && bind(fd.Get(), reinterpret_cast<sockaddr *>(&where), sizeof(where)) == 0;
    umask(previous);
    if (!bound || listen(fd.Get(), 8) != 0) {
        *error = Errno("control socket");
        return false;
    }
    control_ = std::move(fd);
    control_path_ = path;
    return true;
}

bool ControllerServer::LoadKeys(ControllerKeys *keys, std::string *error) const
{
    const ControllerSettings &settings = scenario_.controller;
    const std::pair<std::string *, const std::string *> wanted[] = {
        {&keys->certificate, &settings.certificate},
        {&keys->private_key, &settings.private_key},
        {&keys->knock_key, &settings.knock_private_key}};
    for (const auto &item : wanted) {
        if (!item.first->empty()) {
            continue;
        }
        std::ifstream in(*item.second);
        std::stringstream text;
        text << in.rdbuf();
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
    stop_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!tls_ || !OpenSockets(settings.listen, settings.port, error) ||
        (!options.control_path.empty() && !OpenControlSocket(options.control_path, error))) {
        return false;
    }
    settings.port = port_;
    guard_ = std::make_unique<KnockGuard>(std::move(knock_key), settings.knock_secret,
                                          settings.knock_max_age_seconds, options.replay_capacity);
    controller_ = std::make_unique<Controller>(scenario_, this, log_);
    running_ = true;
    thread_ = std::thread(&ControllerServer::Run, this);
    log_("controller listening on " + settings.listen + ":" + std::to_string(port_) +
         " (UDP knocks, TCP sessions)");
    return true;
}

void ControllerServer::Stop()
{
    if (!running_) {
        return;
    }
    running_ = false;
    SignalFd(stop_.Get());
    thread_.join();
    {
        std::lock_guard<std::mutex> lock(links_mutex_);
        for (auto &entry : links_) {
            std::lock_guard<std::mutex> link_lock(entry.second->mutex);
            entry.second->close_requested = true;
            SignalFd(entry.second->wake.Get());
        }
    }
    ReapLinks(true);
    if (!control_path_.empty()) {
        unlink(control_path_.c_str());
    }
}

void ControllerServer::Wake(Link &link)
{
    SignalFd(link.wake.Get());
}

void ControllerServer::Send(uint64_t connection, const hxwire::WireMessage &message)
{
    std::lock_guard<std::mutex> lock(links_mutex_);
    const auto found = links_.find(connection);
    if (found == links_.end()) {
        return;
    }
    {
        std::lock_guard<std::mutex> link_lock(found->second->mutex);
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
    const auto next = std::min(firewall_.NextExpiry(), controller_->NextDeadline());
    if (next == Clock::time_point::max()) {
        return 1000;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left + 1, 1000)));
}

void ControllerServer::Run()
{
    BlockSigpipe();
    for (;;) {
        std::vector<pollfd> fds = {
            {stop_.Get(), POLLIN, 0}, {udp_.Get(), POLLIN, 0}, {listener_.Get(), POLLIN, 0}};
        if (control_.Valid()) {
            fds.push_back({control_.Get(), POLLIN, 0});
        }
        for (const auto &client : control_clients_) {
            fds.push_back({client.first, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), TimeoutMs()) < 0 && errno != EINTR) {
            log_(Errno("poll"));
        }
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            HandleKnocks();
        }
        if ((fds[2].revents & POLLIN) != 0) {
            AcceptConnection();
        }
        size_t next = 3;
        if (control_.Valid()) {
            if ((fds[next].revents & POLLIN) != 0) {
                hxwire::UniqueFd client(accept4(control_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (client.Valid()) {
                    const int fd = client.Get();
                    control_clients_[fd].fd = std::move(client);
                }
            }
            ++next;
        }
        for (; next < fds.size(); ++next) {
            if ((fds[next].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            auto found = control_clients_.find(fds[next].fd);
            bool keep = true;
            HandleControlClient(found->second, &keep);
            if (!keep) {
                control_clients_.erase(found);
            }
        }
        {
            std::lock_guard<std::mutex> lock(controller_mutex_);
            const auto now = Clock::now();
            std::string error;
            if (firewall_.Expire(now) && !firewall_.Attach(listener_.Get(), &error)) {
                log_("firewall: " + error);
            }
            controller_->Tick(now);
        }
        ReapLinks(false);
    }
}

bool ControllerServer::JudgeKnock(const unsigned char *data, size_t size, const sockaddr_in &source,
                                  std::string *answer, bool *firewall_changed)
{
    const std::string from = AddressText(source.sin_addr);
    const KnockGuard::Outcome outcome = guard_->Check(
        data, size, static_cast<int64_t>(time(nullptr)),
        [this](hxwire::KnockKind kind, const std::string &identity, hxwire::KnockKey *found) {
            return controller_->KnockKey(kind, identity, found);
        });
    if (outcome.verdict != KnockGuard::Verdict::kAccepted) {
        log_("knock from " + from + " refused: " + KnockGuard::VerdictName(outcome.verdict));
        return false;
    }
    std::string grant;
    if (outcome.proven) {
        grant = outcome.kind == hxwire::KnockKind::kUser ? UserGrant(outcome.identity)
                                                         : SessionGrant(outcome.identity);
    }
    const int open_seconds = controller_->Settings().firewall_open_seconds;
    const auto now = Clock::now();
    if (!firewall_.Admit(source.sin_addr.s_addr, grant, now,
                         now + std::chrono::seconds(open_seconds))) {
        log_("knock from " + from + " accepted but the firewall has no room for it");
        return false;
    }
    *firewall_changed = true;
    *answer = hxwire::BuildKnockAnswer(outcome.nonce, static_cast<uint16_t>(open_seconds),
                                       outcome.answer_key);
    log_("knock from " + from + " (" +
         (outcome.kind == hxwire::KnockKind::kUser && outcome.proven ? "user " + outcome.identity
          : outcome.proven                                           ? std::string("session")
                                                                     : std::string("unproven")) +
         ") accepted; port open for " + std::to_string(open_seconds) + " s");
    return true;
}

void ControllerServer::HandleKnocks()
{
    struct Answer {
        sockaddr_in to;
        std::string datagram;
    };
    std::vector<Answer> answers;
    bool firewall_changed = false;
    unsigned char datagram[2048];
    std::lock_guard<std::mutex> lock(controller_mutex_);
    for (int taken = 0; taken < kKnocksPerWakeUp; ++taken) {
        sockaddr_in source{};
        socklen_t length = sizeof(source);
        const ssize_t size = recvfrom(udp_.Get(), datagram, sizeof(datagram), MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr *>(&source), &length);
        if (size < 0) {
            break;
        }
        Answer answer{source, std::string()};
        if (JudgeKnock(datagram, static_cast<size_t>(size), source, &answer.datagram,
                       &firewall_changed)) {
            answers.push_back(std::move(answer));
        }
    }
    // The port opens before the answers leave, so that the client's SYN,
    // sent on the answer, finds it open.
    std::string error;
    if (firewall_changed && !firewall_.Attach(listener_.Get(), &error)) {
        log_("firewall: " + error);
        return;
    }
    for (const Answer &answer : answers) {
        sendto(udp_.Get(), answer.datagram.data(), answer.datagram.size(), 0,
               reinterpret_cast<const sockaddr *>(&answer.to), sizeof(answer.to));
    }
}

void ControllerServer::AcceptConnection()
{
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    hxwire::UniqueFd fd(
        accept4(listener_.Get(), reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC));
    if (!fd.Valid()) {
        return;
    }
    // The accepted socket inherits the listener's filter; an established
    // session must not depend on later changes of the knock window.
    setsockopt(fd.Get(), SOL_SOCKET, SO_DETACH_FILTER, nullptr, 0);
    auto link = std::make_shared<Link>();
    link->facts.peer = AddressText(peer.sin_addr);
    {
        std::lock_guard<std::mutex> lock(controller_mutex_);
        link->facts.grants = firewall_.GrantsOf(peer.sin_addr.s_addr, Clock::now());
    }
    link->wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    {
        std::lock_guard<std::mutex> lock(links_mutex_);
        link->id = next_link_++;
        links_[link->id] = link;
    }
    link->thread = std::thread(&ControllerServer::ServeLink, this, link, std::move(fd));
}

void ControllerServer::ServeLink(std::shared_ptr<Link> link, hxwire::UniqueFd fd)
{
    BlockSigpipe();
    std::string error;
    std::unique_ptr<hxwire::TlsChannel> channel = hxwire::TlsChannel::Accept(
        tls_.get(), std::move(fd), kHandshakeTimeoutMs, hxwire::kMaxClientFrame, &error);
    if (!channel) {
        log_("TLS handshake with " + link->facts.peer + " failed: " + error);
        link->finished = true;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(controller_mutex_);
        link->facts.keying_material = channel->ExportKeyingMaterial(hxwire::kResumeExporterLabel,
                                                                    hxwire::kResumeExporterSize);
        controller_->OnConnect(link->id, link->facts);
    }
    for (bool open = true; open;) {
        pollfd fds[2] = {{channel->Fd(), POLLIN, 0}, {link->wake.Get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            std::vector<std::string> payloads;
            const hxwire::TlsChannel::Io io = channel->Read(&payloads, &error);
            for (const std::string &payload : payloads) {
                hxwire::WireMessage message;
                if (!hxwire::ParseWireMessage(payload, &message, &error)) {
                    log_("malformed frame from " + link->facts.peer + ": " + error);
                    open = false;
                    break;
                }
                std::lock_guard<std::mutex> lock(controller_mutex_);
                controller_->OnMessage(link->id, message);
            }
            if (io != hxwire::TlsChannel::Io::kOk) {
                open = false;
            }
        }
        DrainFd(link->wake.Get());
        std::deque<std::string> outgoing;
        bool close_requested = false;
        {
            std::lock_guard<std::mutex> lock(link->mutex);
            outgoing.swap(link->outgoing);
            close_requested = link->close_requested;
        }
        for (const std::string &payload : outgoing) {
            if (open && !channel->Send(payload, kSendTimeoutMs, &error)) {
                log_("send to " + link->facts.peer + " failed: " + error);
                open = false;
            }
        }
        if (close_requested) {
            open = false;
        }
    }
    channel->Close();
    {
        std::lock_guard<std::mutex> lock(controller_mutex_);
        controller_->OnDisconnect(link->id);
    }
    link->finished = true;
}

void ControllerServer::ReapLinks(bool all)
{
    std::vector<std::shared_ptr<Link>> done;
    {
        std::lock_guard<std::mutex> lock(links_mutex_);
        for (auto it = links_.begin(); it != links_.end();) {
            if (all || it->second->finished) {
                done.push_back(it->second);
                it = links_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto &link : done) {
        link->thread.join();
    }
}

void ControllerServer::HandleControlClient(ControlClient &client, bool *keep)
{
    char buffer[4096];
    const ssize_t size = read(client.fd.Get(), buffer, sizeof(buffer));
    if (size <= 0) {
        *keep = false;
        return;
    }
    client.buffer.append(buffer, static_cast<size_t>(size));
    for (auto end = client.buffer.find('\n'); end != std::string::npos;
         end = client.buffer.find('\n')) {
        const std::string line = client.buffer.substr(0, end);
        client.buffer.erase(0, end + 1);
        if (line.empty()) {
            continue;
        }
        const std::string answer = Control(line) + "\n";
        if (send(client.fd.Get(), answer.data(), answer.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(answer.size())) {
            *keep = false;
            return;
        }
    }
    if (client.buffer.size() > kMaxControlLine) {
        *keep = false;
    }
}

std::string ControllerServer::Control(const std::string &line)
{
    hxwire::JsonPtr command = hxwire::ParseJson(line);
    std::lock_guard<std::mutex> lock(controller_mutex_);
    if (command && hxwire::JsonStringOr(command.get(), "cmd") == "firewall") {
        hxwire::JsonPtr answer(cJSON_CreateObject());
        cJSON_AddBoolToObject(answer.get(), "ok", true);
        cJSON *open = cJSON_AddArrayToObject(answer.get(), "open");
        for (const std::string &source : firewall_.OpenSources()) {
            cJSON_AddItemToArray(open, cJSON_CreateString(source.c_str()));
        }
        return hxwire::PrintJson(answer.get());
    }
    return controller_->Control(line);
}

} // namespace controller_sim
