/*
 * Runs the relay's single event loop and the threads it hands TCP connections to. tunshim sends
 * whole IP packets to the UDP socket. TCP SYN copies record each flow's destination port in
 * TcpFlowTable. UDP datagrams go out through per-flow session sockets, whose answers are rebuilt
 * into IP packets and sent to reply_to_. Echo requests are answered at once. An accepted
 * connection's peer address is the destination's address, but the port must be taken from a SYN
 * copy. Without gateways a connection waits in waiting_ until the loop finds its copy and passes
 * the pair to a splice loop; with gateways a thread of its own waits and opens a TLS flow.
 */
#include "relay_server.h"

#include "gateway_datagrams.h"
#include "tls_pump.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Large enough for any IP packet of up to 65535 bytes.
constexpr size_t kDatagramCapacity = 65536;
constexpr int kMaxConnections = 512;
constexpr int kListenBacklog = 1024;
constexpr int kMaxEvents = 64;
// Even when idle, the loop wakes each second so that ExpireSessions runs.
constexpr int kIdleWaitMs = 1000;
// While connections wait for their SYN copies, so that their deadlines hold.
constexpr int kWaitingWaitMs = 100;
constexpr unsigned kMaxSpliceLoops = 2;

void Complain(const char *what)
{
    const int saved = errno;
    fprintf(stderr, "tunnel-relay: %s: %s\n", what, strerror(saved));
}

int OpenBoundSocket(const Endpoint &local, int type)
{
    // Non-blocking, so that the accept and receive loops end on EAGAIN rather than wait.
    const int fd = socket(local.family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    // The tunnel addresses may not exist yet: the relay starts before tunshim.
    if (setsockopt(fd, SOL_IP, IP_FREEBIND, &on, sizeof(on)) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0 ||
        (local.family == AF_INET6 &&
         setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) < 0)) {
        close(fd);
        return -1;
    }
    sockaddr_storage address;
    const socklen_t length = local.ToSockaddr(address);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), length) < 0 ||
        (type == SOCK_STREAM && listen(fd, kListenBacklog) < 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

void ResetAndClose(int fd)
{
    // Linger on with a zero timeout makes close send a reset and drop unsent data, so the
    // application sees its connection reset rather than closed.
    const linger abort_on_close = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof(abort_on_close));
    close(fd);
}

std::string GatewayOf(const std::string &ip)
{
    const size_t last_dot = ip.rfind('.');
    return last_dot == std::string::npos ? std::string() : ip.substr(0, last_dot + 1) + "1";
}

} // namespace

void TcpFlowTable::Learn(const Endpoint &peer, uint16_t destination_port)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (ports_.size() >= kMaxFlows) {
            ports_.clear(); // only copies whose connection never came are lost
        }
        // A retransmitted SYN writes the same key again with the same port.
        ports_[peer.Key()] = destination_port;
    }
    // Notified after the lock is released; this wakes any gateway thread waiting in Take.
    learnt_.notify_all();
}

bool TcpFlowTable::Take(const Endpoint &peer, std::chrono::milliseconds wait,
                        uint16_t &destination_port)
{
    const std::string key = peer.Key();
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before any wait and after each wakeup, so a zero wait only checks
    // the map and a spurious wakeup changes nothing.
    const bool found =
        learnt_.wait_for(lock, wait, [&] { return ports_.find(key) != ports_.end(); });
    if (!found) {
        return false;
    }
    destination_port = ports_[key];
    // Erased so that each SYN copy is matched to only one connection.
    ports_.erase(key);
    return true;
}

RelayServer::RelayServer(RelayConfig config)
    : shared_(std::make_shared<Shared>()), config_(shared_->config)
{
    shared_->config = std::move(config);
}

