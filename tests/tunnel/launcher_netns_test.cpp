// The tunnel launcher on the test bed's client host, with the real tunshim
// and relay: whatever ends a tunnel, the resolver file and the routes come
// back as they were; starts with hosts or name servers that are not unicast
// are refused; the socket keeps out who may not use it, and one user cannot
// take every place.
#include "child_process.h"
#include "command_runner.h"
#include "host_guard.h"
#include "resolver_lines.h"
#include "test_bed.h"
#include "test_files.h"
#include "unique_fd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_bed::Ip;
using test_bed::Value;

constexpr gid_t kGroup = 4343; // the launcher's allowed group
constexpr uid_t kMember = 5001;
constexpr uid_t kOtherMember = 5002;
constexpr uid_t kOutsider = 5003;
constexpr size_t kPlacesPerUser = 4;
constexpr char kStateDir[] = "/run/hx-testbed/launcher";
constexpr char kClientFolder[] = "/run/hx-testbed/client";
// tunshim keeps the tunnel only while the client program runs.
constexpr char kClientProcess[] = "qrvsdp-client-linux";
constexpr char kResolverFile[] = "/etc/resolv.conf";
constexpr auto kRestoreTime = 2s;
// The most of a resolver manager's own time added to kRestoreTime.
constexpr auto kManagerAllowance = 3s;
constexpr char kKeptRoute[] = "10.202.0.0/24";
constexpr auto kAnswerTime = 20s;

std::string SocketPath()
{
    return std::string(kStateDir) + "/launcher.sock";
}

std::string RecordPath()
{
    return std::string(kStateDir) + "/host-record";
}

std::string StartLine(const std::string &dns, const std::string &dns6, const std::string &hosts)
{
    return R"({"op":"start","ip":"10.8.0.5","mask":24,"ipv6":"fd08::5","dns":[)" + dns +
           R"(],"dns6":[)" + dns6 + R"(],"hosts":[)" + hosts + R"(],"networks":[")" +
           Value("HX_PROTECTED_NET") + R"(",")" + Value("HX_PROTECTED_NET6") +
           R"("],"port":17000})";
}

std::string StandardStart()
{
    return StartLine(R"("10.201.0.53")", R"("fd21::53")",
                     "\"" + Value("HX_PINNED_ADDR") + "\",\"" + Value("HX_PINNED_ADDR6") + "\"");
}

// What a tunnel changes on the client host: the resolver file and every
// route, without the countdowns that move on their own.
// The bed's resolver manager (HX_TESTBED_RESOLVER), if any, and the back end
// tunshim takes under it.
std::string BedManager()
{
    return Value("HX_TESTBED_RESOLVER");
}

std::string BackEndOfBed()
{
    return BedManager() == "resolved"     ? "resolved"
           : BedManager() == "openresolv" ? "resolvconf"
                                          : "file";
}

// What the bed's resolver manager holds besides the file: resolved's servers
// and domains per link, or openresolv's records.
std::string ManagerState()
{
    std::string state;
    std::string output;
    if (BedManager() == "resolved") {
        for (const char *what : {"dns", "domain"}) {
            CommandRunner::Run({"resolvectl", what}, &output);
            state += output;
        }
    } else if (BedManager() == "openresolv") {
        CommandRunner::Run({"resolvconf", "-l"}, &output);
        state += output;
    }
    return state;
}

std::string HostState()
{
    return hx_test::ReadFile(kResolverFile) + ManagerState() + "\n--\n" +
           Ip({"route", "show", "table", "all"}) +
           std::regex_replace(Ip({"-6", "route", "show", "table", "all"}),
                              std::regex(" expires [^ ]+"), "");
}

// Acts with another user's identity on this thread alone (the raw system
// calls, not glibc's, which would change every thread), and goes back to root.
class Identity {
public:
    Identity(uid_t uid, gid_t gid)
    {
        syscall(SYS_setresgid, -1, gid, -1);
        syscall(SYS_setresuid, -1, uid, -1);
    }
    ~Identity()
    {
        syscall(SYS_setresuid, -1, 0, -1);
        syscall(SYS_setresgid, -1, 0, -1);
    }
    Identity(const Identity &) = delete;
    Identity &operator=(const Identity &) = delete;
};

