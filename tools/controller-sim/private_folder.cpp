/*
 * Keeps keys and certificates in a directory that only the effective user may change. Open makes
 * the path owner-only when missing, then holds a directory descriptor after checking owner and
 * write bits on that descriptor. Has, Read and Write then name files relative to that descriptor
 * without following links. Write builds a randomly named temporary file, syncs it and renames it
 * over the target.
 */
#include "private_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace controller_sim {
namespace {

// Group or other write permission makes a folder or file unacceptable; read bits are not checked.
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

std::string Errno(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// Creates the folder and its missing parents, the new ones owner-only.
bool MakeFolders(const std::string &path, std::string *error)
{
    // The search starts at index 1 so an absolute path's leading slash makes no empty prefix:
    // "/a/b/c" tries "/a", "/a/b", then the whole path once find returns npos.
    for (std::string::size_type slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        // Folders that already exist are accepted as they are; only newly made ones get 0700,
        // further narrowed by the umask.
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = Errno("cannot create " + prefix);
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

bool Owned(const struct stat &info)
{
    // Both the owner and the write bits are tested on a stat result taken from an open descriptor.
    return info.st_uid == geteuid() && (info.st_mode & kWritableByOthers) == 0;
}

bool WriteAll(int fd, const std::string &content)
{
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t size = write(fd, content.data() + written, content.size() - written);
        // An interrupted write is retried; a write of zero bytes counts as failure so the loop
        // cannot spin forever.
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size <= 0) {
            return false;
        }
        written += static_cast<size_t>(size);
    }
    return true;
}

} // namespace

std::unique_ptr<PrivateFolder> PrivateFolder::Open(const std::string &path, std::string *error)
{
    if (path.empty()) {
        *error = "no folder given";
        return nullptr;
    }
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        // Only a missing path is created; any other lstat error refuses the folder.
        if (errno != ENOENT || !MakeFolders(path, error)) {
            *error = error->empty() ? Errno("cannot use " + path) : *error;
            return nullptr;
        }
    }
    // O_NOFOLLOW with O_DIRECTORY makes a symbolic link fail with ELOOP and a plain file fail with
    // ENOTDIR, which the message below tells apart.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) {
        *error = errno == ELOOP || errno == ENOTDIR
                     ? path + " is not a folder (a link or a file is in its place)"
                     : Errno("cannot open " + path);
        return nullptr;
    }
    if (fstat(fd.Get(), &info) != 0 || !Owned(info)) {
        *error = path + " must belong to this user and be writable by nobody else";
        return nullptr;
    }
    return std::unique_ptr<PrivateFolder>(new PrivateFolder(path, std::move(fd)));
}

bool PrivateFolder::Has(const std::string &name) const
{
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW makes a link count as not present even when it points at a regular file.
    return fstatat(fd_.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode);
}

bool PrivateFolder::Read(const std::string &name, std::string *content, std::string *error) const
{
    // Opened relative to the folder's descriptor, so a renamed or replaced path to the folder
    // cannot redirect the read.
    UniqueFd fd(openat(fd_.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd.Valid()) {
        *error = errno == ELOOP ? PathOf(name) + " is a link; it is not followed"
                                : Errno("cannot read " + PathOf(name));
        return false;
    }
    if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || !Owned(info)) {
        *error = PathOf(name) + " must be a regular file of this user that nobody else may write";
        return false;
    }
    content->clear();
    char buffer[4096];
    for (;;) {
        const ssize_t size = read(fd.Get(), buffer, sizeof(buffer));
        // Reads 4096 bytes at a time until read returns 0 at end of file; interrupted reads are
        // retried.
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size < 0) {
            *error = Errno("cannot read " + PathOf(name));
            return false;
        }
        if (size == 0) {
            return true;
        }
        content->append(buffer, static_cast<size_t>(size));
    }
}

bool PrivateFolder::Write(const std::string &name, const std::string &content, mode_t mode,
                          std::string *error) const
{
    unsigned char random[8];
    if (RAND_bytes(random, sizeof(random)) != 1) {
        *error = "no random bytes";
        return false;
    }
    char suffix[32];
    // Eight random bytes give sixteen hex digits, so "key.pem" is written as "key.pem.<16 hex
    // digits>.new" first.
    std::snprintf(suffix, sizeof(suffix), ".%02x%02x%02x%02x%02x%02x%02x%02x.new", random[0],
                  random[1], random[2], random[3], random[4], random[5], random[6], random[7]);
    const std::string temporary = name + suffix;
    // O_EXCL makes the open fail if anything, link included, already has the temporary name,
    // instead of writing through it.
    UniqueFd fd(openat(fd_.Get(), temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.Valid()) {
        *error = Errno("cannot write " + PathOf(temporary));
        return false;
    }
    const bool written =
        fchmod(fd.Get(), mode) == 0 && WriteAll(fd.Get(), content) && fsync(fd.Get()) == 0;
    // renameat replaces the name in one step, so readers see either the old file or the complete
    // new one.
    if (!written || renameat(fd_.Get(), temporary.c_str(), fd_.Get(), name.c_str()) != 0) {
        *error = Errno("cannot write " + PathOf(name));
        // On any failure the temporary file is removed, leaving the old file untouched.
        unlinkat(fd_.Get(), temporary.c_str(), 0);
        return false;
    }
    return true;
}

} // namespace controller_sim