RelayServer::~RelayServer()
{
    // Session sockets and waiting connections belong to the loop; those already handed to a splice
    // loop or gateway thread are not closed here.
    for (const auto &entry : sessions_) {
        close(entry.first);
    }
    for (const WaitingConnection &waiting : waiting_) {
        close(waiting.fd);
    }
    for (int fd : {epoll_fd_, udp_fd_, listen4_fd_, listen6_fd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool RelayServer::Open()
{
    // The ticket file is read before any socket exists, so a bad file stops the relay before it
    // prints ready.
    if (!config_.gateways.empty()) {
        std::string error;
        shared_->route = GatewayRoute::Load(config_.gateways, &error);
        if (!shared_->route) {
            fprintf(stderr, "tunnel-relay: gateways: %s\n", error.c_str());
            return false;
        }
    }
    const std::string reply_to =
        config_.reply_to.empty() ? GatewayOf(config_.ip) : config_.reply_to;
    Endpoint local4;
    Endpoint local6;
    // -ip and the reply address must be IPv4, since the datagram socket and the first listener use
    // them; -ipv6 is checked only for parsing.
    if (!Endpoint::FromText(config_.ip, config_.port, local4) || local4.family != AF_INET ||
        !Endpoint::FromText(reply_to, config_.port, reply_to_) || reply_to_.family != AF_INET ||
        (!config_.ipv6.empty() && !Endpoint::FromText(config_.ipv6, config_.port, local6))) {
        fprintf(stderr, "tunnel-relay: invalid address\n");
        return false;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    // 8 cores give 2 loops, 1 core gives 1, and an unknown count (0) also gives 1.
    const unsigned loops = cores == 0 ? 1 : std::min(cores, kMaxSpliceLoops);
    for (unsigned i = 0; i < loops; ++i) {
        // Each callback holds its own copy of shared_, so the counter it decrements lives as long
        // as the loop.
        std::shared_ptr<Shared> shared = shared_;
        splice_loops_.push_back(
            std::make_unique<SpliceLoop>([shared] { --shared->live_connections; }));
        if (!splice_loops_.back()->Start()) {
            Complain("splice loop");
            return false;
        }
    }
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) {
        Complain("epoll_create1");
        return false;
    }
    // tunshim's datagrams arrive only on the IPv4 address; the IPv6 address gets a TCP listener
    // alone.
    udp_fd_ = OpenBoundSocket(local4, SOCK_DGRAM);
    listen4_fd_ = OpenBoundSocket(local4, SOCK_STREAM);
    if (udp_fd_ < 0 || listen4_fd_ < 0) {
        Complain("bind to the tunnel address");
        return false;
    }
    if (!config_.ipv6.empty()) {
        listen6_fd_ = OpenBoundSocket(local6, SOCK_STREAM);
        if (listen6_fd_ < 0) {
            Complain("bind to the tunnel IPv6 address");
            return false;
        }
    }
    for (int fd : {udp_fd_, listen4_fd_, listen6_fd_}) {
        epoll_event event = {};
        event.events = EPOLLIN;
        event.data.fd = fd;
        // listen6_fd_ is still -1 without -ipv6 and is skipped.
        if (fd >= 0 && epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) < 0) {
            Complain("epoll_ctl");
            return false;
        }
    }
    return true;
}

void RelayServer::Run(int stop_fd)
{
    epoll_event stop_event = {};
    stop_event.events = EPOLLIN;
    stop_event.data.fd = stop_fd;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, stop_fd, &stop_event) < 0) {
        Complain("epoll_ctl");
        return;
    }
    epoll_event events[kMaxEvents];
    for (;;) {
        const int count = epoll_wait(epoll_fd_, events, kMaxEvents,
                                     waiting_.empty() ? kIdleWaitMs : kWaitingWaitMs);
        // On EINTR count is -1, so both passes below are skipped and the pass goes straight to the
        // timed work.
        if (count < 0 && errno != EINTR) {
            Complain("epoll_wait");
            return;
        }
        // SYN copies first, so that connections accepted in the same pass find them.
        for (int i = 0; i < count; ++i) {
            if (events[i].data.fd == udp_fd_) {
                OnDatagram();
            }
        }
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (fd == stop_fd) {
                // Returns without reading the signal; main closes the descriptor and exits.
                return;
            }
            if (fd == listen4_fd_ || fd == listen6_fd_) {
                OnAccept(fd);
            } else if (fd != udp_fd_) {
                // Any other descriptor is a UDP session socket.
                OnSessionReadable(fd);
            }
        }
        // These run on every pass, timeouts included, so waiting deadlines and session expiry hold
        // when no events come.
        JoinWaitingConnections();
        ExpireSessions();
    }
}

