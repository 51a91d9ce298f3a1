#include "syn_firewall.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace controller_sim {

bool SynFirewall::Admit(uint32_t source, Clock::time_point until)
{
    if (open_.count(source) == 0 && open_.size() >= kMaxOpenSources) {
        return false;
    }
    open_[source] = until;
    return true;
}

bool SynFirewall::Expire(Clock::time_point now)
{
    bool changed = false;
    for (auto it = open_.begin(); it != open_.end();) {
        if (it->second <= now) {
            it = open_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    return changed;
}

SynFirewall::Clock::time_point SynFirewall::NextExpiry() const
{
    auto next = Clock::time_point::max();
    for (const auto &entry : open_) {
        next = std::min(next, entry.second);
    }
    return next;
}

std::vector<std::string> SynFirewall::OpenSources() const
{
    std::vector<std::string> sources;
    for (const auto &entry : open_) {
        char text[INET_ADDRSTRLEN];
        in_addr address{};
        address.s_addr = entry.first;
        sources.emplace_back(inet_ntop(AF_INET, &address, text, sizeof(text)));
    }
    return sources;
}

std::vector<sock_filter> SynFirewall::BuildProgram(const std::vector<uint32_t> &sources)
{
    // On a TCP socket the packet starts at the TCP header; the IPv4 source
    // address is reached through the network-header offset. Loads are in
    // network order and compared as host numbers.
    std::vector<sock_filter> program;
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_NET_OFF) + 12));
    for (uint32_t source : sources) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(source), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
    return program;
}

bool SynFirewall::Attach(int fd, std::string *error) const
{
    std::vector<uint32_t> sources;
    for (const auto &entry : open_) {
        sources.push_back(entry.first);
    }
    std::vector<sock_filter> program = BuildProgram(sources);
    sock_fprog filter{};
    filter.len = static_cast<unsigned short>(program.size());
    filter.filter = program.data();
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof(filter)) != 0) {
        *error = std::string("SO_ATTACH_FILTER: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace controller_sim
