// The protected network end to end: the client host reaches it only through
// a hidden gateway that checks every flow against the grant the controller
// signed for the session. Three hosts of the test bed take part:
//
//   client     the bed's own namespace: the client, the simulator, the
//              launcher, tunshim and the relay; hxg0 10.210.0.1/24 (and
//              10.210.0.3, a source that never knocks)
//   gateway    namespace "gateway": tunnel-gateway on hxw0 10.210.0.2, and
//              hxp0 10.211.0.1/24 towards the protected host; it forwards
//              nothing, so only its own connections pass
//   protected  namespace "protected": hxq0 10.211.0.2/24, and the protected
//              servers 10.212.0.1, .2 and .53 on its loopback interface
//
// The client host has no route to 10.212.0.0/24 but the tunnel's.
#include "client_bed.h"
#include "command_runner.h"
#include "far_host_dns.h"
#include "gateway_dialer.h"
#include "gateway_passes.h"
#include "gateway_watch.h"
#include "grant.h"
#include "knock_keys.h"
#include "private_folder.h"
#include "test_bed.h"
#include "test_files.h"
#include "test_http_server.h"
#include "unique_fd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

using namespace e2e;
using hx_test::ReadFile;
using hxgate::FlowAnswer;
using hxgate::FlowProtocol;
using test_bed::Ip;

constexpr char kGatewayNs[] = "gateway";
constexpr char kProtectedNs[] = "protected";
constexpr char kClientSide[] = "10.210.0.1";
constexpr char kGatewayAddr[] = "10.210.0.2";
constexpr char kStrangerAddr[] = "10.210.0.3"; // on the client host, never knocks
constexpr char kGatewayInside[] = "10.211.0.1";
constexpr char kProtectedSide[] = "10.211.0.2";
constexpr char kProtectedNet[] = "10.212.0.0/24";
constexpr char kGrantedHost[] = "10.212.0.1";
constexpr char kOtherHost[] = "10.212.0.2";
constexpr char kProtectedDns[] = "10.212.0.53";
constexpr char kProtectedName[] = "files.corp.test";
constexpr uint16_t kGatewayPort = 47001;
constexpr char kGatewayName[] = "protected";
constexpr char kPage[] = "a page behind the gateway";
constexpr int kFlowTimeoutMs = 5000;
constexpr auto kGatewayTime = 15s; // the simulator's watch knocks every 2 s
constexpr auto kNoAnswerTime = 1500ms;

std::string GatewayFolder()
{
    return std::string(kFolder) + "/gateway";
}

std::string GrantKeyPath()
{
    return std::string(kFolder) + "/grant.key";
}

std::string GatewayReport(const char *status)
{
    return std::string("gateway ") + kGatewayName + " " + status;
}

// `ip` in the client host; false with what it said when it failed.
bool IpDone(const std::vector<std::string> &args, std::string *errors)
{
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    if (CommandRunner::Run(argv, &output, 1 << 16) == 0) {
        return true;
    }
    *errors += "ip";
    for (const std::string &arg : args) {
        *errors += " " + arg;
    }
    *errors += ": " + output + "\n";
    return false;
}

bool LinkUp(const std::string &ns, const std::string &device)
{
    return Ip({"-n", ns, "-o", "link", "show", device}).find("state UP") != std::string::npos;
}

