// The platform library with a tunnel launcher configured: the tunnel's events
// follow what the launcher reports, not the controller's answer alone. The
// launcher here is a stand-in on a socket of the test's own user (the
// library takes a launcher of root or of its own user); the real launcher is
// exercised in the namespace test bed (tests/e2e).
#include "gateway_passes.h"
#include "json_value.h"
#include "platform_testbed.h"
#include "platformsdk.h"
#include "test_files.h"

#include <atomic>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace platform_test;
using Event = EventLog::Event;

// The result that every event 19 in these tests carries.
constexpr int kTunnelFailed = -17;
// A JSON member with its trailing comma, inserted right after the scenario's opening brace so that
// it becomes the first member, ahead of the others.
const char kTunnel[] =
    R"("tunnel": {"ip": "10.8.0.5", "mask": 24, "ipv6": "fd08::5", "dns": ["10.201.0.53"],
                  "hosts": ["10.201.0.9"], "networks": ["10.201.0.0/24"], "port": 17000,
                  "dns_domains": ["corp.example"]},)";

std::string ScenarioWithTunnel()
{
    std::string scenario = TestScenario();
    // find('{') takes the first brace, the one that opens the whole scenario.
    scenario.insert(scenario.find('{') + 1, kTunnel);
    return scenario;
}

// A launcher that records each request line and answers as the test says:
// "up", an error, or nothing at all. It serves one caller at a time.
class FakeLauncher {
public:
    enum class Answer { kUp, kRefuse, kSilent };

    explicit FakeLauncher(const std::string &path) : path_(path)
    {
        // Address is zero-filled and the copy stops one byte short of sun_path, so the path stays
        // terminated; the pipe exists only to wake Serve when the launcher is destroyed.
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) < 0 ||
            listen(listener_, 4) < 0 || pipe(stop_) < 0) {
            throw std::runtime_error("fake launcher did not start");
        }
        // The serving thread starts last, after every descriptor it polls is ready.
        thread_ = std::thread([this] { Serve(); });
    }

    ~FakeLauncher()
    {
        // One byte on the stop pipe ends Serve's poll; its result is not needed.
        [[maybe_unused]] const ssize_t woken = write(stop_[1], "x", 1);
        thread_.join();
        // caller_ is read after the join, so Serve can no longer replace it.
        for (int fd : {listener_, stop_[0], stop_[1], caller_.load()}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        // Removing the path lets the next test bind it again.
        unlink(path_.c_str());
    }

    void SetStartAnswer(Answer answer) { start_answer_ = answer; }
    // The resolver back end named in the "up" answer; empty names none, as
    // a launcher from before the back ends did.
    void SetDnsBackEnd(const std::string &back_end)
    {
        // Reply reads the back end on the serving thread, hence the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        dns_back_end_ = back_end;
    }
    // What a launcher sends when tunshim ends on its own.
    void SendDown(const std::string &reason)
    {
        // Written from the test thread on the current connection; a caller must be connected, and
        // the ASSERT fails unless the whole line goes in one call.
        const std::string line = R"({"event":"down","reason":")" + reason + "\"}\n";
        ASSERT_EQ(static_cast<ssize_t>(line.size()),
                  send(caller_, line.data(), line.size(), MSG_NOSIGNAL));
    }

    // The next request line, once one arrives.
    std::string NextRequest(std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // taken_ counts the lines already handed out; on timeout an empty string comes back, which
        // the tests use to show that no request came.
        if (!changed_.wait_for(lock, timeout, [this] { return taken_ < requests_.size(); })) {
            return std::string();
        }
        return requests_[taken_++];
    }

    bool WaitForHangUp(std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // hang_ups_ only grows, so after the first hang-up this returns true at once.
        return changed_.wait_for(lock, timeout, [this] { return hang_ups_ > 0; });
    }

