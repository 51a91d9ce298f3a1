#include "hxlogging.h"

#include <QDir>
#include <QFile>

#include <log4cpp/Category.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/RollingFileAppender.hh>

#include "base/hxlog.h"
#include "hxglobal.h"

namespace {

constexpr mode_t kLogFileMode = 0644;

} // namespace

QString HXLogging::LogFolder()
{
    return HXDataFolder() + QStringLiteral("/Log/Client/");
}

QString HXLogging::LogFilePath()
{
    return LogFolder() + QStringLiteral("sdpclient.log");
}

void HXLogging::Setup(int level)
{
    // A folder that cannot be created shows up as the appender's own error.
    QDir().mkpath(LogFolder());

    auto *appender = new log4cpp::RollingFileAppender(
        kAppenderName, QFile::encodeName(LogFilePath()).toStdString(), kMaxFileSize, kBackupCount,
        true, kLogFileMode);
    auto *layout = new log4cpp::PatternLayout();
    layout->setConversionPattern(kPattern);
    appender->setLayout(layout);

    log4cpp::Category &app = log4cpp::Category::getInstance(kAppenderName);
    // A second set-up must not make every record reach the file twice.
    app.removeAllAppenders();
    app.addAppender(appender);
    app.setPriority(hxlog::PriorityForLevel(level));
}

void HXLogging::SetLevel(const std::string &category, int level)
{
    log4cpp::Category::getInstance(category).setPriority(hxlog::PriorityForLevel(level));
}

void HXLogging::Shutdown()
{
    log4cpp::Category::shutdown();
}
