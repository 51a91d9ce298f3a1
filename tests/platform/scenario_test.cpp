// The simulator's scenario file, and the simulator program run with the demo
// scenario in the repository.
#include "platform_testbed.h"
#include "platformsdk.h"
#include "scenario.h"

#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// environ is passed to posix_spawn so the simulator runs with the test's environment.
extern char **environ;

namespace {

using namespace platform_test;

// The simulator makes its keys and stretches every password before it names
// its port: up to half a minute on a loaded machine with sanitizers.
constexpr int kStartPolls = 3000;

// Each text is loaded against the base folder "/base" and must fail with an error naming the
// offending key. For example, a second user with the same name gives ".users[1].user repeats".
TEST(Scenario, RefusesBadFilesNamingTheOffendingKey)
{
    struct Case {
        const char *text;
        const char *error;
    };
    const Case cases[] = {
        {"not json", "not a JSON object"},
        {R"({"users": []})", ".users must list at least one user"},
        {R"({"users": [{"user": "a"}]})", ".users[0].password is required"},
        {R"({"users": [{"user": "a", "password": 5}]})", ".users[0].password must be a string"},
        {R"({"users": [{"user": "a", "password": "p", "otp_secret": "not base32!"}]})",
         ".users[0].otp_secret"},
        {R"({"users": [{"user": "a", "password": "p", "announce": "sms"}]})", ".users[0].announce"},
        {R"({"users": [{"user": "a", "password": "p"}, {"user": "a", "password": "q"}]})",
         ".users[1].user repeats"},
        {R"({"controller": {"port": 70000}, "users": [{"user": "a", "password": "p"}]})",
         "controller.port"},
        {R"({"controller": {"listen": "localhost"}, "users": [{"user": "a", "password": "p"}]})",
         "controller.listen"},
        {R"({"controller": {"external_codes": {"c": 1}}, "users": [{"user": "a", "password": "p"}]})",
         "external_codes"},
        {R"({"users": [{"user": "a", "password": "p"}], "devices": [{"user": "a"}]})",
         ".devices[0].entityid is required"},
        {R"({"users": [{"user": "a", "password": "p"}], "pushes": {"menu": "x"}})",
         "\"menu\" must be"},
        {R"({"users": [{"user": "a", "password": "p"}], "tunnel": {"ip": "10.8.0.5"}})",
         ".tunnel.port is required"},
        {R"({"users": [{"user": "a", "password": "p"}], "tunnel": {"port": 1}})",
         ".tunnel.ip is required"},
        {R"({"users": [{"user": "a", "password": "p"}],
             "tunnel": {"ip": "10.8.0.5", "port": 1, "networks": [10]}})",
         ".tunnel.networks must list strings"},
    };
    for (const Case &c : cases) {
        // A fresh Scenario and error per case keep one case's partial load from affecting the
        // next.
        controller_sim::Scenario scenario;
        std::string error;
        EXPECT_FALSE(controller_sim::LoadScenario(c.text, "/base", &scenario, &error)) << c.text;
        EXPECT_NE(std::string::npos, error.find(c.error)) << c.text << " gave: " << error;
    }
}

// Relative file names are joined to the base folder and absolute ones are kept as given. A user
// without a userid gets the user name, "a", as userid. Pushes keep file order, version before
// menu, even though JSON objects define no order.
TEST(Scenario, ResolvesFilesAgainstItsFolderAndKeepsPushOrder)
{
    controller_sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(controller_sim::LoadScenario(
        R"({"controller": {"certificate": "c.pem", "private_key": "/abs/k.pem"},
            "users": [{"user": "a", "password": "p"}],
            "pushes": {"version": {"latest": "1"}, "menu": {"menus": []}}})",
        "/base", &scenario, &error))
        << error;
    EXPECT_EQ("/base/c.pem", scenario.controller.certificate);
    EXPECT_EQ("/abs/k.pem", scenario.controller.private_key);
    EXPECT_EQ("a", scenario.users[0].userid);
    ASSERT_EQ(2u, scenario.pushes.size());
    EXPECT_EQ("version", scenario.pushes[0].first);
    EXPECT_EQ("menu", scenario.pushes[1].first);
}

