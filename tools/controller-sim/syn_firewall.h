#ifndef CONTROLLER_SIM_SYN_FIREWALL_H
#define CONTROLLER_SIM_SYN_FIREWALL_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <linux/filter.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace controller_sim {

// The controller's dynamic firewall: a classic BPF socket filter on the
// listening TCP socket that lets through only packets from sources with a
// valid knock. Other sources' SYNs are dropped, so their connects time out
// as if nothing listened. The filter is rebuilt whenever the set changes.
//
// Each open source also records what its knocks proved (a user's password,
// a session's resume key): its grants. Knocks that prove nothing are public;
// every installation has their key. The table is shared out so that a flood
// cannot close it to others:
// - expired entries go first;
// - public entries hold at most half the table, and a new one displaces the
//   public entry refreshed longest ago, once that one had time to connect;
// - proven entries displace public ones; each grant opens a few sources at
//   most, and all the grants of one account (its password, its sessions)
//   a few more (their oldest give way), so one account cannot fill the table;
// - when proven entries alone fill it, a proven knock of an account with
//   fewer sources takes the place of the oldest source of the account with
//   the most, so accounts share the table evenly.
class SynFirewall {
public:
    using Clock = std::chrono::steady_clock;
    // Each source costs two instructions of the 4096 a filter may have.
    static constexpr size_t kMaxOpenSources = 2000;
    static constexpr size_t kMaxPublicSources = kMaxOpenSources / 2;
    static constexpr size_t kMaxSourcesPerGrant = 8;
    static constexpr size_t kMaxSourcesPerAccount = 16;
    static constexpr size_t kMaxGrantsPerSource = 32;
    // A public entry is not displaced sooner: its client connects at once.
    static constexpr std::chrono::milliseconds kMinPublicResidency{1000};

    // Opens the port to an IPv4 source (network byte order) until `until`,
    // with a grant ("" for none) of an account (the user it stands for).
    // False when the table has no room for it.
    bool Admit(uint32_t source, const std::string &grant, const std::string &account,
               Clock::time_point now, Clock::time_point until);
    // Admit in two steps: opening decides whether the source gets in, with
    // the same work for proven knocks and others; the grant is added after
    // the knock's answer has left, so its bookkeeping does not show in the
    // time to answer. `proven` lets the source take the place of public
    // ones and keeps it from giving way to them; a grant added without it
    // (a user in back-off) changes neither, so the table's behaviour tells
    // nothing of the password.
    bool Open(uint32_t source, bool proven, const std::string &account, Clock::time_point now,
              Clock::time_point until);
    void Grant(uint32_t source, const std::string &grant, const std::string &account,
               Clock::time_point until);
    // Closes sources whose window has passed; true when any was closed.
    bool Expire(Clock::time_point now);
    bool IsOpen(uint32_t source) const { return open_.count(source) != 0; }
    // What the source's knocks proved and what is still open.
    std::set<std::string> GrantsOf(uint32_t source, Clock::time_point now) const;
    // Earliest expiry, or Clock::time_point::max() when nothing is open.
    Clock::time_point NextExpiry() const;
    std::vector<std::string> OpenSources() const;
    size_t PublicSources() const;

    // Installs the current filter on the socket.
    bool Attach(int fd, std::string *error) const;
    // Changes whenever a source is added or removed, and only then: a knock
    // that refreshes an open source needs no new filter. Rebuilding one of
    // thousands of instructions costs the kernel more than the knock's own
    // checks.
    uint64_t Generation() const { return generation_; }
    static std::vector<sock_filter> BuildProgram(const std::vector<uint32_t> &sources);

private:
    struct Held {
        Clock::time_point until;
        std::string account;
    };
    struct Entry {
        Clock::time_point until;
        Clock::time_point refreshed;
        std::map<std::string, Held> grants;
        // Opened or refreshed by a proven knock that may displace others, and
        // still holding a grant: public entries cannot take its place.
        bool guarded = false;
        bool Holds(const std::string &account) const;
    };
    using Iterator = std::map<uint32_t, Entry>::iterator;
    // Drops the public entry refreshed longest ago, no later than `latest`.
    bool DisplacePublic(Clock::time_point latest);
    // Drops the oldest source of the account holding the most sources, when
    // it holds more than one beyond `account`.
    bool DisplaceBusiestAccount(const std::string &account);
    std::map<std::string, std::vector<Iterator>> HoldersByAccount();
    // Strips, from the sources that `holds` picks, oldest first, the grants
    // that `strip` picks until fewer than `limit` are left holding.
    void Trim(size_t limit, const std::function<bool(const Entry &)> &holds,
              const std::function<bool(const Held &, const std::string &)> &strip);
    // Makes room for one more source holding the grant of the account.
    void LimitGrant(const std::string &grant, const std::string &account);
    void AddGrant(Entry &entry, const std::string &grant, const std::string &account,
                  Clock::time_point until);

    // Drops an entry; the filter must be rebuilt.
    Iterator Erase(Iterator entry);

    std::map<uint32_t, Entry> open_;
    uint64_t generation_ = 0;
};

} // namespace controller_sim

#endif
