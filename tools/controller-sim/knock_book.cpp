/*
 * Guards users' knock keys and sessions' resume keys with one mutex, held only for a single map
 * operation per call. `SetUser`, `AddSession` and `DropSession` write the maps; `Find` picks the
 * map by knock kind and copies out the key and account.
 */
#include "knock_book.h"

namespace controller_sim {

void KnockBook::SetUser(const std::string &user, const hxwire::KnockKey &key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    users_[user] = key;
}

void KnockBook::AddSession(const std::string &id, const std::string &user,
                           const hxwire::KnockKey &key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A session id that is already present is replaced.
    sessions_[id] = Found{key, user};
}

void KnockBook::DropSession(const std::string &id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(id);
}

bool KnockBook::Find(hxwire::KnockKind kind, const std::string &identity, Found *found) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (kind == hxwire::KnockKind::kUser) {
        const auto user = users_.find(identity);
        if (user == users_.end()) {
            return false;
        }
        *found = Found{user->second, identity};
        return true;
    }
    if (kind == hxwire::KnockKind::kResume) {
        const auto session = sessions_.find(identity);
        if (session == sessions_.end()) {
            return false;
        }
        *found = session->second;
        return true;
    }
    // Any other kind, installation knocks included, has no key here.
    return false;
}

} // namespace controller_sim
