#include "command_runner.h"

#include <cstdlib>
#include <gtest/gtest.h>

TEST(CommandRunner, PassesEveryArgumentLiterally)
{
    std::string output;
    EXPECT_EQ(0, CommandRunner::Run({"echo", "10.1.1.1;touch /tmp/x", "$(id)", "a b"}, &output));
    EXPECT_EQ("10.1.1.1;touch /tmp/x $(id) a b\n", output);
}

TEST(CommandRunner, RunsWithACleanEnvironment)
{
    setenv("HX_RUNNER_SECRET", "leak", 1);
    std::string output;
    ASSERT_EQ(0, CommandRunner::Run({"env"}, &output));
    EXPECT_EQ("PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n", output);
}

TEST(CommandRunner, ReportsExitStatusAndUnstartableTools)
{
    EXPECT_EQ(3, CommandRunner::Run({"sh", "-c", "exit 3"}));
    EXPECT_EQ(-1, CommandRunner::Run({"no-such-tool-hx"}));
    EXPECT_EQ(-1, CommandRunner::Run({"./relative/tool"}));
    EXPECT_EQ(-1, CommandRunner::Run({}));
}

TEST(CommandRunner, TruncatesOutputAtTheLimitAndDrainsTheRest)
{
    std::string output;
    EXPECT_EQ(0, CommandRunner::Run({"sh", "-c", "head -c 100000 /dev/zero | tr '\\0' x"}, &output, 10));
    EXPECT_EQ(std::string(10, 'x'), output);
}
