#ifndef TUNNEL_LAUNCHER_TUNNEL_RUN_H
#define TUNNEL_LAUNCHER_TUNNEL_RUN_H

#include "child_program.h"
#include "host_guard.h"
#include "launch_request.h"

#include <semaphore.h>
#include <string>

// Where the launcher's programs are and how they run; fixed when the
// launcher starts, never taken from a caller.
struct LauncherSetup {
    std::string tunshim; // absolute path of tunshim
    std::string relay;   // absolute path of the relay
    // tunshim's working folder, where it backs up the resolver file, and
    // where the launcher keeps its record of the host
    std::string state_dir;
    // The interface the relay's onward connections leave by; empty: the one
    // the kernel routes the first protected network through before the
    // tunnel exists.
    std::string egress_dev;
};

// One tunnel: the stop semaphore, the host's record, the relay and tunshim,
// brought up in that order and down in the reverse one. Everything it started
// is stopped, and the host put back, when it is dropped.
class TunnelRun {
public:
    explicit TunnelRun(LauncherSetup setup) : setup_(std::move(setup)), guard_(setup_.state_dir) {}
    ~TunnelRun();
    TunnelRun(const TunnelRun &) = delete;
    TunnelRun &operator=(const TunnelRun &) = delete;

    // Starts the relay, then tunshim, and returns once tunshim waits on its
    // stop semaphore, which it opens only after the interface, the resolver
    // file and every route are in place. False with the reason otherwise;
    // whatever was started is stopped again.
    bool Start(const TunnelParameters &tunnel, std::string *error);
    // Posts the stop semaphore, waits for tunshim to undo its changes, then
    // stops the relay and puts the host back from the record, which also
    // undoes what a tunshim that was killed left. tunshim's exit status (-1
    // when none was running).
    int Stop();
    // The resolver back end tunshim took, once Start succeeded.
    const std::string &DnsBackEnd() const { return dns_back_end_; }
    // What could not be put back by the last Stop, for the log.
    const std::vector<std::string> &RestoreFailures() const { return restore_failures_; }
    // Whether tunshim or the relay ended on its own (tunshim stops when the
    // client program is gone); the other is then stopped as well.
    bool Ended(std::string *reason);

private:
    bool CreateSemaphore(std::string *error);
    void RemoveSemaphore();
    bool WaitUntilServing(std::string *error);
    bool NoteDnsBackEnd(std::string *error);

    LauncherSetup setup_;
    HostGuard guard_;
    std::vector<std::string> restore_failures_;
    sem_t *semaphore_ = SEM_FAILED;
    ChildProgram relay_;
    ChildProgram tunshim_;
    bool started_ = false;
    std::string dns_back_end_;
};

#endif // TUNNEL_LAUNCHER_TUNNEL_RUN_H
