#ifndef TESTS_PLATFORM_PLATFORM_TESTBED_H
#define TESTS_PLATFORM_PLATFORM_TESTBED_H

#include "controller_server.h"
#include "test_files.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform_test {

using namespace std::chrono_literals;

using hx_test::ReadFile;
using hx_test::TempFolder;
using hx_test::WriteFile;

// The scenario most tests run against (knock secret "test-installation-secret").
std::string TestScenario();

// The test scenario with more settings in its "controller" object, given as
// JSON members ("\"reset_password_allowed\": false").
std::string TestScenarioWith(const std::string &controller_members);

struct FixtureOptions {
    std::string listen = "127.0.0.1";
    std::string certificate_address; // what the certificate names; the address served when empty
    size_t replay_capacity = controller_sim::ReplayWindow::kDefaultCapacity;
    bool control_socket = false; // serve the control socket at ControlPath()
};

// A controller simulator on 127.0.0.1 with a fresh certificate authority,
// and a client data folder that trusts it.
class ControllerFixture {
public:
    explicit ControllerFixture(const std::string &scenario = TestScenario(),
                               const FixtureOptions &options = FixtureOptions());
    ~ControllerFixture();

    int Port() const { return server_->Port(); }
    const std::string &Folder() const { return folder_.Path(); }
    std::string DataFolder() const { return folder_.Path() + "/data"; }
    std::string TlsFolder() const { return folder_.Path() + "/tls"; }
    std::string ControlPath() const { return folder_.Path() + "/control.sock"; }
    // Sends a control command and returns the answer.
    std::string Control(const std::string &line) { return server_->Control(line); }
    // Lines the simulator logged.
    std::vector<std::string> LogLines();

private:
    TempFolder folder_;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
    std::unique_ptr<controller_sim::ControllerServer> server_;
};

// Texts the client would send.
std::string LoginText(int port, const std::string &user, const std::string &password,
                      const std::string &captcha = std::string(),
                      const std::string &ip = "127.0.0.1");
std::string ExternalLoginText(int port, const std::string &mode, const std::string &code);
std::string RequestText(const std::string &command, const std::string &content_json);

// Events as the library delivers them, with the thread that delivered them.
class EventLog {
public:
    struct Event {
        int code;
        std::string text;
        std::thread::id thread;
    };

    static int Callback(int code, const char *text, void *user);

    // The next event after those already taken that matches; fails the
    // test when none arrives in time.
    Event Next(const std::function<bool(const Event &)> &match,
               std::chrono::milliseconds timeout = 5s);
    Event NextCode(int code, std::chrono::milliseconds timeout = 5s);
    // The next event 11 with the given "command".
    Event NextAnswer(const std::string &command, std::chrono::milliseconds timeout = 5s);
    // The next login step (event 0) of the given type: its result and comment.
    Event NextStep(int type, std::chrono::milliseconds timeout = 5s);
    // True when no matching event arrives within the time.
    bool NoneWithin(const std::function<bool(const Event &)> &match,
                    std::chrono::milliseconds time);
    std::vector<Event> All();

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Event> events_;
    size_t taken_ = 0;
};

// Fields of JSON texts.
int JsonIntAt(const std::string &text, const std::string &path);
std::string JsonStringAt(const std::string &text, const std::string &path);
bool JsonBoolAt(const std::string &text, const std::string &path);
int JsonArraySizeAt(const std::string &text, const std::string &path);

} // namespace platform_test

#endif