// The gateway and protected hosts, behind the client host.
bool BuildHosts(std::string *errors)
{
    const std::vector<std::vector<std::string>> steps = {
        {"netns", "add", kGatewayNs},
        {"netns", "add", kProtectedNs},
        {"-n", kGatewayNs, "link", "set", "lo", "up"},
        {"-n", kProtectedNs, "link", "set", "lo", "up"},
        {"link", "add", "hxg0", "type", "veth", "peer", "name", "hxw0", "netns", kGatewayNs},
        {"addr", "add", std::string(kClientSide) + "/24", "dev", "hxg0"},
        {"addr", "add", std::string(kStrangerAddr) + "/24", "dev", "hxg0"},
        {"link", "set", "hxg0", "up"},
        {"-n", kGatewayNs, "addr", "add", std::string(kGatewayAddr) + "/24", "dev", "hxw0"},
        {"-n", kGatewayNs, "link", "set", "hxw0", "up"},
        {"-n", kGatewayNs, "link", "add", "hxp0", "type", "veth", "peer", "name", "hxq0", "netns",
         kProtectedNs},
        {"-n", kGatewayNs, "addr", "add", std::string(kGatewayInside) + "/24", "dev", "hxp0"},
        {"-n", kGatewayNs, "link", "set", "hxp0", "up"},
        {"-n", kGatewayNs, "route", "add", kProtectedNet, "via", kProtectedSide},
        {"-n", kProtectedNs, "addr", "add", std::string(kProtectedSide) + "/24", "dev", "hxq0"},
        {"-n", kProtectedNs, "link", "set", "hxq0", "up"},
        {"-n", kProtectedNs, "route", "add", "default", "via", kGatewayInside},
    };
    for (const auto &step : steps) {
        if (!IpDone(step, errors)) {
            return false;
        }
    }
    for (const char *host : {kGrantedHost, kOtherHost, kProtectedDns}) {
        if (!IpDone({"-n", kProtectedNs, "addr", "add", std::string(host) + "/32", "dev", "lo"},
                    errors)) {
            return false;
        }
    }
    // The gateway host must not route between the client and the protected
    // host (a new namespace takes the host's setting): only the gateway
    // program's own connections reach the latter.
    std::string output;
    if (CommandRunner::Run(
            {"ip", "netns", "exec", kGatewayNs, "sysctl", "-qw", "net.ipv4.ip_forward=0"}, &output,
            1 << 16) != 0) {
        *errors += "cannot stop the gateway host forwarding: " + output + "\n";
        return false;
    }
    return test_bed::WaitUntil(
        [] {
            // hxg0's link-local address (and its local route) comes once
            // duplicate detection is done; the host is settled only then.
            const std::string link_local =
                Ip({"-6", "-o", "addr", "show", "dev", "hxg0", "scope", "link"});
            return !link_local.empty() && link_local.find("tentative") == std::string::npos &&
                   Ip({"-o", "link", "show", "hxg0"}).find("state UP") != std::string::npos &&
                   LinkUp(kGatewayNs, "hxw0") && LinkUp(kGatewayNs, "hxp0") &&
                   LinkUp(kProtectedNs, "hxq0");
        },
        10s);
}

// A connection attempt to each address, at once; true when any completed
// (or was refused) within the wait, which only a reachable host does.
bool AnyAnswers(const std::vector<std::pair<std::string, uint16_t>> &targets)
{
    std::vector<UniqueFd> sockets;
    std::vector<pollfd> waits;
    for (const auto &target : targets) {
        sockets.emplace_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(target.second);
        inet_pton(AF_INET, target.first.c_str(), &to.sin_addr);
        connect(sockets.back().Get(), reinterpret_cast<sockaddr *>(&to), sizeof(to));
        waits.push_back({sockets.back().Get(), POLLOUT, 0});
    }
    const auto deadline = std::chrono::steady_clock::now() + kNoAnswerTime;
    for (auto now = std::chrono::steady_clock::now(); now < deadline;
         now = std::chrono::steady_clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (poll(waits.data(), waits.size(), static_cast<int>(left.count())) > 0) {
            return true;
        }
    }
    return false;
}

// What came back to `source` from the gateway's address while a connection
// from there was tried: TCP segments from the gateway's port (SYN-ACK or
// reset) and ICMP messages, caught by raw sockets beside the attempt.
struct Answers {
    int tcp = 0;
    int icmp = 0;
};

