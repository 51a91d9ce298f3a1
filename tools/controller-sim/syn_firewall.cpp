/*
 * Keeps the IPv4 sources that knocks opened, keyed by their network-order address, and turns them
 * into the classic BPF program that Attach installs on the listening socket. Open decides
 * admission and, once the table is half full, expires and displaces entries; Grant then records
 * what the knock proved, first trimming older sources so no grant or account passes its cap.
 * Adding or erasing an entry bumps generation_, which tells callers when to Attach again;
 * refreshing a known source does not.
 */
#include "syn_firewall.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/socket.h>

namespace controller_sim {

// Every removal passes here, so generation_ moves with Expire and both displacements too.
SynFirewall::Iterator SynFirewall::Erase(Iterator entry)
{
    ++generation_;
    return open_.erase(entry);
}

size_t SynFirewall::PublicSources() const
{
    size_t count = 0;
    for (const auto &entry : open_) {
        // A proven entry that Trim stripped of all grants loses its guard and counts as public
        // again.
        count += entry.second.guarded ? 0 : 1;
    }
    return count;
}

bool SynFirewall::DisplacePublic(Clock::time_point latest)
{
    auto victim = open_.end();
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        // Only unguarded entries refreshed no later than `latest` qualify, and the earliest
        // refreshed wins. Open passes now minus kMinPublicResidency for public knocks, so an entry
        // refreshed 400 ms ago survives; it passes time_point::max() for proven knocks, so any
        // public entry may go.
        if (!it->second.guarded && it->second.refreshed <= latest &&
            (victim == open_.end() || it->second.refreshed < victim->second.refreshed)) {
            victim = it;
        }
    }
    if (victim == open_.end()) {
        return false;
    }
    Erase(victim);
    return true;
}

bool SynFirewall::Entry::Holds(const std::string &account) const
{
    for (const auto &grant : grants) {
        if (grant.second.account == account) {
            return true;
        }
    }
    return false;
}

std::map<std::string, std::vector<SynFirewall::Iterator>> SynFirewall::HoldersByAccount()
{
    std::map<std::string, std::vector<Iterator>> holders;
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        // A set, so a source holding several grants of one account counts once for it; a source
        // with no grants counts for no account.
        std::set<std::string> accounts;
        for (const auto &grant : it->second.grants) {
            accounts.insert(grant.second.account);
        }
        for (const std::string &account : accounts) {
            holders[account].push_back(it);
        }
    }
    return holders;
}

bool SynFirewall::DisplaceBusiestAccount(const std::string &account)
{
    const auto holders = HoldersByAccount();
    const auto own = holders.find(account);
    const size_t own_count = own == holders.end() ? 0 : own->second.size();
    auto busiest = holders.end();
    for (auto it = holders.begin(); it != holders.end(); ++it) {
        if (busiest == holders.end() || it->second.size() > busiest->second.size()) {
            busiest = it;
        }
    }
    // Displaces only when the busiest account holds at least two more sources than the caller's:
    // with own 3, busiest 4 is refused and busiest 5 loses its oldest. When the caller's account
    // is itself the busiest, its size equals own_count and nothing goes.
    if (busiest == holders.end() || busiest->second.size() <= own_count + 1) {
        return false;
    }
    const auto oldest = std::min_element(
        busiest->second.begin(), busiest->second.end(),
        [](Iterator a, Iterator b) { return a->second.refreshed < b->second.refreshed; });
    Erase(*oldest);
    return true;
}

void SynFirewall::Trim(size_t limit, const std::function<bool(const Entry &)> &holds,
                       const std::function<bool(const Held &, const std::string &)> &strip)
{
    std::vector<Iterator> holders;
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (holds(it->second)) {
            holders.push_back(it);
        }
    }
    // Fewer than `limit` holders leave room for one more.
    if (holders.size() < limit) {
        return;
    }
    std::sort(holders.begin(), holders.end(),
              [](Iterator a, Iterator b) { return a->second.refreshed < b->second.refreshed; });
    // Strips the oldest size - limit + 1 holders, leaving limit - 1 for the new one: with limit 8
    // and 10 holders, indices 0 to 2 are stripped. Stripped sources stay open; only their grants
    // go.
    for (size_t i = 0; i + limit <= holders.size(); ++i) {
        auto &grants = holders[i]->second.grants;
        for (auto it = grants.begin(); it != grants.end();) {
            it = strip(it->second, it->first) ? grants.erase(it) : std::next(it);
        }
        holders[i]->second.guarded = holders[i]->second.guarded && !grants.empty();
    }
}