void RelayServer::OnDatagram()
{
    // Static buffers: only the loop thread calls this.
    static uint8_t datagram[kDatagramCapacity];
    for (;;) {
        // Drains the socket; recv fails with EAGAIN once it is empty, which ends the call.
        const ssize_t size = recv(udp_fd_, datagram, sizeof(datagram), MSG_DONTWAIT);
        if (size < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        InnerPacket packet;
        if (!ParseInnerPacket(datagram, static_cast<size_t>(size), packet)) {
            continue;
        }
        switch (packet.kind) {
        case InnerPacket::Kind::kTcpSyn: {
            Endpoint peer = packet.destination;
            peer.port = packet.source.port;
            shared_->flows.Learn(peer, packet.destination.port);
            break;
        }
        case InnerPacket::Kind::kUdp:
            ForwardUdp(packet);
            break;
        case InnerPacket::Kind::kEchoRequest: {
            static uint8_t reply[kDatagramCapacity];
            const size_t reply_size =
                BuildEchoReply(datagram, static_cast<size_t>(size), reply, sizeof(reply));
            if (reply_size > 0) {
                PutBack(reply, reply_size);
            }
            break;
        }
        case InnerPacket::Kind::kOther:
            break;
        }
    }
}

void RelayServer::ForwardUdp(const InnerPacket &packet)
{
    const bool through_gateway = shared_->route != nullptr;
    // A frame cannot carry an empty datagram.
    if (through_gateway && packet.payload_size == 0) {
        return;
    }
    const std::string source = packet.source.Key();
    // Both endpoints make up the key, so one application port talking to two destinations gets two
    // sessions.
    const std::string flow = source + packet.destination.Key();
    const auto now = std::chrono::steady_clock::now();
    int fd = session_table_.Find(flow);
    if (fd == UdpSessionTable::kNone) {
        // EndSession closes only descriptors found in sessions_, so a value from MakeRoom that
        // names no session closes nothing.
        EndSession(session_table_.MakeRoom(source));
        fd = OpenUdpSession(packet.destination);
        if (fd < 0) {
            return;
        }
        sessions_[fd] = UdpSession{packet.source, packet.destination, through_gateway, 0};
        session_table_.Add(flow, source, fd,
                           UdpSessionTable::IsOneShotPort(packet.destination.port), now);
    }
    session_table_.Touch(fd, now);
    // Only datagrams that entered the gateway socket are counted; one dropped because the socket
    // is full expects no answer. Direct sessions never use the count.
    if (send(fd, packet.payload, packet.payload_size, MSG_DONTWAIT) >= 0 && through_gateway) {
        ++sessions_[fd].unanswered;
    }
}

// A socket for the datagrams of one flow, watched by the loop: connected to
// the destination, or with gateways the relay's end of a flow through one.
int RelayServer::OpenUdpSession(const Endpoint &destination)
{
    int fd = -1;
    if (shared_->route) {
        fd = OpenGatewayDatagrams(shared_->route, destination);
    } else {
        // Connected, so recv returns only this destination's answers and send needs no address.
        fd = OpenEgressSocket(config_, destination.family, SOCK_DGRAM);
        sockaddr_storage address;
        const socklen_t length = destination.ToSockaddr(address);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), length) < 0) {
            close(fd);
            fd = -1;
        }
    }
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (fd >= 0 && epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) < 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

