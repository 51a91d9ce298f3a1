#include "process_watch.h"

#include "file_replace_linux.h"

#include <climits>
#include <dirent.h>
#include <unistd.h>

namespace {

// The kernel's TASK_COMM_LEN less its terminating zero.
constexpr size_t kShortNameLength = 15;
// What /proc/PID/exe shows behind a program file replaced since it started (an
// upgrade, say): the process is still that program.
const std::string kDeletedSuffix = " (deleted)";

// Empty when unreadable: a process may end between the listing and the read,
// and its files then fail to read (where a stream would throw).
std::string ReadSmallFile(const std::string &path)
{
    std::string content;
    std::string error;
    return file_replace::ReadAll(path, &content, &error) ? content : std::string();
}

std::string FileName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsProcessFolder(const char *name)
{
    if (*name == '\0') {
        return false;
    }
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') {
            return false;
        }
    }
    return true;
}

std::string ShortName(const std::string &folder)
{
    std::string text = ReadSmallFile(folder + "/comm");
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// argv[0] ends at its terminating zero.
std::string FirstArgument(const std::string &folder)
{
    const std::string arguments = ReadSmallFile(folder + "/cmdline");
    return arguments.substr(0, arguments.find('\0'));
}

// Unreadable (another user's process, without the rights) or gone: empty.
std::string ProgramFile(const std::string &folder)
{
    char target[PATH_MAX];
    const ssize_t size = readlink((folder + "/exe").c_str(), target, sizeof(target) - 1);
    if (size <= 0) {
        return std::string();
    }
    std::string path(target, static_cast<size_t>(size));
    if (path.size() > kDeletedSuffix.size() &&
        path.compare(path.size() - kDeletedSuffix.size(), kDeletedSuffix.size(), kDeletedSuffix) ==
            0) {
        path.resize(path.size() - kDeletedSuffix.size());
    }
    return path;
}

bool IsProgram(const std::string &folder, const std::string &name)
{
    return ShortName(folder) == name.substr(0, kShortNameLength) &&
           (FileName(FirstArgument(folder)) == name || FileName(ProgramFile(folder)) == name);
}

} // namespace

bool FindProcess(const std::string &name, const std::string &proc_root)
{
    DIR *const folder = opendir(proc_root.c_str());
    if (folder == nullptr) {
        return false;
    }
    bool found = false;
    while (!found) {
        const dirent *entry = readdir(folder);
        if (entry == nullptr) {
            break;
        }
        found = IsProcessFolder(entry->d_name) && IsProgram(proc_root + "/" + entry->d_name, name);
    }
    closedir(folder);
    return found;
}
