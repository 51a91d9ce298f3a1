// RouteUtilLinux against the real `ip` on the test bed's client host.
#include "route_util_linux.h"
#include "test_bed.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using test_bed::Ip;
using test_bed::Value;

// Everything a test needs to run the same steps for one address family.
struct Family {
    const char *name;
    std::vector<std::string> ip; // "ip" options selecting the family
    std::string pinned;          // a far host that gets pinned
    std::string server;          // a far host that does not
    std::string network;         // the protected network holding both
    // The network's prefix: 24 for IPv4, 64 for IPv6.
    int prefix_length;
    std::string client_addr;
};

std::vector<Family> Families()
{
    return {
        {"IPv4",
         {},
         Value("HX_PINNED_ADDR"),
         Value("HX_SERVER_ADDR"),
         "10.201.0.0",
         24,
         Value("HX_CLIENT_ADDR")},
        {"IPv6",
         {"-6"},
         Value("HX_PINNED_ADDR6"),
         Value("HX_SERVER_ADDR6"),
         "fd21::",
         64,
         Value("HX_CLIENT_ADDR6")},
    };
}

std::string IpFor(const Family &family, std::vector<std::string> args)
{
    // The family's options go before the command, since ip reads "-6" as an option only ahead of
    // the object.
    args.insert(args.begin(), family.ip.begin(), family.ip.end());
    return Ip(args);
}

// Every route of both families in the tables these operations touch.
std::string RouteTables()
{
    return Ip({"route", "show", "table", "all"}) + Ip({"-6", "route", "show", "table", "all"});
}

class RouteUtilBed : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests change real routes, so they are skipped anywhere but the test bed.
        if (!test_bed::Inside()) {
            GTEST_SKIP() << test_bed::kNotInsideMessage;
        }
    }
    void TearDown() override
    {
        if (test_bed::Inside()) {
            // Removes every route tagged protocol 99, in the main and local tables of both
            // families. A failed test then leaves nothing for the next one.
            for (const char *family : {"-4", "-6"}) {
                Ip({family, "route", "flush", "proto", "99"});
                Ip({family, "route", "flush", "table", "local", "proto", "99"});
            }
        }
    }
};

} // namespace

TEST_F(RouteUtilBed, TellsWhichInterfaceAndSourceLeadToAHost)
{
    struct Case {
        std::string destination;
        std::string interface;
        std::string source;
    };
    // An unparsable or empty destination gives empty strings from both lookups and no error.
    const Case cases[] = {
        {Value("HX_SERVER_ADDR"), Value("HX_EGRESS_DEV"), Value("HX_CLIENT_ADDR")},
        {Value("HX_SERVER_ADDR6"), Value("HX_EGRESS_DEV"), Value("HX_CLIENT_ADDR6")},
        {"127.0.0.1", "lo", "127.0.0.1"},
        {"not-an-address", "", ""},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.destination);
        EXPECT_EQ(c.interface, RouteUtilLinux::GetBestInterface(c.destination));
        EXPECT_EQ(c.source, RouteUtilLinux::GetLocalIpByDestination(c.destination));
    }
}

// A wider route into another device stands in for the tunnel's extra route.
TEST_F(RouteUtilBed, PinnedHostKeepsItsPathUnderAWiderRoute)
{
    for (const Family &family : Families()) {
        SCOPED_TRACE(family.name);
        // Twice, as a host listed twice would be: the second lookup already
        // answers with the pinned route, and pinning it again must still work.
        EXPECT_EQ(0, RouteUtilLinux::SetHostRoute(family.pinned));
        // Pinning a second time must still succeed even though the lookup now finds the pinned
        // route.
        EXPECT_EQ(0, RouteUtilLinux::SetHostRoute(family.pinned));
        const std::string pinned =
            IpFor(family, {"route", "show", "table", "local", "proto", "99"});
        // The pin is in the local table with protocol 99 and keeps the egress device it was found
        // on.
        EXPECT_NE(std::string::npos, pinned.find(family.pinned + " ")) << pinned;
        EXPECT_NE(std::string::npos, pinned.find("dev " + Value("HX_EGRESS_DEV"))) << pinned;

        EXPECT_EQ(0, RouteUtilLinux::SetExtraRoute(family.network, family.prefix_length, "", "lo"));
        EXPECT_NE(std::string::npos,
                  IpFor(family, {"route", "show", "proto", "99"}).find(family.network))
            << "extra route added with protocol 99";
        // The wider route into lo now carries the unpinned host. The pinned host keeps the egress
        // device, because the local table is looked up before the main one.
        EXPECT_EQ("lo", RouteUtilLinux::GetBestInterface(family.server));
        EXPECT_EQ(Value("HX_EGRESS_DEV"), RouteUtilLinux::GetBestInterface(family.pinned));

        EXPECT_EQ(0, RouteUtilLinux::DelHostRoute());
        EXPECT_EQ("", IpFor(family, {"route", "show", "table", "local", "proto", "99"}));
        // Without its pin, the pinned host falls under the wider route as well.
        EXPECT_EQ("lo", RouteUtilLinux::GetBestInterface(family.pinned));
        // Flushes the extra route so that the next family starts with no leftover route.
        IpFor(family, {"route", "flush", "proto", "99"});
    }
}

