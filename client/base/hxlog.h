#ifndef HXLOG_H
#define HXLOG_H

#include <log4cpp/Priority.hh>

// The client's one logging facility. Every record is prefixed with
// "<file:function:line>" and written to the category "sdk" first and then to
// "app"; only "app" carries the client's file appender.
namespace hxlog {

// Log level index as stored in the configuration (0 to 4) to log4cpp priority.
// Indices outside the table fall back to INFO.
log4cpp::Priority::Value PriorityForLevel(int level);

void Write(log4cpp::Priority::Value priority, const char *file, const char *function, int line,
           const char *format, ...) __attribute__((format(printf, 5, 6)));

} // namespace hxlog

#define HXLOG_AT(priority, ...) hxlog::Write((priority), __FILE__, __func__, __LINE__, __VA_ARGS__)
#define HXLOG_DEBUG(...) HXLOG_AT(log4cpp::Priority::DEBUG, __VA_ARGS__)
#define HXLOG_INFO(...) HXLOG_AT(log4cpp::Priority::INFO, __VA_ARGS__)
#define HXLOG_WARN(...) HXLOG_AT(log4cpp::Priority::WARN, __VA_ARGS__)
#define HXLOG_ERROR(...) HXLOG_AT(log4cpp::Priority::ERROR, __VA_ARGS__)

#endif // HXLOG_H
