#include "session/hxplatformcodes.h"
#include "session/hxsessionroutes.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

using namespace HXPlatformCodes;

namespace {

// A second row for the same event or command never runs (the first one
// wins), and neither does a row for an event the session keeps for itself:
// adding a row must add a route, not shadow one.
TEST(HXSessionRoutesTest, EachEventIsRoutedOnceAndNoneIsOneTheSessionKeeps)
{
    const std::set<int> sessionEvents = {kConnectionLostEvent, kCommandEvent, kTokenEvent};
    std::set<int> seen;
    for (const HXSessionRoutes::EventRoute &route : HXSessionRoutes::EventRoutes()) {
        EXPECT_TRUE(seen.insert(route.event).second) << "event " << route.event;
        EXPECT_EQ(sessionEvents.count(route.event), 0u) << "event " << route.event;
        EXPECT_NE(route.action, nullptr) << "event " << route.event;
    }
}

TEST(HXSessionRoutesTest, EachCommandIsRoutedOnce)
{
    std::set<std::string> seen;
    for (const HXSessionRoutes::CommandRoute &route : HXSessionRoutes::CommandRoutes()) {
        EXPECT_TRUE(seen.insert(route.command).second) << route.command;
        EXPECT_NE(route.action, nullptr) << route.command;
    }
}

} // namespace
