/*
 * Test helpers that reach the controller at the socket level from a chosen loopback source, so the
 * controller sees that address as the peer. RawKnocker reads the pinned knock key and the
 * installation secret at construction and derives its keys from them. It then seals knock
 * datagrams and can wait for the controller's answer and verify it. Connects probes whether a TCP
 * connection completes. RawSession opens TLS trusting the folder's authority, then sends frames or
 * raw bytes, and buffers payloads read in excess in pending_ for later Next calls.
 */
#include "raw_client.h"

#include "controller_state.h"
#include "knock_keys.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

namespace platform_test {

// Builds an IPv4 address with the port in network byte order; port 0, as BoundSocket passes, lets
// the kernel pick the local port.
sockaddr_in LoopbackAddress(const std::string &ip, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    return address;
}

// A failed socket or bind only records a test failure; the fd is still returned, and the caller
// goes on with it.
UniqueFd BoundSocket(int type, const std::string &source)
{
    UniqueFd fd(socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in local = LoopbackAddress(source, 0);
    if (!fd.Valid() || bind(fd.Get(), reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0) {
        ADD_FAILURE() << "cannot bind to " << source;
    }
    return fd;
}

RawKnocker::RawKnocker(const ControllerFixture &controller)
    : RawKnocker(controller.DataFolder(), controller.Port())
{
}

RawKnocker::RawKnocker(const std::string &data_folder, int port) : port_(port)
{
    const std::string own = data_folder + "/platform/";
    std::string error;
    if (!hxwire::KnockPublicKeyFromPem(ReadFile(own + "controller-knock.pub"), &controller_key_,
                                       &error)) {
        throw std::runtime_error("pinned knock key: " + error);
    }
    std::string secret = ReadFile(own + "knock.secret");
    // Strips trailing newlines only: for a secret abc followed by two newlines, find_last_not_of
    // gives 2, so the string is cut to length 3; a secret made only of newlines gives npos + 1,
    // which is 0, and becomes empty.
    secret.erase(secret.find_last_not_of("\n") + 1);
    mac1_key_ = hxwire::DeriveMac1Key(controller_key_, secret);
    installation_key_ = hxwire::DeriveInstallationKnockKey(secret);
}

// Each call draws a fresh nonce, and SealKnock fills the answer key; both are kept in the Knock so
// Send can verify the reply to exactly this knock.
RawKnocker::Knock RawKnocker::Make(hxwire::KnockKind kind, const std::string &identity,
                                   const hxwire::KnockKey &proof_key, int64_t age_seconds) const
{
    hxwire::KnockPacket packet;
    packet.kind = kind;
    packet.identity = identity;
    // Backdates the knock: an age of 120 puts the timestamp two minutes before now.
    packet.timestamp = static_cast<int64_t>(time(nullptr)) - age_seconds;
    packet.nonce = hxwire::RandomKnockNonce();
    Knock knock;
    knock.nonce = packet.nonce;
    knock.datagram =
        hxwire::SealKnock(packet, proof_key, controller_key_, mac1_key_, &knock.answer_key);
    return knock;
}

RawKnocker::Knock RawKnocker::Installation(int64_t age_seconds) const
{
    return Make(hxwire::KnockKind::kInstallation, "", installation_key_, age_seconds);
}

RawKnocker::Knock RawKnocker::User(const std::string &user, const std::string &password) const
{
    return Make(hxwire::KnockKind::kUser, user, controller_sim::UserKnockKey(user, password));
}

RawKnocker::Knock RawKnocker::Resume(const std::string &session,
                                     const hxwire::KnockKey &resume_key) const
{
    return Make(hxwire::KnockKind::kResume, session, resume_key);
}

void RawKnocker::Fire(const std::string &source, const std::string &datagram) const
{
    UniqueFd fd = BoundSocket(SOCK_DGRAM, source);
    const sockaddr_in controller = LoopbackAddress("127.0.0.1", port_);
    sendto(fd.Get(), datagram.data(), datagram.size(), 0,
           reinterpret_cast<const sockaddr *>(&controller), sizeof(controller));
}

// True only when a reply arrives within wait and CheckKnockAnswer accepts it for this knock's
// nonce and answer key; the open duration it reports is discarded.
bool RawKnocker::Send(const std::string &source, const Knock &knock,
                      std::chrono::milliseconds wait) const
{
    UniqueFd fd = BoundSocket(SOCK_DGRAM, source);
    const sockaddr_in controller = LoopbackAddress("127.0.0.1", port_);
    sendto(fd.Get(), knock.datagram.data(), knock.datagram.size(), 0,
           reinterpret_cast<const sockaddr *>(&controller), sizeof(controller));
    pollfd ready{fd.Get(), POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(wait.count())) != 1) {
        return false;
    }
    unsigned char answer[512];
    const ssize_t size = recv(fd.Get(), answer, sizeof(answer), 0);
    uint16_t open_seconds = 0;
    return size > 0 && hxwire::CheckKnockAnswer(answer, static_cast<size_t>(size), knock.nonce,
                                                knock.answer_key, &open_seconds);
}

// Non-blocking connect: an immediate success returns at once; otherwise it waits 300 ms for
// writability and reads SO_ERROR, which is 0 only when the connection completed, so a refusal
// gives false.
bool Connects(const std::string &source, int port)
{
    UniqueFd fd = BoundSocket(SOCK_STREAM | SOCK_NONBLOCK, source);
    const sockaddr_in controller = LoopbackAddress("127.0.0.1", port);
    if (connect(fd.Get(), reinterpret_cast<const sockaddr *>(&controller), sizeof(controller)) ==
        0) {
        return true;
    }
    pollfd ready{fd.Get(), POLLOUT, 0};
    if (poll(&ready, 1, 300) != 1) {
        return false;
    }
    int failure = 0;
    socklen_t length = sizeof(failure);
    getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &failure, &length);
    return failure == 0;
}

std::unique_ptr<RawSession> RawSession::Open(const ControllerFixture &controller,
                                             const std::string &source, std::string *error)
{
    return Open(controller.DataFolder(), controller.Port(), source, error);
}

// The TLS context is built first, so a bad CA file fails before any connection is made; every
// failure returns null with error filled.
std::unique_ptr<RawSession> RawSession::Open(const std::string &data_folder, int port,
                                             const std::string &source, std::string *error)
{
    hxwire::SslCtxPtr context =
        hxwire::MakeClientTlsContext(data_folder + "/platform/controller-ca.pem", error);
    if (!context) {
        return nullptr;
    }
    UniqueFd fd = BoundSocket(SOCK_STREAM, source);
    const sockaddr_in address = LoopbackAddress("127.0.0.1", port);
    timeval limit{1, 0};
    // On Linux a send timeout on a blocking socket also bounds connect, so an unresponsive port
    // fails after about a second instead of hanging.
    setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    if (connect(fd.Get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        *error = std::string("connect: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<hxwire::TlsChannel> channel = hxwire::TlsChannel::Secure(
        context.get(), std::move(fd), "127.0.0.1", 3000, -1, hxwire::kMaxControllerFrame, error);
    if (!channel) {
        return nullptr;
    }
    // context_ is declared before channel_, so the channel is destroyed first and the context it
    // was made from outlives it.
    return std::unique_ptr<RawSession>(new RawSession(std::move(context), std::move(channel)));
}

bool RawSession::Send(const hxwire::WireMessage &message)
{
    std::string error;
    return channel_->Send(hxwire::SerializeWireMessage(message), 3000, &error);
}

bool RawSession::SendRaw(const std::string &bytes)
{
    std::string error;
    return channel_->SendBytes(bytes, 3000, &error);
}

// Buffered payloads are returned oldest first, before the socket is touched; a parse failure
// returns false but still consumes the payload.
bool RawSession::Next(hxwire::WireMessage *message, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (!pending_.empty()) {
            std::string error;
            const std::string payload = pending_.front();
            pending_.erase(pending_.begin());
            return hxwire::ParseWireMessage(payload, message, &error);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd ready{channel_->Fd(), POLLIN, 0};
        // The remaining time is recomputed each round, so the total stays within wait: with 3000
        // ms and 1200 already spent, poll gets 1800.
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) != 1) {
            return false;
        }
        std::string error;
        const hxwire::TlsChannel::Io io = channel_->Read(&pending_, &error);
        // A failed read that still buffered payloads does not end the call, so those payloads are
        // returned on the next round.
        if (pending_.empty() && io != hxwire::TlsChannel::Io::kOk) {
            return false;
        }
    }
}

// Any read result other than kOk counts as closed, errors included; payloads read meanwhile stay
// in pending_ for Next, and a timeout returns false.
bool RawSession::ClosedWithin(std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd ready{channel_->Fd(), POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) != 1) {
            return false;
        }
        std::string error;
        if (channel_->Read(&pending_, &error) != hxwire::TlsChannel::Io::kOk) {
            return true;
        }
    }
}

} // namespace platform_test
