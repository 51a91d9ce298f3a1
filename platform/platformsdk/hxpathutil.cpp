/*
 * Finds the folder of the running program through the /proc/self/exe link, and creates a folder
 * path one prefix at a time, tolerating parts that already exist.
 */
#include "platformsdk.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

std::string HXPathUtil::GetAppModulePath()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        return std::string();
    }
    std::string module(path, static_cast<size_t>(length));
    const std::string::size_type slash = module.rfind('/');
    // A program at the root, such as "/prog", has its slash at index 0 and gives "/" rather than
    // an empty string.
    return slash == 0 ? std::string("/") : module.substr(0, slash);
}

bool HXPathUtil::mkdirs(const std::string &path)
{
    if (path.empty()) {
        return false;
    }
    // The search starts at 1 so that a leading '/' makes no empty prefix: for "/a/b" the prefixes
    // are "/a", then "/a/b" once find returns npos.
    for (std::string::size_type slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    // EEXIST is also reported for an existing file, so the final stat confirms that the whole path
    // is a directory.
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