TEST_F(RouteUtilBed, DelHostRouteFlushesLeftoversAndNothingElse)
{
    // Routes planted with protocol 99 in the local table, as if left by an earlier run, so
    // DelHostRoute must remove routes it did not add in this process.
    Ip({"route", "add", "10.201.0.77", "via", Value("HX_FAR_ADDR"), "table", "local", "proto",
        "99"});
    Ip({"-6", "route", "add", "fd21::77", "via", Value("HX_FAR_ADDR6"), "table", "local", "proto",
        "99"});
    ASSERT_NE(std::string::npos,
              Ip({"route", "show", "table", "local", "proto", "99"}).find("10.201.0.77"));
    ASSERT_NE(std::string::npos,
              Ip({"-6", "route", "show", "table", "local", "proto", "99"}).find("fd21::77"));
    // A snapshot of the kernel's own local routes, which DelHostRoute must leave exactly as they
    // were.
    const std::string kernel_routes =
        Ip({"route", "show", "table", "local", "proto", "kernel"}) +
        Ip({"-6", "route", "show", "table", "local", "proto", "kernel"});

    EXPECT_EQ(0, RouteUtilLinux::DelHostRoute());
    EXPECT_EQ("", Ip({"route", "show", "table", "local", "proto", "99"}));
    EXPECT_EQ("", Ip({"-6", "route", "show", "table", "local", "proto", "99"}));
    EXPECT_EQ(kernel_routes, Ip({"route", "show", "table", "local", "proto", "kernel"}) +
                                 Ip({"-6", "route", "show", "table", "local", "proto", "kernel"}));
}

TEST_F(RouteUtilBed, InvalidInputRunsNothingAndAddsNothing)
{
    // If the injected text ever ran in a shell, this file would exist, and the stat check at the
    // end would fail.
    const std::string marker = "/run/hx-testbed/route-injected";
    const std::string before = RouteTables();
    const std::string injected = "10.1.1.1;touch " + marker;
    EXPECT_EQ(-1, RouteUtilLinux::SetHostRoute(""));
    EXPECT_EQ(-1, RouteUtilLinux::SetHostRoute(injected));
    EXPECT_EQ(-1, RouteUtilLinux::SetHostRoute("$(touch " + marker + ")"));
    // A valid address followed by more words is refused as a whole.
    EXPECT_EQ(-1, RouteUtilLinux::SetHostRoute(Value("HX_SERVER_ADDR") + " dev lo"));
    EXPECT_EQ(-1, RouteUtilLinux::SetExtraRoute("10.9.0.0 dev lo", 16, "", "lo"));
    EXPECT_EQ(-1, RouteUtilLinux::SetExtraRoute(injected, 16, "", "lo"));
    EXPECT_EQ(-1, RouteUtilLinux::SetExtraRoute("10.9.0.0", 33, "", "lo"));
    EXPECT_EQ(-1, RouteUtilLinux::SetExtraRoute("10.9.0.0", -1, "", "lo"));
    EXPECT_EQ(-1, RouteUtilLinux::SetExtraRoute("fd09::", 129, "", "lo"));
    // No call added or changed a route, even a partial one.
    EXPECT_EQ(before, RouteTables());
    struct stat info;
    EXPECT_NE(0, stat(marker.c_str(), &info));
}
