/*
 * Turns the users and groups named on the command line into sets of ids, reads the kernel's view
 * of a connected peer, and from these decides both whether a peer is served and which owner, group
 * and mode the socket file gets. AllowUser and AllowGroup fill the sets first; Allows and Access
 * only read them. group_order_ keeps the groups in the order named, because the sorted set cannot
 * tell which group came first.
 */
#include "peer_policy.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>

namespace {

// The largest group list a peer has is NGROUPS_MAX (65536); read in steps.
constexpr size_t kFirstGroupRead = 64;
constexpr mode_t kGroupSocketMode = 0660;
constexpr mode_t kUserSocketMode = 0600;

// Whole decimal numbers name ids; anything else is looked up as a name.
bool ParseId(const std::string &text, unsigned long *id)
{
    // Digits only, so strtoul never sees a sign or a leading space such as "-1" or " 5".
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    errno = 0;
    *id = std::strtoul(text.c_str(), nullptr, 10);
    // A value at UINT_MAX or above, such as 4294967295, is not taken as an id and is looked up as
    // a name instead.
    return errno == 0 && *id < UINT_MAX;
}

} // namespace

bool ReadPeerIdentity(int fd, PeerIdentity *peer)
{
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) < 0) {
        return false;
    }
    peer->pid = credentials.pid;
    peer->uid = credentials.uid;
    peer->gid = credentials.gid;
    std::vector<gid_t> groups(kFirstGroupRead);
    socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    while (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) < 0) {
        if (errno != ERANGE) {
            return false;
        }
        // On ERANGE the kernel has set length to the size it needs, so the buffer grows to that
        // and the read is tried again.
        groups.resize(length / sizeof(gid_t) + 1);
        length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    }
    // Keeps only the groups the kernel actually wrote.
    groups.resize(length / sizeof(gid_t));
    peer->groups = std::move(groups);
    return true;
}

bool PeerPolicy::AllowUser(const std::string &user, std::string *error)
{
    unsigned long id = 0;
    if (ParseId(user, &id)) {
        users_.insert(static_cast<uid_t>(id));
        return true;
    }
    const passwd *entry = getpwnam(user.c_str());
    if (entry == nullptr) {
        *error = "no user \"" + user + "\"";
        return false;
    }
    users_.insert(entry->pw_uid);
    return true;
}

bool PeerPolicy::AllowGroup(const std::string &group, std::string *error)
{
    unsigned long id = 0;
    if (ParseId(group, &id)) {
        groups_.insert(static_cast<gid_t>(id));
        group_order_.push_back(static_cast<gid_t>(id));
        return true;
    }
    const struct group *entry = getgrnam(group.c_str());
    if (entry == nullptr) {
        *error = "no group \"" + group + "\"";
        return false;
    }
    groups_.insert(entry->gr_gid);
    group_order_.push_back(entry->gr_gid);
    return true;
}

bool PeerPolicy::Allows(const PeerIdentity &peer) const
{
    if (users_.count(peer.uid) != 0 || groups_.count(peer.gid) != 0) {
        return true;
    }
    for (gid_t group : peer.groups) {
        if (groups_.count(group) != 0) {
            return true;
        }
    }
    return false;
}

bool PeerPolicy::Access(SocketAccess *access, std::string *error) const
{
    // Root owns the socket, and the first group named gets access through the group bits.
    if (!group_order_.empty()) {
        *access = {0, group_order_.front(), kGroupSocketMode};
        return true;
    }
    // With no group named, exactly one user can own the socket.
    if (users_.size() != 1) {
        *error = "the socket can be opened to one user or to a group: name a group for several "
                 "users";
        return false;
    }
    *access = {*users_.begin(), 0, kUserSocketMode};
    return true;
}
