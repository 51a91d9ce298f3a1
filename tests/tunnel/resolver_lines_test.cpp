// The tunnel's block in the resolver file: put in, found and taken out again.
#include "resolver_lines.h"

#include <gtest/gtest.h>

namespace {

#define START "# rozidi: tunnel name servers, removed when the tunnel stops\n"
#define END "# rozidi: end of tunnel name servers\n"

// Each case also checks that HasTunnelServers is true exactly when taking the block out changes
// the content.
TEST(ResolverLines, TakesOutOnlyTheTunnelsBlock)
{
    struct Case {
        const char *name;
        const char *content;
        const char *host_part;
    };
    // Per the cases, a block only starts at a whole START line, and an END line without a START is
    // host text. A block without END ends after its last nameserver line, and an unfinished last
    // line is left as host text.
    const Case cases[] = {
        {"a host file is its own host part", "search a\nnameserver 192.0.2.1\n",
         "search a\nnameserver 192.0.2.1\n"},
        {"empty", "", ""},
        {"block between the host's lines",
         "search a\n" START "nameserver 10.0.0.1\nnameserver fd00::53\n" END
         "nameserver 192.0.2.1\noptions edns0\n",
         "search a\nnameserver 192.0.2.1\noptions edns0\n"},
        {"block as the whole file", START "nameserver 10.0.0.1\n" END, ""},
        {"block cut short ends at its last server",
         "search a\n" START "nameserver 10.0.0.1\nnameserver 10.0.0.2\noptions edns0\n",
         "search a\noptions edns0\n"},
        {"block cut inside its last line", START "nameserver 10.0.0.1\nnameser", "nameser"},
        {"the start text inside another line is no block",
         "search a # rozidi: tunnel name servers, removed when the tunnel stops\n"
         "nameserver 192.0.2.1\n",
         "search a # rozidi: tunnel name servers, removed when the tunnel stops\n"
         "nameserver 192.0.2.1\n"},
        {"an end line alone is the host's", END "nameserver 192.0.2.1\n",
         END "nameserver 192.0.2.1\n"},
        {"a host line without line feed keeps lacking one",
         START "nameserver 10.0.0.1\n" END "nameserver 192.0.2.1", "nameserver 192.0.2.1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.host_part, resolver_lines::WithoutTunnelServers(c.content));
        // Ties the two functions together: a file has tunnel servers exactly when removing them
        // changes it.
        EXPECT_EQ(std::string(c.content) != c.host_part,
                  resolver_lines::HasTunnelServers(c.content));
    }
}

// The block's own servers, also from a block cut short.
TEST(ResolverLines, ServerLinesAreThoseOfTheBlock)
{
    // Per the cut short case, a block without END yields its nameserver lines up to the first
    // other line, here the options line.
    const std::vector<std::string> two = {"nameserver 10.0.0.1", "nameserver 10.0.0.2"};
    const struct {
        const char *name;
        const char *content;
        std::vector<std::string> lines;
    } cases[] = {
        {"whole block",
         "search a\n" START "nameserver 10.0.0.1\nnameserver 10.0.0.2\n" END
         "nameserver 192.0.2.1\n",
         two},
        {"cut short", START "nameserver 10.0.0.1\nnameserver 10.0.0.2\noptions edns0\n", two},
        {"a host file", "nameserver 192.0.2.1\n", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.lines, resolver_lines::TunnelServerLines(c.content));
    }
}

// Whatever the host file, marking then unmarking gives the host's servers back,
// and marking twice leaves one block.
TEST(ResolverLines, MarkingIsUndoneByUnmarking)
{
    // One IPv4 and one IPv6 server line, so the round trip covers both families.
    const std::vector<std::string> servers = {"nameserver 10.0.0.1", "nameserver fd00::53"};
    const char *const host_files[] = {
        "",
        "search a\nnameserver 192.0.2.1\noptions edns0\n",
        "# generated\nnameserver 192.0.2.1\nnameserver 192.0.2.2\n",
        "options rotate\n",
    };
    for (const char *host : host_files) {
        SCOPED_TRACE(host);
        const std::string marked = resolver_lines::WithTunnelServers(host, servers);
        ASSERT_TRUE(resolver_lines::HasTunnelServers(marked));
        EXPECT_EQ(host, resolver_lines::WithoutTunnelServers(marked));
        // Marking a marked file again gives the same text, so no second block is added.
        EXPECT_EQ(marked, resolver_lines::WithTunnelServers(marked, servers));
        EXPECT_EQ(servers, resolver_lines::TunnelServerLines(marked));
        EXPECT_TRUE(resolver_lines::TunnelServerLines(host).empty());
        // With no servers given, the host file comes back unchanged and no empty block is added.
        EXPECT_EQ(host, resolver_lines::WithTunnelServers(host, {}));
    }
}

} // namespace
