#ifndef TUNNEL_LAUNCHER_LAUNCH_REQUEST_H
#define TUNNEL_LAUNCHER_LAUNCH_REQUEST_H

#include <cstddef>
#include <string>
#include <vector>

// The launcher reads requests of at most this many bytes, newline included:
// room for the gateways' tickets, each carrying a certificate authority.
constexpr size_t kMaxRequestLine = 65536;
constexpr size_t kMaxGateways = 8;

// tunshim's resolver back ends, "auto" first: the default.
extern const char *const kDnsModes[4];

// What one tunnel is started with. Every value has been parsed and is held
// in its canonical form, written by the launcher itself: no text of the
// caller reaches a command line.
struct TunnelParameters {
    std::string ip;                    // the tunnel's IPv4 address
    int mask = 0;                      // its prefix length
    std::string ipv6;                  // the tunnel's IPv6 address; empty for none
    std::vector<std::string> dns;      // IPv4 DNS servers
    std::vector<std::string> dns6;     // IPv6 DNS servers
    std::vector<std::string> hosts;    // hosts that keep their present route, either family
    std::vector<std::string> networks; // "address/prefix" networks routed into the tunnel
    int port = 0;                      // the relay's port
    // How tunshim hands the servers to the host's resolver: "auto", "file",
    // "resolved" or "resolvconf"; one of kDnsModes, never the caller's text.
    std::string dns_mode = kDnsModes[0];
    // Names whose lookups go to the tunnel's servers, lower case without a
    // final dot; none routes every name there.
    std::vector<std::string> dns_domains;
    // The tunnel's real gateways, each a ticket checked and written back by
    // the launcher; the relay gets them in a private file, never on its
    // command line.
    std::vector<std::string> gateways;
};

struct LaunchRequest {
    enum class Op { kStart, kStop };
    Op op = Op::kStop;
    TunnelParameters tunnel; // for kStart
};

// Reads one request line (without its newline): a JSON object with "op"
// "start" and the tunnel's parameters, or "op" "stop" alone. Unknown keys,
// wrong kinds, addresses that do not parse, networks with host bits set and
// values out of range are refused; false with a reason that quotes the
// rejected value.
bool ParseLaunchRequest(const std::string &line, LaunchRequest *request, std::string *error);

// tunshim's options and the relay's, for parameters ParseLaunchRequest made.
std::vector<std::string> TunshimArguments(const TunnelParameters &tunnel);
// `gateways_file` is where the launcher wrote the tickets, for a tunnel that has gateways.
std::vector<std::string> RelayArguments(const TunnelParameters &tunnel,
                                        const std::string &egress_dev,
                                        const std::string &gateways_file = std::string());
// The tickets as the relay reads them: a JSON array.
std::string GatewaysFileText(const TunnelParameters &tunnel);

#endif // TUNNEL_LAUNCHER_LAUNCH_REQUEST_H
