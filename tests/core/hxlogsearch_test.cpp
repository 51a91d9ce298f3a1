// Searching the client's log by time: the line scanner on bytes fed in any
// pieces, and the search over the files the "app" appender rolls into.
#include "base/hxlog.h"
#include "core/hxlogging.h"
#include "core/hxlogscanner.h"
#include "core/hxlogsearch.h"
#include "temp_home.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <log4cpp/Category.hh>
#include <string>
#include <vector>

namespace {

std::uint64_t Key(const char *text)
{
    // A text that fails to parse fails the calling test and yields key 0.
    std::uint64_t key = 0;
    EXPECT_TRUE(HXLogScanner::ParseTime(text, std::strlen(text), &key)) << text;
    return key;
}

// The texts of the lines the scanner keeps, fed in pieces of `piece` bytes.
std::vector<std::string> Kept(const std::string &log, const char *from, const char *to,
                              std::size_t piece)
{
    // The scanner is given [from, to] as keys and fed the log in chunks of at most `piece` bytes.
    // Finish lets it judge a last line that has no newline.
    HXLogScanner scanner(Key(from), Key(to));
    for (std::size_t at = 0; at < log.size(); at += piece) {
        scanner.Feed(log.data() + at, std::min(piece, log.size() - at));
    }
    scanner.Finish();
    std::vector<std::string> lines;
    for (const HXLogScanner::Span &span : scanner.Spans()) {
        // Spans are offsets into the whole log, not into a piece, so they index the original
        // string.
        lines.push_back(log.substr(static_cast<std::size_t>(span.offset),
                                   static_cast<std::size_t>(span.length)));
    }
    return lines;
}

struct TimeCase {
    const char *text;
    bool valid;
};

class ParseTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ParseTimeTest, AcceptsOnlyRealTimesInTheLogsShape)
{
    std::uint64_t key = 0;
    EXPECT_EQ(HXLogScanner::ParseTime(GetParam().text, std::strlen(GetParam().text), &key),
              GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ParseTimeTest,
    ::testing::Values(
        TimeCase{"2024-03-01 09:05:07", true}, TimeCase{"2024-02-29 23:59:59", true},
        TimeCase{"2023-02-29 12:00:00", false}, TimeCase{"2100-02-29 12:00:00", false},
        TimeCase{"2000-02-29 12:00:00", true}, TimeCase{"2024-04-31 12:00:00", false},
        TimeCase{"2024-13-01 12:00:00", false}, TimeCase{"2024-00-10 12:00:00", false},
        TimeCase{"2024-03-00 12:00:00", false}, TimeCase{"2024-03-01 24:00:00", false},
        TimeCase{"2024-03-01 23:60:00", false}, TimeCase{"2024-03-01 23:59:60", false},
        TimeCase{"2024/03/01 09:05:07", false}, TimeCase{"2024-03-01T09:05:07", false},
        TimeCase{"2024-3-01 09:05:07", false}, TimeCase{" 2024-03-01 09:05:0", false},
        TimeCase{"2024-03-01 09:05:07.5", false}, TimeCase{"", false},
        TimeCase{"0000-01-01 00:00:00", false}, TimeCase{"2024-03-01 09:5:007", false}));

TEST(HXLogScanner, KeysOrderAsTheTimes)
{
    EXPECT_LT(Key("2024-03-01 23:59:59"), Key("2024-03-02 00:00:00"));
    EXPECT_LT(Key("2023-12-31 23:59:59"), Key("2024-01-01 00:00:00"));
    // TimeKey builds the same key from numbers as ParseTime does from text.
    EXPECT_EQ(Key("2024-03-01 09:05:07"), HXLogScanner::TimeKey(2024, 3, 1, 9, 5, 7));
}

// A log with every kind of line the search meets, and the lines it keeps
// for 09:00:00 to 10:00:00, whatever the pieces the bytes come in.
TEST(HXLogScanner, KeepsTimedLinesInRangeWhateverThePieces)
{
    // A line counts as timed when its text up to the first comma, or the whole line if it has no
    // comma, parses as a time. So "09:30:00:" and "no comma after the time" are dropped, and so
    // are the impossible day, the shifted line, continuation lines and blank lines.
    const std::string log = "2024-03-01 08:59:59,999: INFO 1 <a.cpp:f:1>before\n"
                            "2024-03-01 09:00:00,000: INFO 1 <a.cpp:f:2>first, with a comma\n"
                            "continuation of a record with a newline\n"
                            "\n"
                            "2024-03-01 09:30:00: the first field runs to the comma, here\n"
                            "2024-03-01 09:30:00 no comma after the time\n"
                            "2024-02-30 09:30:00,000: no such day\n"
                            "x2024-03-01 09:30:00,000: shifted\n"
                            "2024-03-01 09:45:00,000: WARN 1 <b.cpp:g:3>windows line end\r\n"
                            "\r\n"
                            "2024-03-01 09:50:00\n"
                            "2024-03-01 10:00:00,000: ERROR 1 <c.cpp:h:4>last, end included\n"
                            "2024-03-01 10:00:01,000: INFO 1 after\n"
                            "2024-03-01 09:59:00,000: out of order but in range";
    // Both range ends are included (09:00:00 and 10:00:00 kept, 10:00:01 not), a trailing "\r" is
    // cut from the span, and the last line is kept though out of order, since each line is judged
    // by itself.
    const std::vector<std::string> expected = {
        "2024-03-01 09:00:00,000: INFO 1 <a.cpp:f:2>first, with a comma",
        "2024-03-01 09:45:00,000: WARN 1 <b.cpp:g:3>windows line end", "2024-03-01 09:50:00",
        "2024-03-01 10:00:00,000: ERROR 1 <c.cpp:h:4>last, end included",
        "2024-03-01 09:59:00,000: out of order but in range"};
    // Chunk sizes around 19, the length of a time, split the time at every point; 1 byte and the
    // whole log are the two extremes.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{19},
                              std::size_t{20}, std::size_t{21}, std::size_t{64}, log.size()}) {
        EXPECT_EQ(Kept(log, "2024-03-01 09:00:00", "2024-03-01 10:00:00", piece), expected)
            << "pieces of " << piece;
    }
}

