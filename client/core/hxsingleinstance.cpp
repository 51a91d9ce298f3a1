/*
 * Decides whether this process is the user's only running client by taking a write lock, without
 * waiting, on a file in a private folder. The process that wins then listens on a local socket
 * beside that file. One that loses connects to the socket and sends a single show line, which the
 * winner turns into activationRequested. The lock file is opened on the first TryClaim and stays
 * open in lockFile_, so later attempts reuse it.
 */
#include "hxsingleinstance.h"

#include <QDir>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kLockFile[] = "/SDP_RUN_ONCE-lockfile";
const char kSocketFile[] = "/SDP_RUN_ONCE-socket";
const char kFallbackPrefix[] = "/qrvsdp-";
// What a later start writes to the running client.
const char kShowRequest[] = "show\n";
// Each of HandOver's two waits, one to connect and one to write, is bounded by this, so a stalled
// peer costs at most about four seconds.
constexpr int kHandOverMs = 2000;
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kLockFileMode = 0600;
// A folder counts as private only when its mode has none of these group and other bits set.
constexpr mode_t kGroupAndOthers = 077;

} // namespace

HXSingleInstance::HXSingleInstance(const QString &folder, QObject *parent)
    : QObject(parent), folder_(folder)
{
    connect(&server_, &QLocalServer::newConnection, this, &HXSingleInstance::onNewConnection);
}

HXSingleInstance::~HXSingleInstance() = default;

QString HXSingleInstance::LockFileName() const
{
    return folder_ + QLatin1String(kLockFile);
}

QString HXSingleInstance::ServerName() const
{
    return folder_ + QLatin1String(kSocketFile);
}

bool HXSingleInstance::IsPrivateFolder(const QString &path)
{
    struct stat status;
    // lstat, not stat, so a symbolic link is judged as itself and fails S_ISDIR instead of being
    // followed to its target.
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return false;
    }
    return S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
           (status.st_mode & kGroupAndOthers) == 0;
}

QString HXSingleInstance::UserFolder()
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (IsPrivateFolder(runtime)) {
        return runtime;
    }
    const QString fallback =
        QDir::tempPath() + QLatin1String(kFallbackPrefix) + QString::number(::getuid());
    // EEXIST is no error: a folder made by an earlier start is reused, but only after the
    // ownership check below.
    if (::mkdir(QFile::encodeName(fallback).constData(), kPrivateFolderMode) != 0 &&
        errno != EEXIST) {
        const int error = errno;
        qWarning("cannot create %s: %s", qPrintable(fallback), std::strerror(error));
        return QString();
    }
    // An existing folder may have been placed there by another user.
    if (!IsPrivateFolder(fallback)) {
        qWarning("%s is not this user's private folder", qPrintable(fallback));
        return QString();
    }
    return fallback;
}

bool HXSingleInstance::OpenLockFile()
{
    if (!IsPrivateFolder(folder_)) {
        return false;
    }
    const QByteArray path = QFile::encodeName(LockFileName());
    // O_NOFOLLOW makes the open fail when the lock file's name is a symbolic link; O_CLOEXEC keeps
    // the descriptor out of child processes.
    const int fd =
        ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode);
    if (fd < 0) {
        const int error = errno;
        qWarning("cannot open %s: %s", path.constData(), std::strerror(error));
        return false;
    }
    // A file left by an older client may be readable by others.
    if (::fchmod(fd, kLockFileMode) != 0) {
        const int error = errno;
        qWarning("cannot restrict %s: %s", path.constData(), std::strerror(error));
    }
    lockFile_.setFileName(LockFileName());
    // Uses QFile's descriptor overload; with AutoCloseHandle, lockFile_ takes over closing fd.
    return lockFile_.QFile::open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle);
}

HXSingleInstance::Claim HXSingleInstance::TryClaim()
{
    // After HeldByPeer, a later call retries the lock on the file that is already open.
    if (!lockFile_.isOpen() && !OpenLockFile()) {
        return Claim::Unusable;
    }
    // false asks for no waiting, so a lock held elsewhere returns at once.
    if (!lockFile_.lock(HXLinuxLockedFile::WriteLock, false)) {
        return Claim::HeldByPeer;
    }
    Listen();
    return Claim::Claimed;
}

void HXSingleInstance::Listen()
{
    // The lock is ours, so a socket file there is a dead client's.
    QLocalServer::removeServer(ServerName());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(ServerName())) {
        // The client runs on; only the hand-over to it is lost.
        qWarning("cannot listen on %s: %s", qPrintable(ServerName()),
                 qPrintable(server_.errorString()));
    }
}

bool HXSingleInstance::HandOver() const
{
    QLocalSocket socket;
    socket.connectToServer(ServerName());
    if (!socket.waitForConnected(kHandOverMs)) {
        return false;
    }
    // The request ends in a newline because the receiver reads whole lines with canReadLine and
    // readLine.
    socket.write(kShowRequest);
    const bool sent = socket.waitForBytesWritten(kHandOverMs);
    socket.disconnectFromServer();
    return sent;
}

void HXSingleInstance::onNewConnection()
{
    // One newConnection signal may stand for several pending sockets, so the loop takes them all;
    // each socket deletes itself when its peer disconnects.
    while (QLocalSocket *socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                // The whole line, newline included, must equal kShowRequest; any other line is
                // read and dropped.
                if (socket->readLine() == kShowRequest) {
                    emit activationRequested();
                }
            }
        });
    }
}
