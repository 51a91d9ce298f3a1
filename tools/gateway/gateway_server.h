#ifndef GATEWAY_GATEWAY_SERVER_H
#define GATEWAY_GATEWAY_SERVER_H

#include "flow_header.h"
#include "knock_guard.h"
#include "syn_firewall.h"
#include "tls_channel.h"
#include "tls_pump.h"
#include "unique_fd.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace hxgate {

struct GatewaySettings {
    std::string address = "127.0.0.1";
    int port = 0; // 0: any free port, the same for TCP and UDP
    size_t max_connections = 1024;
    size_t max_connections_per_grant = 64;
    int firewall_open_seconds = 30;
    int knock_max_age_seconds = 30;
    int handshake_ms = 10000;
    int connect_ms = 5000;
    PumpLimits pump;
};

// What the gateway serves with, as the controller made them.
struct GatewayKeys {
    std::string certificate_pem; // chain, leaf first
    std::string private_key_pem;
    std::string knock_key_pem;         // X25519 private key that knocks are sealed to
    std::string knock_secret;          // keys mac1, as the installations' secret does
    GatewayKey gateway_secret{};       // session keys are derived from it
    std::string controller_public_pem; // Ed25519 key that signs grants
};

// A hidden gateway: its TCP port answers nothing until a knock proven with a
// session's gateway key opens it for the knock's source. Each TLS connection
// then carries one flow: a header with the controller's grant, a proof bound
// to the connection and the destination. A flow is served only when the
// grant is the controller's, current, of a session that knocked from this
// source, and lists the destination; then the gateway connects on and pumps
// bytes both ways. One thread per connection; the loop's own thread knocks
// and accepts.
class GatewayServer {
public:
    using Log = std::function<void(const std::string &line)>;

    GatewayServer(GatewaySettings settings, Log log);
    ~GatewayServer();
    GatewayServer(const GatewayServer &) = delete;
    GatewayServer &operator=(const GatewayServer &) = delete;

    bool Open(const GatewayKeys &keys, std::string *error);
    uint16_t Port() const { return port_; }
    // Serves until Stop(); waits for the connection threads to end.
    void Run();
    void Stop();

private:
    struct Shared;

    void HandleKnocks();
    void AcceptConnections();
    bool JudgeKnock(const unsigned char *data, size_t size, const sockaddr_in &source,
                    std::string *answer);

    GatewaySettings settings_;
    Log log_;
    UniqueFd listener_;
    UniqueFd udp_;
    UniqueFd stop_;
    uint16_t port_ = 0;
    std::unique_ptr<controller_sim::KnockGuard> guard_;
    controller_sim::SynFirewall firewall_;
    std::shared_ptr<Shared> shared_;
};

} // namespace hxgate

#endif
