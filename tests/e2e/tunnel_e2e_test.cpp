// The tunnel switch end to end, in the namespace test bed: the client (its
// real windows and platform library, driven offscreen as an ordinary user)
// logs in to the controller simulator, and the tunnel launcher starts the
// relay and tunshim on the client host; an HTTP server on the far host stands
// for a protected service. However the tunnel ends (switched off, the client
// quit or killed), the resolver file and the routes are as they were.
#include "child_process.h"
#include "platform_testbed.h"
#include "route_util_linux.h"
#include "test_bed.h"
#include "test_files.h"
#include "test_http_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sched.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using hx_test::ReadFile;
using hx_test::WriteFile;
using test_bed::Ip;
using test_bed::Value;

constexpr char kClientProcess[] = "qrvsdp-client-linux";
constexpr uid_t kClientUser = 65534; // the launcher's allowed user
constexpr uid_t kOtherUser = 4242;   // anyone else
constexpr char kFolder[] = "/run/hx-testbed/e2e";
constexpr char kTunnelDns[] = "10.201.0.53";
constexpr char kTunnelDns6[] = "fd21::53";
constexpr char kPage[] = "a page behind the tunnel";
constexpr char kConnected[] = "state 已连接";
constexpr char kDisconnected[] = "state 已断开";
constexpr auto kLoginTime = 40s;
constexpr auto kTunnelTime = 10s;
// The unit's CapabilityBoundingSet (packaging/qrvsdp-tunnel-launcher.service).
constexpr char kUnitBoundingSet[] = "--bounding-set=-all,+net_admin,+net_bind_service,+chown";

std::string LauncherSocket()
{
    return std::string(kFolder) + "/launcher/launcher.sock";
}

// Files of the platform library's folder that tie the client to the simulator.
const char *const kTrustFiles[] = {"controller-ca.pem", "controller-knock.pub", "knock.secret"};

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

// What the tunnel changes on the client host, and must give back exactly.
std::string HostState()
{
    std::string links;
    std::istringstream lines(Ip({"-o", "link", "show"}));
    for (std::string line; std::getline(lines, line);) {
        links += line.substr(0, line.find('<')) + "\n"; // names, not counters or flags
    }
    return "links:\n" + links + "routes:\n" + Ip({"route", "show", "table", "all"}) +
           Ip({"-6", "route", "show", "table", "all"}) + "rules:\n" + Ip({"rule", "show"}) +
           Ip({"-6", "rule", "show"}) + "resolver:\n" + ReadFile("/etc/resolv.conf");
}

// Programs of the bed running under a name (tunshim, the relay).
int RunningPrograms(const std::string &name)
{
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") == std::string::npos &&
            ReadFile("/proc/" + pid + "/comm") == name + "\n") {
            ++count;
        }
    }
    return count;
}

bool Routed()
{
    return RouteUtilLinux::GetBestInterface(Value("HX_SERVER_ADDR")) == "rozidi" &&
           RouteUtilLinux::GetBestInterface(Value("HX_SERVER_ADDR6")) == "rozidi";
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

// A plain HTTP/1.1 GET from this host; the whole answer, or empty.
std::string HttpGet(const std::string &address, uint16_t port, const std::string &path)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &server.sin_addr);
    std::string answer;
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n\r\n";
    if (connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof(server)) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t count; (count = recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
            answer.append(buffer, static_cast<size_t>(count));
        }
    }
    close(fd);
    return answer;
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

