// The tunnel launcher's checks of what callers send and who they are: every
// value that reaches tunshim's or the relay's command line is parsed and
// written back by the launcher, and refusals name the rejected value.
#include "gateway_ticket.h"
#include "host_record.h"
#include "launch_request.h"
#include "peer_policy.h"
#include "refusal_log.h"
#include "test_files.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Start(const std::string &members)
{
    return R"({"op":"start","ip":"10.8.0.5","mask":24,"port":17000)" +
           (members.empty() ? "" : "," + members) + "}";
}

// Labels of 63 letters joined by dots, cut to `length` characters.
std::string DomainOfLength(size_t length)
{
    std::string name;
    while (name.size() < length) {
        name += (name.empty() ? "" : ".") + std::string(63, 'a');
    }
    name.resize(length);
    return name;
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
        RefusedCase{"DnsUnspecified", Start(R"("dns":["0.0.0.0"])"),
                    "\"dns\"[0] is not a unicast IPv4 address: \"0.0.0.0\""},
        RefusedCase{"DnsBroadcast", Start(R"("dns":["10.201.0.53","255.255.255.255"])"),
                    "\"dns\"[1] is not a unicast IPv4 address: \"255.255.255.255\""},
        RefusedCase{"DnsMulticast", Start(R"("dns":["224.0.0.251"])"), "\"224.0.0.251\""},
        RefusedCase{"DnsLastMulticast", Start(R"("dns":["239.255.255.255"])"),
                    "\"239.255.255.255\""},
        RefusedCase{"Dns6Unspecified", Start(R"("dns6":["::"])"),
                    "\"dns6\"[0] is not a unicast IPv6 address: \"::\""},
        RefusedCase{"Dns6Multicast", Start(R"("dns6":["FF02::FB"])"),
                    "is not a unicast IPv6 address: \"FF02::FB\""},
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
        RefusedCase{"TooLong", Start(R"("hosts":[")" + std::string(kMaxRequestLine, '1') + R"("])"),
                    "longer than 65535 bytes"},
        RefusedCase{"UnknownDnsMode", Start(R"("dns_mode":"systemd")"),
                    "\"dns_mode\" must be one of auto, file, resolved, resolvconf: \"systemd\""},
        RefusedCase{"DnsModeWithAnOption", Start(R"("dns_mode":"file -offload off")"),
                    "\"file -offload off\""},
        RefusedCase{"DnsModeNotText", Start(R"("dns_mode":1)"), "\"dns_mode\" must be one of"},
        RefusedCase{"DomainsNotArray", Start(R"("dns_domains":"corp.example")"),
                    "\"dns_domains\" must be an array of at most 16 strings"},
        RefusedCase{"TooManyDomains",
                    Start(R"("dns_domains":["a","b","c","d","e","f","g","h","i","j","k","l","m",)"
                          R"("n","o","p","q"])"),
                    "at most 16"},
        RefusedCase{"DomainWithShellWords", Start(R"("dns_domains":["corp.example;reboot"])"),
                    "\"dns_domains\"[0] is not a DNS name: \"corp.example;reboot\""},
        RefusedCase{"DomainWithAnOption", Start(R"("dns_domains":["x -dns 1.2.3.4"])"),
                    "is not a DNS name"},
        RefusedCase{"DomainListInOne", Start(R"("dns_domains":["a.example,b.example"])"),
                    "is not a DNS name: \"a.example,b.example\""},
        RefusedCase{"DomainRoutingMark", Start(R"("dns_domains":["~."])"), "is not a DNS name"},
        RefusedCase{"DomainEmpty", Start(R"("dns_domains":["corp.example",""])"),
                    "\"dns_domains\"[1] is not a DNS name"},
        RefusedCase{"DomainEmptyLabel", Start(R"("dns_domains":["corp..example"])"),
                    "is not a DNS name"},
        RefusedCase{"DomainLabelHyphen", Start(R"("dns_domains":["-corp.example"])"),
                    "is not a DNS name"},
        RefusedCase{"DomainNotAscii", Start(R"("dns_domains":["例子.example"])"),
                    "is not a DNS name"},
        RefusedCase{"DomainLabelTooLong",
                    Start(R"("dns_domains":[")" + std::string(64, 'a') + R"(.example"])"),
                    "is not a DNS name"},
        RefusedCase{"DomainTooLong", Start(R"("dns_domains":[")" + DomainOfLength(254) + R"("])"),
                    "is not a DNS name"}),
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
    EXPECT_EQ((std::vector<std::string>{
                  "-ip", "10.8.0.5", "-mask", "24", "-port", "17000", "-dns-mode", "auto", "-ipv6",
                  "fd08::5", "-dns", "10.201.0.53,10.201.0.54", "-dns6", "fd21::53", "-host",
                  "10.201.0.9,fd21::9", "-extra", "10.201.0.0/24,fd21::/64,0.0.0.0/0"}),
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
    EXPECT_EQ((std::vector<std::string>{"-ip", "10.8.0.5", "-mask", "24", "-port", "17000",
                                        "-dns-mode", "auto"}),
              TunshimArguments(request.tunnel));
    ASSERT_TRUE(ParseLaunchRequest(Start(R"("dns_mode":"resolvconf")"), &request, &error)) << error;
    EXPECT_EQ((std::vector<std::string>{"-ip", "10.8.0.5", "-mask", "24", "-port", "17000",
                                        "-dns-mode", "resolvconf"}),
              TunshimArguments(request.tunnel));
    EXPECT_EQ((std::vector<std::string>{"-ip", "10.8.0.5", "-port", "17000"}),
              RelayArguments(request.tunnel, ""));

    ASSERT_TRUE(ParseLaunchRequest(R"({"op":"stop"})", &request, &error)) << error;
    EXPECT_EQ(LaunchRequest::Op::kStop, request.op);
}