private:
    void Serve()
    {
        std::string buffer;
        for (;;) {
            // Without a caller only two descriptors are polled, so the -1 is left out; the stop
            // pipe is checked first, so destruction always ends the loop.
            pollfd fds[3] = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {caller_, POLLIN, 0}};
            poll(fds, caller_ >= 0 ? 3 : 2, -1);
            if (fds[0].revents != 0) {
                return;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                // A new connection takes the place of the current one, whose close counts as a
                // hang-up; clearing the buffer keeps a part line of the old caller out of the new
                // one's requests.
                Replace(accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
                buffer.clear();
            }
            if (caller_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP)) != 0) {
                char chunk[4096];
                const ssize_t count = recv(caller_, chunk, sizeof(chunk), 0);
                // Zero or an error means the caller went away: its descriptor is closed and a
                // hang-up counted.
                if (count <= 0) {
                    Replace(-1);
                    continue;
                }
                buffer.append(chunk, static_cast<size_t>(count));
                // Each complete line is answered and cut off; what follows the last newline waits
                // for the next recv. For example, "a\nb" answers "a" and keeps "b".
                for (size_t end = buffer.find('\n'); end != std::string::npos;
                     end = buffer.find('\n')) {
                    Reply(buffer.substr(0, end));
                    buffer.erase(0, end + 1);
                }
            }
        }
    }

    void Replace(int fd)
    {
        // exchange swaps the descriptor in one step, since SendDown reads caller_ from the test
        // thread.
        const int old = caller_.exchange(fd);
        if (old >= 0) {
            close(old);
            std::lock_guard<std::mutex> lock(mutex_);
            ++hang_ups_;
            changed_.notify_all();
        }
    }

    void Reply(const std::string &line)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(line);
            changed_.notify_all();
        }
        std::string answer;
        // A stop is always answered as down, whatever the start answer; any other line counts as a
        // start, and for kSilent the answer stays empty and nothing is sent.
        if (line.find(R"("op":"stop")") != std::string::npos) {
            answer = R"({"ok":true,"state":"down","status":0})";
        } else if (start_answer_ == Answer::kUp) {
            std::lock_guard<std::mutex> lock(mutex_);
            // An empty back end leaves the dns member out of the answer.
            answer = dns_back_end_.empty()
                         ? R"({"ok":true,"state":"up"})"
                         : R"({"ok":true,"state":"up","dns":")" + dns_back_end_ + "\"}";
        } else if (start_answer_ == Answer::kRefuse) {
            answer = R"({"ok":false,"error":"another tunnel runs"})";
        }
        if (!answer.empty()) {
            answer += "\n";
            send(caller_, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }

    // caller_ and start_answer_ are atomics; requests_, taken_, hang_ups_ and dns_back_end_ are
    // used only under mutex_.
    std::string path_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<int> caller_{-1};
    std::atomic<Answer> start_answer_{Answer::kUp};
    // ExpectTunnelUp relies on this default.
    std::string dns_back_end_ = "resolved";
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;
    size_t taken_ = 0;
    int hang_ups_ = 0;
    std::thread thread_;
};

class TunnelLauncherTest : public ::testing::Test {
protected:
    // The config names the socket and a 500 ms launcher timeout, and it is written before
    // QRVSDPInit so that the library reads it; without a launcher nothing listens at that path.
    void Start(const std::string &scenario, bool with_launcher = true)
    {
        controller_ = std::make_unique<ControllerFixture>(scenario);
        const std::string socket = controller_->Folder() + "/launcher.sock";
        if (with_launcher) {
            launcher_ = std::make_unique<FakeLauncher>(socket);
        }
        WriteFile(controller_->DataFolder() + "/platform/platformsdk.conf",
                  "tunnel_launcher = " + socket + "\nlauncher_timeout_ms = 500\n");
        ASSERT_EQ(0, QRVSDPInit(controller_->DataFolder().c_str(), 0));
        ASSERT_EQ(0, QRVSDPSetEventCallBack(&EventLog::Callback, &events_));
    }

    void TearDown() override
    {
        // The library shuts down before the launcher and controller it talks to are destroyed.
        QRVSDPFini();
        launcher_.reset();
        controller_.reset();
    }

    // Logs alice in and takes every event up to the login's end.
    void LogIn()
    {
        ASSERT_EQ(0, QRVSDPLogin(0, LoginText(controller_->Port(), "alice", "alice-pw").c_str()));
        // Step 3 closes the login; its result must be 0.
        const Event done = events_.NextStep(3);
        ASSERT_EQ(0, JsonIntAt(done.text, "content.result")) << done.text;
    }

