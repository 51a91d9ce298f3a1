#include "host_guard.h"

#include "command_runner.h"
#include "file_replace_linux.h"
#include "resolver_lines.h"
#include "route_util_linux.h"
#include "string_util.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr char kBootIdFile[] = "/proc/sys/kernel/random/boot_id";
// The start time is field 22 of /proc/PID/stat, the 20th after the name,
// which ends at the last ")".
constexpr int kStartTimeField = 20;
constexpr auto kKillWait = 1s;
constexpr auto kPollStep = 10ms;
constexpr char kDamagedSuffix[] = ".damaged";
// tunshim's record names: openresolv's, and Debian resolvconf's for a tunnel.
const char *const kResolvconfRecords[] = {"rozidi", "tun.rozidi"};
// A resolver file written anew when there was none to keep a mode from.
constexpr mode_t kResolverFileMode = 0644;

std::string BootId()
{
    std::ifstream file(kBootIdFile);
    std::string id;
    std::getline(file, id);
    return id;
}

std::vector<std::string> IpFamily(bool ipv6)
{
    return {"ip", ipv6 ? "-6" : "-4"};
}

bool ListRoutes(bool ipv6, std::vector<std::string> *routes)
{
    std::vector<std::string> argv = IpFamily(ipv6);
    argv.insert(argv.end(),
                {"route", "show", "table", "all", "proto", RouteUtilLinux::kRouteProtocol});
    std::string output;
    if (CommandRunner::Run(argv, &output, std::string::npos) != 0) {
        return false;
    }
    routes->clear();
    for (const std::string &line : StringUtil::split(output, '\n')) {
        if (!StringUtil::split(line).empty()) {
            routes->push_back(line);
        }
    }
    return true;
}

// `ip route show` words that describe a route's state rather than the route,
// which `ip route add` does not take back.
bool IsStateWord(const std::string &word)
{
    return word == "linkdown" || word == "dead" || word == "offload" || word == "trap";
}

bool AddRoute(bool ipv6, const std::string &line)
{
    std::vector<std::string> argv = IpFamily(ipv6);
    argv.insert(argv.end(), {"route", "add"});
    const std::vector<std::string> words = StringUtil::split(line);
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "expires") {
            ++i; // and its countdown
        } else if (!IsStateWord(words[i])) {
            argv.push_back(words[i]);
        }
    }
    argv.insert(argv.end(), {"proto", RouteUtilLinux::kRouteProtocol});
    return CommandRunner::Run(argv) == 0;
}

bool FlushRoutes(bool ipv6)
{
    std::vector<std::string> argv = IpFamily(ipv6);
    argv.insert(argv.end(),
                {"route", "flush", "table", "all", "proto", RouteUtilLinux::kRouteProtocol});
    return CommandRunner::Run(argv) == 0;
}

// Kills a program of the record only while it is still that very process.
std::string StopLeftover(const char *name, const RecordedProcess &process)
{
    if (process.pid <= 0 || HostGuard::ProcessStartTime(process.pid) != process.start_time) {
        return std::string();
    }
    kill(process.pid, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + kKillWait;
    while (HostGuard::ProcessStartTime(process.pid) == process.start_time &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPollStep);
    }
    return std::string("stopped the ") + name + " left running, pid " + std::to_string(process.pid);
}

} // namespace

unsigned long long HostGuard::ProcessStartTime(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(name_end + 1));
    std::string field;
    for (int i = 0; i < kStartTimeField && fields >> field; ++i) {
        // A zombie has ended; only its parent's wait is missing.
        if (i == 0 && field == "Z") {
            return 0;
        }
    }
    unsigned long long start = 0;
    fields >> start;
    return fields ? start : 0;
}

bool HostGuard::Record(std::string *error)
{
    // The host as an earlier tunnel left it is not the host to go back to.
    HostRecord left;
    if (file_.Load(&left, error) != HostRecordFile::Loaded::kNone) {
        *error = "the host record of an earlier tunnel is still there (" + file_.path() +
                 "): the host was not put back in full";
        return false;
    }
    HostRecord record;
    record.boot_id = BootId();
    if (record.boot_id.empty()) {
        *error = std::string("cannot read ") + kBootIdFile;
        return false;
    }
    if (!CaptureResolver(resolver_file_, &record.resolver, error)) {
        return false;
    }
    if (!ListRoutes(false, &record.routes4) || !ListRoutes(true, &record.routes6)) {
        *error =
            "cannot list the routes of protocol " + std::string(RouteUtilLinux::kRouteProtocol);
        return false;
    }
    if (!file_.Save(record, error)) {
        return false;
    }
    record_ = std::move(record);
    recorded_ = true;
    return true;
}