TEST(LaunchRequest, DnsDomainsReachTunshimInLowerCaseWithoutTheFinalDot)
{
    LaunchRequest request;
    std::string error;
    const std::string longest = DomainOfLength(253);
    ASSERT_TRUE(ParseLaunchRequest(
        Start(R"("dns":["10.201.0.53"],"dns_domains":["Corp.Example.","x-1.lab",")" + longest +
              R"("])"),
        &request, &error))
        << error;
    EXPECT_EQ((std::vector<std::string>{"-ip", "10.8.0.5", "-mask", "24", "-port", "17000",
                                        "-dns-mode", "auto", "-dns", "10.201.0.53", "-dns-domains",
                                        "corp.example,x-1.lab," + longest}),
              TunshimArguments(request.tunnel));
}

TEST(LaunchRequest, LoopbackAndOrdinaryNameServersAreKept)
{
    LaunchRequest request;
    std::string error;
    ASSERT_TRUE(ParseLaunchRequest(
        Start(R"("dns":["127.0.0.53","10.201.0.53","223.255.255.254","240.0.0.1"],)"
              R"("dns6":["::1","fd21::53","fe80::1"])"),
        &request, &error))
        << error;
    EXPECT_EQ(
        (std::vector<std::string>{"127.0.0.53", "10.201.0.53", "223.255.255.254", "240.0.0.1"}),
        request.tunnel.dns);
    EXPECT_EQ((std::vector<std::string>{"::1", "fd21::53", "fe80::1"}), request.tunnel.dns6);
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

TEST(PeerPolicy, SocketIsOpenedOnlyToWhoMayBeAllowed)
{
    const struct {
        const char *name;
        std::vector<std::string> users;
        std::vector<std::string> groups;
        bool ok;
        SocketAccess access;
    } cases[] = {
        {"one user", {"1000"}, {}, true, {1000, 0, 0600}},
        {"one group", {}, {"2000"}, true, {0, 2000, 0660}},
        {"first group named", {"1000"}, {"2001", "2000"}, true, {0, 2001, 0660}},
        {"several users", {"1000", "1001"}, {}, false, {}},
    };
    for (const auto &c : cases) {
        PeerPolicy policy;
        std::string error;
        for (const std::string &user : c.users) {
            ASSERT_TRUE(policy.AllowUser(user, &error)) << error;
        }
        for (const std::string &group : c.groups) {
            ASSERT_TRUE(policy.AllowGroup(group, &error)) << error;
        }
        SocketAccess access;
        EXPECT_EQ(c.ok, policy.Access(&access, &error)) << c.name;
        if (c.ok) {
            EXPECT_EQ(c.access.owner, access.owner) << c.name;
            EXPECT_EQ(c.access.group, access.group) << c.name;
            EXPECT_EQ(c.access.mode, access.mode) << c.name;
        } else {
            EXPECT_NE(std::string::npos, error.find("name a group")) << error;
        }
    }
}

TEST(RefusalLog, AFloodBecomesOneLinePerSecondWithItsCount)
{
    using namespace std::chrono_literals;
    std::vector<std::string> lines;
    RefusalLog log([&lines](const std::string &line) { lines.push_back(line); });
    const RefusalLog::Clock::time_point start{};

    // A lone refusal is told at once.
    log.Note("uid 7 (pid 70): user 7 may not use the launcher", start);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("refused uid 7 (pid 70): user 7 may not use the launcher", lines[0]);

    // 30,000 refusals in the next three seconds, flushed as often as the
    // launcher's loop would.
    constexpr int kFlood = 30000;
    for (int i = 1; i <= kFlood; ++i) {
        const auto now = start + std::chrono::microseconds(i * 100);
        log.Note("uid 8 (pid " + std::to_string(i) + "): too many", now);
        log.Flush(now);
    }
    log.Flush(start + 5s);
    EXPECT_LE(lines.size(), 5u);
    size_t told = 1;
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t count_at = std::string("refused ").size();
        told += std::stoul(lines[i].substr(count_at));
        EXPECT_NE(std::string::npos,
                  lines[i].find(" more callers in the last second, the last uid 8"))
            << lines[i];
    }
    EXPECT_EQ(kFlood + 1u, told);
    EXPECT_NE(std::string::npos, lines.back().find("(pid 30000): too many")) << lines.back();

    // Quiet again: the next refusal gets its own line at once.
    log.Note("uid 9 (pid 90): too many", start + 10s);
    EXPECT_EQ("refused uid 9 (pid 90): too many", lines.back());
}