    static bool IsTunnelEvent(const Event &event)
    {
        // The codes these tests read: 2 carries the controller's address, 3 the tunnel going down,
        // 5 and 6 a gateway index going up or down, 19 a failure, 20 the resolver back end.
        return event.code == 2 || event.code == 3 || event.code == 5 || event.code == 6 ||
               event.code == 19 || event.code == 20;
    }

    void ExpectTunnelUp()
    {
        EXPECT_EQ("127.0.0.1:" + std::to_string(controller_->Port()), events_.NextCode(2).text);
        // The back end follows the address and comes before the gateways.
        const Event dns = events_.Next(&TunnelLauncherTest::IsTunnelEvent);
        EXPECT_EQ(20, dns.code);
        EXPECT_EQ("resolved", dns.text);
        EXPECT_EQ("0", events_.NextCode(5).text);
        EXPECT_EQ("1", events_.NextCode(6).text);
    }

    bool ControllerSaysTunnel(bool on)
    {
        const std::string status = controller_->Control(R"({"cmd":"status"})");
        return status.find(on ? "\"tunnel\":true" : "\"tunnel\":false") != std::string::npos;
    }

    std::unique_ptr<ControllerFixture> controller_;
    std::unique_ptr<FakeLauncher> launcher_;
    EventLog events_;
};

TEST_F(TunnelLauncherTest, TheTunnelsEventsFollowWhatTheLauncherReports)
{
    Start(ScenarioWithTunnel());
    // With no answer, the start can only end by the 500 ms timeout.
    launcher_->SetStartAnswer(FakeLauncher::Answer::kSilent);
    LogIn();

    // The login asks for the tunnel at once, with the controller's parameters.
    const std::string start = launcher_->NextRequest();
    hxwire::JsonPtr request = hxwire::ParseJson(start);
    ASSERT_TRUE(request) << start;
    EXPECT_EQ("start", hxwire::JsonStringOr(request.get(), "op"));
    EXPECT_EQ("10.8.0.5", hxwire::JsonStringOr(request.get(), "ip"));
    EXPECT_EQ(17000, hxwire::JsonIntOr(request.get(), "port", 0));
    EXPECT_EQ(1, JsonArraySizeAt(start, "networks"));
    EXPECT_EQ("corp.example", JsonStringAt(start, "dns_domains.0"));
    // Nothing is reported up before the launcher says so; then it times out.
    const Event failed = events_.Next(&TunnelLauncherTest::IsTunnelEvent);
    EXPECT_EQ(19, failed.code);
    EXPECT_EQ(kTunnelFailed, JsonIntAt(failed.text, "result"));
    EXPECT_EQ("隧道启动器无应答", JsonStringAt(failed.text, "comment"));
    // After the timeout the library closes its connection to the launcher.
    EXPECT_TRUE(launcher_->WaitForHangUp());

    launcher_->SetStartAnswer(FakeLauncher::Answer::kUp);
    // Request 12 asks for the tunnel again; a non-empty request shows that the start reached the
    // launcher.
    ASSERT_EQ(0, QRVSDPSendRequest(12, nullptr));
    EXPECT_NE("", launcher_->NextRequest());
    ExpectTunnelUp();

    // Off: the launcher stops the tunnel first, then the controller hears of it.
    ASSERT_EQ(0, QRVSDPSendRequest(11, nullptr));
    // Request 11 produces exactly this line before event 3.
    EXPECT_EQ(R"({"op":"stop"})", launcher_->NextRequest());
    EXPECT_EQ(3, events_.Next(&TunnelLauncherTest::IsTunnelEvent).code);
    EXPECT_TRUE(ControllerSaysTunnel(false));
    ASSERT_EQ(0, QRVSDPSendRequest(12, nullptr));
    EXPECT_NE("", launcher_->NextRequest());
    ExpectTunnelUp();

    // A tunnel that ends on its own is reported down, and the controller told.
    launcher_->SendDown("tunshim ended with status 0");
    EXPECT_EQ(3, events_.Next(&TunnelLauncherTest::IsTunnelEvent).code);
    EXPECT_TRUE(ControllerSaysTunnel(false));
}

