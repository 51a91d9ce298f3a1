#ifndef GATEWAY_GATEWAY_TICKET_H
#define GATEWAY_GATEWAY_TICKET_H

#include "gateway_dialer.h"

#include <string>
#include <vector>

struct cJSON;

namespace hxgate {

// One real gateway of a tunnel answer, as the client's side reads it: where
// it is, the authority to verify it with, its knock key, and the session's
// pass for it (grant and gateway key), with the resources the grant lists.
struct GatewayTicket {
    int index = 0;
    GatewayTarget target;
    std::string ca_pem;
    SessionPass pass;
    std::vector<Resource> resources;
};

// Reads an entry of the answer's "gateways" array; false with the rejected
// key quoted when the entry is not a real gateway's or a value is out of
// range. Entries that carry only "index" and "up" are not tickets.
bool ReadGatewayTicket(const cJSON *entry, GatewayTicket *ticket, std::string *error);
// The same entry written back, as the launcher hands it on.
std::string GatewayTicketJson(const GatewayTicket &ticket);

std::string BytesToHex(const std::string &bytes);
bool BytesFromHex(const std::string &hex, std::string *bytes);

} // namespace hxgate

#endif
