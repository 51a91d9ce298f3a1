#include "syn_firewall.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace controller_sim {

size_t SynFirewall::PublicSources() const
{
    size_t count = 0;
    for (const auto &entry : open_) {
        count += entry.second.grants.empty() ? 1 : 0;
    }
    return count;
}

bool SynFirewall::DisplacePublic(Clock::time_point latest)
{
    auto victim = open_.end();
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (it->second.grants.empty() && it->second.refreshed <= latest &&
            (victim == open_.end() || it->second.refreshed < victim->second.refreshed)) {
            victim = it;
        }
    }
    if (victim == open_.end()) {
        return false;
    }
    open_.erase(victim);
    return true;
}

void SynFirewall::LimitGrant(const std::string &grant)
{
    std::vector<std::map<uint32_t, Entry>::iterator> holders;
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (it->second.grants.count(grant) != 0) {
            holders.push_back(it);
        }
    }
    while (holders.size() >= kMaxSourcesPerGrant) {
        auto oldest = holders.begin();
        for (auto it = holders.begin(); it != holders.end(); ++it) {
            if ((*it)->second.grants.at(grant) < (*oldest)->second.grants.at(grant)) {
                oldest = it;
            }
        }
        (*oldest)->second.grants.erase(grant);
        holders.erase(oldest);
    }
}

void SynFirewall::AddGrant(Entry &entry, const std::string &grant, Clock::time_point until)
{
    entry.grants[grant] = until;
    while (entry.grants.size() > kMaxGrantsPerSource) {
        auto oldest = entry.grants.begin();
        for (auto it = entry.grants.begin(); it != entry.grants.end(); ++it) {
            oldest = it->second < oldest->second ? it : oldest;
        }
        entry.grants.erase(oldest);
    }
}

bool SynFirewall::Admit(uint32_t source, const std::string &grant, Clock::time_point now,
                        Clock::time_point until)
{
    const auto known = open_.find(source);
    const bool new_grant =
        !grant.empty() && (known == open_.end() || known->second.grants.count(grant) == 0);
    if (new_grant) {
        LimitGrant(grant);
    }
    if (known != open_.end()) {
        known->second.until = std::max(known->second.until, until);
        known->second.refreshed = now;
        if (!grant.empty()) {
            AddGrant(known->second, grant, until);
        }
        return true;
    }
    Expire(now);
    if (grant.empty()) {
        const auto settled = now - kMinPublicResidency;
        if ((PublicSources() >= kMaxPublicSources || open_.size() >= kMaxOpenSources) &&
            !DisplacePublic(settled)) {
            return false;
        }
    } else if (open_.size() >= kMaxOpenSources && !DisplacePublic(Clock::time_point::max())) {
        return false;
    }
    Entry &entry = open_[source];
    entry.until = until;
    entry.refreshed = now;
    if (!grant.empty()) {
        AddGrant(entry, grant, until);
    }
    return true;
}

bool SynFirewall::Expire(Clock::time_point now)
{
    bool changed = false;
    for (auto it = open_.begin(); it != open_.end();) {
        if (it->second.until <= now) {
            it = open_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    return changed;
}

std::set<std::string> SynFirewall::GrantsOf(uint32_t source, Clock::time_point now) const
{
    std::set<std::string> grants;
    const auto found = open_.find(source);
    if (found != open_.end()) {
        for (const auto &grant : found->second.grants) {
            if (grant.second > now) {
                grants.insert(grant.first);
            }
        }
    }
    return grants;
}

SynFirewall::Clock::time_point SynFirewall::NextExpiry() const
{
    auto next = Clock::time_point::max();
    for (const auto &entry : open_) {
        next = std::min(next, entry.second.until);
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
