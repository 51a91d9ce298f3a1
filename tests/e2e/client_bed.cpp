/*
 * Runs the client end to end against a controller simulator and the tunnel launcher, and checks
 * that the host is left as it was found. StartSuite creates the bed's folders, starts the
 * controller and the launcher, waits for the egress interface to settle, and records HostState in
 * before_. StopSuite stops the launcher and then drops both. A test calls StartClient, which
 * builds a private home that trusts the simulator and starts the client as kClientUser, then
 * drives the client through Command and ExpectReport. TearDown kills a client that is still
 * running and waits for the host to return to before_, and ExpectHostAsBefore asserts that return
 * along with the absence of tunnel programs.
 */
#include "client_bed.h"

#include "route_util_linux.h"
#include "test_bed.h"
#include "test_files.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace e2e {

using hx_test::ReadFile;
using hx_test::WriteFile;
using test_bed::Ip;

namespace {

constexpr char kClientProcess[] = "qrvsdp-client-linux";
// Set as the socket's receive and send timeouts, so it bounds each blocking call rather than the
// whole fetch.
constexpr auto kHttpTimeout = 5s;
// Files of the platform library's folder that tie the client to the simulator.
const char *const kTrustFiles[] = {"controller-ca.pem", "controller-knock.pub", "knock.secret"};
// The unit's CapabilityBoundingSet (packaging/qrvsdp-tunnel-launcher.service).
constexpr char kUnitBoundingSet[] = "--bounding-set=-all,+net_admin,+net_bind_service,+chown";

} // namespace

std::string LauncherSocket()
{
    return std::string(kFolder) + "/launcher/launcher.sock";
}

std::string HostState()
{
    std::string links;
    // With -o each link is printed on a single line, so each line can be trimmed on its own.
    std::istringstream lines(Ip({"-o", "link", "show"}));
    for (std::string line; std::getline(lines, line);) {
        links += line.substr(0, line.find('<')) + "\n"; // names, not counters or flags
    }
    // Links, the routes and rules of every table in both address families, and the resolver file
    // make up the snapshot, so a leftover route, rule or DNS change makes it differ from before_.
    return "links:\n" + links + "routes:\n" + Ip({"route", "show", "table", "all"}) +
           Ip({"-6", "route", "show", "table", "all"}) + "rules:\n" + Ip({"rule", "show"}) +
           Ip({"-6", "rule", "show"}) + "resolver:\n" + ReadFile("/etc/resolv.conf");
}

int RunningPrograms(const std::string &name)
{
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        // Only all-digit entries of /proc are processes; comm holds a process's name followed by a
        // newline, so only an exact name matches.
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") == std::string::npos &&
            ReadFile("/proc/" + pid + "/comm") == name + "\n") {
            ++count;
        }
    }
    return count;
}

bool Routed(const std::vector<std::string> &addresses)
{
    for (const std::string &address : addresses) {
        // Each address must resolve to the interface named rozidi; an empty list counts as routed.
        if (RouteUtilLinux::GetBestInterface(address) != "rozidi") {
            return false;
        }
    }
    return true;
}

Fetch HttpGet(const std::string &address, uint16_t port, const std::string &path)
{
    Fetch fetch;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout = {kHttpTimeout.count(), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &server.sin_addr);
    // Connection: close makes the server end the connection after its answer, and that end is what
    // stops the read loop below.
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n\r\n";
    if (connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof(server)) != 0 ||
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
        // Keeps the errno from connect or send; a short send also counts as a failure.
        fetch.error = errno;
        close(fd);
        return fetch;
    }
    char buffer[4096];
    ssize_t count = 0;
    // Reads until the peer closes (0), or until an error or the receive timeout (-1).
    while ((count = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
        fetch.answer.append(buffer, static_cast<size_t>(count));
    }
    // A timeout leaves EAGAIN or EWOULDBLOCK, and a reset gives ECONNRESET, which the gateway
    // tests expect for refused flows; whatever was received so far is kept in answer.
    fetch.error = count < 0 ? errno : 0;
    close(fd);
    return fetch;
}

