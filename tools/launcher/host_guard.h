#ifndef TUNNEL_LAUNCHER_HOST_GUARD_H
#define TUNNEL_LAUNCHER_HOST_GUARD_H

#include "host_record.h"

#include <string>
#include <sys/types.h>
#include <vector>

// Keeps the host as the launcher found it: before a tunnel starts, the
// resolver file and the routes of protocol 99 are recorded in the state
// folder together with the programs started; whatever ends the tunnel, they
// are put back and the record removed. A record still there when the
// launcher starts belongs to a run that did not end in order: its programs
// are stopped and the host is put back from it. The paths are the launcher's
// own, never a caller's.
class HostGuard {
public:
    static constexpr const char *kRecordName = "host-record";
    static constexpr const char *kResolverFile = "/etc/resolv.conf";

    HostGuard(const std::string &state_dir, std::string resolver_file = kResolverFile)
        : file_(state_dir + "/" + kRecordName), resolver_file_(std::move(resolver_file))
    {
    }

    // Records the host before a tunnel changes it; false with the reason,
    // and then the tunnel must not start. Refused while the record of an
    // earlier tunnel is still there (RecoverLeftover first).
    bool Record(std::string *error);
    // Adds a program just started to the record.
    bool NoteProcess(bool tunshim, pid_t pid, std::string *error);
    // Adds the resolver back end tunshim took: resolved's settings go with the
    // link and need nothing; a resolvconf record is deleted; the file loses
    // the tunnel's block and keeps whatever else it holds now.
    bool NoteDnsBackEnd(const std::string &back_end, std::string *error);
    // Puts the host back from the record taken by Record and removes it.
    // Messages for the log of anything that could not be put back.
    std::vector<std::string> Restore();
    // At start-up and before each tunnel: stops the programs of a record
    // left behind and puts the host back from it; a damaged record is moved
    // aside. Messages for the log of what was found and done.
    std::vector<std::string> RecoverLeftover();

    // Field 22 of /proc/PID/stat; 0 when the process is gone or a zombie.
    static unsigned long long ProcessStartTime(pid_t pid);

private:
    std::vector<std::string> RestoreFrom(const HostRecord &record);
    // The resolver's part of RestoreFrom; false with the reason.
    bool RestoreDns(const HostRecord &record, std::string *error);

    HostRecordFile file_;
    std::string resolver_file_;
    HostRecord record_;
    bool recorded_ = false;
};

#endif // TUNNEL_LAUNCHER_HOST_GUARD_H
