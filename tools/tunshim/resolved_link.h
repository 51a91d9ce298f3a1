#ifndef TUNSHIM_RESOLVED_LINK_H
#define TUNSHIM_RESOLVED_LINK_H

#include <string>
#include <vector>

// systemd-resolved's per-link DNS settings, over its D-Bus interface on the
// system bus. Settings made here belong to the link: they vanish with it, so a
// crash leaves nothing behind.
namespace resolved_link {

// "~." sends every name the host looks up to the link's servers.
extern const char kAllNamesDomain[];

// org.freedesktop.resolve1 has an owner on the system bus.
bool IsRunning();

// Gives the link interface the servers (IPv4 or IPv6 addresses), the routing domains
// (names with or without their leading "~"; kAllNamesDomain for every name) and
// the default route. False with the cause in *error when resolved refuses or
// cannot be reached.
bool Apply(const std::string &interface, const std::vector<std::string> &servers,
           const std::vector<std::string> &domains, std::string *error);

// Drops every setting of the link interface; true when the link is gone
// already, since its settings went with it.
bool Revert(const std::string &interface, std::string *error);

} // namespace resolved_link

#endif // TUNSHIM_RESOLVED_LINK_H
