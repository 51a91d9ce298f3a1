/*
 * Writes levelled, timestamped lines to an owner-only log file, flushing after each line. Write
 * formats the message and time stamp before taking the mutex, then appends under the lock and
 * checks the size. Once the file passes kMaxFileSize it is renamed with a ".1" suffix and a fresh
 * file is opened at the same path. If the file could not be opened, lines are dropped without any
 * error.
 */
#include "sdk_log.h"

#include <cstdarg>
#include <ctime>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platformsdk {

namespace {

// The log names users and addresses: owner-only, and never through a link.
FILE *OpenLog(const std::string &path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    // If fdopen fails, the descriptor is closed here so it does not leak, and the null result
    // makes every later Write drop its line.
    FILE *file = fdopen(fd, "a");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

} // namespace

SdkLog::SdkLog(const std::string &path, int level) : path_(path), level_(level)
{
    file_ = OpenLog(path_);
}

SdkLog::~SdkLog()
{
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void SdkLog::RotateIfLarge()
{
    if (file_ == nullptr || std::ftell(file_) < kMaxFileSize) {
        return;
    }
    std::fclose(file_);
    // The rename replaces any earlier ".1" file, so at most one old log is kept beside the current
    // one.
    std::rename(path_.c_str(), (path_ + ".1").c_str());
    file_ = OpenLog(path_);
}

void SdkLog::Write(Level level, const char *format, ...)
{
    static const char *const kNames[] = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
    // Lines below the threshold are dropped; with level_ 2, debug and info lines are skipped.
    if (level < level_) {
        return;
    }
    char message[2048];
    va_list args;
    va_start(args, format);
    // Messages longer than 2047 bytes are cut short by vsnprintf rather than overflowing the
    // buffer.
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);

    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);

    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ == nullptr) {
        return;
    }
    std::fprintf(file_, "%s %s [%ld] %s\n", stamp, kNames[level],
                 static_cast<long>(syscall(SYS_gettid)), message);
    std::fflush(file_);
    RotateIfLarge();
}

} // namespace platformsdk