Answers AnswersTo(const std::string &source)
{
    UniqueFd tcp_capture(socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    UniqueFd icmp_capture(socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP));
    UniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kGatewayPort);
    inet_pton(AF_INET, kGatewayAddr, &to.sin_addr);
    socklen_t size = sizeof(from);
    Answers answers;
    if (tcp_capture.Get() < 0 || icmp_capture.Get() < 0 ||
        bind(probe.Get(), reinterpret_cast<sockaddr *>(&from), sizeof(from)) != 0 ||
        getsockname(probe.Get(), reinterpret_cast<sockaddr *>(&from), &size) != 0) {
        ADD_FAILURE() << "cannot capture from " << source << ": " << std::strerror(errno);
        return answers;
    }
    connect(probe.Get(), reinterpret_cast<sockaddr *>(&to), sizeof(to));
    pollfd done{probe.Get(), POLLOUT, 0};
    poll(&done, 1, static_cast<int>(std::chrono::milliseconds(kNoAnswerTime).count()));

    unsigned char packet[2048];
    for (ssize_t got; (got = recv(tcp_capture.Get(), packet, sizeof(packet), 0)) > 0;) {
        const auto *ip = reinterpret_cast<const iphdr *>(packet);
        const size_t header = ip->ihl * 4u;
        if (static_cast<size_t>(got) < header + sizeof(tcphdr)) {
            continue;
        }
        const auto *segment = reinterpret_cast<const tcphdr *>(packet + header);
        answers.tcp += ip->saddr == to.sin_addr.s_addr && ip->daddr == from.sin_addr.s_addr &&
                       segment->source == to.sin_port && segment->dest == from.sin_port;
    }
    for (ssize_t got; (got = recv(icmp_capture.Get(), packet, sizeof(packet), 0)) > 0;) {
        answers.icmp += reinterpret_cast<const iphdr *>(packet)->saddr == to.sin_addr.s_addr;
    }
    return answers;
}

class GatewayEndToEnd : public ClientBed {
protected:
    static void SetUpTestSuite()
    {
        if (!test_bed::Inside()) {
            return;
        }
        std::string errors;
        suite_ready_ = MakeFolder(kFolder, 0) && BuildHosts(&errors) && StartServers() &&
                       controller_sim::PrepareGatewayFolder(GatewayFolder(), kGatewayAddr,
                                                            GrantKeyPath(), &errors) &&
                       StartGateway() && StartSuite(Scenario()) && StartWatch(&errors);
        setup_errors_ = errors;
    }

    static void TearDownTestSuite()
    {
        watch_.reset();
        StopSuite();
        gateway_.reset();
        granted_.reset();
        spare_.reset();
        Ip({"netns", "del", kProtectedNs});
        Ip({"netns", "del", kGatewayNs});
    }

    void SetUp() override
    {
        ClientBed::SetUp();
        if (!IsSkipped()) {
            ASSERT_TRUE(gateway_) << setup_errors_;
        }
    }

    void TearDown() override
    {
        if (HasFailure() && gateway_) {
            ADD_FAILURE() << "gateway log:\n" << gateway_->errors();
        }
        ClientBed::TearDown();
    }

    // One server answers at every protected address on one port, so that an
    // address outside the grant differs from the granted one in nothing
    // else; a second one listens on another port of the granted host.
    static bool StartServers()
    {
        InNamespace(kProtectedNs, [] {
            granted_ = std::make_unique<hx_test::TestHttpServer>("0.0.0.0");
            spare_ = std::make_unique<hx_test::TestHttpServer>(kGrantedHost);
        });
        if (!granted_ || !spare_) {
            return false;
        }
        granted_->SetDefaultReply(hx_test::HttpReply::Status(200, kPage));
        spare_->SetDefaultReply(hx_test::HttpReply::Status(200, kPage));
        return true;
    }

