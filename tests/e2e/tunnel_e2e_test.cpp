// The tunnel switch end to end, in the namespace test bed: the client (its
// real windows and platform library, driven offscreen as an ordinary user)
// logs in to the controller simulator, and the tunnel launcher starts the
// relay and tunshim on the client host; an HTTP server on the far host stands
// for a protected service. However the tunnel ends (switched off, the client
// quit or killed), the resolver file and the routes are as they were.
#include "client_bed.h"
#include "test_bed.h"
#include "test_files.h"
#include "test_http_server.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using hx_test::ReadFile;
using namespace e2e;
using test_bed::Value;

constexpr char kTunnelDns[] = "10.201.0.53";
constexpr char kTunnelDns6[] = "fd21::53";
constexpr char kPage[] = "a page behind the tunnel";
constexpr uid_t kOtherUser = 4242; // anyone else

// The simulator's scenario, with the bed's addresses put in for the names
// in capitals.
std::string Scenario()
{
    std::string text = R"({
  "controller": {"knock_secret": "test-installation-secret"},
  "users": [{"user": "demo", "password": "Demo@2024", "userid": "u-demo"}],
  "gateways": [{"gwhost": "FAR_ADDR:443", "gwname": "far", "up": true}],
  "tunnel": {"ip": "10.8.0.5", "mask": 24, "ipv6": "fd08::5", "dns": ["TUNNEL_DNS4"],
             "dns6": ["TUNNEL_DNS6"], "hosts": ["PINNED_ADDR"],
             "networks": ["PROTECTED_NET4", "PROTECTED_NET6"], "port": 17000},
  "pushes": {"menu": {"menus": [{"menuid": 1, "menunamezh": "首页", "menuname_en": "Home",
                                 "sortname": 1}]}}
})";
    const std::pair<const char *, std::string> values[] = {
        {"FAR_ADDR", Value("HX_FAR_ADDR")},
        {"TUNNEL_DNS4", kTunnelDns},
        {"TUNNEL_DNS6", kTunnelDns6},
        {"PINNED_ADDR", Value("HX_PINNED_ADDR")},
        {"PROTECTED_NET4", Value("HX_PROTECTED_NET")},
        {"PROTECTED_NET6", Value("HX_PROTECTED_NET6")},
    };
    for (const auto &value : values) {
        text.replace(text.find(value.first), std::strlen(value.first), value.second);
    }
    return text;
}

bool ServersRouted()
{
    return Routed({Value("HX_SERVER_ADDR"), Value("HX_SERVER_ADDR6")});
}

bool ResolverShowsTunnelDns()
{
    const std::string resolver = ReadFile("/etc/resolv.conf");
    return resolver.find(std::string("nameserver ") + kTunnelDns + "\nnameserver " + kTunnelDns6 +
                         "\n") != std::string::npos;
}

uint64_t TunnelPacketsSent()
{
    std::ifstream in("/proc/net/dev");
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find("rozidi:");
        if (colon != std::string::npos) {
            std::istringstream fields(line.substr(colon + 7));
            uint64_t value[10] = {};
            for (uint64_t &field : value) {
                fields >> field;
            }
            return value[9]; // transmit packets, behind the eight receive fields and tx bytes
        }
    }
    return 0;
}

// What AskLauncherAs answers when the socket's mode keeps the user out.
constexpr char kConnectDenied[] = "connect: permission denied";

// One request line to the launcher from another user; its answer.
std::string AskLauncherAs(uid_t user, const std::string &line)
{
    // Everything the child needs is made before the fork: other threads of
    // this program may hold the allocator's lock at that moment.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    LauncherSocket().copy(address.sun_path, sizeof(address.sun_path) - 1);
    char buffer[512] = {};
    int answer_pipe[2];
    if (pipe(answer_pipe) < 0) {
        return "no pipe";
    }
    const pid_t child = fork();
    if (child == 0) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ssize_t count = 0;
        if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) {
            _exit(1);
        }
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            const int error = errno;
            const char *what = error == EACCES ? kConnectDenied : "connect failed";
            (void)!write(answer_pipe[1], what, strlen(what));
            _exit(0);
        }
        // The launcher may refuse, and hang up, before the line is sent.
        send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        count = recv(fd, buffer, sizeof(buffer), 0);
        (void)!write(answer_pipe[1], buffer, count > 0 ? static_cast<size_t>(count) : 0);
        _exit(0);
    }
    close(answer_pipe[1]);
    std::string answer;
    for (ssize_t count; (count = read(answer_pipe[0], buffer, sizeof(buffer))) > 0;) {
        answer.append(buffer, static_cast<size_t>(count));
    }
    close(answer_pipe[0]);
    waitpid(child, nullptr, 0);
    return answer;
}

