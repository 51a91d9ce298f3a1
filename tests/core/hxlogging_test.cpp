/*
 * Tests the rolling log file that HXLogging::Setup attaches. It checks the file's path under the
 * data folder, the line pattern, the permissions, the level filter, runtime level changes, and the
 * size-based roll-over. Each test calls Setup, logs through the HXLOG_* macros, calls Shutdown,
 * and then reads the file. TearDown shuts logging down again and resets the "sdk" priority to
 * NOTSET, so no level set here carries into the next test.
 */
#include "base/hxlog.h"
#include "core/hxlogging.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>
#include <log4cpp/Category.hh>
#include <string>

namespace {

// Returns an empty list for a missing file. Empty pieces are skipped, so the final newline adds no
// line.
QStringList ReadLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

class HXLoggingTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        HXLogging::Shutdown();
        log4cpp::Category::getInstance("sdk").setPriority(log4cpp::Priority::NOTSET);
    }

    hx_test::TempHome home_;
};

TEST_F(HXLoggingTest, EachRecordReachesTheFileOnceInThePattern)
{
    HXLogging::Setup(1);
    HXLogging::Setup(1); // a repeated set-up must not double the records
    HXLOG_INFO("App Init version: %s os: %s.", "3.8.1.0219", "linux");
    HXLogging::Shutdown();

    const QString expectedPath =
        QString::fromStdString(home_.DataFolder()) + "/Log/Client/sdpclient.log";
    ASSERT_EQ(expectedPath, HXLogging::LogFilePath());
    const QStringList lines = ReadLines(expectedPath);
    ASSERT_EQ(1, lines.size()) << lines.join('\n').toStdString();
    // "%d: %p %t %x: %m%n", the record being "<file:function:line>message"
    const QRegularExpression pattern(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}: INFO \S+ : )"
        R"(<hxlogging_test\.cpp:TestBody:\d+>App Init version: 3\.8\.1\.0219 os: linux\.$)");
    EXPECT_TRUE(pattern.match(lines[0]).hasMatch()) << lines[0].toStdString();
    // The execute bits are masked off before comparing, so the file must be readable and writable
    // by its owner and readable by group and others.
    EXPECT_EQ(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser |
                  QFile::ReadGroup | QFile::ReadOther,
              QFileInfo(expectedPath).permissions() & ~(QFile::ExeOwner | QFile::ExeUser));
}

TEST_F(HXLoggingTest, ConfiguredLevelDecidesWhatReachesTheFile)
{
    struct Case {
        int level;
        const char *expected; // the records kept, in order
    };
    const Case cases[] = {
        {0, "debug info warn error"},
        {1, "info warn error"},
        {2, "warn error"},
        {3, "error"},
        {4, ""},
        {5, "info warn error"}, // out of the table: the default, INFO
        {-1, "info warn error"},
    };
    for (const Case &c : cases) {
        // Each level starts from an empty file, so the lines read back come only from this Setup.
        QFile::remove(HXLogging::LogFilePath());
        HXLogging::Setup(c.level);
        HXLOG_DEBUG("debug");
        HXLOG_INFO("info");
        HXLOG_WARN("warn");
        HXLOG_ERROR("error");
        HXLogging::Shutdown();

        QStringList kept;
        for (const QString &line : ReadLines(HXLogging::LogFilePath())) {
            kept << line.section('>', -1);
        }
        EXPECT_EQ(c.expected, kept.join(' ').toStdString()) << "level " << c.level;
    }
}

TEST_F(HXLoggingTest, RunTimeLevelChangeAppliesToTheNamedCategory)
{
    // Level 3 passes only ERROR, so "before" is dropped.
    HXLogging::Setup(3);
    HXLOG_INFO("before");
    HXLogging::SetLevel("app", 1);
    HXLogging::SetLevel("sdk", 0);
    HXLOG_INFO("after");
    EXPECT_EQ(log4cpp::Priority::DEBUG, log4cpp::Category::getInstance("sdk").getPriority());
    HXLogging::Shutdown();

    const QStringList lines = ReadLines(HXLogging::LogFilePath());
    ASSERT_EQ(1, lines.size());
    // Only the "after" record reaches the file, once, even though both categories now pass INFO.
    EXPECT_TRUE(lines[0].endsWith(">after"));
}

TEST_F(HXLoggingTest, RollsOverAtFiveMebibytesKeepingFiveOlderFiles)
{
    HXLogging::Setup(1);
    const std::string payload(1000, 'x');
    // Writes kMaxFileSize × (kBackupCount + 2) bytes of messages, more than the current file plus
    // every backup can hold, so the oldest data must be dropped instead of creating a sixth
    // backup.
    const std::size_t total = HXLogging::kMaxFileSize * (HXLogging::kBackupCount + 2);
    for (std::size_t written = 0; written < total; written += payload.size()) {
        HXLOG_INFO("%s", payload.c_str());
    }
    HXLogging::Shutdown();

    const QDir folder(HXLogging::LogFolder());
    QStringList names = folder.entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(QStringList({"sdpclient.log", "sdpclient.log.1", "sdpclient.log.2", "sdpclient.log.3",
                           "sdpclient.log.4", "sdpclient.log.5"}),
              names);
    for (const QString &name : names) {
        // Allows two payloads over kMaxFileSize, since the record that crosses the limit can still
        // land in the file before it rolls.
        EXPECT_LE(QFileInfo(folder.filePath(name)).size(),
                  static_cast<qint64>(HXLogging::kMaxFileSize + 2 * payload.size()))
            << name.toStdString();
    }
}

} // namespace