    // The gateway's state reaches the sessions as the simulator program
    // reports it: from the gateway's own answers to knocks.
    static bool StartWatch(std::string *errors)
    {
        controller_sim::Scenario scenario;
        if (!controller_sim::LoadScenario(Scenario(), kFolder, &scenario, errors)) {
            return false;
        }
        const auto passes = controller_sim::GatewayPasses::Load(scenario, errors);
        if (!passes) {
            return false;
        }
        watch_ = std::make_unique<controller_sim::GatewayWatch>(
            passes->Probes(), [](size_t index, bool up) {
                controller_->Control(R"({"cmd":"gateway","index":)" + std::to_string(index) +
                                     R"(,"up":)" + (up ? "true" : "false") + "}");
            });
        return true;
    }

    static bool StartGateway()
    {
        gateway_ = std::make_unique<ChildProcess>();
        return gateway_->Start("/usr/sbin/ip",
                               {"ip", "netns", "exec", kGatewayNs, HX_GATEWAY_PATH, "--dir",
                                GatewayFolder(), "--listen",
                                std::string(kGatewayAddr) + ":" + std::to_string(kGatewayPort)}) &&
               gateway_->WaitForOutput("listening on", 5s);
    }

    // The simulator's scenario, with the hosts' values put in for the names
    // in capitals.
    static std::string Scenario()
    {
        std::string text = R"({
  "controller": {"knock_secret": "test-installation-secret", "grant_key": "GRANT_KEY"},
  "users": [{"user": "demo", "password": "Demo@2024", "userid": "u-demo"}],
  "gateways": [{"gwhost": "GATEWAY", "gwname": "GATEWAY_NAME", "listen": "GATEWAY",
                "folder": "FOLDER", "resources": ["WEB/tcp", "DNS:53/udp"]}],
  "tunnel": {"ip": "10.8.0.5", "mask": 24, "dns": ["DNS"], "networks": ["PROTECTED_NET"],
             "port": 17000},
  "pushes": {"menu": {"menus": [
    {"menuid": 1, "menunamezh": "首页", "menuname_en": "Home", "sortname": 1},
    {"menuid": 5, "menunamezh": "数据中心", "menuname_en": "Data center", "sortname": 2}]}}
})";
        const std::pair<const char *, std::string> values[] = {
            {"GRANT_KEY", GrantKeyPath()},
            {"GATEWAY_NAME", kGatewayName},
            {"GATEWAY", std::string(kGatewayAddr) + ":" + std::to_string(kGatewayPort)},
            {"FOLDER", GatewayFolder()},
            {"WEB", std::string(kGrantedHost) + ":" + std::to_string(granted_->port())},
            {"DNS", kProtectedDns},
            {"PROTECTED_NET", kProtectedNet},
        };
        for (const auto &value : values) {
            for (size_t at = text.find(value.first); at != std::string::npos;
                 at = text.find(value.first, at + value.second.size())) {
                text.replace(at, std::strlen(value.first), value.second);
            }
        }
        return text;
    }

    // Logged by the gateway within the wait.
    static bool GatewayLogged(const std::string &line)
    {
        return test_bed::WaitUntil(
            [&line] { return gateway_->errors().find(line) != std::string::npos; }, 5s);
    }

    void StartTunnel(const std::string &name)
    {
        ASSERT_NO_FATAL_FAILURE(StartClient(name));
        ASSERT_NO_FATAL_FAILURE(ExpectReport(kConnected));
        ASSERT_TRUE(test_bed::WaitUntil([] { return Routed({kGrantedHost}); }, kTunnelTime))
            << Ip({"route", "show"});
    }

    static std::unique_ptr<hx_test::TestHttpServer> granted_;
    static std::unique_ptr<hx_test::TestHttpServer> spare_;
    static std::unique_ptr<ChildProcess> gateway_;
    static std::unique_ptr<controller_sim::GatewayWatch> watch_;
    static std::string setup_errors_;
};

