/*
 * Keeps the simulated controller's lookups and guess bookkeeping. It builds the grant strings that
 * proven knocks carry, and caches users' stretched knock keys for the whole process, up to a fixed
 * bound. It finds users, devices and a connection's session: a connection id leads to its
 * Connection's session name, and that name leads to the sessions map. It applies back-off to wrong
 * secrets by user name and by source. Devices first seen at a login are appended to the scenario,
 * so later lookups find them.
 */
#include "controller_state.h"

#include "totp.h"

#include <algorithm>
#include <mutex>

namespace controller_sim {

std::string UserGrant(const std::string &user)
{
    return "user:" + user;
}

std::string SessionGrant(const std::string &session)
{
    return "session:" + session;
}

hxwire::KnockKey UserKnockKey(const std::string &user, const std::string &password)
{
    // When the cache reaches 1024 pairs it is emptied whole before the next store, so memory stays
    // bounded at the cost of stretching again.
    static constexpr size_t kMaxKept = 1024;
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, hxwire::KnockKey> kept;
    const auto name = std::make_pair(user, password);
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = kept.find(name);
        if (found != kept.end()) {
            return found->second;
        }
    }
    // The lock is not held while stretching, so lookups of other pairs do not wait. Two callers
    // with the same pair may both stretch it, and the later store wins.
    const hxwire::KnockKey key = hxwire::DeriveUserKnockKey(user, password);
    std::lock_guard<std::mutex> lock(mutex);
    if (kept.size() >= kMaxKept) {
        kept.clear();
    }
    kept[name] = key;
    return key;
}

ScenarioUser *ControllerState::FindUser(const std::string &name)
{
    for (ScenarioUser &user : scenario.users) {
        if (user.user == name) {
            return &user;
        }
    }
    return nullptr;
}

// Null when the connection is unknown, has named no session yet, or names a session no longer in
// `sessions`.
Session *ControllerState::SessionOf(uint64_t connection)
{
    const auto found = connections.find(connection);
    if (found == connections.end() || found->second.session.empty()) {
        return nullptr;
    }
    const auto session = sessions.find(found->second.session);
    return session == sessions.end() ? nullptr : &session->second;
}

hxwire::Stage ControllerState::StageOf(uint64_t connection)
{
    const Session *session = SessionOf(connection);
    // A connection without a session is judged as pre-login.
    return session != nullptr ? session->stage : hxwire::kStagePreLogin;
}

std::chrono::milliseconds ControllerState::GuessWait(const AttemptLimiter &by_user,
                                                     const std::string &user, uint64_t connection)
{
    const auto now = Clock::now();
    // The stricter of the two limits wins. For example, a user wait of 0 ms and a source wait of
    // 4000 ms give 4000 ms.
    return std::max(by_user.Wait(user, now), source_failures.Wait(PeerOf(connection), now));
}

void ControllerState::WrongGuess(AttemptLimiter *by_user, const std::string &user,
                                 uint64_t connection)
{
    const auto now = Clock::now();
    // Counted against both the name and the source, so a source that spreads its guesses over many
    // names still backs off.
    by_user->Fail(user, now);
    source_failures.Fail(PeerOf(connection), now);
}

bool ControllerState::TakeCode(const ScenarioUser &user, const std::string &code)
{
    const int64_t step = MatchTotpStep(user.otp_key, code, Now());
    const auto last = last_code_step.find(user.user);
    // A code is taken only for a time step later than the last one taken for this user, and a
    // negative step is treated as no match. With last step 57, a code matching step 57 is refused
    // and one matching step 58 is taken, which then records 58.
    if (step < 0 || (last != last_code_step.end() && step <= last->second)) {
        return false;
    }
    last_code_step[user.user] = step;
    return true;
}

ScenarioDevice *ControllerState::FindDevice(const std::string &user, const std::string &entityid)
{
    for (ScenarioDevice &device : scenario.devices) {
        // Both the user and the entity id must match, and the first such device is returned.
        if (device.user == user && device.entityid == entityid) {
            return &device;
        }
    }
    return nullptr;
}

ScenarioDevice &ControllerState::DeviceFor(const Session &session)
{
    if (ScenarioDevice *known = FindDevice(session.user, session.device)) {
        return *known;
    }
    ScenarioDevice device;
    device.user = session.user;
    device.name = "Linux 终端";
    device.entityid = session.device;
    device.ip = session.peer;
    device.osverion = session.osversion;
    device.platform = "linux";
    // The reference returned points into `scenario.devices`, so it holds only until that vector
    // grows again.
    scenario.devices.push_back(device);
    return scenario.devices.back();
}

} // namespace controller_sim
