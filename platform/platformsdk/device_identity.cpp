/*
 * Keeps one device identifier per file: a valid stored one is reused, otherwise a random UUID-form
 * text is made and stored. Reading refuses links, non-regular files and files owned by another
 * user, and narrows loose permissions. Writing goes through a temporary file that is synced and
 * then renamed over the target, so the path holds either the old content or the whole new one.
 */
#include "device_identity.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platformsdk {
namespace {

// The length of a UUID's text form: 32 hex digits and 4 hyphens.
constexpr size_t kMaxDeviceId = 36;

bool MakeUuid(std::string *id)
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
        return false;
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < sizeof(bytes); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups; lowercase hex and '-'
        // always pass IsValidDeviceId.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    *id = text;
    return true;
}

// Owner-only: the identifier is what a session is resumed and a device
// trusted by, so other users of the machine must not read it.
constexpr mode_t kOwnerOnly = 0600;

bool WriteAtomically(const std::string &path, const std::string &content, std::string *error)
{
    const std::string temporary = path + ".tmp";
    // A temporary left by an earlier failed write would otherwise make the O_EXCL open fail.
    unlink(temporary.c_str());
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
    if (fd < 0) {
        *error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    const bool written =
        write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
        fchmod(fd, kOwnerOnly) == 0 && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot store " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// The stored identifier, read without following a link; the file is made
// owner-only when an earlier version left it readable to others.
bool ReadStoredId(const std::string &path, std::string *id)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    char buffer[64] = {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
    // At most 63 bytes are read, one less than the buffer; an empty file or a failed read gives a
    // size of 0 or -1, and false.
    const ssize_t size = regular ? read(fd, buffer, sizeof(buffer) - 1) : -1;
    if (regular && (info.st_mode & 0077) != 0) {
        fchmod(fd, kOwnerOnly);
    }
    close(fd);
    if (size <= 0) {
        return false;
    }
    std::string text(buffer, static_cast<size_t>(size));
    *id = text.substr(0, text.find('\n'));
    return true;
}

} // namespace

bool IsValidDeviceId(const std::string &id)
{
    if (id.empty() || id.size() > kMaxDeviceId) {
        return false;
    }
    for (char c : id) {
        const bool allowed =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

bool LoadOrCreateDeviceId(const std::string &path, std::string *id, std::string *error)
{
    std::string stored;
    // An unreadable or invalid stored value falls through to a new identifier, which replaces the
    // file.
    if (ReadStoredId(path, &stored) && IsValidDeviceId(stored)) {
        *id = stored;
        return true;
    }
    std::string created;
    if (!MakeUuid(&created)) {
        *error = "no random bytes for a device identifier";
        return false;
    }
    if (!WriteAtomically(path, created + "\n", error)) {
        return false;
    }
    *id = created;
    return true;
}

} // namespace platformsdk
