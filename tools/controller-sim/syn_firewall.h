#ifndef CONTROLLER_SIM_SYN_FIREWALL_H
#define CONTROLLER_SIM_SYN_FIREWALL_H

#include <chrono>
#include <cstdint>
#include <linux/filter.h>
#include <map>
#include <string>
#include <vector>

namespace controller_sim {

// The controller's dynamic firewall: a classic BPF socket filter on the
// listening TCP socket that lets through only packets from sources with a
// valid knock. Other sources' SYNs are dropped, so their connects time out
// as if nothing listened. The filter is rebuilt whenever the set changes.
class SynFirewall {
public:
    using Clock = std::chrono::steady_clock;
    // Each source costs two instructions of the 4096 a filter may have.
    static constexpr size_t kMaxOpenSources = 2000;

    // Opens the port to an IPv4 source (network byte order) until `until`.
    // False when the table is full.
    bool Admit(uint32_t source, Clock::time_point until);
    // Closes sources whose window has passed; true when any was closed.
    bool Expire(Clock::time_point now);
    bool IsOpen(uint32_t source) const { return open_.count(source) != 0; }
    // Earliest expiry, or Clock::time_point::max() when nothing is open.
    Clock::time_point NextExpiry() const;
    std::vector<std::string> OpenSources() const;

    // Installs the current filter on the socket.
    bool Attach(int fd, std::string *error) const;
    static std::vector<sock_filter> BuildProgram(const std::vector<uint32_t> &sources);

private:
    std::map<uint32_t, Clock::time_point> open_;
};

} // namespace controller_sim

#endif
