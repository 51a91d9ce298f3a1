#ifndef PLATFORMSDK_SDK_LOG_H
#define PLATFORMSDK_SDK_LOG_H

#include <cstdio>
#include <mutex>
#include <string>

namespace platformsdk {

// The library's own log file. Levels follow the client's index: 0 debug,
// 1 info, 2 warning, 3 error, 4 fatal only. Secrets (passwords, codes, keys,
// tokens) are never passed to it.
class SdkLog {
public:
    enum Level { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3, kFatal = 4 };
    static constexpr long kMaxFileSize = 2 * 1024 * 1024;

    SdkLog(const std::string &path, int level);
    ~SdkLog();
    SdkLog(const SdkLog &) = delete;
    SdkLog &operator=(const SdkLog &) = delete;

    void Write(Level level, const char *format, ...) __attribute__((format(printf, 3, 4)));

private:
    void RotateIfLarge();

    std::mutex mutex_;
    std::string path_;
    int level_;
    FILE *file_ = nullptr;
};

} // namespace platformsdk

#endif
