#ifndef RELAY_GATEWAY_DATAGRAMS_H
#define RELAY_GATEWAY_DATAGRAMS_H

#include "gateway_route.h"
#include "relay_packet.h"

#include <memory>

// One application's UDP flow through a gateway. The relay's loop gets a
// datagram socket: what it sends there reaches the destination, framed over a
// TLS flow to the gateway that the grant sends it to, and the destination's
// answers come back on it. A thread of its own opens the flow (knock, TLS,
// grant) and pumps, so that the loop never waits on a gateway; datagrams sent
// meanwhile queue in the socket, and are dropped when it is full, as UDP may.
// The socket reads end-of-file (0) once the flow is refused or has ended;
// closing it ends the flow and its thread. -1 when no socket or thread could
// be made.
int OpenGatewayDatagrams(std::shared_ptr<GatewayRoute> route, const Endpoint &destination);

// A destination as a gateway's flow header names it.
hxgate::Destination GatewayDestination(const Endpoint &endpoint);

#endif // RELAY_GATEWAY_DATAGRAMS_H