UniqueFd ConnectAs(uid_t uid, gid_t gid)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    SocketPath().copy(address.sun_path, sizeof(address.sun_path) - 1);
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const timeval timeout = {static_cast<time_t>(kAnswerTime.count()), 0};
    setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    const Identity identity(uid, gid);
    if (connect(fd.Get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) < 0) {
        return UniqueFd();
    }
    return fd;
}

// The next line the launcher sends; empty when it closes or says nothing.
std::string ReadLine(int fd)
{
    std::string line;
    char c = 0;
    while (recv(fd, &c, 1, 0) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

std::string Ask(int fd, const std::string &line)
{
    const std::string request = line + "\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return "not sent";
    }
    return ReadLine(fd);
}

// Processes of the bed with this name (zombies left aside).
std::vector<pid_t> ProcessesNamed(const std::string &name)
{
    std::vector<pid_t> found;
    DIR *proc = opendir("/proc");
    for (dirent *entry; proc != nullptr && (entry = readdir(proc)) != nullptr;) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = hx_test::ReadFile("/proc/" + pid + "/stat");
        const size_t name_end = stat.rfind(')');
        if (name_end != std::string::npos &&
            stat.compare(0, name_end + 1, pid + " (" + name + ")") == 0 &&
            stat.compare(name_end + 2, 1, "Z") != 0) {
            found.push_back(std::stoi(pid));
        }
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return found;
}

enum class Victim { kTunshim, kRelay, kLauncher };

struct KillCase {
    const char *name;
    Victim victim;
    int signal_number;
};

void PrintTo(const KillCase &c, std::ostream *os)
{
    *os << c.name;
}

class LauncherInBed : public ::testing::Test {
protected:
    // Once for both suites: they share the bed.
    static void SetUpTestSuite()
    {
        if (!test_bed::Inside() || client_) {
            return;
        }
        signal(SIGPIPE, SIG_IGN);
        // The client host's link-local route comes once duplicate detection
        // is done: before that the host is still changing on its own.
        const bool settled = test_bed::WaitUntil(
            [] {
                const std::string link_local = Ip(
                    {"-6", "-o", "addr", "show", "dev", Value("HX_EGRESS_DEV"), "scope", "link"});
                return !link_local.empty() && link_local.find("tentative") == std::string::npos;
            },
            10s);
        // A route of protocol 99 that was there before any tunnel: it must be
        // there after each.
        Ip({"route", "add", kKeptRoute, "via", Value("HX_FAR_ADDR"), "proto", "99"});
        // A copy of a program under the client's name, so that tunshim finds
        // the client by any of its names.
        const std::string client = std::string(kClientFolder) + "/" + kClientProcess;
        suite_ready_ = settled && mkdir(kStateDir, 0755) == 0 && mkdir(kClientFolder, 0755) == 0 &&
                       std::system(("cp /bin/sleep " + client).c_str()) == 0;
        client_ = std::make_unique<ChildProcess>();
        suite_ready_ = suite_ready_ && client_->Start(client, {kClientProcess, "600"});
        baseline_ = HostState();
        suite_ready_ = suite_ready_ && baseline_.find(kKeptRoute) != std::string::npos;
    }

    void SetUp() override
    {
        if (!test_bed::Inside()) {
            GTEST_SKIP() << test_bed::kNotInsideMessage;
        }
        ASSERT_TRUE(suite_ready_) << "the bed could not be prepared";
        ASSERT_EQ(baseline_, HostState()) << "an earlier test left the host changed";
        ASSERT_NO_FATAL_FAILURE(StartLauncher());
    }

    void TearDown() override
    {
        if (HasFailure() && launcher_) {
            ADD_FAILURE() << "launcher log:\n" << launcher_->errors();
        }
        StopLauncher(SIGTERM);
    }

    void StartLauncher()
    {
        launcher_ = std::make_unique<ChildProcess>();
        ASSERT_TRUE(launcher_->Start(HX_LAUNCHER_PATH,
                                     {"tunnel-launcher", "--allow-group", std::to_string(kGroup),
                                      "--socket", SocketPath(), "--state-dir", kStateDir,
                                      "--tunshim", HX_TUNSHIM_PATH, "--relay", HX_RELAY_PATH,
                                      "--egress-dev", Value("HX_EGRESS_DEV")}));
        ASSERT_TRUE(launcher_->WaitForOutput("tunnel-launcher ready", 10s)) << launcher_->errors();
    }

    void StopLauncher(int signal_number)
    {
        if (launcher_) {
            launcher_->Signal(signal_number);
            launcher_->Wait(10s);
        }
    }

    // A tunnel through the launcher on a new connection of the member.
    void StartTunnel(UniqueFd *owner)
    {
        *owner = ConnectAs(kMember, kGroup);
        ASSERT_TRUE(owner->Valid());
        ASSERT_EQ(R"({"ok":true,"state":"up","dns":")" + BackEndOfBed() + R"("})",
                  Ask(owner->Get(), StandardStart()));
        ASSERT_NE(baseline_, HostState());
    }

    // How long the launcher takes to put the host back as it was and drop
    // its record (a tunshim asked to stop puts back most of it itself
    // before), and how long one change of the bed's resolver manager takes.
    // The record goes last, once everything is back, so its end is timed
    // alone: comparing the whole host on every poll costs several programs'
    // runs and would add up to one such comparison to the time.
    struct RestoreTimes {
        Clock::duration took;
        Clock::duration manager;
    };
    RestoreTimes WaitForRestore(Clock::time_point since)
    {
        const bool dropped = test_bed::WaitUntil([] { return !hx_test::PathExists(RecordPath()); },
                                                 kRestoreTime + kManagerAllowance);
        const Clock::duration took = Clock::now() - since;
        EXPECT_TRUE(dropped) << "the launcher kept its record";
        EXPECT_TRUE(test_bed::WaitUntil([] { return HostState() == baseline_; }, 1s))
            << HostState() << "\n-- expected --\n"
            << baseline_;
        // openresolv rewrites the file and runs every subscriber on each
        // change, which a loaded machine makes take a second or more; the
        // launcher's restore holds one such change, allowed on top of its
        // own time once measured here.
        const Clock::duration manager = ManagerChangeTime();
        EXPECT_LE(took, kRestoreTime + std::min<Clock::duration>(manager, kManagerAllowance));
        return {took, manager};
    }

    // One record added to the bed's resolvconf and timed while it is deleted;
    // nothing where the manager needs no program run.
    static Clock::duration ManagerChangeTime()
    {
        if (BedManager() != "openresolv") {
            return Clock::duration::zero();
        }
        CommandRunner::RunWithInput({"resolvconf", "-a", "hxprobe", "-m", "0"},
                                    "nameserver 192.0.2.99\n");
        const Clock::time_point start = Clock::now();
        CommandRunner::Run({"resolvconf", "-d", "hxprobe", "-f"});
        return Clock::now() - start;
    }

    static bool suite_ready_;
    static std::string baseline_;
    static std::unique_ptr<ChildProcess> client_;
    std::unique_ptr<ChildProcess> launcher_;
};

bool LauncherInBed::suite_ready_ = false;
std::string LauncherInBed::baseline_;
std::unique_ptr<ChildProcess> LauncherInBed::client_;

class KilledTunnel : public LauncherInBed, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledTunnel, HostComesBackAndTheNextTunnelRunsClean)
{
    const KillCase &c = GetParam();
    UniqueFd owner;
    ASSERT_NO_FATAL_FAILURE(StartTunnel(&owner));
    ASSERT_TRUE(hx_test::PathExists(RecordPath()));

