/*
 * Tests that HXLinuxLockedFile's non-blocking locks exclude other processes. StartHolder forks a
 * child that opens the file, takes a write lock, reports the result through a pipe, and then
 * sleeps until it is killed, keeping the lock held. Meanwhile the parent checks that it is refused
 * while the holder lives and is granted once the holder dies or the lock is released. Each test
 * gets its own lock file in a fresh temporary directory.
 */
#include "core/hxlinuxlockedfile.h"

#include <QDir>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `body` in a child process that reports its result with one byte on a
// pipe and then stays alive until it is killed, so that its lock stays held.
pid_t StartHolder(const QString &path, bool *lockedByChild)
{
    int pipeFds[2];
    // Returns -1 when no pipe can be made; the pipe must exist before fork so both processes share
    // it.
    if (pipe(pipeFds) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        // The child only writes, so it closes the read end.
        close(pipeFds[0]);
        HXLinuxLockedFile file(path);
        const char result =
            file.open(QIODevice::ReadWrite) && file.lock(HXLinuxLockedFile::WriteLock, false) ? 1
                                                                                              : 0;
        (void)!write(pipeFds[1], &result, 1);
        // pause returns after any handled signal, so the loop keeps the child, and its lock, alive
        // until SIGKILL.
        for (;;) {
            pause();
        }
    }
    // Once the parent closes its write end, read sees end of file if the child dies without
    // writing. If fork failed, child is -1 and the read also fails, so lockedByChild stays false.
    close(pipeFds[1]);
    char result = 0;
    *lockedByChild = read(pipeFds[0], &result, 1) == 1 && result == 1;
    close(pipeFds[0]);
    return child;
}

class HXLinuxLockedFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir_;
    // Built from dir_, so it depends on dir_ being declared first.
    QString path_ = dir_.filePath("SDP_RUN_ONCE-lockfile");
};

TEST_F(HXLinuxLockedFileTest, SecondProcessIsRefusedUntilTheHolderDies)
{
    bool lockedByChild = false;
    const pid_t holder = StartHolder(path_, &lockedByChild);
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(lockedByChild);

    HXLinuxLockedFile second(path_);
    ASSERT_TRUE(second.open(QIODevice::ReadWrite));
    // The holder's write lock refuses both lock kinds, and a refused lock leaves the mode at
    // NoLock.
    EXPECT_FALSE(second.lock(HXLinuxLockedFile::WriteLock, false));
    EXPECT_FALSE(second.lock(HXLinuxLockedFile::ReadLock, false));
    EXPECT_EQ(HXLinuxLockedFile::NoLock, second.lockMode());

    // SIGKILL gives the holder no chance to unlock; the system drops its lock when the process
    // ends. waitpid makes sure that has happened before retrying.
    kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(holder, waitpid(holder, &status, 0));

    // The lock file left on disk does not block the new lock.
    EXPECT_TRUE(QFile::exists(path_));
    EXPECT_TRUE(second.lock(HXLinuxLockedFile::WriteLock, false));
    EXPECT_EQ(HXLinuxLockedFile::WriteLock, second.lockMode());
}

TEST_F(HXLinuxLockedFileTest, ReleasingTheLockLetsAnotherProcessTakeIt)
{
    {
        HXLinuxLockedFile first(path_);
        ASSERT_TRUE(first.open(QIODevice::ReadWrite));
        ASSERT_TRUE(first.lock(HXLinuxLockedFile::WriteLock, false));
        // Switching modes goes through an unlock and keeps a lock afterwards.
        ASSERT_TRUE(first.lock(HXLinuxLockedFile::ReadLock, false));
        EXPECT_EQ(HXLinuxLockedFile::ReadLock, first.lockMode());
        ASSERT_TRUE(first.unlock());
        EXPECT_EQ(HXLinuxLockedFile::NoLock, first.lockMode());
        ASSERT_TRUE(first.lock(HXLinuxLockedFile::WriteLock, false));
    } // the destructor unlocks and closes

    bool lockedByChild = false;
    const pid_t holder = StartHolder(path_, &lockedByChild);
    ASSERT_GT(holder, 0);
    // The child can take the write lock only if the destructor of first released it.
    EXPECT_TRUE(lockedByChild);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

TEST_F(HXLinuxLockedFileTest, RefusesTruncationAndWorkOnAClosedFile)
{
    QFile existing(path_);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep");
    existing.close();

    HXLinuxLockedFile file(path_);
    // Opening with Truncate is refused, and the file keeps its 4 bytes "keep".
    EXPECT_FALSE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    EXPECT_EQ(4, QFileInfo(path_).size());
    // Lock and unlock on a file that never opened both fail.
    EXPECT_FALSE(file.lock(HXLinuxLockedFile::WriteLock, false));
    EXPECT_FALSE(file.unlock());
}

} // namespace
