/*
 * Writes the host record as a chain of length-prefixed fields, reads it back strictly, and
 * captures and puts back the resolver path. Encode lays the fields out in a fixed order. Decode
 * needs "format" first and "end" last, takes the fields in between in any order, and refuses
 * unknown keys, bad values and any trailing bytes. Save and Load move that text to and from the
 * state file through file_replace::Replace and ReadFileBytes. CaptureResolver notes whether the
 * resolver path is missing, a regular file, or a link (its text and the bytes it reaches), and
 * RestoreResolver turns that note back into the same shape on disk.
 */
#include "host_record.h"

#include "file_replace_linux.h"
#include "unique_fd.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every field is "key length\nbytes\n", so that any bytes (a resolver file
// holds whatever its administrator wrote) survive unchanged; the first field
// names the format, the last one closes the record.
constexpr char kFormat[] = "hx-host-record 1";
// Its field carries an empty value. Decode stops at it and then requires that it was the last byte
// of the file.
constexpr char kEndKey[] = "end";
// Bounds both the whole file that Load reads and any single field length that NextField accepts,
// so line_end + 1 + length + 1 cannot overflow.
constexpr size_t kMaxRecordBytes = 4 * 1024 * 1024;
constexpr size_t kMaxResolverBytes = 1024 * 1024;
constexpr mode_t kRecordMode = 0600;
constexpr mode_t kResolverMode = 0644;
// RestoreLink builds the new link under this name and renames it over the path, so the path is
// replaced in one step and is never absent in between.
constexpr char kTempSuffix[] = ".hx-new";