bool HostGuard::NoteProcess(bool tunshim, pid_t pid, std::string *error)
{
    RecordedProcess &process = tunshim ? record_.tunshim : record_.relay;
    process.pid = pid;
    process.start_time = ProcessStartTime(pid);
    return file_.Save(record_, error);
}

bool HostGuard::NoteDnsBackEnd(const std::string &back_end, std::string *error)
{
    record_.dns_back_end = back_end;
    return file_.Save(record_, error);
}

std::vector<std::string> HostGuard::Restore()
{
    if (!recorded_) {
        return {};
    }
    recorded_ = false;
    return RestoreFrom(record_);
}

std::vector<std::string> HostGuard::RecoverLeftover()
{
    HostRecord record;
    std::string error;
    switch (file_.Load(&record, &error)) {
    case HostRecordFile::Loaded::kNone:
        return {};
    case HostRecordFile::Loaded::kRefused: {
        // Kept for an administrator to look at, out of the next tunnel's way.
        const std::string aside = file_.path() + kDamagedSuffix;
        const bool moved = rename(file_.path().c_str(), aside.c_str()) == 0;
        return {"the host record " + file_.path() + " is not used: " + error +
                (moved ? "; kept as " + aside : "")};
    }
    case HostRecordFile::Loaded::kRecord:
        break;
    }
    std::vector<std::string> messages = {"a tunnel did not end in order: putting the host back"};
    if (record.boot_id == BootId()) {
        for (const auto &[name, process] :
             {std::make_pair("tunshim", record.tunshim), std::make_pair("relay", record.relay)}) {
            const std::string stopped = StopLeftover(name, process);
            if (!stopped.empty()) {
                messages.push_back(stopped);
            }
        }
    }
    const std::vector<std::string> failures = RestoreFrom(record);
    messages.insert(messages.end(), failures.begin(), failures.end());
    return messages;
}

std::vector<std::string> HostGuard::RestoreFrom(const HostRecord &record)
{
    std::vector<std::string> failures;
    std::string error;
    if (!RestoreDns(record, &error)) {
        failures.push_back(error);
    }
    const bool same_boot = record.boot_id == BootId();
    for (bool ipv6 : {false, true}) {
        if (!FlushRoutes(ipv6)) {
            failures.push_back(std::string("cannot flush the ") + (ipv6 ? "IPv6" : "IPv4") +
                               " routes of protocol " + RouteUtilLinux::kRouteProtocol);
        }
        // Routes of an earlier boot went with it.
        for (const std::string &route :
             same_boot ? (ipv6 ? record.routes6 : record.routes4) : std::vector<std::string>()) {
            if (!AddRoute(ipv6, route)) {
                failures.push_back("cannot put back the route " + route);
            }
        }
    }
    // Kept while something could not be put back, for the next start to try again.
    if (failures.empty()) {
        file_.Remove();
    }
    return failures;
}

// A file rewritten by its manager during the tunnel keeps the manager's
// content: only the tunnel's block goes, and a file without it is left alone.
// A file that holds nothing else new gets back the recorded bytes exactly
// (and the link, if it was one).
bool HostGuard::RestoreDns(const HostRecord &record, std::string *error)
{
    if (record.dns_back_end == "resolved") {
        return true;
    }
    if (record.dns_back_end == "resolvconf") {
        bool deleted = true;
        for (const char *name : kResolvconfRecords) {
            deleted = CommandRunner::Run({"resolvconf", "-d", name, "-f"}) == 0 && deleted;
        }
        if (!deleted) {
            *error = "cannot delete the tunnel's resolvconf record";
        }
        return deleted;
    }
    std::string current;
    if (record.dns_back_end.empty() || !file_replace::ReadAll(resolver_file_, &current, error)) {
        error->clear();
        return RestoreResolver(resolver_file_, record.resolver, error);
    }
    // tunshim took its block out, or a manager wrote the file anew since.
    if (!resolver_lines::HasTunnelServers(current)) {
        return true;
    }
    const std::string host_part = resolver_lines::WithoutTunnelServers(current);
    // A host server that the tunnel names too is listed once, in the block:
    // a file that is just what the tunnel made of the recorded one is put
    // back as recorded, so that server keeps its own line.
    const bool only_the_tunnels =
        resolver_lines::WithTunnelServers(record.resolver.bytes,
                                          resolver_lines::TunnelServerLines(current)) == current;
    if (only_the_tunnels || host_part == record.resolver.bytes ||
        host_part == record.resolver.bytes + "\n") {
        return RestoreResolver(resolver_file_, record.resolver, error);
    }
    return file_replace::Replace(resolver_file_, host_part, file_replace::Links::kFollow,
                                 kResolverFileMode, error);
}