HostRecord SampleRecord()
{
    HostRecord record;
    record.boot_id = "0b7e5c1a-4f0e-4c55-9d1a-7b1f0c2e9a31";
    record.resolver.kind = ResolverState::Kind::kLink;
    record.resolver.link = "../run/resolver stub.conf";
    record.resolver.target_present = true;
    // Whatever bytes the administrator wrote, a field's own syntax included.
    static const char kBytes[] = "nameserver 10.0.0.1\nbytes 5\nend 0\n\0\xff";
    record.resolver.bytes.assign(kBytes, sizeof(kBytes) - 1);
    record.routes4 = {"10.201.0.9 via 10.200.0.2 dev hxc0 table local src 10.200.0.1"};
    record.routes6 = {"fd21::9 via fd20::2 dev hxc0 table local metric 1024 pref medium"};
    record.tunshim = {4242, 123456789012ULL};
    record.relay = {4241, 123456789000ULL};
    record.dns_back_end = "resolvconf";
    return record;
}

void ExpectSameRecord(const HostRecord &a, const HostRecord &b)
{
    EXPECT_EQ(a.boot_id, b.boot_id);
    EXPECT_EQ(a.resolver.kind, b.resolver.kind);
    EXPECT_EQ(a.resolver.link, b.resolver.link);
    EXPECT_EQ(a.resolver.target_present, b.resolver.target_present);
    EXPECT_EQ(a.resolver.bytes, b.resolver.bytes);
    EXPECT_EQ(a.routes4, b.routes4);
    EXPECT_EQ(a.routes6, b.routes6);
    EXPECT_EQ(a.tunshim.pid, b.tunshim.pid);
    EXPECT_EQ(a.tunshim.start_time, b.tunshim.start_time);
    EXPECT_EQ(a.relay.pid, b.relay.pid);
    EXPECT_EQ(a.relay.start_time, b.relay.start_time);
    EXPECT_EQ(a.dns_back_end, b.dns_back_end);
}