std::unique_ptr<hx_test::TestHttpServer> GatewayEndToEnd::granted_;
std::unique_ptr<hx_test::TestHttpServer> GatewayEndToEnd::spare_;
std::unique_ptr<ChildProcess> GatewayEndToEnd::gateway_;
std::unique_ptr<controller_sim::GatewayWatch> GatewayEndToEnd::watch_;
std::string GatewayEndToEnd::setup_errors_;

TEST_F(GatewayEndToEnd, ReachesOnlyTheGrantedResourceAndOnlyThroughTheTunnel)
{
    ASSERT_NO_FATAL_FAILURE(StartTunnel("granted"));
    const size_t requests = granted_->RequestCount();
    const Fetch page = HttpGet(kGrantedHost, granted_->port(), "/protected");
    EXPECT_EQ(0u, page.answer.find("HTTP/1.1 200")) << page.answer;
    EXPECT_NE(std::string::npos, page.answer.find(kPage)) << page.answer;
    ASSERT_EQ(requests + 1, granted_->RequestCount());
    EXPECT_TRUE(GatewayLogged("flow of user demo from " + std::string(kClientSide) + " to " +
                              kGrantedHost + ":" + std::to_string(granted_->port()) + " granted"));

    struct Refused {
        const char *name;
        std::string host;
        uint16_t port;
    } const refused[] = {
        {"another host", kOtherHost, granted_->port()},
        {"another port", kGrantedHost, spare_->port()},
    };
    for (const Refused &c : refused) {
        const Fetch fetch = HttpGet(c.host, c.port, "/secret");
        EXPECT_EQ("", fetch.answer) << c.name;
        EXPECT_EQ(ECONNRESET, fetch.error) << c.name << ": " << std::strerror(fetch.error);
        EXPECT_TRUE(GatewayLogged("flow of user demo from " + std::string(kClientSide) + " to " +
                                  c.host + ":" + std::to_string(c.port) +
                                  " refused: outside the grant"))
            << c.name;
    }
    EXPECT_EQ(requests + 1, granted_->RequestCount());
    EXPECT_EQ(0u, spare_->RequestCount());

    ASSERT_NO_FATAL_FAILURE(Command("off"));
    ASSERT_NO_FATAL_FAILURE(ExpectReport(kDisconnected));
    ASSERT_NO_FATAL_FAILURE(ExpectHostAsBefore());
    EXPECT_FALSE(AnyAnswers({{kGrantedHost, granted_->port()},
                             {kOtherHost, granted_->port()},
                             {kGrantedHost, spare_->port()},
                             {kProtectedSide, granted_->port()}}));
    EXPECT_EQ(requests + 1, granted_->RequestCount());
}

// The knock hides the port: a source that has not knocked gets neither a
// SYN-ACK nor a reset nor an ICMP message. The client's own address, which
// a session's knock opened, gets its SYN-ACK through the same capture.
TEST_F(GatewayEndToEnd, GatewayPortAnswersNoSourceThatHasNotKnocked)
{
    const Answers stranger = AnswersTo(kStrangerAddr);
    EXPECT_EQ(0, stranger.tcp);
    EXPECT_EQ(0, stranger.icmp);

    // The simulator's watch knocks from the client host as a session of its own.
    EXPECT_TRUE(test_bed::WaitUntil([] { return AnswersTo(kClientSide).tcp > 0; }, kGatewayTime));
}

// A small client of the gateway's own, holding the controller's grant key
// and the gateway's secrets: what the full path cannot forge is shown to the
// gateway directly.
class Forger {
public:
    explicit Forger(const hxgate::Destination &resource) : resource_(resource) {}

