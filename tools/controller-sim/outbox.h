#ifndef CONTROLLER_SIM_OUTBOX_H
#define CONTROLLER_SIM_OUTBOX_H

#include "wire_message.h"

#include <cstdint>

namespace controller_sim {

// Where the controller's messages go: the server queues them on the
// connection and sends them from that connection's thread.
class Outbox {
public:
    virtual ~Outbox() = default;
    virtual void Send(uint64_t connection, const hxwire::WireMessage &message) = 0;
    // Ends a connection once what was queued before has been sent.
    virtual void Close(uint64_t connection) = 0;
};

} // namespace controller_sim

#endif
