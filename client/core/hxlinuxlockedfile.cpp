/*
 * Wraps QFile with fcntl record locks that always cover the whole file, and records the mode held
 * in lockMode_. A request for the mode already held returns at once, and a change of mode first
 * releases the held lock. The destructor releases any held lock before closing.
 */
#include "hxlinuxlockedfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

HXLinuxLockedFile::HXLinuxLockedFile(const QString &name) : QFile(name) {}

HXLinuxLockedFile::~HXLinuxLockedFile()
{
    // unlock() warns and fails on a closed file, so it is only called while the file is open.
    if (isOpen()) {
        unlock();
    }
    close();
}

bool HXLinuxLockedFile::open(OpenMode mode)
{
    if (mode & QIODevice::Truncate) {
        qWarning("QtLockedFile::open(): Truncate mode not allowed.");
        return false;
    }
    return QFile::open(mode);
}

bool HXLinuxLockedFile::lock(LockMode mode, bool block)
{
    if (!isOpen()) {
        qWarning("HXLockedFile::lock(): file is not opened");
        return false;
    }
    if (mode == NoLock) {
        return unlock();
    }
    // No fcntl call is needed when this object already holds the requested mode.
    if (mode == lockMode_) {
        return true;
    }
    if (lockMode_ != NoLock) {
        unlock();
    }

    struct flock fl;
    std::memset(&fl, 0, sizeof(fl));
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    // A zero length from the start of the file locks all of it, including bytes written later.
    fl.l_len = 0;
    fl.l_type = mode == ReadLock ? F_RDLCK : F_WRLCK;
    // With block false, a lock held by another process makes fcntl fail at once instead of
    // waiting.
    const int command = block ? F_SETLKW : F_SETLK;
    if (fcntl(handle(), command, &fl) == -1) {
        // The value is saved at once because a later call may change errno.
        const int error = errno;
        // EAGAIN is what a lock held by another process gives: an expected answer.
        if (error != EINTR && error != EAGAIN) {
            qWarning("HXLockedFile::lock(): fcntl: %s", std::strerror(error));
        }
        return false;
    }
    // The mode is recorded only after fcntl succeeded, so a failed request leaves lockMode_ as it
    // was.
    lockMode_ = mode;
    return true;
}

bool HXLinuxLockedFile::unlock()
{
    if (!isOpen()) {
        qWarning("HXLockedFile::unlock(): file is not opened");
        return false;
    }
    if (lockMode_ == NoLock) {
        return true;
    }

    struct flock fl;
    std::memset(&fl, 0, sizeof(fl));
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    fl.l_type = F_UNLCK;
    if (fcntl(handle(), F_SETLKW, &fl) == -1) {
        const int error = errno;
        qWarning("HXLockedFile::lock(): fcntl: %s", std::strerror(error));
        return false;
    }
    lockMode_ = NoLock;
    return true;
}
