#ifndef HXLOGGING_H
#define HXLOGGING_H

#include <cstddef>
#include <string>

#include <QString>

// Start-up and run-time control of the client's log files. Records themselves
// are written through the HXLOG_* macros of hxlog.h.
class HXLogging {
public:
    static constexpr std::size_t kMaxFileSize = 5 * 1024 * 1024;
    static constexpr unsigned int kBackupCount = 5;
    static constexpr const char *kAppenderName = "app";
    static constexpr const char *kPattern = "%d: %p %t %x: %m%n";

    // Data folder + "/Log/Client/".
    static QString LogFolder();
    // LogFolder() + "sdpclient.log".
    static QString LogFilePath();

    // Creates the log folder and gives the category "app" its one rolling
    // file appender, replacing any earlier one, at the configured level index
    // (0 to 4; anything else means INFO).
    static void Setup(int level);

    // Sets a category's priority from a level index; used when the user
    // changes the log level on the settings page (for "app" and "sdk").
    static void SetLevel(const std::string &category, int level);

    // Flushes and closes every appender; the last step of the client's life.
    static void Shutdown();
};

#endif // HXLOGGING_H
