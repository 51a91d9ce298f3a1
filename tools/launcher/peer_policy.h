#ifndef TUNNEL_LAUNCHER_PEER_POLICY_H
#define TUNNEL_LAUNCHER_PEER_POLICY_H

#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

// Who is at the other end of a connection, as the kernel tells it.
struct PeerIdentity {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;             // primary group
    std::vector<gid_t> groups; // supplementary groups
};

// Reads the peer's credentials (SO_PEERCRED) and groups (SO_PEERGROUPS) of a
// connected Unix socket; false when the kernel does not say.
bool ReadPeerIdentity(int fd, PeerIdentity *peer);

// Who the launcher's socket file belongs to, and its mode.
struct SocketAccess {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0600;
};

// The users and groups that may use the launcher, fixed on its command line.
// Nobody else is served, root included unless it is named.
class PeerPolicy {
public:
    // A user or group by name or by number; false with a reason when there is
    // no such user or group.
    bool AllowUser(const std::string &user, std::string *error);
    bool AllowGroup(const std::string &group, std::string *error);
    bool Empty() const { return users_.empty() && groups_.empty(); }
    // The peer's user is allowed, or its primary or a supplementary group is.
    bool Allows(const PeerIdentity &peer) const;
    // The socket file keeps out, before any peer check, everyone who cannot
    // be allowed: it belongs to root and the first group named, mode 0660;
    // with users alone, to the one user named, mode 0600. Several users and
    // no group cannot be expressed by one file's owner: false with a reason.
    // Further users and groups named beside the first group reach the socket
    // only through membership of that group.
    bool Access(SocketAccess *access, std::string *error) const;

private:
    std::set<uid_t> users_;
    std::set<gid_t> groups_;
    std::vector<gid_t> group_order_; // as named, for the socket's group
};

#endif // TUNNEL_LAUNCHER_PEER_POLICY_H
