/*
 * Sets systemd-resolved's per-link DNS through sd-bus on the system bus. Each public call opens
 * its own bus connection, builds Manager method calls keyed by the link's interface index and
 * sends them with a five-second timeout. Apply sends SetLinkDNS, SetLinkDomains and
 * SetLinkDefaultRoute in that order and stops at the first failure, so settings sent before it
 * stay in place; Revert sends RevertLink. Deleter-backed smart pointers and BusError free the bus,
 * the messages and the error on every return path.
 */
#include "resolved_link.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <systemd/sd-bus.h>

namespace resolved_link {

// The leading "~" marks a routing domain and "." is the DNS root, so SetDomains sends "." with the
// routing flag, which covers every name.
const char kAllNamesDomain[] = "~.";

namespace {

const char kService[] = "org.freedesktop.resolve1";
const char kObject[] = "/org/freedesktop/resolve1";
const char kManager[] = "org.freedesktop.resolve1.Manager";
// A resolved that does not answer in this time is treated as absent, so that a
// start never hangs on the bus.
const uint64_t kCallTimeoutUsec = 5 * 1000 * 1000;

// sd_bus_flush_close_unref sends any queued outgoing messages before closing, so nothing still
// queued is dropped when a BusPtr goes out of scope.
struct BusUnref {
    void operator()(sd_bus *bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message *message) const { sd_bus_message_unref(message); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// An sd_bus_error freed on every path.
class BusError {
public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error_); }
    BusError(const BusError &) = delete;
    BusError &operator=(const BusError &) = delete;
    sd_bus_error *get() { return &error_; }
    // Prefers the reason the bus error carries; otherwise result, a negative errno as sd-bus
    // returns it, is made positive for strerror.
    std::string Describe(int result) const
    {
        return error_.message ? error_.message : strerror(-result);
    }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// On failure the cause goes to *error and the pointer is empty; callers test the pointer, not
// *error.
BusPtr OpenSystemBus(std::string *error)
{
    sd_bus *bus = nullptr;
    const int result = sd_bus_open_system(&bus);
    if (result < 0) {
        *error = std::string("system bus: ") + strerror(-result);
        return nullptr;
    }
    return BusPtr(bus);
}

MessagePtr NewCall(sd_bus *bus, const char *method)
{
    sd_bus_message *message = nullptr;
    if (sd_bus_message_new_method_call(bus, &message, kService, kObject, kManager, method) < 0) {
        return nullptr;
    }
    return MessagePtr(message);
}

bool Call(sd_bus *bus, sd_bus_message *message, const char *method, std::string *error)
{
    BusError bus_error;
    const int result = sd_bus_call(bus, message, kCallTimeoutUsec, bus_error.get(), nullptr);
    if (result < 0) {
        *error = std::string(method) + ": " + bus_error.Describe(result);
        return false;
    }
    return true;
}

// One (family, address bytes) entry of SetLinkDNS; false for a text that is
// no address.
bool AppendServer(sd_bus_message *message, const std::string &server)
{
    in6_addr bytes6;
    in_addr bytes4;
    int family = AF_INET;
    const void *bytes = &bytes4;
    size_t size = sizeof(bytes4);
    if (inet_pton(AF_INET, server.c_str(), &bytes4) != 1) {
        if (inet_pton(AF_INET6, server.c_str(), &bytes6) != 1) {
            return false;
        }
        family = AF_INET6;
        bytes = &bytes6;
        size = sizeof(bytes6);
    }
    // Each server becomes one (iay) struct: the family as an int32, then the address bytes in the
    // network order inet_pton wrote them.
    return sd_bus_message_open_container(message, 'r', "iay") >= 0 &&
           sd_bus_message_append(message, "i", family) >= 0 &&
           sd_bus_message_append_array(message, 'y', bytes, size) >= 0 &&
           sd_bus_message_close_container(message) >= 0;
}

bool SetServers(sd_bus *bus, int ifindex, const std::vector<std::string> &servers,
                std::string *error)
{
    MessagePtr message = NewCall(bus, "SetLinkDNS");
    // built chains every step: after the first failed step the rest are skipped, and one error
    // text covers a failed allocation, a bad address or a failed append. An empty list still sends
    // an empty array.
    bool built = message && sd_bus_message_append(message.get(), "i", ifindex) >= 0 &&
                 sd_bus_message_open_container(message.get(), 'a', "(iay)") >= 0;
    for (const std::string &server : servers) {
        // A single text that is no address fails the whole call, so no server at all is sent.
        built = built && AppendServer(message.get(), server);
    }
    built = built && sd_bus_message_close_container(message.get()) >= 0;
    if (!built) {
        *error = "SetLinkDNS: the message could not be built";
        return false;
    }
    return Call(bus, message.get(), "SetLinkDNS", error);
}

// Every domain is a routing domain: names under it go to the link, none is
// appended to short names.
bool SetDomains(sd_bus *bus, int ifindex, const std::vector<std::string> &domains,
                std::string *error)
{
    MessagePtr message = NewCall(bus, "SetLinkDomains");
    bool built = message && sd_bus_message_append(message.get(), "i", ifindex) >= 0 &&
                 sd_bus_message_open_container(message.get(), 'a', "(sb)") >= 0;
    for (const std::string &domain : domains) {
        // The "~" is dropped because the routing flag travels as the boolean: "~lan" and "lan"
        // both become ("lan", true).
        const std::string name = !domain.empty() && domain[0] == '~' ? domain.substr(1) : domain;
        built = built && sd_bus_message_append(message.get(), "(sb)", name.c_str(), 1) >= 0;
    }
    built = built && sd_bus_message_close_container(message.get()) >= 0;
    if (!built) {
        *error = "SetLinkDomains: the message could not be built";
        return false;
    }
    return Call(bus, message.get(), "SetLinkDomains", error);
}

bool SetDefaultRoute(sd_bus *bus, int ifindex, std::string *error)
{
    MessagePtr message = NewCall(bus, "SetLinkDefaultRoute");
    if (!message || sd_bus_message_append(message.get(), "ib", ifindex, 1) < 0) {
        *error = "SetLinkDefaultRoute: the message could not be built";
        return false;
    }
    return Call(bus, message.get(), "SetLinkDefaultRoute", error);
}

} // namespace

bool IsRunning()
{
    std::string error;
    BusPtr bus = OpenSystemBus(&error);
    if (!bus) {
        return false;
    }
    BusError bus_error;
    sd_bus_message *reply = nullptr;
    const int result = sd_bus_call_method(bus.get(), "org.freedesktop.DBus",
                                          "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "NameHasOwner", bus_error.get(), &reply, "s", kService);
    // Owns the reply so that it is freed on every return; result is tested before the reply is
    // read, so a failed call never reads a null reply.
    const MessagePtr owned_reply(reply);
    int has_owner = 0;
    // False covers no bus, a failed call, an unreadable reply and a name with no owner alike.
    return result >= 0 && sd_bus_message_read(reply, "b", &has_owner) >= 0 && has_owner != 0;
}

bool Apply(const std::string &interface, const std::vector<std::string> &servers,
           const std::vector<std::string> &domains, std::string *error)
{
    const int ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
    // if_nametoindex returns 0 for an unknown name, and 0 is never a valid index.
    if (ifindex == 0) {
        *error = "no interface " + interface;
        return false;
    }
    BusPtr bus = OpenSystemBus(error);
    return bus && SetServers(bus.get(), ifindex, servers, error) &&
           SetDomains(bus.get(), ifindex, domains, error) &&
           SetDefaultRoute(bus.get(), ifindex, error);
}

bool Revert(const std::string &interface, std::string *error)
{
    const int ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
    if (ifindex == 0) {
        // A missing interface took its settings with it, so there is nothing left to revert.
        return true;
    }
    BusPtr bus = OpenSystemBus(error);
    MessagePtr message = bus ? NewCall(bus.get(), "RevertLink") : nullptr;
    if (!message || sd_bus_message_append(message.get(), "i", ifindex) < 0) {
        // When OpenSystemBus failed it has already written the cause; the generic text covers only
        // a message that could not be built.
        if (error->empty()) {
            *error = "RevertLink: the message could not be built";
        }
        return false;
    }
    return Call(bus.get(), message.get(), "RevertLink", error);
}

} // namespace resolved_link