// A server whose sockets live in the far host's network namespace: it is
// made on a thread that entered the namespace.
std::unique_ptr<hx_test::TestHttpServer> ServerOnFarHost()
{
    std::packaged_task<std::unique_ptr<hx_test::TestHttpServer>()> make([] {
        const int ns = open(("/run/netns/" + Value("HX_FAR_NS")).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
        if (ns >= 0) {
            close(ns);
        }
        return entered ? std::make_unique<hx_test::TestHttpServer>(Value("HX_SERVER_ADDR"))
                       : nullptr;
    });
    std::future<std::unique_ptr<hx_test::TestHttpServer>> made = make.get_future();
    std::thread(std::move(make)).join();
    return made.get();
}

bool MakeFolder(const std::string &path, uid_t owner, mode_t mode = 0755)
{
    return (mkdir(path.c_str(), mode) == 0 || errno == EEXIST) &&
           chown(path.c_str(), owner, owner) == 0 && chmod(path.c_str(), mode) == 0;
}

bool WriteOwnedFile(const std::string &path, const std::string &content, uid_t owner)
{
    WriteFile(path, content);
    return chown(path.c_str(), owner, owner) == 0 && chmod(path.c_str(), 0600) == 0;
}

class TunnelEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!test_bed::Inside()) {
            return;
        }
        signal(SIGPIPE, SIG_IGN); // a client that died is reported, not fatal
        const std::string launcher_folder = std::string(kFolder) + "/launcher";
        if (!MakeFolder(kFolder, 0) || !MakeFolder(launcher_folder, 0)) {
            return;
        }
        // The controller runs as root here: this host does not let other
        // users attach the socket filter of its knock firewall.
        controller_ = std::make_unique<platform_test::ControllerFixture>(Scenario());
        server_ = ServerOnFarHost();
        if (server_) {
            server_->SetDefaultReply(hx_test::HttpReply::Status(200, kPage));
        }
        launcher_ = std::make_unique<ChildProcess>();
        // The link-local address of the client host's interface comes (with
        // its local route) once duplicate detection is done: before that the
        // host is still changing on its own.
        const bool settled = test_bed::WaitUntil(
            [] {
                const std::string link_local = Ip(
                    {"-6", "-o", "addr", "show", "dev", Value("HX_EGRESS_DEV"), "scope", "link"});
                return !link_local.empty() && link_local.find("tentative") == std::string::npos;
            },
            10s);
        before_ = HostState();
        // With only the capabilities the service's unit leaves it, so every
        // run proves the tunnel needs no more.
        suite_ready_ =
            settled && server_ &&
            launcher_->Start(HX_SETPRIV_PATH,
                             {"setpriv", kUnitBoundingSet, "--no-new-privs", HX_LAUNCHER_PATH,
                              "--allow-user", std::to_string(kClientUser), "--socket",
                              LauncherSocket(), "--state-dir", launcher_folder}) &&
            launcher_->WaitForOutput("tunnel-launcher ready", 5s);
    }

    static void TearDownTestSuite()
    {
        if (launcher_) {
            launcher_->Signal(SIGTERM);
            launcher_->Wait(10s);
        }
        launcher_.reset();
        server_.reset();
        controller_.reset();
    }

    void SetUp() override
    {
        if (!test_bed::Inside()) {
            GTEST_SKIP() << test_bed::kNotInsideMessage;
        }
        ASSERT_TRUE(suite_ready_) << "the far host's server or the launcher did not start: "
                                  << (launcher_ ? launcher_->errors() : "");
    }

    void TearDown() override
    {
        if (client_ && ClientRunning()) {
            client_->Signal(SIGKILL);
            ClientExit(5s);
        }
        // The next case starts from the same host, even after a failure here.
        test_bed::WaitUntil([] { return HostState() == before_; }, kTunnelTime);
        // The launcher's log tells why, when something above failed.
        if (HasFailure() && launcher_) {
            ADD_FAILURE() << "launcher log:\n" << launcher_->errors();
        }
    }

    // A home for the client's user with a data folder that trusts the
    // simulator and names the launcher.
    static std::string PrepareHome(const std::string &name)
    {
        const std::string home = std::string(kFolder) + "/home-" + name;
        const std::string data = home + "/data";
        const std::string own = data + "/platform";
        bool made = MakeFolder(home, kClientUser) && MakeFolder(home + "/tmp", kClientUser) &&
                    MakeFolder(home + "/run", kClientUser, 0700) && MakeFolder(data, kClientUser) &&
                    MakeFolder(own, kClientUser, 0700);
        for (const char *file : kTrustFiles) {
            made = made && WriteOwnedFile(own + "/" + file,
                                          ReadFile(controller_->DataFolder() + "/platform/" + file),
                                          kClientUser);
        }
        made = made && WriteOwnedFile(own + "/platformsdk.conf",
                                      "tunnel_launcher = " + LauncherSocket() + "\n", kClientUser);
        return made ? home : std::string();
    }

    void StartClient(const std::string &name)
    {
        const std::string home = PrepareHome(name);
        ASSERT_NE("", home);
        client_ = std::make_unique<ChildProcess>();
        std::vector<std::string> environment = {"HOME=" + home,
                                                "TMPDIR=" + home + "/tmp",
                                                "XDG_RUNTIME_DIR=" + home + "/run",
                                                "QT_QPA_PLATFORM=offscreen",
                                                "PATH=/usr/bin:/bin",
                                                "LC_ALL=C.UTF-8"};
        // A sanitized build's client keeps the run's suppressions and options.
        for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (const char *value = std::getenv(name)) {
                environment.push_back(std::string(name) + "=" + value);
            }
        }
        client_->RunAs(kClientUser, kClientUser, environment);
        // A program file carrying the client program's name, as tunshim looks for it.
        ASSERT_TRUE(client_->Start(HX_CLIENT_DRIVER_PATH, {kClientProcess, home + "/data",
                                                           std::to_string(controller_->Port())}));
        ASSERT_NO_FATAL_FAILURE(ExpectReport("logged in", kLoginTime));
    }

    // Whether the client still runs; its exit status is kept once it ended.
    bool ClientRunning()
    {
        if (!client_status_) {
            client_status_ = client_->Wait(0ms);
        }
        return !client_status_;
    }

    std::optional<int> ClientExit(std::chrono::milliseconds timeout)
    {
        if (!client_status_) {
            client_status_ = client_->Wait(timeout);
        }
        return client_status_;
    }

    void Command(const std::string &line)
    {
        ASSERT_TRUE(client_->WriteInput(line + "\n")) << "the client is gone";
    }

    // Waits for the client's next report of text: one more than it gave
    // before. Gives up at once when the client ends.
    void ExpectReport(const std::string &text, std::chrono::milliseconds timeout = kTunnelTime)
    {
        const int wanted = ++reports_[text];
        const auto count = [this, &text] {
            const std::string &output = client_->output();
            int found = 0;
            for (size_t at = output.find(text + "\n"); at != std::string::npos;
                 at = output.find(text + "\n", at + 1)) {
                found += at == 0 || output[at - 1] == '\n';
            }
            return found;
        };
        test_bed::WaitUntil([&] { return count() >= wanted || !ClientRunning(); }, timeout);
        ASSERT_GE(count(), wanted) << "no report \"" << text << "\" (number " << wanted << ") in:\n"
                                   << client_->output() << client_->errors();
    }

    void ExpectTunnelServing()
    {
        ASSERT_TRUE(test_bed::WaitUntil(Routed, kTunnelTime)) << Ip({"route", "show"});
        EXPECT_TRUE(ResolverShowsTunnelDns()) << ReadFile("/etc/resolv.conf");
    }

    // Everything the tunnel changed is undone, and its programs are gone.
    static void ExpectHostAsBefore()
    {
        test_bed::WaitUntil([] { return HostState() == before_; }, kTunnelTime);
        ASSERT_EQ(before_, HostState());
        ASSERT_TRUE(test_bed::WaitUntil(
            [] { return RunningPrograms("tunshim") + RunningPrograms("tunnel-relay") == 0; },
            kTunnelTime));
    }

    static std::unique_ptr<platform_test::ControllerFixture> controller_;
    static std::unique_ptr<hx_test::TestHttpServer> server_;
    static std::unique_ptr<ChildProcess> launcher_;
    static bool suite_ready_;
    static std::string before_; // the host as the bed made it

    std::unique_ptr<ChildProcess> client_;
    std::optional<int> client_status_;
    std::map<std::string, int> reports_;
};

std::unique_ptr<platform_test::ControllerFixture> TunnelEndToEnd::controller_;
std::unique_ptr<hx_test::TestHttpServer> TunnelEndToEnd::server_;
std::unique_ptr<ChildProcess> TunnelEndToEnd::launcher_;
bool TunnelEndToEnd::suite_ready_ = false;
std::string TunnelEndToEnd::before_;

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
    const std::string answer = HttpGet(Value("HX_SERVER_ADDR"), server_->port(), "/protected");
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
    EXPECT_TRUE(Routed());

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
