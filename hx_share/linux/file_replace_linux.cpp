#include "file_replace_linux.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace file_replace {

namespace {

constexpr size_t kReadBlockSize = 4096;

std::string Describe(const char *step, const std::string &path, int error_number)
{
    return std::string(step) + " " + path + ": " + strerror(error_number);
}

bool WriteAllAt(int fd, const std::string &content, int *error_number)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t written =
            pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            *error_number = written < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

// The file the bytes really go to: with kFollow, the end of a chain of links
// (which need not exist yet); otherwise path itself.
bool ResolveTarget(const std::string &path, Links links, std::string *target, std::string *error)
{
    *target = path;
    if (links == Links::kReplace) {
        return true;
    }
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) {
        *target = resolved;
        return true;
    }
    if (errno != ENOENT) {
        *error = Describe("resolve", path, errno);
        return false;
    }
    // A link whose target is missing: the target is created, the link kept.
    char link_text[PATH_MAX];
    const ssize_t size = readlink(path.c_str(), link_text, sizeof(link_text) - 1);
    if (size > 0) {
        link_text[size] = '\0';
        const std::string text(link_text, static_cast<size_t>(size));
        const size_t slash = path.rfind('/');
        *target =
            text[0] == '/' || slash == std::string::npos ? text : path.substr(0, slash + 1) + text;
    }
    return true;
}

std::string FolderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// For a target that no rename can replace. The old bytes are kept in memory and
// written back when the new ones do not fit, so a full disk changes nothing:
// rewriting bytes the file already holds needs no new space.
bool OverwriteInPlace(const std::string &target, const std::string &content, std::string *error)
{
    const int fd = open(target.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = Describe("open", target, errno);
        return false;
    }
    std::string old_content;
    int error_number = 0;
    bool written = false;
    if (!ReadAll(fd, &old_content, &error_number)) {
        *error = Describe("read", target, error_number);
    } else if (WriteAllAt(fd, content, &error_number) &&
               ftruncate(fd, static_cast<off_t>(content.size())) == 0 && fsync(fd) == 0) {
        written = true;
    } else {
        *error = Describe("write", target, error_number != 0 ? error_number : errno);
        int ignored = 0;
        if (!WriteAllAt(fd, old_content, &ignored) ||
            ftruncate(fd, static_cast<off_t>(old_content.size())) != 0 || fsync(fd) != 0) {
            *error += "; the old content could not be written back either";
        }
    }
    close(fd);
    return written;
}

// Writes content to a new temporary file beside target, with the mode and owner
// target had when keep_attributes is set and it exists, else new_file_mode.
// Returns its path, or empty on failure.
std::string WriteTemporary(const std::string &target, const std::string &content,
                           bool keep_attributes, mode_t new_file_mode, std::string *error)
{
    const std::string pattern = FolderOf(target) + "/." + NameOf(target) + ".XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = Describe("create a temporary file beside", target, errno);
        return std::string();
    }
    struct stat old_info;
    const bool old_exists =
        keep_attributes && lstat(target.c_str(), &old_info) == 0 && S_ISREG(old_info.st_mode);
    const mode_t mode = old_exists ? (old_info.st_mode & 07777) : new_file_mode;
    const bool other_owner =
        old_exists && (old_info.st_uid != geteuid() || old_info.st_gid != getegid());
    int error_number = 0;
    const char *failed_step = nullptr;
    if (fchmod(fd, mode) < 0) {
        failed_step = "set the mode of";
        error_number = errno;
    } else if (other_owner && fchown(fd, old_info.st_uid, old_info.st_gid) < 0) {
        failed_step = "set the owner of";
        error_number = errno;
    } else if (!WriteAllAt(fd, content, &error_number)) {
        failed_step = "write";
    } else if (fsync(fd) < 0) {
        failed_step = "flush";
        error_number = errno;
    }
    // A close can report a write error deferred by the file system.
    if (close(fd) < 0 && failed_step == nullptr) {
        failed_step = "close";
        error_number = errno;
    }
    if (failed_step != nullptr) {
        *error = Describe(failed_step, path.data(), error_number);
        unlink(path.data());
        return std::string();
    }
    return path.data();
}

} // namespace

bool ReadAll(int fd, std::string *content, int *error_number)
{
    content->clear();
    char block[kReadBlockSize];
    for (;;) {
        const ssize_t count = read(fd, block, sizeof(block));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            *error_number = errno;
            return false;
        }
        if (count == 0) {
            return true;
        }
        content->append(block, static_cast<size_t>(count));
    }
}

bool ReadAll(const std::string &path, std::string *content, std::string *error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = Describe("open", path, errno);
        return false;
    }
    int error_number = 0;
    const bool read = ReadAll(fd, content, &error_number);
    close(fd);
    if (!read) {
        *error = Describe("read", path, error_number);
    }
    return read;
}

bool Replace(const std::string &path, const std::string &content, Links links, mode_t new_file_mode,
             std::string *error)
{
    std::string target;
    if (!ResolveTarget(path, links, &target, error)) {
        return false;
    }
    const std::string temporary =
        WriteTemporary(target, content, links == Links::kFollow, new_file_mode, error);
    if (temporary.empty()) {
        return false;
    }
    if (rename(temporary.c_str(), target.c_str()) == 0) {
        // The rename itself reaches the disk with the folder.
        const int folder = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            fsync(folder);
            close(folder);
        }
        return true;
    }
    const int rename_error = errno;
    unlink(temporary.c_str());
    if (rename_error == EBUSY || rename_error == EXDEV) {
        return OverwriteInPlace(target, content, error);
    }
    *error = Describe("rename a temporary file over", target, rename_error);
    return false;
}

} // namespace file_replace
