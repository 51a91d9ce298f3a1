/*
 * Keeps the UDP sessions as a list in least recently used order, with maps from flow and from id
 * to list nodes, and a count of sessions per source. MakeRoom picks a session to give up, Add
 * appends the new one at the back, and Touch moves a used one to the back. Remove is the one path
 * that takes a session out, and it keeps all three maps in step with the list.
 */
#include "udp_session_table.h"

#include <iterator>

namespace {

constexpr uint16_t kDnsPort = 53;

} // namespace

// A quarter of the places per source; DNS answers come within seconds.
const UdpSessionTable::Limits UdpSessionTable::kDefaultLimits = {256, 64, std::chrono::seconds(60),
                                                                 std::chrono::seconds(5)};

UdpSessionTable::UdpSessionTable(const Limits &limits) : limits_(limits) {}

bool UdpSessionTable::IsOneShotPort(uint16_t destination_port)
{
    return destination_port == kDnsPort;
}

int UdpSessionTable::Find(const std::string &flow) const
{
    const auto found = by_flow_.find(flow);
    return found == by_flow_.end() ? kNone : found->second->id;
}

int UdpSessionTable::MakeRoom(const std::string &source)
{
    Order::iterator given_up = order_.end();
    const auto held = per_source_.find(source);
    // A source at its share gives up its own oldest session even when the table has room, so one
    // busy source cannot push out other sources' sessions.
    if (held != per_source_.end() && held->second >= limits_.per_source) {
        for (auto it = order_.begin(); it != order_.end(); ++it) {
            if (it->source == source) {
                given_up = it;
                break;
            }
        }
    } else if (order_.size() >= limits_.capacity) {
        given_up = order_.begin();
    }
    if (given_up == order_.end()) {
        return kNone;
    }
    const int id = given_up->id;
    Remove(given_up);
    return id;
}

void UdpSessionTable::Add(const std::string &flow, const std::string &source, int id, bool one_shot,
                          Clock::time_point now)
{
    order_.push_back(Session{flow, source, id, one_shot, now});
    const auto session = std::prev(order_.end());
    by_flow_[flow] = session;
    by_id_[id] = session;
    ++per_source_[source];
}

void UdpSessionTable::Touch(int id, Clock::time_point now)
{
    const auto found = by_id_.find(id);
    if (found == by_id_.end()) {
        return;
    }
    found->second->last_used = now;
    // Splicing within the list keeps the node, so the iterators held in both maps stay valid.
    order_.splice(order_.end(), order_, found->second);
}

void UdpSessionTable::Forget(int id)
{
    const auto found = by_id_.find(id);
    if (found != by_id_.end()) {
        Remove(found->second);
    }
}

std::vector<int> UdpSessionTable::Expire(Clock::time_point now)
{
    std::vector<int> expired;
    for (auto it = order_.begin(); it != order_.end();) {
        // Remove erases the node, so the next iterator is taken first.
        const auto next = std::next(it);
        // Each session ages by its own idle time, so last-use order is not expiry order, and the
        // whole list is scanned rather than stopping at the first live one.
        const Clock::duration idle = it->one_shot ? limits_.one_shot_idle : limits_.idle;
        if (now - it->last_used >= idle) {
            expired.push_back(it->id);
            Remove(it);
        }
        it = next;
    }
    return expired;
}

std::vector<int> UdpSessionTable::Ids() const
{
    std::vector<int> ids;
    for (const Session &session : order_) {
        ids.push_back(session.id);
    }
    return ids;
}

void UdpSessionTable::Remove(Order::iterator session)
{
    by_flow_.erase(session->flow);
    by_id_.erase(session->id);
    const auto held = per_source_.find(session->source);
    // A source's entry goes away at zero, so per_source_ holds only sources that still have
    // sessions.
    if (held != per_source_.end() && --held->second == 0) {
        per_source_.erase(held);
    }
    order_.erase(session);
}
