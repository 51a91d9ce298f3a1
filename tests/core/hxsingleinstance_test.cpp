// One running client per user: the private folder, the lock in it, and the
// hand-over from a later start. Other starts run in forked children, since a
// process never conflicts with its own record locks; the second user is a
// spare uid the child switches to, which needs root.
#include "core/hxsingleinstance.h"

#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <grp.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Uids no account uses: a second and a third user of the machine.
constexpr uid_t kOtherUser = 64123;
// This uid is used for the row whose folder root creates in advance, which keeps it apart from the
// uid of the other row.
constexpr uid_t kThirdUser = 64124;

using Claim = HXSingleInstance::Claim;

mode_t ModeOf(const QString &path)
{
    struct stat status;
    // lstat gives a link's own mode rather than its target's; the mask keeps the permission,
    // setuid, setgid and sticky bits, and a path that cannot be read gives 0.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? (status.st_mode & 07777)
                                                                      : 0;
}

// Runs body in a forked child, as user `uid` when it is not the caller's,
// and hands back the byte it returns (255 when the child failed otherwise).
// The parent keeps its event loop running meanwhile, so that a hand-over to
// it is answered.
int InChild(uid_t uid, const std::function<char()> &body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // 255 remains as the result when switching users fails.
        char result = static_cast<char>(255);
        // The supplementary groups and the group are dropped before the user, since once the uid
        // is no longer root the process may not change them.
        if (uid == ::getuid() || (::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
                                  ::setresuid(uid, uid, uid) == 0)) {
            result = body();
        }
        (void)!::write(pipeFds[1], &result, 1);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    int status = 0;
    // Polls instead of blocking and processes events for up to 20 ms at a time, so the parent's
    // server can answer a child's hand-over.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    unsigned char result = 255;
    const bool read = ::read(pipeFds[0], &result, 1) == 1;
    ::close(pipeFds[0]);
    // Returns -1 when no byte arrived, for example when the child died before writing; otherwise
    // returns 0 to 255.
    return read ? result : -1;
}

char ClaimAndHandOver()
{
    HXSingleInstance instance(HXSingleInstance::UserFolder());
    const Claim claim = instance.TryClaim();
    const bool handedOver = claim == Claim::HeldByPeer && instance.HandOver();
    // Packs the outcome into one byte as twice the claim's value plus one if handed over, so a
    // claim of value 1 with a hand-over gives 3; Expected builds the same number to compare
    // against.
    return static_cast<char>(static_cast<int>(claim) * 2 + (handedOver ? 1 : 0));
}

int Expected(Claim claim, bool handedOver)
{
    return static_cast<int>(claim) * 2 + (handedOver ? 1 : 0);
}

} // namespace

Q_DECLARE_METATYPE(Claim)

class HXSingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(temp_.isValid());
        tmp_ = temp_.path() + "/tmp";
        QVERIFY(QDir().mkpath(tmp_));
        // A shared temporary folder, as /tmp is for every user.
        QVERIFY(::chmod(QFile::encodeName(temp_.path()).constData(), 0755) == 0);
        // The parent folder must be searchable by the spare users, and tmp_ is world-writable with
        // the sticky bit, as /tmp is.
        QVERIFY(::chmod(QFile::encodeName(tmp_).constData(), 01777) == 0);
        // With TMPDIR at tmp_ and no XDG_RUNTIME_DIR, UserFolder falls back to tmp_/qrvsdp-<uid>.
        qputenv("TMPDIR", QFile::encodeName(tmp_));
        qunsetenv("XDG_RUNTIME_DIR");
    }

    void cleanup()
    {
        // Folders the spare users made go with the root's temporary folder.
        QProcess::execute("rm", {"-rf", tmp_});
    }

    void privateFolders_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("isPrivate");
        QTest::newRow("own folder 0700") << "folder" << 0700 << true;
        QTest::newRow("readable by others") << "folder" << 0755 << false;
        QTest::newRow("searchable by the group") << "folder" << 0710 << false;
        QTest::newRow("link to a private folder") << "link" << 0700 << false;
        QTest::newRow("a file") << "file" << 0600 << false;
        QTest::newRow("missing") << "missing" << 0 << false;
    }

    void privateFolders()
    {
        QFETCH(QString, kind);
        QFETCH(int, mode);
        QFETCH(bool, isPrivate);
        const QString target = tmp_ + "/target";
        const QString path = tmp_ + "/probe";
        // For a link, the private folder is the target and the probe path is a link to it, which
        // must not count as private.
        if (kind == "folder" || kind == "link") {
            QVERIFY(::mkdir(QFile::encodeName(kind == "link" ? target : path).constData(),
                            static_cast<mode_t>(mode)) == 0);
            // chmod after mkdir sets the exact mode, since the umask narrows the mode mkdir
            // applies.
            QVERIFY(::chmod(QFile::encodeName(kind == "link" ? target : path).constData(),
                            static_cast<mode_t>(mode)) == 0);
        }
        if (kind == "link") {
            QVERIFY(QFile::link(target, path));
        }
        if (kind == "file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(HXSingleInstance::IsPrivateFolder(path), isPrivate);
    }

    void theUsersFolderIsTheRuntimeFolderOnlyWhenItIsPrivate_data()
    {
        QTest::addColumn<int>("runtimeMode"); // 0: no XDG_RUNTIME_DIR
        QTest::addColumn<bool>("runtimeUsed");
        QTest::newRow("private runtime folder") << 0700 << true;
        QTest::newRow("runtime folder open to others") << 0755 << false;
        QTest::newRow("no runtime folder") << 0 << false;
    }

    void theUsersFolderIsTheRuntimeFolderOnlyWhenItIsPrivate()
    {
        QFETCH(int, runtimeMode);
        QFETCH(bool, runtimeUsed);
        const QString runtime = temp_.path() + "/run";
        // Mode 0 leaves XDG_RUNTIME_DIR unset, as init left it.
        if (runtimeMode != 0) {
            QVERIFY(QDir().mkpath(runtime));
            QVERIFY(::chmod(QFile::encodeName(runtime).constData(),
                            static_cast<mode_t>(runtimeMode)) == 0);
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        }
        const QString fallback = tmp_ + "/qrvsdp-" + QString::number(::getuid());
        QCOMPARE(HXSingleInstance::UserFolder(), runtimeUsed ? runtime : fallback);
        if (!runtimeUsed) {
            // The fallback folder must exist with mode 0700.
            QCOMPARE(ModeOf(fallback), mode_t(0700));
        }
    }

    void theLockFileIsTheUsersAloneAlsoWhenAnOlderOneWasOpen()
    {
        const QString folder = HXSingleInstance::UserFolder();
        QFile older(folder + "/SDP_RUN_ONCE-lockfile");
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.close();
        // The older lock file is readable by others; claiming must reuse its name and narrow its
        // mode to 0600.
        QVERIFY(::chmod(QFile::encodeName(older.fileName()).constData(), 0644) == 0);

        HXSingleInstance instance(folder);
        QCOMPARE(instance.TryClaim(), Claim::Claimed);
        QCOMPARE(instance.LockFileName(), older.fileName());
        QCOMPARE(ModeOf(instance.LockFileName()), mode_t(0600));
    }

    void aSecondStartOfTheUserHandsOverToTheFirst()
    {
        auto first = std::make_unique<HXSingleInstance>(HXSingleInstance::UserFolder());
        QSignalSpy asked(first.get(), &HXSingleInstance::activationRequested);
        QCOMPARE(first->TryClaim(), Claim::Claimed);

        // The child runs as the same user, finds the lock held and hands over, and the parent's
        // event loop, kept running by InChild, delivers the activation signal.
        QCOMPARE(InChild(::getuid(), &ClaimAndHandOver), Expected(Claim::HeldByPeer, true));
        QTRY_COMPARE(asked.size(), 1);

        // Once the first is gone, the next start is the running client.
        first.reset();
        // Destroying the first instance releases the lock, so the child claims it and does not
        // hand over.
        QCOMPARE(InChild(::getuid(), &ClaimAndHandOver), Expected(Claim::Claimed, false));
    }

    void otherUsersNeitherBlockNorReachTheClient_data()
    {
        QTest::addColumn<bool>("folderTakenBeforehand");
        QTest::addColumn<Claim>("claim");
        QTest::newRow("another user starts too") << false << Claim::Claimed;
        QTest::newRow("someone made that user's folder first") << true << Claim::Unusable;
    }

    void otherUsersNeitherBlockNorReachTheClient()
    {
        QFETCH(bool, folderTakenBeforehand);
        QFETCH(Claim, claim);
        // InChild must switch to a spare uid, which only root can do.
        if (::geteuid() != 0) {
            QSKIP("switching to a spare uid needs root");
        }
        HXSingleInstance first(HXSingleInstance::UserFolder());
        QSignalSpy asked(&first, &HXSingleInstance::activationRequested);
        QCOMPARE(first.TryClaim(), Claim::Claimed);
        const uid_t other = folderTakenBeforehand ? kThirdUser : kOtherUser;
        if (folderTakenBeforehand) {
            // A folder that root creates at that user's path does not belong to that user, so the
            // user's claim is Unusable.
            QVERIFY(
                ::mkdir(QFile::encodeName(tmp_ + "/qrvsdp-" + QString::number(other)).constData(),
                        0700) == 0);
        }

        QCOMPARE(InChild(other, &ClaimAndHandOver), Expected(claim, false));
        // Nor can another user knock on this user's client.
        const QString server = first.ServerName();
        // Tries to connect to the first client's server as the other user; 0 means the connection
        // did not succeed within a second.
        const int knocked = InChild(other, [server] {
            QLocalSocket socket;
            socket.connectToServer(server);
            return static_cast<char>(socket.waitForConnected(1000) ? 1 : 0);
        });
        QCOMPARE(knocked, 0);
        // Waits so that the spy would also see an activation request that arrives late.
        QTest::qWait(100);
        QCOMPARE(asked.size(), 0);
    }

private:
    QTemporaryDir temp_;
    QString tmp_;
};

QTEST_GUILESS_MAIN(HXSingleInstanceTest)
#include "hxsingleinstance_test.moc"