// A server whose sockets live in the far host's network namespace.
std::unique_ptr<hx_test::TestHttpServer> ServerOnFarHost()
{
    std::unique_ptr<hx_test::TestHttpServer> server;
    InNamespace(Value("HX_FAR_NS"), [&server] {
        server = std::make_unique<hx_test::TestHttpServer>(Value("HX_SERVER_ADDR"));
    });
    return server;
}

class TunnelEndToEnd : public ClientBed {
protected:
    static void SetUpTestSuite()
    {
        if (!test_bed::Inside()) {
            return;
        }
        server_ = ServerOnFarHost();
        if (server_) {
            server_->SetDefaultReply(hx_test::HttpReply::Status(200, kPage));
        }
        suite_ready_ = server_ && StartSuite(Scenario());
    }

    static void TearDownTestSuite()
    {
        StopSuite();
        server_.reset();
    }

    void ExpectTunnelServing()
    {
        ASSERT_TRUE(test_bed::WaitUntil(ServersRouted, kTunnelTime))
            << test_bed::Ip({"route", "show"});
        EXPECT_TRUE(ResolverShowsTunnelDns()) << ReadFile("/etc/resolv.conf");
    }

    static std::unique_ptr<hx_test::TestHttpServer> server_;
};

std::unique_ptr<hx_test::TestHttpServer> TunnelEndToEnd::server_;

enum class Ending { kSwitchOff, kQuit, kKill };

struct EndingCase {
    const char *name;
    Ending ending;
};

void PrintTo(const EndingCase &c, std::ostream *os)
{
    *os << c.name;
}

class TunnelEnds : public TunnelEndToEnd, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(TunnelEnds, AndLeavesResolverAndRoutesAsTheyWere)
{
    const EndingCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartClient(c.name));
    // The window opens with the tunnel shown up, and the library makes it so.
    ASSERT_NO_FATAL_FAILURE(ExpectReport(kConnected));
    ASSERT_NO_FATAL_FAILURE(ExpectTunnelServing());

    // The switch takes it down and brings it up again.
    ASSERT_NO_FATAL_FAILURE(Command("off"));
    ASSERT_NO_FATAL_FAILURE(ExpectReport(kDisconnected));
    ASSERT_NO_FATAL_FAILURE(ExpectHostAsBefore());
    ASSERT_NO_FATAL_FAILURE(Command("on"));
    ASSERT_NO_FATAL_FAILURE(ExpectReport(kConnected));
    ASSERT_NO_FATAL_FAILURE(ExpectTunnelServing());

    // A protected server answers, through tunshim and the relay.
    const uint64_t sent = TunnelPacketsSent();
    const size_t requests = server_->RequestCount();
    const std::string answer =
        HttpGet(Value("HX_SERVER_ADDR"), server_->port(), "/protected").answer;
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200")) << answer;
    EXPECT_NE(std::string::npos, answer.find(kPage)) << answer;
    ASSERT_EQ(requests + 1, server_->RequestCount());
    EXPECT_EQ("/protected", server_->Requests().back().target);
    EXPECT_GT(TunnelPacketsSent(), sent);

    // Another user can neither stop this tunnel nor start one of its own: the
    // socket, the allowed user's alone, does not even let them connect.
    EXPECT_EQ(kConnectDenied, AskLauncherAs(kOtherUser, "{\"op\":\"stop\"}\n"));
    EXPECT_EQ(kConnectDenied,
              AskLauncherAs(kOtherUser, R"({"op":"start","ip":"10.9.0.5","mask":24,"port":17001})"
                                        "\n"));
    EXPECT_TRUE(ServersRouted());

    switch (c.ending) {
    case Ending::kSwitchOff:
        ASSERT_NO_FATAL_FAILURE(Command("off"));
        ASSERT_NO_FATAL_FAILURE(ExpectReport(kDisconnected));
        break;
    case Ending::kQuit:
        ASSERT_NO_FATAL_FAILURE(Command("quit"));
        ASSERT_NO_FATAL_FAILURE(ExpectReport("quit"));
        EXPECT_EQ(std::optional<int>(0), ClientExit(kTunnelTime)) << client_->errors();
        break;
    case Ending::kKill:
        ASSERT_TRUE(client_->Signal(SIGKILL));
        EXPECT_EQ(std::optional<int>(128 + SIGKILL), ClientExit(kTunnelTime));
        break;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectHostAsBefore());
}

INSTANTIATE_TEST_SUITE_P(TunnelEndToEnd, TunnelEnds,
                         ::testing::Values(EndingCase{"SwitchedOff", Ending::kSwitchOff},
                                           EndingCase{"ClientQuits", Ending::kQuit},
                                           EndingCase{"ClientKilled", Ending::kKill}),
                         [](const ::testing::TestParamInfo<EndingCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
