#ifndef TUNSHIM_MAIN_OPTION_H
#define TUNSHIM_MAIN_OPTION_H

#include <string>

// The command line of tunshim, as the launcher passes it.
struct MainOption {
    std::string ip;                // "-ip": the tunnel's IPv4 address
    int mask = 0;                  // "-mask": its prefix length
    std::string ipv6;              // "-ipv6": the tunnel's IPv6 address, empty for none
    std::string dns;               // "-dns": comma-separated IPv4 DNS servers
    std::string dns6;              // "-dns6": comma-separated IPv6 DNS servers
    int forward_port = 0;          // "-port": the relay's port
    std::string host_route;        // "-host": comma-separated hosts kept outside the tunnel
    std::string extra_route;       // "-extra": comma-separated networks routed into the tunnel
    std::string offload;           // "-offload": "off" keeps the device plain (no offloads)
    std::string dns_mode = "auto"; // "-dns-mode": auto, file, resolved or resolvconf
    std::string dns_domains;       // "-dns-domains": comma-separated names the tunnel resolves
};

// Fills option from the option/value pairs of the command line. Names are compared
// whole and case-sensitively; a later occurrence overrides an earlier one; a token
// that is no option name, or an option name with no value after it, is skipped
// alone; numbers are read with atoi. Never fails.
bool ParseOption(int argc, char *argv[], MainOption &option);

#endif // TUNSHIM_MAIN_OPTION_H