    Clock::time_point since;
    if (c.victim == Victim::kLauncher) {
        StopLauncher(c.signal_number);
        owner.Reset();
        // Measured from the new launcher's start: it puts back what the
        // last one could not.
        since = Clock::now();
        ASSERT_NO_FATAL_FAILURE(StartLauncher());
    } else {
        const std::vector<pid_t> victims =
            ProcessesNamed(c.victim == Victim::kTunshim ? "tunshim" : "tunnel-relay");
        ASSERT_EQ(1u, victims.size());
        since = Clock::now();
        ASSERT_EQ(0, kill(victims[0], c.signal_number));
    }
    const RestoreTimes times = WaitForRestore(since);
    printf("[ restore  ] %s: %lld ms (one change of the resolver manager: %lld ms)\n", c.name,
           static_cast<long long>(
               std::chrono::duration_cast<std::chrono::milliseconds>(times.took).count()),
           static_cast<long long>(
               std::chrono::duration_cast<std::chrono::milliseconds>(times.manager).count()));
    EXPECT_TRUE(test_bed::WaitUntil(
        [] { return ProcessesNamed("tunshim").empty() && ProcessesNamed("tunnel-relay").empty(); },
        kRestoreTime));
    EXPECT_FALSE(hx_test::PathExists(RecordPath()));
    if (c.victim != Victim::kLauncher) {
        EXPECT_NE(std::string::npos, ReadLine(owner.Get()).find(R"("event":"down")"));
    }

