// The relay's choice of UDP sessions to keep, without sockets.
#include "udp_session_table.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Small limits, so that a case shows the policy in a few steps.
const UdpSessionTable::Limits kLimits = {4, 2, 60s, 5s};

std::string Ids(const std::vector<int> &ids)
{
    std::string text;
    for (int id : ids) {
        text += (text.empty() ? "" : ",") + std::to_string(id);
    }
    return text;
}

// Runs a script of steps, each checked where it expects something:
//   +A1   a new session, id 1, from source A (one of its own flows)
//   +A1!  the same, a one-shot flow (DNS)
//   ~1    traffic on session 1
//   -1    session 1 ended on its own
//   t5    5 seconds pass
//   roomA=1  a place for one more of A gives up session 1 ("-": none)
//   expire=1,2  the sessions ended for idling ("": none)
//   has=1,2     the sessions kept, least recently used first
void RunScript(const std::string &script)
{
    UdpSessionTable table(kLimits);
    UdpSessionTable::Clock::time_point now{};
    std::istringstream steps(script);
    std::string step;
    while (steps >> step) {
        SCOPED_TRACE(step);
        if (step[0] == '+') {
            const std::string source(1, step[1]);
            const int id = std::stoi(step.substr(2));
            const bool one_shot = step.back() == '!';
            ASSERT_EQ(UdpSessionTable::kNone, table.Find(step));
            table.Add(step, source, id, one_shot, now);
            ASSERT_EQ(id, table.Find(step));
        } else if (step[0] == '-') {
            table.Forget(std::stoi(step.substr(1)));
        } else if (step[0] == '~') {
            table.Touch(std::stoi(step.substr(1)), now);
        } else if (step[0] == 't') {
            now += std::chrono::seconds(std::stoi(step.substr(1)));
        } else if (step.rfind("room", 0) == 0) {
            const std::string expected = step.substr(step.find('=') + 1);
            const int given_up = table.MakeRoom(step.substr(4, step.find('=') - 4));
            EXPECT_EQ(expected,
                      given_up == UdpSessionTable::kNone ? "-" : std::to_string(given_up));
        } else if (step.rfind("expire=", 0) == 0) {
            EXPECT_EQ(step.substr(7), Ids(table.Expire(now)));
        } else if (step.rfind("has=", 0) == 0) {
            EXPECT_EQ(step.substr(4), Ids(table.Ids()));
        } else {
            FAIL() << "unknown step";
        }
    }
}

TEST(UdpSessionTable, KeepsPlacesForEveryone)
{
    const struct {
        const char *name;
        const char *script;
    } cases[] = {
        {"room while there is room", "+A1 +B2 +C3 roomD=- roomA=- has=1,2,3"},
        {"a full table gives up its least recently used session",
         "+A1 +B2 +C3 +D4 roomE=1 +E5 has=2,3,4,5"},
        {"traffic either way keeps a session", "+A1 +B2 +C3 +D4 ~1 roomE=2 has=3,4,1"},
        {"a source beyond its share gives up its own oldest, not another's",
         "+A1 +B2 +A3 roomA=1 +A4 has=2,3,4 roomA=3"},
        {"a flood from one source leaves the others their places",
         "+B1 +A2 +A3 roomA=2 +A4 roomA=3 +A5 roomA=4 +A6 has=1,5,6 roomC=- +C7 roomD=1"},
        {"sessions end after idling", "+A1 +B2 t30 ~1 t30 expire=2 t29 expire= t1 expire=1 has="},
        {"one-shot flows end sooner", "+A1! +B2 t4 expire= t1 expire=1 has=2"},
        {"an answered query still ends soon", "+A1! t3 ~1 t4 expire= t1 expire=1"},
        {"ended sessions free their source's share", "+A1 +A2 t60 expire=1,2 roomA=- +A3 +A4"},
        {"a session that ended on its own frees its flow and place, once",
         "+A1 +A2 -1 -1 -9 has=2 roomA=- +A1 has=2,1 t60 expire=2,1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunScript(c.script);
    }
}

} // namespace
