#ifndef TESTS_E2E_CLIENT_BED_H
#define TESTS_E2E_CLIENT_BED_H

#include "child_process.h"
#include "platform_testbed.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The client end to end, in the namespace test bed: the client (its real
// windows and platform library, driven offscreen as an ordinary user) logs in
// to the controller simulator, and the tunnel launcher starts the relay and
// tunshim on the client host. A suite derives from ClientBed and starts the
// controller with its own scenario from its SetUpTestSuite.
namespace e2e {

using namespace std::chrono_literals;

constexpr uid_t kClientUser = 65534; // the launcher's allowed user
constexpr char kFolder[] = "/run/hx-testbed/e2e";
constexpr char kConnected[] = "state 已连接";
constexpr char kDisconnected[] = "state 已断开";
constexpr auto kLoginTime = 40s;
constexpr auto kTunnelTime = 10s;

std::string LauncherSocket();

// What the tunnel changes on the client host, and must give back exactly.
std::string HostState();
// Programs of the bed running under a name (tunshim, the relay).
int RunningPrograms(const std::string &name);
// Whether the tunnel's interface is the route to every address.
bool Routed(const std::vector<std::string> &addresses);

// What a plain HTTP/1.1 GET from this host got: the whole answer, and the
// error that ended the connection (0 for an orderly end).
struct Fetch {
    std::string answer;
    int error = 0;
};
Fetch HttpGet(const std::string &address, uint16_t port, const std::string &path);

// Runs `make` on a thread that entered network namespace `ns` (a name under
// /run/netns), so that the sockets it opens live there; false when the
// namespace could not be entered.
bool InNamespace(const std::string &ns, const std::function<void()> &make);

bool MakeFolder(const std::string &path, uid_t owner, mode_t mode = 0755);
bool WriteOwnedFile(const std::string &path, const std::string &content, uid_t owner);

class ClientBed : public ::testing::Test {
protected:
    // Starts the controller with `scenario` and the launcher, once the
    // client host has settled, and records the host as it then is.
    static bool StartSuite(const std::string &scenario);
    static void StopSuite();

    void SetUp() override;
    void TearDown() override;

    // A home for the client's user with a data folder that trusts the
    // simulator and names the launcher.
    static std::string PrepareHome(const std::string &name);
    void StartClient(const std::string &name);
    // Whether the client still runs; its exit status is kept once it ended.
    bool ClientRunning();
    std::optional<int> ClientExit(std::chrono::milliseconds timeout);
    void Command(const std::string &line);
    // Waits for the client's next report of text: one more than it gave
    // before. Gives up at once when the client ends.
    void ExpectReport(const std::string &text, std::chrono::milliseconds timeout = kTunnelTime);
    // Everything the tunnel changed is undone, and its programs are gone.
    static void ExpectHostAsBefore();

    static std::unique_ptr<platform_test::ControllerFixture> controller_;
    static std::unique_ptr<ChildProcess> launcher_;
    static bool suite_ready_;
    static std::string before_; // the host as the bed made it

    std::unique_ptr<ChildProcess> client_;
    std::optional<int> client_status_;
    std::map<std::string, int> reports_;
};

} // namespace e2e

#endif // TESTS_E2E_CLIENT_BED_H