bool InNamespace(const std::string &ns, const std::function<void()> &make)
{
    bool entered = false;
    // setns changes only the calling thread's namespace, so a short-lived thread does the work and
    // the test's own thread stays in the host's namespace; join makes both make's effects and
    // entered visible on return.
    std::thread([&] {
        const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        // The descriptor is no longer needed once setns has moved the thread.
        if (fd >= 0) {
            close(fd);
        }
        if (entered) {
            make();
        }
    }).join();
    return entered;
}

bool MakeFolder(const std::string &path, uid_t owner, mode_t mode)
{
    // A folder that already exists is accepted, and its owner and mode are set anyway; chmod after
    // mkdir also undoes the umask. The group gets the same id as the owner.
    return (mkdir(path.c_str(), mode) == 0 || errno == EEXIST) &&
           chown(path.c_str(), owner, owner) == 0 && chmod(path.c_str(), mode) == 0;
}

bool WriteOwnedFile(const std::string &path, const std::string &content, uid_t owner)
{
    WriteFile(path, content);
    // Only chown and chmod decide the result; the mode is owner-only 0600.
    return chown(path.c_str(), owner, owner) == 0 && chmod(path.c_str(), 0600) == 0;
}

std::unique_ptr<platform_test::ControllerFixture> ClientBed::controller_;
std::unique_ptr<ChildProcess> ClientBed::launcher_;
// Set by the deriving suite from its setup chain; SetUp fails every test while it is false.
bool ClientBed::suite_ready_ = false;
std::string ClientBed::before_;

bool ClientBed::StartSuite(const std::string &scenario)
{
    signal(SIGPIPE, SIG_IGN); // a client that died is reported, not fatal
    const std::string launcher_folder = std::string(kFolder) + "/launcher";
    // Both folders belong to root (owner 0).
    if (!MakeFolder(kFolder, 0) || !MakeFolder(launcher_folder, 0)) {
        return false;
    }
    // The controller runs as root here: this host does not let other
    // users attach the socket filter of its knock firewall.
    controller_ = std::make_unique<platform_test::ControllerFixture>(scenario);
    // Created before anything can fail, so SetUp can show its errors even when it never started.
    launcher_ = std::make_unique<ChildProcess>();
    // The link-local address of the client host's interface comes (with
    // its local route) once duplicate detection is done: before that the
    // host is still changing on its own.
    const bool settled = test_bed::WaitUntil(
        [] {
            const std::string link_local = Ip({"-6", "-o", "addr", "show", "dev",
                                               test_bed::Value("HX_EGRESS_DEV"), "scope", "link"});
            return !link_local.empty() && link_local.find("tentative") == std::string::npos;
        },
        10s);
    // Taken after the wait, whether or not the host settled, and before the launcher starts, so
    // the snapshot shows the host without any tunnel.
    before_ = HostState();
    // With only the capabilities the service's unit leaves it, so every
    // run proves the tunnel needs no more.
    return settled &&
           launcher_->Start(HX_SETPRIV_PATH,
                            {"setpriv", kUnitBoundingSet, "--no-new-privs", HX_LAUNCHER_PATH,
                             "--allow-user", std::to_string(kClientUser), "--socket",
                             LauncherSocket(), "--state-dir", launcher_folder}) &&
           launcher_->WaitForOutput("tunnel-launcher ready", 5s);
}

void ClientBed::StopSuite()
{
    // SIGTERM comes first with a bounded wait, whose result is ignored; the launcher is dropped
    // before the controller.
    if (launcher_) {
        launcher_->Signal(SIGTERM);
        launcher_->Wait(10s);
    }
    launcher_.reset();
    controller_.reset();
}

void ClientBed::SetUp()
{
    if (!test_bed::Inside()) {
        GTEST_SKIP() << test_bed::kNotInsideMessage;
    }
    // The launcher's errors, when it exists, explain a failed suite start.
    ASSERT_TRUE(suite_ready_) << "the bed's servers or the launcher did not start: "
                              << (launcher_ ? launcher_->errors() : "");
}

