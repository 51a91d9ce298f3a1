#ifndef HX_SHARE_LINUX_ROUTE_UTIL_LINUX_H
#define HX_SHARE_LINUX_ROUTE_UTIL_LINUX_H

#include <string>
#include <vector>

// Asks the kernel how a destination is routed and adds or removes tunshim's
// routes, by running iproute2's `ip` (through CommandRunner, never a shell).
// Every route added carries protocol 99 so that it can be found again.
// Addresses and prefix lengths are checked before they reach a command line; an
// invalid one is refused like a failed command. Stateless: callable from any
// thread.
class RouteUtilLinux {
public:
    static constexpr const char *kRouteProtocol = "99";

    // Interface the kernel would use for dest_ip; empty when there is no answer.
    static std::string GetBestInterface(const std::string &dest_ip);
    // Source address the kernel would use for dest_ip; empty when there is no answer.
    static std::string GetLocalIpByDestination(const std::string &dest_ip);

    // Why host must not be pinned, naming it; empty when it may be. Pinning
    // copies the kernel's route into table local, and the teardown's flush
    // would then delete the kernel's own route: so only an address the
    // kernel sends on as unicast is taken, never one it reports as local,
    // broadcast, multicast or anycast, one it cannot route (unreachable,
    // blackhole, prohibit, throw), nor an unspecified or loopback address.
    static std::string RefusedHostReason(const std::string &host);
    // Pins the host's present route into table local with protocol 99, so that
    // the host keeps its path even when a tunnel route covers it. 0 or -1.
    static int SetHostRoute(const std::string &host);
    // Flushes every protocol-99 route of table local, IPv4 then IPv6. 0 or -1.
    static int DelHostRoute();
    // Routes ip/mask through dev with protocol 99. The route is bound to the device
    // alone: the gateway is accepted for the callers' sake but not used. 0 or -1.
    static int SetExtraRoute(const std::string &ip, int mask, const std::string &gateway,
                             const std::string &dev);

    // Runs a tool (argv[0] is its name) and captures up to 4095 bytes of its
    // standard output. False when the tool could not be started; its exit status
    // is not looked at.
    static bool exec(const std::vector<std::string> &argv, std::string &output);

    // Whether text is an IPv4 or an IPv6 address (IPv6 when it holds a ":"), as
    // inet_pton reads it.
    static bool IsIpAddress(const std::string &text);
    // The largest prefix length of the address's family: 32 or 128.
    static int MaxPrefixLength(const std::string &ip);

private:
    // {"ip", "-6"} when the address text holds a ":", else {"ip"}.
    static std::vector<std::string> GetIpCommand(const std::string &ip);
    // Words of the first line of `ip route get dest_ip`; -1 when ip could not run.
    static int GetBestRouteParams(const std::string &dest_ip, std::vector<std::string> &params);
    static std::string WordAfter(const std::vector<std::string> &words, const std::string &key);
};

#endif // HX_SHARE_LINUX_ROUTE_UTIL_LINUX_H