TEST_F(TunnelLauncherTest, TheResolverBackEndIsReportedOnlyWhenTheLauncherNamesOne)
{
    Start(ScenarioWithTunnel());
    // Set before the login, so the start's answer names this back end.
    launcher_->SetDnsBackEnd("resolvconf");
    LogIn();
    events_.NextCode(2);
    EXPECT_EQ("resolvconf", events_.NextCode(20).text);
    events_.NextCode(6); // the gateways' states follow the back end
    ASSERT_EQ(0, QRVSDPSendRequest(11, nullptr));
    EXPECT_EQ(3, events_.Next(&TunnelLauncherTest::IsTunnelEvent).code);

    launcher_->SetDnsBackEnd("");
    ASSERT_EQ(0, QRVSDPSendRequest(12, nullptr));
    events_.NextCode(2);
    // With no back end named, no event 20 may come within 300 ms.
    EXPECT_TRUE(events_.NoneWithin([](const Event &event) { return event.code == 20; }, 300ms));
}

TEST_F(TunnelLauncherTest, GatewayStatesPassOnlyWhileTheTunnelIsUp)
{
    Start(ScenarioWithTunnel());
    launcher_->SetStartAnswer(FakeLauncher::Answer::kRefuse);
    LogIn();
    EXPECT_EQ(19, events_.Next(&TunnelLauncherTest::IsTunnelEvent).code);
    // The controller thinks the tunnel on; the library knows better.
    ASSERT_TRUE(ControllerSaysTunnel(true));
    controller_->Control(R"({"cmd":"gateway","index":1,"up":true})");
    // A gateway change while the tunnel is not up produces no event.
    EXPECT_TRUE(events_.NoneWithin(&TunnelLauncherTest::IsTunnelEvent, 300ms));

    launcher_->SetStartAnswer(FakeLauncher::Answer::kUp);
    ASSERT_EQ(0, QRVSDPSendRequest(12, nullptr));
    EXPECT_EQ("127.0.0.1:" + std::to_string(controller_->Port()), events_.NextCode(2).text);
    EXPECT_EQ("0", events_.NextCode(5).text);
    // Two code 5 events: gateway 0 first, then the state of gateway 1 recorded while the tunnel
    // was down.
    EXPECT_EQ("1", events_.NextCode(5).text); // the state recorded while the tunnel was down
    controller_->Control(R"({"cmd":"gateway","index":1,"up":false})");
    EXPECT_EQ("1", events_.NextCode(6).text);
}

struct FailureCase {
    const char *name;
    bool scenario_has_tunnel;
    bool launcher_listens;
    FakeLauncher::Answer answer;
    const char *comment_part;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class TunnelStartFails : public TunnelLauncherTest,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TunnelStartFails, WithTheReasonInEventNineteen)
{
    const FailureCase &c = GetParam();
    // The case chooses between a scenario with or without the tunnel member and a launcher that
    // listens or not.
    Start(c.scenario_has_tunnel ? ScenarioWithTunnel() : TestScenario(), c.launcher_listens);
    // There is no launcher when nothing listens at the socket.
    if (launcher_) {
        launcher_->SetStartAnswer(c.answer);
    }
    LogIn();
    const Event failed = events_.Next(&TunnelLauncherTest::IsTunnelEvent);
    ASSERT_EQ(19, failed.code) << failed.text;
    EXPECT_EQ("tunnel", JsonStringAt(failed.text, "command"));
    EXPECT_EQ(kTunnelFailed, JsonIntAt(failed.text, "result"));
    EXPECT_NE(std::string::npos, JsonStringAt(failed.text, "comment").find(c.comment_part))
        << failed.text;
    // Switching off what never came up still reaches the controller.
    ASSERT_EQ(0, QRVSDPSendRequest(11, nullptr));
    EXPECT_EQ(3, events_.Next(&TunnelLauncherTest::IsTunnelEvent).code);
}