std::string Errno(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// For example, key "boot" with value "abc" gives "boot 3\nabc\n", and the end field gives "end
// 0\n\n".
void AddField(std::string *text, const std::string &key, const std::string &value)
{
    *text += key + " " + std::to_string(value.size()) + "\n" + value + "\n";
}

// kMissing breaks out of the switch to the shared return, so a value outside the three kinds is
// also named "missing".
std::string KindName(ResolverState::Kind kind)
{
    switch (kind) {
    case ResolverState::Kind::kFile:
        return "file";
    case ResolverState::Kind::kLink:
        return "link";
    case ResolverState::Kind::kMissing:
        break;
    }
    return "missing";
}

// Inverts KindName by trying each of the three kinds. Unknown text leaves *kind unchanged and
// returns false.
bool ParseKind(const std::string &text, ResolverState::Kind *kind)
{
    for (auto candidate :
         {ResolverState::Kind::kMissing, ResolverState::Kind::kFile, ResolverState::Kind::kLink}) {
        if (KindName(candidate) == text) {
            *kind = candidate;
            return true;
        }
    }
    return false;
}

std::string ProcessText(const RecordedProcess &process)
{
    return std::to_string(process.pid) + " " + std::to_string(process.start_time);
}

// Accepts digits only, so a sign or space that strtoull would take is refused. The cap of 20
// characters matches the width of ULLONG_MAX, and a 20-digit value above it sets ERANGE. For
// example, "123" with limit INT_MAX gives 123.
bool ParseNumber(const std::string &text, unsigned long long limit, unsigned long long *value)
{
    if (text.empty() || text.size() > 20 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    errno = 0;
    *value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && *value <= limit;
}

// Splits at the first space. "12 34 56" fails because "34 56" is not a number. The pid is capped
// at INT_MAX so the cast keeps its value.
bool ParseProcess(const std::string &text, RecordedProcess *process)
{
    const size_t space = text.find(' ');
    unsigned long long pid = 0;
    unsigned long long start = 0;
    if (space == std::string::npos || !ParseNumber(text.substr(0, space), INT_MAX, &pid) ||
        !ParseNumber(text.substr(space + 1), ULLONG_MAX, &start)) {
        return false;
    }
    process->pid = static_cast<pid_t>(pid);
    process->start_time = start;
    return true;
}

// Reads "key length\nbytes\n" at *offset.
bool NextField(const std::string &text, size_t *offset, std::string *key, std::string *value)
{
    // Worked example: for "boot 3\nabc\n" at offset 0, line_end is 6 and length is 3. Byte 10 must
    // be the newline, and the offset moves to 11.
    const size_t line_end = text.find('\n', *offset);
    if (line_end == std::string::npos) {
        return false;
    }
    const std::string head = text.substr(*offset, line_end - *offset);
    // rfind lets a key hold spaces, and a space at position 0 would mean an empty key, which is
    // refused.
    const size_t space = head.rfind(' ');
    unsigned long long length = 0;
    if (space == std::string::npos || space == 0 ||
        !ParseNumber(head.substr(space + 1), kMaxRecordBytes, &length) ||
        line_end + 1 + length + 1 > text.size() || text[line_end + 1 + length] != '\n') {
        return false;
    }
    *key = head.substr(0, space);
    *value = text.substr(line_end + 1, length);
    *offset = line_end + 1 + length + 1;
    return true;
}

// The file's bytes; false with errno set when it cannot be read (ENOENT when
// absent, EFBIG past limit, which is checked before anything is read).
bool ReadFileBytes(const std::string &path, size_t limit, std::string *bytes)
{
    // open follows links, so for a link this reads the final target, and a dangling link fails
    // with ENOENT.
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd.Valid() || fstat(fd.Get(), &info) < 0) {
        return false;
    }
    // The size is checked before reading, so an oversized file is never loaded into memory.
    if (static_cast<size_t>(info.st_size) > limit) {
        errno = EFBIG;
        return false;
    }
    int error_number = 0;
    if (!file_replace::ReadAll(fd.Get(), bytes, &error_number)) {
        errno = error_number;
        return false;
    }
    if (bytes->size() > limit) { // grew while it was read
        errno = EFBIG;
        return false;
    }
    return true;
}

// "/etc/resolv.conf" gives "/etc", "/x" gives "/", and a bare "x" gives ".".
std::string Folder(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename or unlink inside the folder durable. Failure is ignored, because the change
// itself has already been made.
void SyncFolder(const std::string &path)
{
    const UniqueFd folder(open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Valid()) {
        fsync(folder.Get());
    }
}

// Where a link's text leads, read from the folder that holds the link.
std::string LinkTarget(const std::string &path, const std::string &link)
{
    return !link.empty() && link[0] == '/' ? link : Folder(path) + "/" + link;
}

// readlink fails when the path is not a link, which leads to a rewrite. When the present link text
// already matches, nothing is touched.
bool RestoreLink(const std::string &path, const std::string &link, std::string *error)
{
    char present[PATH_MAX] = {};
    const ssize_t size = readlink(path.c_str(), present, sizeof(present) - 1);
    if (size >= 0 && std::string(present, static_cast<size_t>(size)) == link) {
        return true;
    }
    const std::string temp = path + kTempSuffix;
    // symlink fails with EEXIST if a temp file was left by an earlier try, so any such file is
    // removed first.
    unlink(temp.c_str());
    if (symlink(link.c_str(), temp.c_str()) < 0 || rename(temp.c_str(), path.c_str()) < 0) {
        *error = Errno("cannot put the link " + path + " back");
        unlink(temp.c_str());
        return false;
    }
    SyncFolder(path);
    return true;
}

// Writes bytes to path unless it is a regular file that already holds them.
bool RestoreBytes(const std::string &path, const std::string &bytes, std::string *error)
{
    // lstat, not stat, so a link now standing at the path counts as not a file and is replaced by
    // a regular file (Links::kReplace) rather than written through.
    struct stat info {};
    std::string present;
    const bool is_file = lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    if (is_file && ReadFileBytes(path, kMaxResolverBytes, &present) && present == bytes) {
        return true;
    }
    // An existing file keeps its permission bits, and a new one gets 0644.
    const mode_t mode = is_file ? (info.st_mode & 07777) : kResolverMode;
    return file_replace::Replace(path, bytes, file_replace::Links::kReplace, mode, error);
}

} // namespace

bool CaptureResolver(const std::string &path, ResolverState *state, std::string *error)
{
    ResolverState found;
    struct stat info {};
    // An absent path is recorded as a default ResolverState, and RestoreResolver then removes
    // whatever appears there later.
    if (lstat(path.c_str(), &info) < 0) {
        if (errno != ENOENT) {
            *error = Errno("cannot look at " + path);
            return false;
        }
        *state = found;
        return true;
    }
    if (S_ISLNK(info.st_mode)) {
        char link[PATH_MAX] = {};
        const ssize_t size = readlink(path.c_str(), link, sizeof(link) - 1);
        if (size < 0) {
            *error = Errno("cannot read the link " + path);
            return false;
        }
        found.kind = ResolverState::Kind::kLink;
        found.link.assign(link, static_cast<size_t>(size));
    } else if (S_ISREG(info.st_mode)) {
        found.kind = ResolverState::Kind::kFile;
    } else {
        *error = path + " is neither a file nor a link";
        return false;
    }
    // A dangling link (ENOENT through the link) is accepted with target_present false. A regular
    // file that cannot be read, or any other error, fails the capture.
    found.target_present = ReadFileBytes(path, kMaxResolverBytes, &found.bytes);
    if (!found.target_present && (found.kind == ResolverState::Kind::kFile || errno != ENOENT)) {
        *error = Errno("cannot read " + path);
        return false;
    }
    *state = found;
    return true;
}

bool RestoreResolver(const std::string &path, const ResolverState &state, std::string *error)
{
    switch (state.kind) {
    case ResolverState::Kind::kMissing:
        if (unlink(path.c_str()) < 0 && errno != ENOENT) {
            *error = Errno("cannot remove " + path);
            return false;
        }
        return true;
    case ResolverState::Kind::kFile:
        return RestoreBytes(path, state.bytes, error);
    case ResolverState::Kind::kLink:
        if (!RestoreLink(path, state.link, error)) {
            return false;
        }
        // The link was dangling when captured, so there are no bytes to put back.
        if (!state.target_present) {
            return true;
        }
        {
            // The final file, through however many links; the link's own
            // target when that is gone.
            char resolved[PATH_MAX] = {};
            // realpath fails when the target is gone. The recorded text is then read from the
            // link's folder, so link "../run/r" at "/etc/resolv.conf" gives "/etc/../run/r".
            const std::string target = realpath(path.c_str(), resolved) != nullptr
                                           ? std::string(resolved)
                                           : LinkTarget(path, state.link);
            return RestoreBytes(target, state.bytes, error);
        }
    }
    return true;
}

// Routes are written one field each, in their listed order, and each process is written as "pid
// start_time".
std::string HostRecordFile::Encode(const HostRecord &record)
{
    std::string text;
    AddField(&text, "format", kFormat);
    AddField(&text, "boot", record.boot_id);
    AddField(&text, "resolver", KindName(record.resolver.kind));
    AddField(&text, "link", record.resolver.link);
    AddField(&text, "target", record.resolver.target_present ? "1" : "0");
    AddField(&text, "bytes", record.resolver.bytes);
    for (const std::string &route : record.routes4) {
        AddField(&text, "route4", route);
    }
    for (const std::string &route : record.routes6) {
        AddField(&text, "route6", route);
    }
    AddField(&text, "tunshim", ProcessText(record.tunshim));
    AddField(&text, "relay", ProcessText(record.relay));
    AddField(&text, "dns", record.dns_back_end);
    AddField(&text, kEndKey, "");
    return text;
}

bool HostRecordFile::Decode(const std::string &text, HostRecord *record, std::string *error)
{
    HostRecord read;
    size_t offset = 0;
    std::string key;
    std::string value;
    // Anything whose first field is not this exact format line is refused before any other field
    // is read.
    if (!NextField(text, &offset, &key, &value) || key != "format" || value != kFormat) {
        *error = "not a host record of this launcher";
        return false;
    }
    bool ended = false;
    bool resolver_read = false;
    while (!ended) {
        if (!NextField(text, &offset, &key, &value)) {
            *error = "the record is cut short or damaged at byte " + std::to_string(offset);
            return false;
        }
        bool ok = true;
        if (key == "boot") {
            read.boot_id = value;
        } else if (key == "resolver") {
            ok = ParseKind(value, &read.resolver.kind);
            resolver_read = ok;
        } else if (key == "link") {
            read.resolver.link = value;
        } else if (key == "target") {
            ok = value == "0" || value == "1";
            read.resolver.target_present = value == "1";
        } else if (key == "bytes") {
            read.resolver.bytes = value;
        } else if (key == "route4" || key == "route6") {
            // A route is one line of ip output, so a value holding a newline is refused.
            ok = value.find('\n') == std::string::npos;
            (key == "route4" ? read.routes4 : read.routes6).push_back(value);
        } else if (key == "tunshim" || key == "relay") {
            ok = ParseProcess(value, key == "tunshim" ? &read.tunshim : &read.relay);
        } else if (key == "dns") {
            ok = value.empty() || value == "file" || value == "resolved" || value == "resolvconf";
            read.dns_back_end = value;
        } else if (key == kEndKey) {
            ended = true;
        } else {
            ok = false;
        }
        if (!ok) {
            *error = "the record's field \"" + key + "\" is damaged";
            return false;
        }
    }
    // Boot and resolver fields are required. "end" must also be the file's last byte, which
    // catches a record followed by extra bytes.
    if (offset != text.size() || !resolver_read || read.boot_id.empty()) {
        *error = "the record is incomplete or has bytes after its end";
        return false;
    }
    *record = std::move(read);
    return true;
}

bool HostRecordFile::Save(const HostRecord &record, std::string *error) const
{
    return file_replace::Replace(path_, Encode(record), file_replace::Links::kReplace, kRecordMode,
                                 error);
}

// Only an absent file gives kNone. Any other read failure, including EFBIG past 4 MiB, gives
// kRefused, as does a failed Decode.
HostRecordFile::Loaded HostRecordFile::Load(HostRecord *record, std::string *error) const
{
    std::string text;
    if (!ReadFileBytes(path_, kMaxRecordBytes, &text)) {
        if (errno == ENOENT) {
            return Loaded::kNone;
        }
        *error = Errno("cannot read " + path_);
        return Loaded::kRefused;
    }
    return Decode(text, record, error) ? Loaded::kRecord : Loaded::kRefused;
}

// The folder is synced only when the unlink succeeded. A file that is already gone is not an
// error.
void HostRecordFile::Remove() const
{
    if (unlink(path_.c_str()) == 0) {
        SyncFolder(path_);
    }
}