void RelayServer::OnSessionReadable(int fd)
{
    const auto found = sessions_.find(fd);
    if (found == sessions_.end()) {
        return;
    }
    UdpSession &session = found->second;
    static uint8_t payload[kDatagramCapacity];
    static uint8_t packet[kDatagramCapacity];
    for (;;) {
        // 0xFFFF - 48 leaves room for an IPv6 header (40) and a UDP header (8), so BuildUdpPacket
        // never refuses a reply for its size.
        const ssize_t size = recv(fd, payload, 0xFFFF - 48, MSG_DONTWAIT);
        if (size < 0) {
            return;
        }
        // A gateway's flow never carries an empty datagram: this is its end.
        if (size == 0 && session.through_gateway) {
            EndSession(fd);
            return;
        }
        session_table_.Touch(fd, std::chrono::steady_clock::now());
        // The destination becomes the source, so the rebuilt packet reaches the application as the
        // destination's answer.
        const size_t packet_size =
            BuildUdpPacket(session.destination, session.application, payload,
                           static_cast<size_t>(size), packet, sizeof(packet));
        if (packet_size > 0) {
            PutBack(packet, packet_size);
        }
        // Each answer pays for one datagram sent. Example: one query sent sets unanswered to 1;
        // the first answer takes it to 0 and, on a one-shot port, ends the session at once.
        if (session.through_gateway && session.unanswered > 0 && --session.unanswered == 0 &&
            UdpSessionTable::IsOneShotPort(session.destination.port)) {
            EndSession(fd);
            return;
        }
    }
}

void RelayServer::PutBack(const uint8_t *packet, size_t size)
{
    // Sent from the relay port to an address routed into the tunnel: tunshim
    // unwraps it and writes the packet into the interface.
    sockaddr_storage address;
    const socklen_t length = reply_to_.ToSockaddr(address);
    // The result is ignored: when the socket is full the packet is dropped, as UDP may be.
    sendto(udp_fd_, packet, size, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&address), length);
}

void RelayServer::ExpireSessions()
{
    for (int fd : session_table_.Expire(std::chrono::steady_clock::now())) {
        EndSession(fd);
    }
}

void RelayServer::EndSession(int fd)
{
    // Sessions the table ended are gone from it already; one that ended on
    // its own must leave it before its number is reused.
    session_table_.Forget(fd);
    if (sessions_.erase(fd) > 0) {
        close(fd); // which also takes it out of the epoll set
    }
}