INSTANTIATE_TEST_SUITE_P(
    TunnelLauncher, TunnelStartFails,
    ::testing::Values(FailureCase{"LauncherRefuses", true, true, FakeLauncher::Answer::kRefuse,
                                  "another tunnel runs"},
                      FailureCase{"NoLauncherListens", true, false, FakeLauncher::Answer::kUp,
                                  "无法连接隧道启动器"},
                      FailureCase{"ControllerGivesNoParameters", false, true,
                                  FakeLauncher::Answer::kUp, "控制器未下发隧道参数"}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(TunnelLauncherTest, EndingTheSessionLetsTheLauncherTakeTheTunnelDown)
{
    Start(ScenarioWithTunnel());
    LogIn();
    ExpectTunnelUp();
    // The launcher must see the connection close and no stop line; the start request from the
    // login is still queued, and nothing follows it within 100 ms.
    ASSERT_EQ(0, QRVSDPLogout());
    EXPECT_TRUE(launcher_->WaitForHangUp());
    // No stop was asked: the closed connection is the launcher's signal.
    EXPECT_NE(std::string::npos, launcher_->NextRequest().find("\"op\":\"start\""));
    EXPECT_EQ("", launcher_->NextRequest(100ms));
}

// The tunnel's second gateway is a real one: its pass travels to the
// launcher with the tunnel's parameters, the name-only first one does not.
TEST_F(TunnelLauncherTest, RealGatewaysPassesGoToTheLauncher)
{
    hx_test::TempFolder keys;
    std::string error;
    ASSERT_TRUE(controller_sim::PrepareGatewayFolder(keys.Path() + "/gateway", "10.200.0.2",
                                                     keys.Path() + "/controller/grant.key", &error))
        << error;
    hxwire::JsonPtr scenario = hxwire::ParseJson(ScenarioWithTunnel());
    ASSERT_TRUE(scenario);
    // Adds a controller object when the scenario has none.
    cJSON *controller = cJSON_GetObjectItemCaseSensitive(scenario.get(), "controller");
    if (controller == nullptr) {
        controller = cJSON_AddObjectToObject(scenario.get(), "controller");
    }
    cJSON_AddStringToObject(controller, "grant_key",
                            (keys.Path() + "/controller/grant.key").c_str());
    // The second gateway, index 1, is given a listen address, a folder and resources.
    cJSON *real =
        cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(scenario.get(), "gateways"), 1);
    ASSERT_TRUE(real);
    cJSON_AddStringToObject(real, "listen", "10.200.0.2:47001");
    cJSON_AddStringToObject(real, "folder", (keys.Path() + "/gateway").c_str());
    cJSON *resources = cJSON_AddArrayToObject(real, "resources");
    cJSON_AddItemToArray(resources, cJSON_CreateString("10.201.0.0/24:80/tcp"));
    Start(hxwire::PrintJson(scenario.get()));
    // A silent launcher keeps the start request as the only thing to check.
    launcher_->SetStartAnswer(FakeLauncher::Answer::kSilent);
    LogIn();

    const hxwire::JsonPtr request = hxwire::ParseJson(launcher_->NextRequest());
    ASSERT_TRUE(request);
    const cJSON *gateways = cJSON_GetObjectItemCaseSensitive(request.get(), "gateways");
    // Only the gateway at index 1 gets a pass; the one at index 0 is left out.
    ASSERT_EQ(1, cJSON_GetArraySize(gateways));
    const cJSON *pass = cJSON_GetArrayItem(gateways, 0);
    EXPECT_EQ(1, hxwire::JsonIntOr(pass, "index", -1));
    EXPECT_EQ("10.200.0.2", hxwire::JsonStringOr(pass, "address"));
    EXPECT_EQ(47001, hxwire::JsonIntOr(pass, "port", 0));
    // The pass carries a 64-character key and a grant, and no up member.
    EXPECT_EQ(64u, hxwire::JsonStringOr(pass, "key").size());
    EXPECT_FALSE(hxwire::JsonStringOr(pass, "grant").empty());
    EXPECT_EQ(nullptr, cJSON_GetObjectItemCaseSensitive(pass, "up"));
}

} // namespace
