#ifndef CONTROLLER_SIM_KNOCK_BOOK_H
#define CONTROLLER_SIM_KNOCK_BOOK_H

#include "knock_packet.h"

#include <map>
#include <mutex>
#include <string>

namespace controller_sim {

// The keys that prove knocks, apart from the controller's own state: users'
// knock keys by name, and logged-in sessions' resume keys by id with the
// account they belong to. The controller writes it as logins come and go;
// the knock thread reads it. Its lock is held for one map operation, so a
// knock never waits for a session's work. Thread-safe.
class KnockBook {
public:
    struct Found {
        hxwire::KnockKey key{};
        std::string account; // the user the key belongs to
    };

    void SetUser(const std::string &user, const hxwire::KnockKey &key);
    void AddSession(const std::string &id, const std::string &user, const hxwire::KnockKey &key);
    void DropSession(const std::string &id);
    // The key of a user (kind 1) or logged-in session (kind 3); false when
    // the name is unknown.
    bool Find(hxwire::KnockKind kind, const std::string &identity, Found *found) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, hxwire::KnockKey> users_;
    std::map<std::string, Found> sessions_;
};

} // namespace controller_sim

#endif
