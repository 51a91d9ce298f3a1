#ifndef TUNSHIM_DNS_MODE_H
#define TUNSHIM_DNS_MODE_H

#include <string>

// How the tunnel's DNS servers reach the host's resolver: through
// systemd-resolved's per-link settings, a resolvconf(8) interface record, or
// lines written into the resolver file itself. The first two go with the
// interface and leave the file to its manager.
enum class DnsMode { kAuto, kFile, kResolved, kResolvconf };

// "auto", "file", "resolved" or "resolvconf"; false for anything else.
bool ParseDnsMode(const std::string &text, DnsMode *mode);
const char *DnsModeName(DnsMode mode);

// A DNS name the tunnel resolves, as "example.com" or "~example.com": letters,
// digits, inner hyphens and dots only, so that it can add nothing of its own to
// a resolvconf record.
bool IsDnsDomain(const std::string &text);

// What decides the back end on this host.
struct ResolverFacts {
    std::string resolver_target; // the resolver file's path with every link followed
    std::string resolver_content;
    bool resolved_on_bus = false;
    bool resolvconf_tool = false; // a resolvconf(8) that is not systemd's stand-in
};

// The back end for requested: itself unless kAuto. Auto takes resolved when the
// resolver file is its stub (or resolved runs and the file points at its stub
// address), resolvconf when the file is resolvconf's and the tool is there, and
// the file otherwise.
DnsMode ChooseDnsMode(DnsMode requested, const ResolverFacts &facts);

// The facts of the running host for resolver_file.
ResolverFacts ProbeResolverFacts(const std::string &resolver_file);

#endif // TUNSHIM_DNS_MODE_H