void ClientBed::TearDown()
{
    // ClientRunning is checked first, so a client that already ended and has a cached status is
    // not signalled; after SIGKILL it is reaped within 5 s.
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

std::string ClientBed::PrepareHome(const std::string &name)
{
    // Each name gets its own home under kFolder, so cases do not share client data.
    const std::string home = std::string(kFolder) + "/home-" + name;
    const std::string data = home + "/data";
    const std::string own = data + "/platform";
    // run and platform get 0700 and the rest the default 0755; each step runs only when the ones
    // before it succeeded.
    bool made = MakeFolder(home, kClientUser) && MakeFolder(home + "/tmp", kClientUser) &&
                MakeFolder(home + "/run", kClientUser, 0700) && MakeFolder(data, kClientUser) &&
                MakeFolder(own, kClientUser, 0700);
    // Copies the simulator's trust files from its data folder into the client's, owned by the
    // client user with mode 0600.
    for (const char *file : kTrustFiles) {
        made = made && WriteOwnedFile(own + "/" + file,
                                      ReadFile(controller_->DataFolder() + "/platform/" + file),
                                      kClientUser);
    }
    made = made && WriteOwnedFile(own + "/platformsdk.conf",
                                  "tunnel_launcher = " + LauncherSocket() + "\n", kClientUser);
    // An empty string stands for any failure; StartClient asserts on it.
    return made ? home : std::string();
}

void ClientBed::StartClient(const std::string &name)
{
    const std::string home = PrepareHome(name);
    ASSERT_NE("", home);
    client_ = std::make_unique<ChildProcess>();
    // The home's tmp and run folders become TMPDIR and XDG_RUNTIME_DIR, so the client's temporary
    // and runtime files stay inside its home.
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
    // Returns only after the client has reported its login, within kLoginTime.
    ASSERT_NO_FATAL_FAILURE(ExpectReport("logged in", kLoginTime));
}

bool ClientBed::ClientRunning()
{
    // Polls without waiting; a cached status is never cleared, so later calls do not wait on the
    // process again.
    if (!client_status_) {
        client_status_ = client_->Wait(0ms);
    }
    return !client_status_;
}

std::optional<int> ClientBed::ClientExit(std::chrono::milliseconds timeout)
{
    if (!client_status_) {
        client_status_ = client_->Wait(timeout);
    }
    return client_status_;
}

void ClientBed::Command(const std::string &line)
{
    // A failed write is taken to mean the client is gone.
    ASSERT_TRUE(client_->WriteInput(line + "\n")) << "the client is gone";
}

void ClientBed::ExpectReport(const std::string &text, std::chrono::milliseconds timeout)
{
    // reports_ counts, per text, how many reports the test has already expected, so a second
    // ExpectReport(kConnected) waits for a second occurrence; the count rises even when the wait
    // fails.
    const int wanted = ++reports_[text];
    const auto count = [this, &text] {
        const std::string &output = client_->output();
        int found = 0;
        // Counts only whole lines equal to text: a match must start the output or follow a newline
        // and end with one, so "logged in" does not match a line "not logged in".
        for (size_t at = output.find(text + "\n"); at != std::string::npos;
             at = output.find(text + "\n", at + 1)) {
            found += at == 0 || output[at - 1] == '\n';
        }
        return found;
    };
    // Stops waiting early once the client has exited, since no more output can come; the assertion
    // then shows all of its output and errors.
    test_bed::WaitUntil([&] { return count() >= wanted || !ClientRunning(); }, timeout);
    ASSERT_GE(count(), wanted) << "no report \"" << text << "\" (number " << wanted << ") in:\n"
                               << client_->output() << client_->errors();
}

void ClientBed::ExpectHostAsBefore()
{
    // Waits for the host to settle back first, so the assertion only fails when it never returns,
    // and then shows the difference.
    test_bed::WaitUntil([] { return HostState() == before_; }, kTunnelTime);
    ASSERT_EQ(before_, HostState());
    // Neither tunnel program may still be running after kTunnelTime.
    ASSERT_TRUE(test_bed::WaitUntil(
        [] { return RunningPrograms("tunshim") + RunningPrograms("tunnel-relay") == 0; },
        kTunnelTime));
}

} // namespace e2e