    ASSERT_NO_FATAL_FAILURE(StartTunnel(&owner));
    EXPECT_EQ(R"({"ok":true,"state":"down","status":0})", Ask(owner.Get(), R"({"op":"stop"})"));
    EXPECT_EQ(baseline_, HostState());
    EXPECT_FALSE(hx_test::PathExists(RecordPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, KilledTunnel,
    ::testing::Values(KillCase{"tunshim_SIGKILL", Victim::kTunshim, SIGKILL},
                      KillCase{"tunshim_SIGTERM", Victim::kTunshim, SIGTERM},
                      KillCase{"relay_SIGKILL", Victim::kRelay, SIGKILL},
                      KillCase{"relay_SIGTERM", Victim::kRelay, SIGTERM},
                      KillCase{"launcher_SIGKILL", Victim::kLauncher, SIGKILL},
                      KillCase{"launcher_SIGTERM", Victim::kLauncher, SIGTERM}),
    [](const ::testing::TestParamInfo<KillCase> &info) { return std::string(info.param.name); });

TEST_F(LauncherInBed, StartsWithHostsOrNameServersThatAreNotUnicastAreRefused)
{
    const std::string client = Value("HX_CLIENT_ADDR");
    const std::string bed_broadcast = client.substr(0, client.rfind('.')) + ".255";
    const struct {
        const char *field;
        std::string value;
    } refused[] = {
        {"hosts", "0.0.0.0"},     {"hosts", "255.255.255.255"},
        {"hosts", "224.0.0.251"}, {"hosts", "::"},
        {"hosts", client},        {"hosts", "127.0.0.1"},
        {"hosts", bed_broadcast}, {"hosts", "::1"},
        {"hosts", "ff02::fb"},    {"hosts", Value("HX_CLIENT_ADDR6")},
        {"dns", "0.0.0.0"},       {"dns", "255.255.255.255"},
        {"dns", "224.0.0.251"},   {"dns6", "::"},
        {"dns6", "ff02::fb"},
    };
    const UniqueFd fd = ConnectAs(kMember, kGroup);
    ASSERT_TRUE(fd.Valid());
    for (const auto &c : refused) {
        const std::string quoted = "\"" + c.value + "\"";
        const std::string line =
            c.field == std::string("hosts") ? StartLine(R"("10.201.0.53")", "", quoted)
            : c.field == std::string("dns") ? StartLine(quoted, "", "")
                                            : StartLine(R"("10.201.0.53")", quoted, "");
        const std::string answer = Ask(fd.Get(), line);
        EXPECT_EQ(0u, answer.find(R"({"ok":false,"error":)")) << c.field << " " << c.value;
        // The answer is JSON: the value's quotes come escaped.
        EXPECT_NE(std::string::npos, answer.find("\\\"" + c.value + "\\\""))
            << c.field << " " << c.value << ": " << answer;
        EXPECT_TRUE(ProcessesNamed("tunshim").empty());
        EXPECT_FALSE(hx_test::PathExists(RecordPath()));
        EXPECT_EQ(baseline_, HostState());
    }

    // A far host is pinned as ever.
    ASSERT_EQ(
        R"({"ok":true,"state":"up","dns":"file"})",
        Ask(fd.Get(), StartLine(R"("10.201.0.53")", "", "\"" + Value("HX_PINNED_ADDR") + "\"")));
    EXPECT_NE(std::string::npos,
              Ip({"route", "show", "table", "local", "proto", "99"}).find(Value("HX_PINNED_ADDR")));
    EXPECT_EQ(R"({"ok":true,"state":"down","status":0})", Ask(fd.Get(), R"({"op":"stop"})"));
}

TEST_F(LauncherInBed, SocketKeepsOutsidersOutAndOneUserCannotTakeEveryPlace)
{
    struct stat info {};
    ASSERT_EQ(0, lstat(SocketPath().c_str(), &info));
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(0660u, info.st_mode & 07777);
    EXPECT_EQ(0u, info.st_uid);
    EXPECT_EQ(kGroup, info.st_gid);
    // Someone outside the group cannot even connect.
    EXPECT_FALSE(ConnectAs(kOutsider, kOutsider).Valid());

    const std::string no_tunnel = R"({"ok":false,"error":"no tunnel of this caller runs"})";
    std::vector<UniqueFd> places;
    for (size_t i = 0; i < kPlacesPerUser; ++i) {
        places.push_back(ConnectAs(kMember, kGroup));
        ASSERT_EQ(no_tunnel, Ask(places.back().Get(), R"({"op":"stop"})")) << i;
    }
    const std::string full = R"({"ok":false,"error":"user )" + std::to_string(kMember) +
                             R"( has 4 connections already"})";
    const UniqueFd fifth = ConnectAs(kMember, kGroup);
    ASSERT_TRUE(fifth.Valid());
    EXPECT_EQ(full, ReadLine(fifth.Get()));
    const UniqueFd other = ConnectAs(kOtherMember, kGroup);
    EXPECT_EQ(no_tunnel, Ask(other.Get(), R"({"op":"stop"})"));

    // A flood of refused connections leaves a line a second in the log.
    const auto flood_start = Clock::now();
    constexpr int kFlood = 3000;
    for (int i = 0; i < kFlood; ++i) {
        const UniqueFd refused = ConnectAs(kMember, kGroup);
        ASSERT_TRUE(refused.Valid()) << i;
        ASSERT_EQ(full, ReadLine(refused.Get())) << i;
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - flood_start).count();
    std::this_thread::sleep_for(2s); // for the last count to be written
    const std::string log = launcher_->errors();
    size_t lines = 0;
    size_t counted = 0;
    for (size_t at = log.find("refused "); at != std::string::npos;
         at = log.find("refused ", at + 1)) {
        ++lines;
        const std::string rest = log.substr(at + 8, 12);
        counted += std::isdigit(static_cast<unsigned char>(rest[0])) ? std::stoul(rest) : 1;
    }
    printf("[ refusals ] %d refused connections in %lld s gave %zu log lines\n", kFlood + 1,
           static_cast<long long>(seconds), lines);
    EXPECT_LE(lines, static_cast<size_t>(seconds) + 3) << log;
    EXPECT_EQ(static_cast<size_t>(kFlood) + 1, counted) << log;
}

