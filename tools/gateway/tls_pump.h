#ifndef GATEWAY_TLS_PUMP_H
#define GATEWAY_TLS_PUMP_H

#include <cstddef>
#include <openssl/ssl.h>

namespace hxgate {

// Moves bytes between a TLS connection and a plain socket, both
// non-blocking, in one thread, until both directions have ended. Each
// direction holds at most one buffer, so a connection costs a fixed amount
// of memory whatever the peers do, and a slow reader stops its writer (TCP
// flow control) instead of filling memory. An end in one direction is passed
// on (shutdown for write, close_notify) while the other keeps flowing.
struct PumpLimits {
    int idle_ms = 300000;
    size_t buffer_bytes = 64 * 1024;
};

enum class PumpEnd { kClosed, kIdle, kError };

PumpEnd PumpStream(SSL *ssl, int tls_fd, int plain_fd, const PumpLimits &limits);

// The same for UDP: datagrams of a connected UDP socket (or of a local
// sequenced-packet socket) travel over the TLS connection as frames
// (flow_header.h). Ends on idleness, a TLS end, an empty frame or the local
// socket's peer hanging up.
PumpEnd PumpDatagrams(SSL *ssl, int tls_fd, int udp_fd, const PumpLimits &limits);

} // namespace hxgate

#endif