void RelayServer::OnAccept(int listener)
{
    for (;;) {
        sockaddr_storage address;
        socklen_t length = sizeof(address);
        // Accepted sockets are blocking; ServeThroughGateway makes its socket non-blocking before
        // pumping.
        const int fd =
            accept4(listener, reinterpret_cast<sockaddr *>(&address), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        Endpoint peer;
        // The cap counts every connection that is waiting, on a gateway thread or in a splice
        // loop, up to 512; beyond it a connection is reset at once.
        if (!Endpoint::FromSockaddr(address, peer) ||
            shared_->live_connections.load() >= kMaxConnections) {
            ResetAndClose(fd);
            continue;
        }
        ++shared_->live_connections;
        if (shared_->route) {
            // The thread gets its own copy of shared_, so Shared outlives the server for as long
            // as the thread runs.
            std::thread(&RelayServer::ServeGatewayConnection, shared_, fd, peer).detach();
        } else {
            waiting_.push_back(
                WaitingConnection{fd, peer,
                                  std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(config_.flow_wait_ms)});
        }
    }
}

void RelayServer::JoinWaitingConnections()
{
    const auto now = std::chrono::steady_clock::now();
    size_t kept = 0;
    for (const WaitingConnection &waiting : waiting_) {
        uint16_t destination_port = 0;
        // A zero wait only tests the table, so the loop never blocks here.
        if (shared_->flows.Take(waiting.peer, std::chrono::milliseconds(0), destination_port)) {
            Endpoint destination = waiting.peer;
            destination.port = destination_port;
            JoinDirect(waiting.fd, destination);
        } else if (waiting.deadline <= now) {
            ResetAndClose(waiting.fd);
            --shared_->live_connections;
        } else {
            // Compacts in place and keeps the order; resize then drops the tail.
            waiting_[kept++] = waiting;
        }
    }
    waiting_.resize(kept);
}

// The onward connect is left to finish in the splice loop, so that a slow
// destination holds up no other connection.
void RelayServer::JoinDirect(int client_fd, const Endpoint &destination)
{
    const int onward_fd = OpenEgressSocket(config_, destination.family, SOCK_STREAM);
    sockaddr_storage address;
    const socklen_t length = destination.ToSockaddr(address);
    // F_SETFL sets the status flags to O_NONBLOCK alone; close-on-exec is a descriptor flag and
    // stays. EINPROGRESS is the normal answer of a non-blocking connect.
    if (onward_fd < 0 || fcntl(onward_fd, F_SETFL, O_NONBLOCK) < 0 ||
        (connect(onward_fd, reinterpret_cast<sockaddr *>(&address), length) < 0 &&
         errno != EINPROGRESS)) {
        if (onward_fd >= 0) {
            close(onward_fd);
        }
        ResetAndClose(client_fd);
        // No loop will learn of this connection, so the count drops here; on success the loop's
        // callback drops it.
        --shared_->live_connections;
        return;
    }
    splice_loops_[next_loop_]->Join(client_fd, onward_fd);
    // Connections go to the loops in turn.
    next_loop_ = (next_loop_ + 1) % splice_loops_.size();
}

int RelayServer::OpenEgressSocket(const RelayConfig &config, int family, int type)
{
    const int fd = socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // Bound to the outside interface, the onward traffic cannot be routed back
    // into the tunnel that covers its destination.
    if (!config.egress_dev.empty() &&
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, config.egress_dev.c_str(),
                   static_cast<socklen_t>(config.egress_dev.size())) < 0) {
        close(fd);
        return -1;
    }
    if (type == SOCK_DGRAM) {
        // Only datagram sockets are made non-blocking here; JoinDirect does the same for stream
        // sockets.
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    return fd;
}

void RelayServer::ServeGatewayConnection(std::shared_ptr<Shared> shared, int client_fd,
                                         Endpoint peer)
{
    uint16_t destination_port = 0;
    // Blocks this thread for up to flow_wait_ms; Learn wakes it when the SYN copy arrives.
    const bool learnt = shared->flows.Take(
        peer, std::chrono::milliseconds(shared->config.flow_wait_ms), destination_port);
    Endpoint destination = peer;
    destination.port = destination_port;
    if (learnt) {
        ServeThroughGateway(*shared->route, client_fd, destination);
    } else {
        ResetAndClose(client_fd);
    }
    // Every path reaches this line exactly once, after the client socket has been closed.
    --shared->live_connections;
}

void RelayServer::ServeThroughGateway(GatewayRoute &route, int client_fd,
                                      const Endpoint &destination)
{
    const hxgate::Destination to = GatewayDestination(destination);
    std::string error;
    std::unique_ptr<hxwire::TlsChannel> channel =
        route.Open(hxgate::FlowProtocol::kTcp, to, &error);
    if (!channel) {
        // The application sees its connection reset, as by a refusing host.
        fprintf(stderr, "tunnel-relay: flow to %s refused: %s\n",
                hxgate::DestinationText(to).c_str(), error.c_str());
        ResetAndClose(client_fd);
        return;
    }
    // Adds O_NONBLOCK to the flags the socket already has.
    fcntl(client_fd, F_SETFL, fcntl(client_fd, F_GETFL) | O_NONBLOCK);
    hxgate::PumpStream(channel->Ssl(), channel->Fd(), client_fd, hxgate::PumpLimits());
    channel->Close();
    close(client_fd);
}
