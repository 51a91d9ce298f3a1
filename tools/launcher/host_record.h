#ifndef TUNNEL_LAUNCHER_HOST_RECORD_H
#define TUNNEL_LAUNCHER_HOST_RECORD_H

#include <string>
#include <sys/types.h>
#include <vector>

// The resolver file as it was: a plain file, a link (with the bytes of what
// it points to), or absent.
struct ResolverState {
    enum class Kind { kMissing, kFile, kLink };
    Kind kind = Kind::kMissing;
    std::string link;            // the link's text, as readlink gives it (kLink)
    bool target_present = false; // kLink: whether the link led to a file
    std::string bytes;           // the file's bytes, or its target's (kLink)
};

// A program the launcher started, told apart from a later process with the
// same id by its start time (field 22 of /proc/PID/stat).
struct RecordedProcess {
    pid_t pid = 0; // 0: none recorded
    unsigned long long start_time = 0;
};

// What the launcher found on the host before a tunnel changed it, and the
// programs it started for that tunnel.
struct HostRecord {
    std::string boot_id; // routes and process ids mean something only in the same boot
    ResolverState resolver;
    std::vector<std::string> routes4; // lines of `ip -4 route show table all proto 99`
    std::vector<std::string> routes6; // the same for IPv6
    RecordedProcess tunshim;
    RecordedProcess relay;
    // The resolver back end tunshim took ("file", "resolved", "resolvconf");
    // empty until it said, and then the file is put back as recorded.
    std::string dns_back_end;
};

// The record's file in the launcher's state folder: written whole or not at
// all, read back strictly, so that a damaged file is refused rather than
// half believed.
class HostRecordFile {
public:
    enum class Loaded { kNone, kRecord, kRefused };

    explicit HostRecordFile(std::string path) : path_(std::move(path)) {}

    bool Save(const HostRecord &record, std::string *error) const;
    // kNone when there is no record; kRefused, with the reason, when the
    // file is not a record this launcher wrote whole. record is untouched
    // unless kRecord.
    Loaded Load(HostRecord *record, std::string *error) const;
    void Remove() const;
    const std::string &path() const { return path_; }

    static std::string Encode(const HostRecord &record);
    static bool Decode(const std::string &text, HostRecord *record, std::string *error);

private:
    std::string path_;
};

bool CaptureResolver(const std::string &path, ResolverState *state, std::string *error);
// Puts the resolver file back as state says: the link itself when it was
// replaced, and the bytes of the file (the link's target) when they changed.
// Nothing is written when nothing changed.
bool RestoreResolver(const std::string &path, const ResolverState &state, std::string *error);

#endif // TUNNEL_LAUNCHER_HOST_RECORD_H