TEST(HXLogScanner, ALineLongerThanAnyPieceKeepsItsWholeSpan)
{
    // A 300000-byte line crosses many 4096-byte pieces, yet its span must still start at its time.
    // A range with from equal to to keeps both lines timed at that second.
    const std::string tail(300000, 'x');
    const std::string line = "2024-03-01 09:00:00,000: " + tail;
    const std::string log = "2024-03-01 09:00:00,000: short\n" + line + "\nnot timed\n";
    const std::vector<std::string> kept =
        Kept(log, "2024-03-01 09:00:00", "2024-03-01 09:00:00", 4096);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1], line);
}

// ---- The search over the appender's files --------------------------------------------------

class HXLogSearchTest : public ::testing::Test {
protected:
    void Write(const QString &name, const std::string &text)
    {
        QFile file(folder_.filePath(name));
        // An ASSERT in this void helper leaves only the helper, not the test.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
    }
    QString LogFile() const { return folder_.filePath("sdpclient.log"); }

    QTemporaryDir folder_;
};

TEST_F(HXLogSearchTest, ReadsTheBackupsOldestFirstThenTheCurrentFile)
{
    Write("sdpclient.log.3", "2024-03-01 09:00:01,000: oldest\n");
    Write("sdpclient.log.1", "2024-03-01 09:00:03,000: newest backup\n");
    Write("sdpclient.log", "2024-03-01 09:00:04,000: current\n");
    // .2 and .4 are missing; .9 lies beyond the backups the appender keeps.
    Write("sdpclient.log.9", "2024-03-01 09:00:00,000: not a backup\n");
    // With 5 backups, files .1 to .5 are read from the highest number down, then the current file.
    // Missing numbers are skipped, and .9 is ignored.
    HXLogSearch search(LogFile(), 5);
    const QDateTime day(QDate(2024, 3, 1), QTime(0, 0));
    ASSERT_EQ(search.Run(day, day.addSecs(86400)), 3);
    EXPECT_EQ(search.Lines(0, 10), QStringList({"2024-03-01 09:00:01,000: oldest",
                                                "2024-03-01 09:00:03,000: newest backup",
                                                "2024-03-01 09:00:04,000: current"}));
    // Lines(first, count) takes result positions from first; a start at or beyond the count gives
    // an empty list.
    EXPECT_EQ(search.Lines(1, 1), QStringList("2024-03-01 09:00:03,000: newest backup"));
    EXPECT_TRUE(search.Lines(3, 5).isEmpty());
}

