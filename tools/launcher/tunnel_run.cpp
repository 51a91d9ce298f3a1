#include "tunnel_run.h"

#include "file_replace_linux.h"
#include "route_util_linux.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// tunshim's contract: the launcher creates it, posts it once to stop
// tunshim, and removes it.
constexpr char kStopSemaphore[] = "a9e3aec4-add8-4acd-a4af-1f86b9f1ca70";
// Where glibc keeps named semaphores; tunshim maps this file once it opened it.
constexpr char kSemaphoreFile[] = "/dev/shm/sem.a9e3aec4-add8-4acd-a4af-1f86b9f1ca70";
constexpr char kRelayReady[] = "tunnel-relay ready";
// tunshim names its resolver back end, then the mode asked for in brackets.
constexpr char kDnsBackEndLine[] = "dns back end: ";
constexpr char kGatewaysFile[] = "gateways.json";
constexpr mode_t kPrivateFileMode = 0600;

constexpr auto kRelayStartTime = 5s;
constexpr auto kTunshimStartTime = 10s;
constexpr auto kTeardownTime = 5s;
constexpr auto kTermTime = 3s;
constexpr auto kKillTime = 1s;
constexpr auto kPollStep = 20ms;

// tunshim opens the semaphore after everything is set up, right before it
// starts waiting on it: its mapping is the sign that the tunnel serves.
bool MapsSemaphore(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() >= sizeof(kSemaphoreFile) - 1 &&
            line.compare(line.size() - (sizeof(kSemaphoreFile) - 1), std::string::npos,
                         kSemaphoreFile) == 0) {
            return true;
        }
    }
    return false;
}

std::string EndText(const char *who, ChildProgram &program)
{
    const std::string errors = program.ErrorText();
    return std::string(who) + " ended with status " +
           std::to_string(program.status().value_or(-1)) + (errors.empty() ? "" : ": " + errors);
}

// Stops a program that ignores the polite ways too.
void StopHard(ChildProgram &program, int first_signal, std::chrono::milliseconds time)
{
    if (!program.StopWith(first_signal, time)) {
        program.StopWith(SIGKILL, kKillTime);
    }
}

// The interface the kernel would take for the first network, asked before
// the tunnel routes the networks into itself.
std::string EgressInterface(const TunnelParameters &tunnel)
{
    for (const std::string &network : tunnel.networks) {
        const std::string interface =
            RouteUtilLinux::GetBestInterface(network.substr(0, network.find('/')));
        if (!interface.empty()) {
            return interface;
        }
    }
    return std::string();
}

} // namespace

TunnelRun::~TunnelRun()
{
    Stop();
}