    bool Load(std::string *error)
    {
        auto folder = controller_sim::PrivateFolder::Open(GatewayFolder(), error);
        std::string ca;
        std::string knock_public;
        std::string secret_hex;
        if (!folder || !folder->Read("ca.pem", &ca, error) ||
            !folder->Read("knock.pub", &knock_public, error) ||
            !folder->Read("knock.secret", &target_.knock_secret, error) ||
            !folder->Read("gateway.secret", &secret_hex, error) ||
            !hxwire::KnockPublicKeyFromPem(knock_public, &target_.knock_public, error)) {
            return false;
        }
        while (!target_.knock_secret.empty() && target_.knock_secret.back() == '\n') {
            target_.knock_secret.pop_back();
        }
        target_.host = kGatewayAddr;
        target_.port = kGatewayPort;
        signer_ = hxgate::GrantPrivateKeyFromPem(ReadFile(GrantKeyPath()), error);
        context_ = hxgate::MakeGatewayClientContextFromPem(ca, error);
        return hxwire::KnockKeyFromHex(secret_hex.substr(0, 2 * secret_.size()), &secret_) &&
               signer_ && context_;
    }

    // A pass for the resource alone, valid from a moment ago for `seconds`.
    hxgate::SessionPass Pass(const std::string &user, const std::string &session,
                             int64_t seconds) const
    {
        hxgate::Grant grant;
        grant.user = user;
        grant.session = session;
        grant.issued = time(nullptr) - 1;
        grant.expires = grant.issued + seconds;
        hxgate::Resource resource;
        std::string error;
        hxgate::ParseResource(hxgate::DestinationText(resource_) + "/tcp", &resource, &error);
        grant.resources = {resource};
        hxgate::SessionPass pass;
        pass.session = session;
        pass.grant = hxgate::SignGrant(grant, signer_.get());
        pass.key = hxgate::DeriveGatewayKey(secret_, session);
        return pass;
    }

    bool Knock(const hxgate::SessionPass &pass, std::string *error) const
    {
        return hxgate::KnockGateway(target_, pass, kFlowTimeoutMs, error);
    }

    FlowAnswer Open(const hxgate::SessionPass &pass) const
    {
        FlowAnswer answer = FlowAnswer::kGranted;
        std::string error;
        hxgate::OpenFlow(context_.get(), target_, pass, FlowProtocol::kTcp, resource_,
                         kFlowTimeoutMs, &answer, &error);
        return answer;
    }

    // Sends a header whose proof was made on another connection; the
    // gateway's answer, or -1 when none came.
    int Replay(const hxgate::SessionPass &pass, std::string *error) const
    {
        auto recorded_on = Connect(error);
        auto replayed_on = Connect(error);
        if (!recorded_on || !replayed_on) {
            return -1;
        }
        hxgate::FlowRequest recorded;
        recorded.grant = pass.grant;
        recorded.proof = hxgate::MakeFlowProof(
            pass.key, recorded_on->ExportKeyingMaterial(hxgate::kFlowExporterLabel,
                                                        hxgate::kFlowExporterSize));
        recorded.destination = resource_;
        if (!replayed_on->SendBytes(hxgate::EncodeFlowRequest(recorded), kFlowTimeoutMs, error)) {
            return -1;
        }
        // Session tickets may come before the answer.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kFlowTimeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            unsigned char answer = 0;
            const int got = SSL_read(replayed_on->Ssl(), &answer, 1);
            if (got == 1) {
                return answer;
            }
            if (SSL_get_error(replayed_on->Ssl(), got) != SSL_ERROR_WANT_READ) {
                return -1;
            }
            pollfd ready{replayed_on->Fd(), POLLIN, 0};
            poll(&ready, 1, kFlowTimeoutMs);
        }
        return -1;
    }

private:
    std::unique_ptr<hxwire::TlsChannel> Connect(std::string *error) const
    {
        return hxwire::TlsChannel::Connect(context_.get(), kGatewayAddr, kGatewayPort,
                                           kFlowTimeoutMs, -1, 1, error);
    }

    hxgate::Destination resource_;
    hxgate::GatewayTarget target_;
    hxgate::GatewayKey secret_{};
    hxwire::PkeyPtr signer_;
    hxwire::SslCtxPtr context_;
};

