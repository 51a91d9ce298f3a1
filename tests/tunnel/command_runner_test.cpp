/*
 * Exercises CommandRunner, which starts tools with arguments and no shell. The tests check that
 * arguments are passed literally and that the environment is fixed. They also cover exit statuses
 * and refused starts, output cut at a limit, the working folder and signal mask of a started
 * program, and input handed to its standard input.
 */
#include "command_runner.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(CommandRunner, PassesEveryArgumentLiterally)
{
    std::string output;
    // A shell would have run the command after the semicolon and the $(id); echo printing them
    // unchanged shows each argument reaches the tool as given.
    EXPECT_EQ(0, CommandRunner::Run({"echo", "10.1.1.1;touch /tmp/x", "$(id)", "a b"}, &output));
    EXPECT_EQ("10.1.1.1;touch /tmp/x $(id) a b\n", output);
}

TEST(CommandRunner, RunsWithACleanEnvironment)
{
    setenv("HX_RUNNER_SECRET", "leak", 1);
    std::string output;
    ASSERT_EQ(0, CommandRunner::Run({"env"}, &output));
    // The variable set just above must not appear: the tool sees only PATH and LC_ALL.
    EXPECT_EQ("PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n", output);
}

TEST(CommandRunner, ReportsExitStatusAndUnstartableTools)
{
    EXPECT_EQ(3, CommandRunner::Run({"sh", "-c", "exit 3"}));
    // A missing tool, a relative path and an empty argument list are all refused with -1 rather
    // than an exit status.
    EXPECT_EQ(-1, CommandRunner::Run({"no-such-tool-hx"}));
    EXPECT_EQ(-1, CommandRunner::Run({"./relative/tool"}));
    EXPECT_EQ(-1, CommandRunner::Run({}));
}

TEST(CommandRunner, TruncatesOutputAtTheLimitAndDrainsTheRest)
{
    std::string output;
    EXPECT_EQ(
        0, CommandRunner::Run({"sh", "-c", "head -c 100000 /dev/zero | tr '\\0' x"}, &output, 10));
    EXPECT_EQ(std::string(10, 'x'), output);
}

TEST(CommandRunner, StartedProgramRunsInItsFolderWithoutTheCallersBlockedSignals)
{
    char folder[] = "/tmp/hx-runner-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    // SIGTERM is blocked in this thread only around Start; the SigBlk line of all zeros shows the
    // started program begins with an empty mask.
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &blocked, nullptr));
    const pid_t pid = CommandRunner::Start(
        {"sh", "-c", "pwd; grep SigBlk /proc/self/status; echo oops >&2"}, folder, fds[1], fds[1]);
    pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
    // The write end is closed here so that read returns 0 once the program, the only other holder,
    // exits.
    close(fds[1]);
    ASSERT_GT(pid, 0);
    std::string output;
    char buffer[256];
    for (ssize_t count; (count = read(fds[0], buffer, sizeof(buffer))) > 0;) {
        output.append(buffer, static_cast<size_t>(count));
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_EQ(0, CommandRunner::ExitStatus(status));
    EXPECT_EQ(std::string(folder) + "\nSigBlk:\t0000000000000000\noops\n", output);
    rmdir(folder);

    EXPECT_EQ(-1, CommandRunner::Start({"no-such-tool-hx"}, "", -1, -1));
}

// The record reaches the tool whole; a tool that never reads its input still
// ends the run, and an input too large for the pipe is refused before anything runs.
TEST(CommandRunner, HandsInputToTheToolsStandardInput)
{
    char folder[] = "/tmp/hx-runner-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string copy = std::string(folder) + "/copy";
    const std::string record = "nameserver 10.0.0.1\nsearch ~.\n";
    // sh gives the word after the script as $0, so cat writes the input to the copy path.
    EXPECT_EQ(0, CommandRunner::RunWithInput({"sh", "-c", "cat > \"$0\"", copy}, record));
    FILE *file = fopen(copy.c_str(), "r");
    ASSERT_NE(nullptr, file);
    char buffer[256] = {};
    const size_t count = fread(buffer, 1, sizeof(buffer) - 1, file);
    fclose(file);
    EXPECT_EQ(record, std::string(buffer, count));

    EXPECT_EQ(4, CommandRunner::RunWithInput({"sh", "-c", "exit 4"}, record));
    // One byte over kMaxInput is refused with -1 before anything is started.
    EXPECT_EQ(
        -1, CommandRunner::RunWithInput({"true"}, std::string(CommandRunner::kMaxInput + 1, 'x')));
    EXPECT_EQ(-1, CommandRunner::RunWithInput({"no-such-tool-hx"}, record));
    unlink(copy.c_str());
    rmdir(folder);
}