TEST(Scenario, DemoScenarioShowsEveryFeature)
{
    controller_sim::Scenario scenario;
    std::string error;
    // Counts push names in a set, so each of the ten kinds listed below must appear at least once.
    ASSERT_TRUE(controller_sim::LoadScenarioFile(HX_DEMO_SCENARIO, &scenario, &error)) << error;
    std::set<std::string> pushes;
    for (const auto &push : scenario.pushes) {
        pushes.insert(push.first);
    }
    for (const char *kind : {"menu", "resgroup", "watermark", "sysconfig", "version", "autoopen",
                             "softwaresite", "appcollection", "loginlogo", "syslogo"}) {
        EXPECT_EQ(1u, pushes.count(kind)) << kind;
    }
    // Each flag becomes true when any user has that feature. The demo file therefore needs at
    // least one user per feature, not one user with all of them.
    bool otp = false, unbound_otp = false, access = false, binding = false, approval = false,
         forced_change = false;
    for (const auto &user : scenario.users) {
        otp |= !user.otp_key.empty();
        unbound_otp |= !user.otp_key.empty() && !user.otp_bound;
        access |= user.announce == "access";
        binding |= user.device_binding;
        // An approvers text of "[]" counts as no approvers, and any other text counts as having
        // some.
        approval |= user.approvers != "[]";
        forced_change |= JsonIntAt(user.profile, "passwordstate") == 1;
    }
    EXPECT_TRUE(otp && unbound_otp && access && binding && approval && forced_change);
    EXPECT_FALSE(scenario.controller.external_codes.empty());
    // The empty path addresses the top-level value, which must be an array with one entry.
    EXPECT_EQ(1, JsonArraySizeAt(scenario.controller.thirdauthconfig, ""));
    EXPECT_TRUE(scenario.controller.reset_password_allowed);
    EXPECT_TRUE(scenario.resapplyauth);
    EXPECT_FALSE(scenario.visible_resources.empty());
    EXPECT_FALSE(scenario.devices.empty());
    EXPECT_EQ(2u, scenario.gateways.size());
    ASSERT_TRUE(scenario.tunnel.has_value());
    EXPECT_FALSE(scenario.tunnel->networks.empty());
}

// Sends one newline-terminated line over the UNIX socket at path and reads the reply one byte at a
// time. Reading stops at the first newline, which is dropped, or at the end of the stream. A
// failed connect or send gives an empty answer. MSG_NOSIGNAL keeps a closed peer from raising
// SIGPIPE in the test.
std::string ControlOverSocket(const std::string &path, const std::string &line)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // snprintf cuts a path longer than sun_path to fit and always ends it with a NUL.
    std::snprintf(where.sun_path, sizeof(where.sun_path), "%s", path.c_str());
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr *>(&where), sizeof(where)) == 0 &&
        send(fd, (line + "\n").data(), line.size() + 1, MSG_NOSIGNAL) > 0) {
        char c = 0;
        while (recv(fd, &c, 1, 0) == 1 && c != '\n') {
            answer.push_back(c);
        }
    }
    close(fd);
    return answer;
}

// Spawns the simulator with port 0, a TLS folder, an installed client data folder, a control
// socket and a port file. The test then drives it through both the control socket and the library.
TEST(ControllerSimProgram, ServesTheDemoScenarioToTheLibraryAndTakesControlCommands)
{
    TempFolder folder;
    const std::string base = folder.Path();
    const std::string control = base + "/control.sock";
    const std::vector<std::string> arguments = {
        HX_CONTROLLER_SIM, "--scenario",  HX_DEMO_SCENARIO,   "--port",       "0",
        "--tls-dir",       base + "/tls", "--install-client", base + "/data", "--control",
        control,           "--port-file", base + "/port"};
    // posix_spawn needs a null-terminated char* array. The strings it points into live in
    // arguments until the end of the test.
    std::vector<char *> argv;
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, HX_CONTROLLER_SIM, nullptr, nullptr, argv.data(), environ));
    std::string port;
    // Polls the port file every 10 ms, at most kStartPolls times (about 30 seconds), and stops as
    // soon as it has text.
    for (int i = 0; i < kStartPolls && port.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        port = ReadFile(base + "/port");
    }
    ASSERT_FALSE(port.empty());

    // A freshly started simulator reports no sessions and refuses an unknown command by name.
    EXPECT_EQ(R"({"ok":true,"sessions":[]})", ControlOverSocket(control, R"({"cmd":"status"})"));
    EXPECT_EQ(R"({"ok":false,"error":"unknown command \"fly\""})",
              ControlOverSocket(control, R"({"cmd":"fly"})"));

    // The client data folder the program prepared is enough to log in.
    WriteFile(base + "/data/platform/platformsdk.conf", "knock_timeout_ms = 500\n");
    EventLog events;
    ASSERT_EQ(0, QRVSDPInit((base + "/data").c_str(), 1));
    ASSERT_EQ(0, QRVSDPSetEventCallBack(&EventLog::Callback, &events));
    // Logs in as the demo scenario's user on the port read from the file. Login step 2 must report
    // result 0, and status must then list the user demo.
    ASSERT_EQ(0, QRVSDPLogin(0, LoginText(std::stoi(port), "demo", "Demo@2024").c_str()));
    const EventLog::Event step = events.NextStep(2);
    EXPECT_EQ(0, JsonIntAt(step.text, "content.result")) << step.text;
    EXPECT_NE(std::string::npos,
              ControlOverSocket(control, R"({"cmd":"status"})").find(R"("user":"demo")"));
    // Fini ends the library before the simulator is stopped.
    QRVSDPFini();

    // SIGTERM must make the simulator exit normally with status 0. waitpid also reaps the child.
    ASSERT_EQ(0, kill(pid, SIGTERM));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