// A launcher that was killed left its record; the next one stops the
// programs of that record only while they are the very processes recorded,
// never another that got the same pid, and not after a reboot.
TEST_F(LauncherInBed, LeftoverProgramsAreStoppedOnlyWhileTheyAreTheOnesRecorded)
{
    const std::string folder = "/run/hx-testbed/leftover";
    ASSERT_TRUE(mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST);
    const std::string resolver = folder + "/resolv.conf";
    const std::string kept_route = Ip({"-4", "route", "show", "table", "all", "proto", "99"});
    const struct {
        const char *name;
        bool same_boot;
        bool same_start;
        bool stopped;
    } cases[] = {
        {"the recorded process", true, true, true},
        {"a process that got the pid later", true, false, false},
        {"a process of an earlier boot", false, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hx_test::WriteFile(resolver, "nameserver 192.0.2.53\n");
        ChildProcess left;
        ASSERT_TRUE(left.Start("/bin/sleep", {"tunshim", "60"}));
        // What a launcher records before it is killed, then the record
        // made to fit the case.
        HostGuard recording(folder, resolver);
        std::string error;
        ASSERT_TRUE(recording.Record(&error)) << error;
        ASSERT_TRUE(recording.NoteProcess(true, left.pid(), &error)) << error;
        const HostRecordFile file(folder + "/" + HostGuard::kRecordName);
        HostRecord record;
        ASSERT_EQ(HostRecordFile::Loaded::kRecord, file.Load(&record, &error)) << error;
        ASSERT_EQ(HostGuard::ProcessStartTime(left.pid()), record.tunshim.start_time);
        record.boot_id = c.same_boot ? record.boot_id : "an-earlier-boot";
        record.tunshim.start_time += c.same_start ? 0 : 1;
        ASSERT_TRUE(file.Save(record, &error)) << error;
        hx_test::WriteFile(resolver, "nameserver 10.201.0.53\nnameserver 192.0.2.53\n");

        HostGuard(folder, resolver).RecoverLeftover();
        EXPECT_EQ(c.stopped ? std::optional<int>(128 + SIGKILL) : std::nullopt, left.Wait(200ms));
        EXPECT_EQ("nameserver 192.0.2.53\n", hx_test::ReadFile(resolver));
        EXPECT_FALSE(hx_test::PathExists(folder + "/" + HostGuard::kRecordName));
        // Routes of protocol 99 are flushed in any case, and put back only
        // from a record of this boot.
        if (!c.same_boot) {
            EXPECT_EQ("", Ip({"-4", "route", "show", "table", "all", "proto", "99"}));
            Ip({"route", "add", kKeptRoute, "via", Value("HX_FAR_ADDR"), "proto", "99"});
        }
        EXPECT_EQ(kept_route, Ip({"-4", "route", "show", "table", "all", "proto", "99"}));
    }
}

// What the launcher puts back depends on the back end tunshim took: the file
// loses only the tunnel's block (a manager's newer content stays), resolved's
// file is its own, and a back end never named gets the recorded bytes.
TEST_F(LauncherInBed, ResolverIsPutBackByTheBackEndTunshimTook)
{
    const std::string folder = "/run/hx-testbed/back-ends";
    ASSERT_TRUE(mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST);
    const std::string resolver = folder + "/resolv.conf";
    const std::string recorded = "search corp.example\nnameserver 192.0.2.53\n";
    const std::string block = "# rozidi: tunnel name servers, removed when the tunnel stops\n"
                              "nameserver 10.201.0.53\n# rozidi: end of tunnel name servers\n";
    const std::string roamed = "search home\nnameserver 198.51.100.7\n";
    const struct {
        const char *name;
        const char *back_end;
        std::string left; // the file when the tunnel ended
        std::string expected;
    } cases[] = {
        {"file, killed tunshim", "file",
         "search corp.example\n" + block + "nameserver 192.0.2.53\n", recorded},
        {"file, rewritten by a manager", "file",
         "search home\n" + block + "nameserver 198.51.100.7\n", roamed},
        {"file, block already gone", "file", roamed, roamed},
        {"file, killed tunshim whose block took in the host's own server", "file",
         "search corp.example\n" + std::string(resolver_lines::kBlockStart) +
             "\nnameserver 10.201.0.53\nnameserver 192.0.2.53\n" + resolver_lines::kBlockEnd + "\n",
         recorded},
        {"resolved: its stub is left to it", "resolved", "nameserver 127.0.0.53\nsearch home\n",
         "nameserver 127.0.0.53\nsearch home\n"},
        {"back end never named", "", roamed, recorded},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hx_test::WriteFile(resolver, recorded);
        HostGuard guard(folder, resolver);
        std::string error;
        ASSERT_TRUE(guard.Record(&error)) << error;
        if (*c.back_end != '\0') {
            ASSERT_TRUE(guard.NoteDnsBackEnd(c.back_end, &error)) << error;
        }
        hx_test::WriteFile(resolver, c.left);
        const std::vector<std::string> failures = guard.Restore();
        EXPECT_TRUE(failures.empty()) << failures.front();
        EXPECT_EQ(c.expected, hx_test::ReadFile(resolver));
        EXPECT_FALSE(hx_test::PathExists(folder + "/" + HostGuard::kRecordName));
    }
}

// The controller's domains are the link's routing domains in place of "~.",
// so that only names under them leave through the tunnel.
TEST_F(LauncherInBed, ResolvedRoutesTheControllersDomainsOnly)
{
    if (BedManager() != "resolved") {
        GTEST_SKIP() << "needs the bed with systemd-resolved (HX_TESTBED_RESOLVER=resolved)";
    }
    const struct {
        const char *name;
        const char *domains; // the start request's member, or nothing
        const char *routed;  // what resolvectl lists for the link
    } cases[] = {
        {"no domains: every name", "", "~."},
        {"the controller's domains", R"(,"dns_domains":["Corp.Example.","lab.example"])",
         "~corp.example ~lab.example"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UniqueFd owner = ConnectAs(kMember, kGroup);
        ASSERT_TRUE(owner.Valid());
        std::string start = StandardStart();
        start.insert(start.size() - 1, c.domains);
        ASSERT_EQ(R"({"ok":true,"state":"up","dns":"resolved"})", Ask(owner.Get(), start));
        std::string listed;
        CommandRunner::Run({"resolvectl", "domain", "rozidi"}, &listed);
        const std::string routed = listed.substr(listed.find(':') + 1);
        EXPECT_EQ(std::string(" ") + c.routed + "\n", routed) << listed;
        EXPECT_EQ(R"({"ok":true,"state":"down","status":0})", Ask(owner.Get(), R"({"op":"stop"})"));
        EXPECT_EQ(baseline_, HostState());
    }
}

// A killed tunshim leaves its resolvconf record; the launcher deletes it, and
// the file openresolv writes is the host's again.
TEST_F(LauncherInBed, ResolvconfRecordOfAKilledTunshimIsDeleted)
{
    if (Value("HX_TESTBED_RESOLVER") != "openresolv") {
        GTEST_SKIP() << "needs the bed with openresolv (HX_TESTBED_RESOLVER=openresolv)";
    }
    const std::string folder = "/run/hx-testbed/resolvconf";
    ASSERT_TRUE(mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST);
    const std::string before = hx_test::ReadFile("/etc/resolv.conf");
    HostGuard guard(folder);
    std::string error;
    ASSERT_TRUE(guard.Record(&error)) << error;
    ASSERT_TRUE(guard.NoteDnsBackEnd("resolvconf", &error)) << error;
    ASSERT_EQ(0, CommandRunner::RunWithInput({"resolvconf", "-a", "rozidi", "-m", "0", "-x"},
                                             "nameserver 10.201.0.53\n"));
    ASSERT_NE(before, hx_test::ReadFile("/etc/resolv.conf"));
    const std::vector<std::string> failures = guard.Restore();
    EXPECT_TRUE(failures.empty()) << failures.front();
    std::string records;
    CommandRunner::Run({"resolvconf", "-i"}, &records);
    EXPECT_EQ(std::string::npos, records.find("rozidi")) << records;
    EXPECT_EQ(before, hx_test::ReadFile("/etc/resolv.conf"));
}

} // namespace
