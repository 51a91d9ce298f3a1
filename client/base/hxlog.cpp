#include "base/hxlog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <log4cpp/Category.hh>

namespace hxlog {
namespace {

const char *BaseName(const char *path)
{
    // Only '/' is searched, so "src/net/a.cpp" gives "a.cpp" and a path without a slash comes back
    // whole.
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

std::string FormatV(const char *format, va_list args)
{
    va_list measure;
    // vsnprintf consumes a va_list, so the measuring pass uses a copy and args stays usable for
    // the real pass.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A formatting error (negative length) and empty output both give an empty string.
    if (length <= 0) {
        return std::string();
    }
    std::string text(static_cast<size_t>(length), '\0');
    // Size length + 1 lets the terminator land on the string's own trailing null, e.g. "ab" is
    // written with size 3.
    std::vsnprintf(&text[0], text.size() + 1, format, args);
    return text;
}

} // namespace

log4cpp::Priority::Value PriorityForLevel(int level)
{
    static const log4cpp::Priority::Value kTable[] = {
        log4cpp::Priority::DEBUG, log4cpp::Priority::INFO,  log4cpp::Priority::WARN,
        log4cpp::Priority::ERROR, log4cpp::Priority::EMERG,
    };
    // The table has five entries: level 3 gives ERROR, 4 gives EMERG, and -1 or 5 fall back to
    // INFO.
    if (level < 0 || level >= static_cast<int>(sizeof(kTable) / sizeof(kTable[0]))) {
        return log4cpp::Priority::INFO;
    }
    return kTable[level];
}

void Write(log4cpp::Priority::Value priority, const char *file, const char *function, int line,
           const char *format, ...)
{
    log4cpp::Category &sdk = log4cpp::Category::getInstance("sdk");
    log4cpp::Category &app = log4cpp::Category::getInstance("app");
    if (!sdk.isPriorityEnabled(priority) && !app.isPriorityEnabled(priority)) {
        return;
    }

    char prefix[512];
    std::snprintf(prefix, sizeof(prefix), "<%s:%s:%d>", BaseName(file), function, line);
    va_list args;
    va_start(args, format);
    const std::string record = prefix + FormatV(format, args);
    va_end(args);

    sdk.log(priority, record);
    app.log(priority, record);
}

} // namespace hxlog
