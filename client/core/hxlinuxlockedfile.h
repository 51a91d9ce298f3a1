#ifndef HXLINUXLOCKEDFILE_H
#define HXLINUXLOCKEDFILE_H

#include <QFile>

// A file with a POSIX record lock over its whole length. The client holds a
// write lock on it to refuse a second running instance; the system drops the
// lock with the process, so a crashed client never blocks the next start.
class HXLinuxLockedFile : public QFile {
public:
    enum LockMode { NoLock = 0, ReadLock = 1, WriteLock = 2 };

    HXLinuxLockedFile() = default;
    explicit HXLinuxLockedFile(const QString &name);
    ~HXLinuxLockedFile() override;

    // Truncation is refused: it would wipe a file that another process may hold.
    bool open(OpenMode mode) override;

    bool lock(LockMode mode, bool block = true);
    bool unlock();
    LockMode lockMode() const { return lockMode_; }

private:
    LockMode lockMode_ = NoLock;
};

#endif // HXLINUXLOCKEDFILE_H
