// The tunnel launcher's checks of what callers send and who they are: every
// value that reaches tunshim's or the relay's command line is parsed and
// written back by the launcher, and refusals name the rejected value.
#include "launch_request.h"
#include "peer_policy.h"

#include <gtest/gtest.h>

namespace {

std::string Start(const std::string &members)
{
    return R"({"op":"start","ip":"10.8.0.5","mask":24,"port":17000)" +
           (members.empty() ? "" : "," + members) + "}";
}

struct RefusedCase {
    const char *name;
    std::string line;
    const char *error_part; // a part of the reason given
};

void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.name;
}

class RefusedRequest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedRequest, IsRefusedWithItsReason)
{
    const RefusedCase &c = GetParam();
    LaunchRequest request;
    request.tunnel.ip = "untouched";
    std::string error;
    EXPECT_FALSE(ParseLaunchRequest(c.line, &request, &error));
    EXPECT_NE(std::string::npos, error.find(c.error_part)) << error;
    EXPECT_EQ("untouched", request.tunnel.ip);
    // Reasons go back to the caller and into the log: no raw control bytes.
    for (char byte : error) {
        EXPECT_GE(static_cast<unsigned char>(byte), 0x20) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, RefusedRequest,
    ::testing::Values(
        RefusedCase{"NotJson", "start 10.8.0.5", "not a JSON object"},
        RefusedCase{"NotAnObject", R"(["start"])", "not a JSON object"},
        RefusedCase{"NoOp", R"({"ip":"10.8.0.5"})", "\"op\" must be a string"},
        RefusedCase{"UnknownOp", R"({"op":"restart"})", "unknown \"op\" \"restart\""},
        RefusedCase{"StopWithMore", R"({"op":"stop","ip":"10.8.0.5"})", "unknown key \"ip\""},
        RefusedCase{"UnknownKey", Start(R"("tunshim":"/tmp/x")"), "unknown key \"tunshim\""},
        RefusedCase{"KeyTwice", Start(R"("ip":"10.9.0.5")"), "key \"ip\" given twice"},
        RefusedCase{"NoIp", R"({"op":"start","mask":24,"port":17000})", "\"ip\" is required"},
        RefusedCase{"NoPort", R"({"op":"start","ip":"10.8.0.5","mask":24})",
                    "\"port\" is required"},
        RefusedCase{"ShellInIp", R"({"op":"start","ip":"10.8.0.5;reboot","mask":24,"port":1})",
                    "\"ip\" is not a unicast IPv4 address: \"10.8.0.5;reboot\""},
        RefusedCase{"LeadingZeroIp", R"({"op":"start","ip":"010.8.0.5","mask":24,"port":1})",
                    "\"010.8.0.5\""},
        RefusedCase{"LoopbackIp", R"({"op":"start","ip":"127.0.0.2","mask":24,"port":1})",
                    "\"127.0.0.2\""},
        RefusedCase{"UnspecifiedIp", R"({"op":"start","ip":"0.0.0.0","mask":24,"port":1})",
                    "\"0.0.0.0\""},
        RefusedCase{"MulticastIp", R"({"op":"start","ip":"224.0.0.1","mask":24,"port":1})",
                    "\"224.0.0.1\""},
        RefusedCase{"Ipv6AsIp", R"({"op":"start","ip":"fd08::5","mask":24,"port":1})",
                    "\"fd08::5\""},
        RefusedCase{"ControlBytesQuoted",
                    R"({"op":"start","ip":"10.8.0.5\n-extra 0.0.0.0/0","mask":24,"port":1})",
                    "\"10.8.0.5?-extra 0.0.0.0/0\""},
        RefusedCase{"MappedIpv6", Start(R"("ipv6":"::ffff:10.8.0.5")"), "unicast IPv6"},
        RefusedCase{"Ipv6WithPrefix", Start(R"("ipv6":"fd08::5/64")"), "\"fd08::5/64\""},
        RefusedCase{"MulticastIpv6", Start(R"("ipv6":"ff02::1")"), "\"ff02::1\""},
        RefusedCase{"MaskZero", R"({"op":"start","ip":"10.8.0.5","mask":0,"port":1})",
                    "\"mask\" must be a whole number from 1 to 32"},
        RefusedCase{"MaskTooLong", R"({"op":"start","ip":"10.8.0.5","mask":33,"port":1})",
                    "\"mask\""},
        RefusedCase{"MaskAsText", R"({"op":"start","ip":"10.8.0.5","mask":"24","port":1})",
                    "\"mask\""},
        RefusedCase{"MaskFraction", R"({"op":"start","ip":"10.8.0.5","mask":24.5,"port":1})",
                    "\"mask\""},
        RefusedCase{"PortZero", R"({"op":"start","ip":"10.8.0.5","mask":24,"port":0})",
                    "\"port\" must be a whole number from 1 to 65535"},
        RefusedCase{"PortTooHigh", R"({"op":"start","ip":"10.8.0.5","mask":24,"port":65536})",
                    "\"port\""},
        RefusedCase{"DnsNotArray", Start(R"("dns":"10.201.0.53")"), "\"dns\" must be an array"},
        RefusedCase{"DnsNotText", Start(R"("dns":[53])"), "\"dns\"[0] must be a string"},
        RefusedCase{"DnsTrailingBlank", Start(R"("dns":["10.201.0.53 "])"),
                    "\"dns\"[0] is not an IPv4 address: \"10.201.0.53 \""},
        RefusedCase{"Dns6GivenIpv4", Start(R"("dns6":["fd21::53","10.201.0.53"])"),
                    "\"dns6\"[1] is not an IPv6 address"},
        RefusedCase{"TooManyDns",
                    Start(R"("dns":["1.1.1.1","1.1.1.2","1.1.1.3","1.1.1.4","1.1.1.5",)"
                          R"("1.1.1.6","1.1.1.7","1.1.1.8","1.1.1.9"])"),
                    "at most 8"},
        RefusedCase{"HostName", Start(R"("hosts":["gw.example"])"),
                    "\"hosts\"[0] is not an address: \"gw.example\""},
        RefusedCase{"NetworkHostBits", Start(R"("networks":["10.201.0.1/24"])"),
                    "has host bits set beyond its prefix length: \"10.201.0.1/24\""},
        RefusedCase{"NetworkWithoutPrefix", Start(R"("networks":["10.201.0.0"])"),
                    "is not an address/prefix network"},
        RefusedCase{"NetworkPrefixTooLong", Start(R"("networks":["10.201.0.0/33"])"),
                    "prefix length outside 0 to 32"},
        RefusedCase{"NetworkPrefixLeadingZero", Start(R"("networks":["10.201.0.0/024"])"),
                    "prefix length"},
        RefusedCase{"NetworkPrefixSigned", Start(R"("networks":["10.201.0.0/+24"])"),
                    "prefix length"},
        RefusedCase{"NetworkTwoPrefixes", Start(R"("networks":["10.201.0.0/24/8"])"),
                    "prefix length"},
        RefusedCase{"NetworkIpv6PrefixTooLong", Start(R"("networks":["fd21::/129"])"),
                    "outside 0 to 128"},
        RefusedCase{"NetworkWithRouteWords", Start(R"("networks":["10.9.0.0/16 dev lo"])"),
                    "prefix length"},
        RefusedCase{"TooLong", Start(R"("hosts":[")" + std::string(4096, '1') + R"("])"),
                    "longer than 4095 bytes"}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

TEST(LaunchRequest, StartIsWrittenBackCanonicallyOnBothCommandLines)
{
    LaunchRequest request;
    std::string error;
    ASSERT_TRUE(ParseLaunchRequest(
        Start(R"("ipv6":"FD08:0:0::5","dns":["10.201.0.53","10.201.0.54"],"dns6":["FD21::53"],)"
              R"("hosts":["10.201.0.9","fd21:0::9"],"networks":["10.201.0.0/24","FD21::/64",)"
              R"("0.0.0.0/0"])"),
        &request, &error))
        << error;
    EXPECT_EQ(LaunchRequest::Op::kStart, request.op);
    EXPECT_EQ((std::vector<std::string>{"-ip", "10.8.0.5", "-mask", "24", "-port", "17000", "-ipv6",
                                        "fd08::5", "-dns", "10.201.0.53,10.201.0.54", "-dns6",
                                        "fd21::53", "-host", "10.201.0.9,fd21::9", "-extra",
                                        "10.201.0.0/24,fd21::/64,0.0.0.0/0"}),
              TunshimArguments(request.tunnel));
    EXPECT_EQ((std::vector<std::string>{"-ip", "10.8.0.5", "-port", "17000", "-ipv6", "fd08::5",
                                        "-egress-dev", "eth0"}),
              RelayArguments(request.tunnel, "eth0"));
}

TEST(LaunchRequest, EmptyListsAndNoIpv6LeaveTheirOptionsOut)
{
    LaunchRequest request;
    std::string error;
    ASSERT_TRUE(ParseLaunchRequest(Start(R"("ipv6":"","dns":[],"networks":[])"), &request, &error))
        << error;
    EXPECT_EQ((std::vector<std::string>{"-ip", "10.8.0.5", "-mask", "24", "-port", "17000"}),
              TunshimArguments(request.tunnel));
    EXPECT_EQ((std::vector<std::string>{"-ip", "10.8.0.5", "-port", "17000"}),
              RelayArguments(request.tunnel, ""));

    ASSERT_TRUE(ParseLaunchRequest(R"({"op":"stop"})", &request, &error)) << error;
    EXPECT_EQ(LaunchRequest::Op::kStop, request.op);
}

struct PeerCase {
    const char *name;
    PeerIdentity peer;
    bool allowed;
};

TEST(PeerPolicy, ServesOnlyTheNamedUsersAndGroupMembers)
{
    PeerPolicy policy;
    std::string error;
    ASSERT_TRUE(policy.AllowUser("1000", &error));
    ASSERT_TRUE(policy.AllowGroup("2000", &error));
    const PeerCase cases[] = {
        {"allowed user", {1, 1000, 1000, {}}, true},
        {"primary group", {1, 1001, 2000, {}}, true},
        {"supplementary group", {1, 1001, 1001, {5, 2000}}, true},
        {"root is not named", {1, 0, 0, {0}}, false},
        {"other user", {1, 1001, 1001, {5, 6}}, false},
    };
    for (const PeerCase &c : cases) {
        EXPECT_EQ(c.allowed, policy.Allows(c.peer)) << c.name;
    }
}

TEST(PeerPolicy, NamesAreLookedUpAndUnknownOnesRefused)
{
    PeerPolicy policy;
    std::string error;
    EXPECT_TRUE(policy.Empty());
    ASSERT_TRUE(policy.AllowUser("root", &error)) << error;
    EXPECT_TRUE(policy.Allows({1, 0, 0, {}}));
    EXPECT_FALSE(policy.AllowUser("no-such-user-hx", &error));
    EXPECT_EQ("no user \"no-such-user-hx\"", error);
    EXPECT_FALSE(policy.AllowGroup("no-such-group-hx", &error));
    EXPECT_EQ("no group \"no-such-group-hx\"", error);
    // Not a number that fits a user id: looked up as a name, and not found.
    EXPECT_FALSE(policy.AllowUser("4294967295", &error));
}

} // namespace