TEST_F(GatewayEndToEnd, RefusesExpiredOtherUsersAndReplayedGrants)
{
    constexpr int64_t kHour = 3600;
    hxgate::Destination web;
    std::string error;
    ASSERT_TRUE(hxgate::ParseDestination(
        std::string(kGrantedHost) + ":" + std::to_string(granted_->port()), &web, &error))
        << error;
    Forger forger(web);
    ASSERT_TRUE(forger.Load(&error)) << error;
    const hxgate::SessionPass alice = forger.Pass("alice", "session-e2e", kHour);
    ASSERT_TRUE(forger.Knock(alice, &error)) << error;
    // The same path with a valid grant is taken, so the refusals below are
    // the grants' own.
    ASSERT_EQ(FlowAnswer::kGranted, forger.Open(alice));
    const size_t requests = granted_->RequestCount();

    // Another user's grant, shown with the key of the session that knocked;
    // the name is logged escaped.
    hxgate::SessionPass mallory = forger.Pass("mallory\x1b[2J", "session-m", kHour);
    mallory.key = alice.key;
    struct Case {
        const char *name;
        hxgate::SessionPass pass;
        std::string logged;
    } const cases[] = {
        // Valid for no time at all: expired when issued.
        {"expired", forger.Pass("alice", "session-e2e", 0), "refused: grant expired"},
        {"other user's", mallory,
         "user mallory\\x1b[2J from " + std::string(kClientSide) +
             " refused: its session did not knock from there"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FlowAnswer::kBadGrant, forger.Open(c.pass)) << c.name;
        EXPECT_TRUE(GatewayLogged(c.logged)) << c.name;
    }

    EXPECT_EQ(static_cast<int>(FlowAnswer::kBadGrant), forger.Replay(alice, &error)) << error;
    EXPECT_TRUE(GatewayLogged("refused: proof not made on this connection"));
    EXPECT_EQ(requests, granted_->RequestCount());
}

// What the client shows of the gateway comes from the gateway itself, and a
// restarted gateway, which has forgotten every knock, carries flows again.
TEST_F(GatewayEndToEnd, ClientShowsTheGatewayDownWhileItIsStopped)
{
    ASSERT_NO_FATAL_FAILURE(StartTunnel("watch"));
    ASSERT_NO_FATAL_FAILURE(ExpectReport(GatewayReport("已连接"), kGatewayTime));
    EXPECT_EQ(0u, HttpGet(kGrantedHost, granted_->port(), "/before").answer.find("HTTP/1.1 200"));

    ASSERT_TRUE(gateway_->Signal(SIGTERM));
    ASSERT_TRUE(gateway_->Wait(5s)) << gateway_->errors();
    ASSERT_NO_FATAL_FAILURE(ExpectReport(GatewayReport("连接失败"), kGatewayTime));

    ASSERT_TRUE(StartGateway()) << gateway_->errors();
    ASSERT_NO_FATAL_FAILURE(ExpectReport(GatewayReport("已连接"), kGatewayTime));
    const Fetch after = HttpGet(kGrantedHost, granted_->port(), "/after");
    EXPECT_EQ(0u, after.answer.find("HTTP/1.1 200")) << after.answer;
}

TEST_F(GatewayEndToEnd, ResolvesAProtectedNameThroughTheTunnel)
{
    FarHostDns dns;
    ASSERT_TRUE(dns.Start(kProtectedNs, kProtectedDns, kGrantedHost));
    ASSERT_NO_FATAL_FAILURE(StartTunnel("names"));
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    ASSERT_EQ(0, getaddrinfo(kProtectedName, nullptr, &hints, &found));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr, text,
              sizeof(text));
    freeaddrinfo(found);
    EXPECT_STREQ(kGrantedHost, text);
    EXPECT_GT(dns.queries(), 0);
}

} // namespace
