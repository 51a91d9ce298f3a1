#include "base/hxlog.h"

#include <gtest/gtest.h>
#include <string>

#include "logcapture.h"

TEST(HXLog, WritesEachRecordToSdkThenAppWithItsSource)
{
    LogCapture capture;
    // __LINE__ + 1 is the line of the macro call, which the prefix must name.
    const int line = __LINE__ + 1;
    // "%%" must come out as a single "%", and the UTF-8 argument must pass through unchanged.
    HXLOG_WARN("user %s has %d tries left (100%%)", "张三", 3);

    const std::string expected =
        "<hxlog_test.cpp:TestBody:" + std::to_string(line) + ">user 张三 has 3 tries left (100%)";
    const auto records = capture.Records();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("sdk", records[0].category);
    EXPECT_EQ("app", records[1].category);
    for (const LogCapture::Record &record : records) {
        EXPECT_EQ(expected, record.message);
        EXPECT_EQ(log4cpp::Priority::WARN, record.priority);
    }
}

TEST(HXLog, EachMacroWritesAtItsOwnPriority)
{
    LogCapture capture;
    HXLOG_DEBUG("d");
    HXLOG_INFO("i");
    HXLOG_WARN("w");
    HXLOG_ERROR("e");

    const auto records = capture.Records();
    ASSERT_EQ(8u, records.size());
    const log4cpp::Priority::Value expected[] = {log4cpp::Priority::DEBUG, log4cpp::Priority::INFO,
                                                 log4cpp::Priority::WARN, log4cpp::Priority::ERROR};
    for (size_t index = 0; index < records.size(); ++index) {
        // Each macro gives two records, sdk then app, so index / 2 picks that macro's priority.
        EXPECT_EQ(expected[index / 2], records[index].priority) << "record " << index;
    }
}

TEST(HXLog, RecordsBelowBothCategoriesLevelsAreDropped)
{
    LogCapture capture;
    // With sdk at ERROR and app at WARN, the INFO record is dropped by both and the WARN record
    // reaches only app.
    log4cpp::Category::getInstance("sdk").setPriority(log4cpp::Priority::ERROR);
    log4cpp::Category::getInstance("app").setPriority(log4cpp::Priority::WARN);
    HXLOG_INFO("dropped");
    HXLOG_WARN("only app");

    const auto records = capture.Records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("app", records[0].category);
}

TEST(HXLog, LevelTableMapsIndicesAndFallsBackToInfo)
{
    const struct {
        int level;
        log4cpp::Priority::Value priority;
    } cases[] = {
        {0, log4cpp::Priority::DEBUG}, {1, log4cpp::Priority::INFO},
        {2, log4cpp::Priority::WARN},  {3, log4cpp::Priority::ERROR},
        {4, log4cpp::Priority::EMERG}, {5, log4cpp::Priority::INFO},
        {-1, log4cpp::Priority::INFO}, {1000, log4cpp::Priority::INFO},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.priority, hxlog::PriorityForLevel(c.level)) << "level " << c.level;
    }
}
