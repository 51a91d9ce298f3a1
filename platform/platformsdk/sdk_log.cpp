#include "sdk_log.h"

#include <cstdarg>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace platformsdk {

SdkLog::SdkLog(const std::string &path, int level) : path_(path), level_(level)
{
    file_ = std::fopen(path_.c_str(), "ae");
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
    std::rename(path_.c_str(), (path_ + ".1").c_str());
    file_ = std::fopen(path_.c_str(), "ae");
}

void SdkLog::Write(Level level, const char *format, ...)
{
    static const char *const kNames[] = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
    if (level < level_) {
        return;
    }
    char message[2048];
    va_list args;
    va_start(args, format);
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