bool TunnelRun::CreateSemaphore(std::string *error)
{
    // A post that no tunshim took must not stop the next one at once.
    sem_unlink(kStopSemaphore);
    semaphore_ = sem_open(kStopSemaphore, O_CREAT | O_EXCL, 0600, 0);
    if (semaphore_ == SEM_FAILED) {
        *error = std::string("cannot create the stop semaphore: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void TunnelRun::RemoveSemaphore()
{
    if (semaphore_ != SEM_FAILED) {
        sem_close(semaphore_);
        sem_unlink(kStopSemaphore);
        semaphore_ = SEM_FAILED;
    }
}

bool TunnelRun::Start(const TunnelParameters &tunnel, std::string *error)
{
    started_ = true;
    if (!CreateSemaphore(error) || !guard_.Record(error)) {
        Stop();
        return false;
    }
    const std::string egress =
        setup_.egress_dev.empty() ? EgressInterface(tunnel) : setup_.egress_dev;
    // The gateways' keys reach the relay through a file only root can read.
    const std::string gateways_file = setup_.state_dir + "/" + kGatewaysFile;
    if (!tunnel.gateways.empty() &&
        !file_replace::Replace(gateways_file, GatewaysFileText(tunnel),
                               file_replace::Links::kReplace, kPrivateFileMode, error)) {
        Stop();
        return false;
    }
    std::vector<std::string> relay_argv = {setup_.relay};
    const std::vector<std::string> relay_options = RelayArguments(tunnel, egress, gateways_file);
    relay_argv.insert(relay_argv.end(), relay_options.begin(), relay_options.end());
    if (!relay_.Start(relay_argv, std::string(), true)) {
        *error = "the relay could not be started";
        Stop();
        return false;
    }
    if (!guard_.NoteProcess(false, relay_.pid(), error)) {
        Stop();
        return false;
    }
    if (!relay_.WaitForLine(kRelayReady, kRelayStartTime)) {
        // Its output ends a moment before the program does.
        *error = relay_.WaitForEnd(kKillTime) ? EndText("the relay", relay_)
                                              : std::string("the relay did not get ready in time");
        Stop();
        return false;
    }
    std::vector<std::string> tunshim_argv = {setup_.tunshim};
    const std::vector<std::string> tunshim_options = TunshimArguments(tunnel);
    tunshim_argv.insert(tunshim_argv.end(), tunshim_options.begin(), tunshim_options.end());
    if (!tunshim_.Start(tunshim_argv, setup_.state_dir, true)) {
        *error = "tunshim could not be started";
        Stop();
        return false;
    }
    if (!guard_.NoteProcess(true, tunshim_.pid(), error) || !WaitUntilServing(error) ||
        !NoteDnsBackEnd(error)) {
        Stop();
        return false;
    }
    return true;
}

// tunshim names its back end before it maps the semaphore, so the line is
// there once it serves.
bool TunnelRun::NoteDnsBackEnd(std::string *error)
{
    const std::string line = tunshim_.OutputLine(kDnsBackEndLine);
    dns_back_end_ = line.substr(0, line.find(' '));
    for (const char *mode : kDnsModes) {
        if (dns_back_end_ == mode && dns_back_end_ != kDnsModes[0]) {
            return guard_.NoteDnsBackEnd(dns_back_end_, error);
        }
    }
    *error = "tunshim did not name its resolver back end";
    return false;
}

bool TunnelRun::WaitUntilServing(std::string *error)
{
    const auto deadline = Clock::now() + kTunshimStartTime;
    while (!MapsSemaphore(tunshim_.pid())) {
        if (!tunshim_.Running()) {
            *error = EndText("tunshim", tunshim_);
            return false;
        }
        if (!relay_.Running()) {
            *error = EndText("the relay", relay_);
            return false;
        }
        if (Clock::now() >= deadline) {
            *error = "tunshim did not finish setting up the tunnel in time";
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

int TunnelRun::Stop()
{
    if (!started_) {
        return -1;
    }
    started_ = false;
    int status = -1;
    if (tunshim_.Running() && semaphore_ != SEM_FAILED) {
        sem_post(semaphore_);
        // tunshim undoes its changes before it ends; a stop signal makes it
        // do the same, only a kill does not.
        if (!tunshim_.WaitForEnd(kTeardownTime)) {
            StopHard(tunshim_, SIGTERM, kTermTime);
        }
    } else {
        StopHard(tunshim_, SIGTERM, kTermTime);
    }
    status = tunshim_.status().value_or(-1);
    StopHard(relay_, SIGTERM, kTermTime);
    // The session's gateway keys outlive no tunnel.
    unlink((setup_.state_dir + "/" + kGatewaysFile).c_str());
    RemoveSemaphore();
    restore_failures_ = guard_.Restore();
    return status;
}

bool TunnelRun::Ended(std::string *reason)
{
    if (!started_) {
        return false;
    }
    if (!tunshim_.Running()) {
        *reason = EndText("tunshim", tunshim_);
    } else if (!relay_.Running()) {
        *reason = EndText("the relay", relay_);
    } else {
        return false;
    }
    Stop();
    return true;
}