TEST(HostRecord, SavedRecordReadsBackWholeAndOwnerOnly)
{
    hx_test::TempFolder folder;
    const HostRecordFile file(folder.Path() + "/host-record");
    HostRecord read;
    std::string error;
    EXPECT_EQ(HostRecordFile::Loaded::kNone, file.Load(&read, &error));

    const HostRecord record = SampleRecord();
    ASSERT_TRUE(file.Save(record, &error)) << error;
    struct stat info {};
    ASSERT_EQ(0, stat(file.path().c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777);
    ASSERT_EQ(HostRecordFile::Loaded::kRecord, file.Load(&read, &error)) << error;
    ExpectSameRecord(record, read);
    // Nothing of the temporary file is left beside it.
    EXPECT_FALSE(hx_test::PathExists(file.path() + ".hx-new"));

    file.Remove();
    EXPECT_EQ(HostRecordFile::Loaded::kNone, file.Load(&read, &error));
}

TEST(HostRecord, DamagedRecordsAreRefusedWithoutHarm)
{
    const std::string whole = HostRecordFile::Encode(SampleRecord());
    const std::string end_field = "end 0\n\n";
    ASSERT_EQ(whole.size() - end_field.size(), whole.rfind(end_field));
    const std::string without_end = whole.substr(0, whole.size() - end_field.size());
    const auto replaced = [&whole](const std::string &from, const std::string &to) {
        std::string text = whole;
        const size_t at = text.find(from);
        EXPECT_NE(std::string::npos, at) << "not in the record: " << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"other file", "nameserver 10.0.0.1\n"},
        {"cut in the middle", whole.substr(0, whole.size() / 2)},
        {"cut before its end", without_end},
        {"one byte short", whole.substr(0, whole.size() - 1)},
        {"bytes after its end", whole + "x"},
        {"length too long", replaced("boot 36\n", "boot 37\n")},
        {"length not a number", replaced("boot 36\n", "boot 3x\n")},
        {"unknown field", without_end + "command 2\nrm\n" + end_field},
        {"unknown resolver kind", replaced("resolver 4\nlink", "resolver 4\npipe")},
        {"process not numbers", replaced("tunshim 17\n4242 ", "tunshim 17\n42x2 ")},
        {"unknown resolver back end", replaced("dns 10\nresolvconf", "dns 10\nresolvcmd ")},
        {"other format", replaced("hx-host-record 1", "hx-host-record 2")},
    };
    hx_test::TempFolder folder;
    const HostRecordFile file(folder.Path() + "/host-record");
    for (const auto &c : cases) {
        hx_test::WriteFile(file.path(), c.text);
        HostRecord read = SampleRecord();
        read.boot_id = "untouched";
        std::string error;
        EXPECT_EQ(HostRecordFile::Loaded::kRefused, file.Load(&read, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_EQ("untouched", read.boot_id) << c.name;
        EXPECT_EQ(c.text, hx_test::ReadFile(file.path())) << c.name;
    }
}

// A resolver file as the launcher found it (before) and as a tunnel left it
// (change); restoring brings back exactly what was found.
struct ResolverCase {
    const char *name;
    std::function<void(const std::string &folder)> before;
    std::function<void(const std::string &folder)> change;
};

void Link(const std::string &target, const std::string &path)
{
    unlink(path.c_str());
    ASSERT_EQ(0, symlink(target.c_str(), path.c_str())) << path;
}

void Replace(const std::string &path, const std::string &content)
{
    unlink(path.c_str());
    hx_test::WriteFile(path, content);
}

constexpr char kOriginal[] = "# the host's own\nnameserver 192.0.2.53\noptions edns0\n";
constexpr char kTunnels[] = "nameserver 10.201.0.53\n# the host's own\nnameserver 192.0.2.53\n";

TEST(HostRecord, ResolverComesBackAsItWas)
{
    const ResolverCase cases[] = {
        {"file rewritten", [](const std::string &d) { Replace(d + "/resolv.conf", kOriginal); },
         [](const std::string &d) { hx_test::WriteFile(d + "/resolv.conf", kTunnels); }},
        {"file emptied", [](const std::string &d) { Replace(d + "/resolv.conf", kOriginal); },
         [](const std::string &d) { hx_test::WriteFile(d + "/resolv.conf", ""); }},
        {"file replaced by a link",
         [](const std::string &d) { Replace(d + "/resolv.conf", kOriginal); },
         [](const std::string &d) {
             Replace(d + "/elsewhere", kTunnels);
             Link("elsewhere", d + "/resolv.conf");
         }},
        {"file removed", [](const std::string &d) { Replace(d + "/resolv.conf", kOriginal); },
         [](const std::string &d) { unlink((d + "/resolv.conf").c_str()); }},
        {"link's target rewritten",
         [](const std::string &d) {
             Replace(d + "/stub.conf", kOriginal);
             Link("stub.conf", d + "/resolv.conf");
         },
         [](const std::string &d) { hx_test::WriteFile(d + "/stub.conf", kTunnels); }},
        {"link replaced by a file",
         [](const std::string &d) {
             Replace(d + "/stub.conf", kOriginal);
             Link(d + "/stub.conf", d + "/resolv.conf");
         },
         [](const std::string &d) { Replace(d + "/resolv.conf", kTunnels); }},
        {"link pointed elsewhere",
         [](const std::string &d) {
             Replace(d + "/stub.conf", kOriginal);
             Link("stub.conf", d + "/resolv.conf");
         },
         [](const std::string &d) {
             Replace(d + "/elsewhere", kTunnels);
             Link("elsewhere", d + "/resolv.conf");
         }},
        {"dangling link replaced by a file",
         [](const std::string &d) { Link("gone.conf", d + "/resolv.conf"); },
         [](const std::string &d) { Replace(d + "/resolv.conf", kTunnels); }},
        {"missing file created", [](const std::string &d) { unlink((d + "/resolv.conf").c_str()); },
         [](const std::string &d) { hx_test::WriteFile(d + "/resolv.conf", kTunnels); }},
    };
    for (const ResolverCase &c : cases) {
        SCOPED_TRACE(c.name);
        hx_test::TempFolder folder;
        const std::string path = folder.Path() + "/resolv.conf";
        c.before(folder.Path());
        ResolverState found;
        std::string error;
        ASSERT_TRUE(CaptureResolver(path, &found, &error)) << error;
        c.change(folder.Path());
        ASSERT_TRUE(RestoreResolver(path, found, &error)) << error;

        ResolverState now;
        ASSERT_TRUE(CaptureResolver(path, &now, &error)) << error;
        EXPECT_EQ(found.kind, now.kind);
        EXPECT_EQ(found.link, now.link);
        EXPECT_EQ(found.target_present, now.target_present);
        EXPECT_EQ(found.bytes, now.bytes);
        EXPECT_FALSE(hx_test::PathExists(path + ".hx-new"));
        // A link's target is put back where the link leads, not elsewhere.
        if (found.kind == ResolverState::Kind::kLink && found.target_present) {
            EXPECT_EQ(kOriginal, hx_test::ReadFile(folder.Path() + "/stub.conf"));
        }
        if (found.kind == ResolverState::Kind::kLink && !found.target_present) {
            EXPECT_FALSE(hx_test::PathExists(folder.Path() + "/gone.conf"));
        }
    }
}

TEST(HostRecord, UnchangedResolverIsNotWritten)
{
    hx_test::TempFolder folder;
    const std::string path = folder.Path() + "/resolv.conf";
    hx_test::WriteFile(path, kOriginal);
    ResolverState found;
    std::string error;
    ASSERT_TRUE(CaptureResolver(path, &found, &error)) << error;
    struct stat before {};
    ASSERT_EQ(0, stat(path.c_str(), &before));
    ASSERT_TRUE(RestoreResolver(path, found, &error)) << error;
    struct stat after {};
    ASSERT_EQ(0, stat(path.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(HostRecord, RecordThatCannotBeWrittenNamesTheCause)
{
    hx_test::TempFolder folder;
    const HostRecordFile file(folder.Path() + "/gone/host-record");
    std::string error;
    EXPECT_FALSE(file.Save(HostRecord{}, &error));
    EXPECT_NE(std::string::npos, error.find("gone")) << error;
    EXPECT_NE(std::string::npos, error.find("No such file or directory")) << error;
}

// A gateway entry of a tunnel answer, as the controller writes it.
std::string GatewayEntry(int port)
{
    hxgate::Grant grant;
    grant.user = "alice";
    grant.session = "s-1";
    grant.issued = 1;
    grant.expires = 2;
    hxgate::GatewayTicket ticket;
    ticket.index = 0;
    ticket.target.host = "10.200.0.2";
    ticket.target.port = static_cast<uint16_t>(port);
    ticket.target.knock_secret = "secret";
    ticket.ca_pem = "-----BEGIN CERTIFICATE-----\n";
    ticket.pass.grant = hxgate::SignGrant(grant, hxgate::GenerateGrantKey().get());
    std::string text = hxgate::GatewayTicketJson(ticket);
    // Written by hand so that an out-of-range port gets through the writer.
    const std::string written = "\"port\":" + std::to_string(ticket.target.port);
    text.replace(text.find(written), written.size(), "\"port\":" + std::to_string(port));
    return text;
}

TEST(LaunchRequest, GatewaysGoToTheRelayInAFileNeverOnItsCommandLine)
{
    LaunchRequest request;
    std::string error;
    const std::string entry = GatewayEntry(47001);
    ASSERT_TRUE(ParseLaunchRequest(Start(R"("gateways":[)" + entry + "]"), &request, &error))
        << error;
    ASSERT_EQ(request.tunnel.gateways.size(), 1u);
    const std::vector<std::string> arguments =
        RelayArguments(request.tunnel, "", "/run/qrvsdp-tunnel/gateways.json");
    EXPECT_EQ((std::vector<std::string>{"-ip", "10.8.0.5", "-port", "17000", "-gateways",
                                        "/run/qrvsdp-tunnel/gateways.json"}),
              arguments);
    for (const std::string &argument : arguments) {
        EXPECT_EQ(argument.find("grant"), std::string::npos) << argument;
    }
    EXPECT_EQ(GatewaysFileText(request.tunnel), "[" + request.tunnel.gateways[0] + "]");

    struct Case {
        std::string gateways;
        const char *quoted;
    } refused[] = {
        {R"("gateways":{})", "gateways"},
        {R"("gateways":[{"index":0,"up":true}])", "address"},
        {R"("gateways":[)" + GatewayEntry(70000) + "]", "port"},
        {R"("gateways":[)" + std::string(9, ' ') + GatewayEntry(1) + "," + GatewayEntry(2) + "," +
             GatewayEntry(3) + "," + GatewayEntry(4) + "," + GatewayEntry(5) + "," +
             GatewayEntry(6) + "," + GatewayEntry(7) + "," + GatewayEntry(8) + "," +
             GatewayEntry(9) + "]",
         "gateways"},
    };
    for (const Case &c : refused) {
        EXPECT_FALSE(ParseLaunchRequest(Start(c.gateways), &request, &error)) << c.gateways;
        EXPECT_NE(error.find(std::string("\"") + c.quoted + "\""), std::string::npos) << error;
    }
}

} // namespace