TEST_F(HXLogSearchTest, NoFilesFindNothing)
{
    HXLogSearch search(LogFile(), 5);
    const QDateTime day(QDate(2024, 3, 1), QTime(0, 0));
    EXPECT_EQ(search.Run(day, day.addSecs(3600)), 0);
    EXPECT_TRUE(search.Lines(0, 10).isEmpty());
}

TEST_F(HXLogSearchTest, AVeryLongLineIsCutWhenReadBack)
{
    // The 'y' bytes are single-byte UTF-8, so the cut falls exactly at kMaxLineBytes, and the
    // three-byte "…" is added after it.
    const std::string tail(HXLogSearch::kMaxLineBytes * 3, 'y');
    Write("sdpclient.log", "2024-03-01 09:00:00,000: " + tail + "\n");
    HXLogSearch search(LogFile(), 5);
    const QDateTime nine(QDate(2024, 3, 1), QTime(9, 0));
    ASSERT_EQ(search.Run(nine, nine), 1);
    const QString line = search.Lines(0, 1).value(0);
    EXPECT_EQ(line.toUtf8().size(), HXLogSearch::kMaxLineBytes + QByteArray("…").size());
    EXPECT_TRUE(line.endsWith(QStringLiteral("…")));
}

TEST_F(HXLogSearchTest, ResultsSurviveARollOverWhileTheyAreShown)
{
    Write("sdpclient.log", "2024-03-01 09:00:00,000: kept\n");
    HXLogSearch search(LogFile(), 5);
    const QDateTime nine(QDate(2024, 3, 1), QTime(9, 0));
    ASSERT_EQ(search.Run(nine, nine), 1);
    ASSERT_TRUE(QFile::rename(LogFile(), LogFile() + ".1"));
    Write("sdpclient.log", "2024-03-01 09:00:00,000: written after the roll-over\n");
    // The line shown is the one Run found, not the text now at the same place in the new current
    // file.
    EXPECT_EQ(search.Lines(0, 1), QStringList("2024-03-01 09:00:00,000: kept"));
}

// The real appender: records written until the file rolls over twice are all
// found, in the order they were written.
TEST(HXLogSearchRolling, FindsEveryRecordAcrossTheFilesTheAppenderRolls)
{
    hx_test::TempHome home;
    HXLogging::Setup(0);
    // One second of margin on each side covers records written in the same second as the bounds.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const std::string filler(1000, 'f');
    constexpr int kRecords = 12000; // about 12 MB: two roll-overs at 5 MiB
    for (int record = 0; record < kRecords; ++record) {
        HXLOG_INFO("record %06d %s", record, filler.c_str());
    }
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    HXLogging::Shutdown();
    // Resets the "sdk" priority, as the logging fixture's TearDown does, since this test has no
    // fixture.
    log4cpp::Category::getInstance("sdk").setPriority(log4cpp::Priority::NOTSET);
    // A ".2" backup shows the file rolled at least twice, so the search had to join three files.
    ASSERT_TRUE(QFile::exists(HXLogging::LogFilePath() + ".2"));

    HXLogSearch search(HXLogging::LogFilePath(), static_cast<int>(HXLogging::kBackupCount));
    ASSERT_EQ(search.Run(before, after), kRecords);
    for (int record : {0, 1, kRecords / 2, kRecords - 1}) {
        const QString line = search.Lines(record, 1).value(0);
        // Checks the first, second, middle and last records by their zero-padded numbers, which
        // must match their positions in the results.
        EXPECT_TRUE(line.contains(QStringLiteral("record %1 ").arg(record, 6, 10, QChar('0'))))
            << line.left(80).toStdString();
    }
}

} // namespace