void SynFirewall::LimitGrant(const std::string &grant, const std::string &account)
{
    // The grant pass strips only this grant; the account pass strips every grant of the account
    // from the sources it picks.
    Trim(
        kMaxSourcesPerGrant, [&](const Entry &entry) { return entry.grants.count(grant) != 0; },
        [&](const Held &, const std::string &name) { return name == grant; });
    Trim(
        kMaxSourcesPerAccount, [&](const Entry &entry) { return entry.Holds(account); },
        [&](const Held &held, const std::string &) { return held.account == account; });
}

void SynFirewall::AddGrant(Entry &entry, const std::string &grant, const std::string &account,
                           Clock::time_point until)
{
    entry.grants[grant] = Held{until, account};
    // The grant ending soonest is dropped, and that can be the one just added.
    while (entry.grants.size() > kMaxGrantsPerSource) {
        auto oldest = entry.grants.begin();
        for (auto it = entry.grants.begin(); it != entry.grants.end(); ++it) {
            oldest = it->second.until < oldest->second.until ? it : oldest;
        }
        entry.grants.erase(oldest);
    }
}

bool SynFirewall::Admit(uint32_t source, const std::string &grant, const std::string &account,
                        Clock::time_point now, Clock::time_point until)
{
    // A non-empty grant makes the knock proven.
    if (!Open(source, !grant.empty(), account, now, until)) {
        return false;
    }
    Grant(source, grant, account, until);
    return true;
}

bool SynFirewall::Open(uint32_t source, bool proven, const std::string &account,
                       Clock::time_point now, Clock::time_point until)
{
    const auto known = open_.find(source);
    if (known != open_.end()) {
        // A known source gets no new entry, so no new filter; its window only grows, and a guard
        // once set stays.
        known->second.until = std::max(known->second.until, until);
        known->second.refreshed = now;
        known->second.guarded = known->second.guarded || proven;
        return true;
    }
    // Below the public half the table has room for either kind, and the
    // scans for expired and public entries, a walk of the whole table each,
    // are left out: in a burst of new sources they cost about as much as a
    // knock's public-key work. Both kinds count the same, so that the time
    // taken tells nothing.
    bool public_full = false;
    bool full = false;
    if (open_.size() >= kMaxPublicSources) {
        // Expiring first frees room before anything live is displaced.
        Expire(now);
        public_full = PublicSources() >= kMaxPublicSources;
        full = open_.size() >= kMaxOpenSources;
    }
    if (!proven) {
        // A public knock needs room among public entries and in the table; when either is full it
        // may only push out a public entry at least kMinPublicResidency old.
        if ((public_full || full) && !DisplacePublic(now - kMinPublicResidency)) {
            return false;
        }
    } else if (full && !DisplacePublic(Clock::time_point::max()) &&
               !DisplaceBusiestAccount(account)) {
        // A proven knock is refused only when the table is full, holds no public entry, and no
        // account holds two more sources than its own.
        return false;
    }
    Entry &entry = open_[source];
    ++generation_;
    entry.until = until;
    entry.refreshed = now;
    entry.guarded = proven;
    return true;
}

void SynFirewall::Grant(uint32_t source, const std::string &grant, const std::string &account,
                        Clock::time_point until)
{
    const auto entry = open_.find(source);
    // A source not open, because it was refused, expired or displaced since Open, records nothing.
    if (grant.empty() || entry == open_.end()) {
        return;
    }
    // Only a grant new to this source makes room elsewhere; guarded is left as Open set it.
    if (entry->second.grants.count(grant) == 0) {
        LimitGrant(grant, account);
    }
    AddGrant(entry->second, grant, account, until);
}

bool SynFirewall::Expire(Clock::time_point now)
{
    bool changed = false;
    for (auto it = open_.begin(); it != open_.end();) {
        // Only the entry's window counts; grants past their own until stay stored, and GrantsOf
        // skips them.
        if (it->second.until <= now) {
            it = Erase(it);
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
            if (grant.second.until > now) {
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
        // Keys already hold network order, so they go into s_addr unchanged.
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
    // Bytes 12 to 15 of the IPv4 header are the source address; BPF_ABS loads them as a host-order
    // number, hence ntohl on each key.
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_NET_OFF) + 12));
    for (uint32_t source : sources) {
        // Equal: fall through to accept the whole packet; not equal: skip the accept and test the
        // next source. One source gives four instructions, and 2000 give 4002.
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(source), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu));
    }
    // No match, or an empty table, drops the packet.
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
    // SO_ATTACH_FILTER replaces any filter already on the socket, and the kernel copies the
    // program, so the local vector may go.
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof(filter)) != 0) {
        *error = std::string("SO_ATTACH_FILTER: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace controller_sim
