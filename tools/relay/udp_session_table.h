#ifndef RELAY_UDP_SESSION_TABLE_H
#define RELAY_UDP_SESSION_TABLE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

// Which UDP sessions the relay keeps, so that no sender can take every place for
// long. A session is a flow (the application's endpoint and its destination)
// with an id (the relay's socket for it). A source (one application endpoint)
// holds at most a share of the places; a new session beyond that share, or in
// a full table, takes the place of the least recently used one (the source's
// own, or any). Sessions end after an idle time, a short one for one-shot
// flows such as DNS queries, which need no place once answered. No sockets:
// the caller closes the ids given up.
class UdpSessionTable {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        size_t capacity;
        size_t per_source;
        Clock::duration idle;
        Clock::duration one_shot_idle;
    };
    static const Limits kDefaultLimits;
    // Nothing to give up.
    static constexpr int kNone = -1;

    explicit UdpSessionTable(const Limits &limits = kDefaultLimits);

    // Whether a flow to this destination port is a one-shot one.
    static bool IsOneShotPort(uint16_t destination_port);

    // The id of the flow's session, or kNone.
    int Find(const std::string &flow) const;
    // Makes a place for one more session of source; returns the id of the
    // session given up for it, or kNone.
    int MakeRoom(const std::string &source);
    // Call after MakeRoom.
    void Add(const std::string &flow, const std::string &source, int id, bool one_shot,
             Clock::time_point now);
    void Touch(int id, Clock::time_point now);
    // Gives up a session that ended on its own (its peer went away); nothing
    // when the id is not held.
    void Forget(int id);
    // Ends the sessions idle for too long; their ids.
    std::vector<int> Expire(Clock::time_point now);
    std::vector<int> Ids() const;
    size_t size() const { return order_.size(); }

private:
    struct Session {
        std::string flow;
        std::string source;
        int id;
        bool one_shot;
        Clock::time_point last_used;
    };
    using Order = std::list<Session>; // least recently used first

    void Remove(Order::iterator session);

    Limits limits_;
    Order order_;
    std::unordered_map<std::string, Order::iterator> by_flow_;
    std::unordered_map<int, Order::iterator> by_id_;
    std::unordered_map<std::string, size_t> per_source_;
};

#endif // RELAY_UDP_SESSION_TABLE_H
