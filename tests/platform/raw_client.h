#ifndef TESTS_PLATFORM_RAW_CLIENT_H
#define TESTS_PLATFORM_RAW_CLIENT_H

#include "knock_packet.h"
#include "platform_testbed.h"
#include "tls_channel.h"
#include "wire_message.h"

#include <chrono>
#include <memory>
#include <string>

namespace platform_test {

// Knocks made and sent by hand, from any loopback source, with what an
// installation holds: the controller's pinned public key and the
// installation secret, both read from the fixture's client data folder.
class RawKnocker {
public:
    struct Knock {
        std::string datagram;
        hxwire::KnockNonce nonce{};
        hxwire::KnockKey answer_key{};
    };

    explicit RawKnocker(const ControllerFixture &controller);
    // For a controller whose client data folder and port are given.
    RawKnocker(const std::string &data_folder, int port);

    Knock Make(hxwire::KnockKind kind, const std::string &identity,
               const hxwire::KnockKey &proof_key, int64_t age_seconds = 0) const;
    Knock Installation(int64_t age_seconds = 0) const;
    Knock User(const std::string &user, const std::string &password) const;
    Knock Resume(const std::string &session, const hxwire::KnockKey &resume_key) const;
    // True when the controller answers this knock, sent from `source`.
    bool Send(const std::string &source, const Knock &knock,
              std::chrono::milliseconds wait = std::chrono::milliseconds(300)) const;
    // Sends a datagram from `source` without waiting for anything.
    void Fire(const std::string &source, const std::string &datagram) const;

    const hxwire::KnockPublicKey &ControllerKey() const { return controller_key_; }
    const hxwire::KnockKey &Mac1Key() const { return mac1_key_; }

private:
    int port_;
    hxwire::KnockPublicKey controller_key_{};
    hxwire::KnockKey mac1_key_{};
    hxwire::KnockKey installation_key_{};
};

// True when a TCP connection from the source completes within 300 ms.
bool Connects(const std::string &source, int port);

// A session with the controller spoken frame by frame, from a chosen source.
class RawSession {
public:
    // Connects from `source` and completes TLS, trusting the fixture's
    // authority. Null with a reason when that fails.
    static std::unique_ptr<RawSession> Open(const ControllerFixture &controller,
                                            const std::string &source, std::string *error);
    static std::unique_ptr<RawSession> Open(const std::string &data_folder, int port,
                                            const std::string &source, std::string *error);

    bool Send(const hxwire::WireMessage &message);
    // Bytes as they are, to leave a frame unfinished.
    bool SendRaw(const std::string &bytes);
    // The next message; false when none arrives in time or the controller
    // ends the connection.
    bool Next(hxwire::WireMessage *message,
              std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
    // True once the controller has closed the connection (waits up to `wait`).
    bool ClosedWithin(std::chrono::milliseconds wait);
    hxwire::TlsChannel &Channel() { return *channel_; }

private:
    RawSession(hxwire::SslCtxPtr context, std::unique_ptr<hxwire::TlsChannel> channel)
        : context_(std::move(context)), channel_(std::move(channel))
    {
    }

    hxwire::SslCtxPtr context_;
    std::unique_ptr<hxwire::TlsChannel> channel_;
    std::vector<std::string> pending_;
};

// A UDP or TCP socket bound to a loopback source.
UniqueFd BoundSocket(int type, const std::string &source);
sockaddr_in LoopbackAddress(const std::string &ip, int port);

} // namespace platform_test

#endif
