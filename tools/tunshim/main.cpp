// tunshim: sets up the tunnel interface "rozidi" for one connection of the
// client, serves it until the launcher posts the stop semaphore or the client
// program is gone, then undoes every change it made.
#include "dns_mode.h"
#include "linux_tun.h"
#include "main_option.h"
#include "process_watch.h"
#include "string_util.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

namespace {

const char kStopSemaphore[] = "a9e3aec4-add8-4acd-a4af-1f86b9f1ca70";
const char kClientProcess[] = "qrvsdp-client-linux";
const char kToolPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";
const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
const char kOffloadOff[] = "off";

// The exit status. A failed start also writes "tun start failed CODE" to standard
// error, CODE being LinuxTun::Start's: -1 device, tool or packet loop; -2 the
// interface name is taken; -3 the resolver file or its backup could not be
// written (its cause on the line before), the file left as it was.
// -4 resolved or resolvconf refused the servers. An unknown -dns-mode stops the
// start before anything is changed.
enum ExitCode { kExitStopped = 0, kExitStartFailed = 1, kExitNoSemaphore = 2 };

volatile sig_atomic_t g_stop_requested = 0;

void OnStopSignal(int)
{
    g_stop_requested = 1;
}

// A helper stopped by one of these signals still runs the normal teardown, so the
// resolver file and the pinned routes are put back. Without SA_RESTART the
// semaphore wait returns at once when one arrives.
void InstallStopHandlers()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kStopSignals) {
        if (sigaction(signal_number, &action, nullptr) < 0) {
            perror("sigaction");
        }
    }
    // The launcher reads standard output; once it is gone, a line written
    // during the teardown must fail, not end the program before the host is
    // put back.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    if (sigaction(SIGPIPE, &ignore, nullptr) < 0) {
        perror("sigaction");
    }
}

// Blocks the stop signals while alive. Threads started meanwhile (the packet
// loop) keep them blocked, so the signals always reach the main thread's wait.
class StopSignalBlock {
public:
    StopSignalBlock()
    {
        sigemptyset(&signals_);
        for (int signal_number : kStopSignals) {
            sigaddset(&signals_, signal_number);
        }
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    }
    ~StopSignalBlock() { pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr); }
    StopSignalBlock(const StopSignalBlock &) = delete;
    StopSignalBlock &operator=(const StopSignalBlock &) = delete;

private:
    sigset_t signals_;
};

// Installed set-user-id root, the program takes root as its real user too, so
// that the tools it runs keep root rights.
void TakeEffectiveUser()
{
    if (getuid() != 0 && geteuid() == 0 && setuid(geteuid()) < 0) {
        perror("setuid");
    }
}

// Nothing tunshim runs needs the caller's environment, and a set-user-id caller
// could use it (PATH above all) to change which `ip` runs.
void ResetEnvironment()
{
    clearenv();
    setenv("PATH", kToolPath, 1);
}

class NamedSemaphore {
public:
    explicit NamedSemaphore(const char *name) : semaphore_(sem_open(name, 0)) {}
    ~NamedSemaphore()
    {
        if (semaphore_ != SEM_FAILED) {
            sem_close(semaphore_); // never unlinked: the launcher owns it
        }
    }
    NamedSemaphore(const NamedSemaphore &) = delete;
    NamedSemaphore &operator=(const NamedSemaphore &) = delete;
    bool valid() const { return semaphore_ != SEM_FAILED; }
    sem_t *get() const { return semaphore_; }

private:
    sem_t *semaphore_;
};

// One pass a second: leaves when the semaphore is posted (taking its count), a
// stop signal arrives, or no client process runs any more. The deadline is on
// the monotonic clock, so that a wall clock set back does not hold off the
// client watch.
void WaitForStop(sem_t *semaphore)
{
    while (!g_stop_requested) {
        struct timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += 1;
        if (sem_clockwait(semaphore, CLOCK_MONOTONIC, &deadline) == 0) {
            return;
        }
        if (g_stop_requested || !FindProcess(kClientProcess)) {
            return;
        }
    }
}

// The back end for the option, chosen once and named on standard output, so
// that the launcher can tell its caller.
bool ChooseDns(const MainOption &option, LinuxTun &tun)
{
    DnsMode requested = DnsMode::kAuto;
    if (!ParseDnsMode(option.dns_mode, &requested)) {
        fprintf(stderr, "unknown -dns-mode: %s\n", option.dns_mode.c_str());
        return false;
    }
    std::vector<std::string> domains;
    for (const std::string &domain : StringUtil::split(option.dns_domains, ',')) {
        if (IsDnsDomain(domain)) {
            domains.push_back(domain);
        } else if (!domain.empty()) {
            fprintf(stderr, "not a DNS domain, skipped: %s\n", domain.c_str());
        }
    }
    const DnsMode mode = ChooseDnsMode(requested, ProbeResolverFacts(LinuxTun::kResolverFile));
    tun.SetDnsMode(mode, domains);
    printf("dns back end: %s (%s)\n", DnsModeName(mode), DnsModeName(requested));
    fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    InstallStopHandlers();
    MainOption option;
    ParseOption(argc, argv, option);
    TakeEffectiveUser();
    ResetEnvironment();

    printf("tun start.\n");
    fflush(stdout);

    auto tun = std::make_unique<LinuxTun>();
    if (!ChooseDns(option, *tun)) {
        return kExitStartFailed;
    }
    if (option.offload == kOffloadOff) {
        tun->DisableOffload();
    }
    int result = 0;
    {
        const StopSignalBlock block;
        result = tun->Start(option.ip, option.mask, option.ipv6, option.dns, option.dns6,
                            option.forward_port);
    }
    if (result != 0) {
        fprintf(stderr, "tun start failed %d", result);
        return kExitStartFailed;
    }
    tun->SetRoute(option.host_route, option.extra_route);

    const NamedSemaphore semaphore(kStopSemaphore);
    if (!semaphore.valid()) {
        fprintf(stderr, "open sem failed.");
        return kExitNoSemaphore;
    }
    WaitForStop(semaphore.get());
    return kExitStopped;
}
