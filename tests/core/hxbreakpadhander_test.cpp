/*
 * Tests the crash handler singleton: how it sets up and prunes the dump folder, how it starts the
 * uploader, and what a real crash leaves behind. Before each test, init points the handler at a
 * "dump" folder inside a fresh temporary directory and names a record file through
 * HX_FAKE_UPLOAD_RECORD. Cleanup deletes both, so the singleton's next SetDumpPath starts from an
 * empty tree. The crash test runs this same executable again as a child with a flag. main sends
 * such runs to CrashAfterInstalling instead of the Qt test runner, so the segmentation fault kills
 * only the child.
 */
#include "core/hxbreakpadhander.h"
#include "core/hxglobal.h"
#include "core/hxminidumpwriter.h"
#include "minidump_reader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <sys/stat.h>

namespace {

// Name of the folder SetDumpPath makes for the running version; the folder-listing checks below
// expect it.
const QString kVersion = QString::fromLatin1(kHXClientVersion);

// Creates any missing parent folders, then writes one byte so the file exists and is not empty. A
// failed open goes unchecked and shows up later as a missing file.
void Touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("x");
}

// Used as the minidump writer's crash hook. It faults through a null pointer only at the Writer
// stage, so the handler ends up reporting "Failed" and leaving no dump.
void FaultWhileWriting(HXMinidumpWriter::CrashStage stage)
{
    if (stage == HXMinidumpWriter::CrashStage::Writer) {
        volatile int *nowhere = nullptr;
        *nowhere = 1;
    }
}

// Masks with 07777 to keep the permission, setuid, setgid and sticky bits and drop the file-type
// bits, so the result compares directly with 0700. If stat fails, the zero-initialised status
// makes the result 0.
mode_t ModeOf(const QString &path)
{
    struct stat status {};
    stat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

// The child side of the crash test: install as the client does, then crash,
// with a fault while the dump is written when asked to.
int CrashAfterInstalling(const char *dumpFolder, bool failWriting)
{
    // The hook goes in before SetDumpPath installs the handler, so it is already active when the
    // fault below is caught.
    if (failWriting) {
        HXMinidumpWriter::SetCrashHookForTesting(FaultWhileWriting);
    }
    HXBreakpadHander::Instance()->SetDumpPath(QString::fromLocal8Bit(dumpFolder));
    if (!HXBreakpadHander::Instance()->IsHandlerInstalled()) {
        // A normal exit with code 2 tells the parent that installing failed; the parent then sees
        // NormalExit instead of CrashExit.
        return 2;
    }
    volatile int *nowhere = nullptr;
    *nowhere = 1;
    // Reached only if the null write above does not fault.
    return 3;
}

} // namespace

class HXBreakpadHanderTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(dir_.isValid());
        dumps_ = dir_.path() + "/dump";
        record_ = dir_.path() + "/upload-args";
        // The uploader test expects the file named here to appear holding the uploader's
        // arguments.
        qputenv("HX_FAKE_UPLOAD_RECORD", QFile::encodeName(record_));
    }

    void cleanup()
    {
        // The singleton outlives each test, so only the files on disk are reset here; its
        // installed state carries over.
        QDir(dumps_).removeRecursively();
        QFile::remove(record_);
    }

    void setDumpPathKeepsOnlyFoldersWithDumps()
    {
        Touch(dumps_ + "/3.7.0.0101/notes.txt");
        Touch(dumps_ + "/3.7.5.0601/6f1e.dmp");
        QDir().mkpath(dumps_ + "/3.6.0.0001/empty");

        // The trailing slash is dropped: DumpPath must come back equal to dumps_. The notes-only
        // and empty-subfolder version folders go, the folder holding a .dmp stays, and the current
        // version's folder is created.
        HXBreakpadHander::Instance()->SetDumpPath(dumps_ + "/");

        QVERIFY(HXBreakpadHander::Instance()->IsHandlerInstalled());
        QCOMPARE(HXBreakpadHander::Instance()->DumpPath(), dumps_);
        QCOMPARE(QDir(dumps_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
                 QStringList({"3.7.5.0601", kVersion}));
    }

    void setDumpPathMakesOwnerOnlyFoldersWhateverTheUmask()
    {
        // With a umask of 0, any mode passed to mkdir would pass through unchanged, so a 0700
        // result shows the handler sets the mode itself. The old umask is restored at once so
        // later files are unaffected.
        const mode_t previous = umask(0);
        HXBreakpadHander::Instance()->SetDumpPath(dumps_);
        umask(previous);
        QVERIFY(HXBreakpadHander::Instance()->IsHandlerInstalled());
        QCOMPARE(ModeOf(dumps_), mode_t(0700));
        QCOMPARE(ModeOf(dumps_ + "/" + kVersion), mode_t(0700));
    }

    void setDumpPathRemovesUnfinishedDumps()
    {
        // Files ending in kTemporarySuffix count as unfinished and are deleted in both the current
        // and the older folders; the finished 0f2e.dmp is kept.
        const QString versionFolder = dumps_ + "/" + kVersion;
        Touch(versionFolder + "/0f2e.dmp");
        Touch(versionFolder + "/7a1c.dmp" + HXMinidumpWriter::kTemporarySuffix);
        Touch(dumps_ + "/3.7.5.0601/9b9b.dmp" + HXMinidumpWriter::kTemporarySuffix);

        HXBreakpadHander::Instance()->SetDumpPath(dumps_);
        QCOMPARE(QDir(versionFolder).entryList(QDir::Files), QStringList({"0f2e.dmp"}));
        // An older version's folder with nothing but an unfinished dump holds no dump.
        QVERIFY(!QDir(dumps_ + "/3.7.5.0601").exists());
    }

    void unusableDumpPathsInstallNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString();
        // A plain file put where the version folder should go, so that folder cannot be created.
        QTest::newRow("version folder blocked by a file") << QStringLiteral("blocked");
    }

    void unusableDumpPathsInstallNothing()
    {
        QFETCH(QString, path);
        // For the "blocked" row the string only marks the case; the real path tried is dumps_.
        if (!path.isEmpty()) {
            Touch(dumps_ + "/" + kVersion);
            path = dumps_;
        }
        HXBreakpadHander::Instance()->SetDumpPath(path);
        QVERIFY(!HXBreakpadHander::Instance()->IsHandlerInstalled());
    }

    void uploadStartsNothingWithoutDumps()
    {
        QDir().mkpath(dumps_ + "/3.7.0.0101");
        Touch(dumps_ + "/" + kVersion + "/readme.txt");
        Touch(dumps_ + "/loose.dmp"); // not in a version folder
        HXBreakpadHander::Instance()->SetDumpPath(dumps_);
        // SetDumpPath deleted this empty folder, so it is made again to check that UploadDumps
        // also skips an empty version folder. loose.dmp does not count because it lies outside any
        // version folder.
        QDir().mkpath(dumps_ + "/3.7.0.0101"); // an old, empty version folder again

        HXBreakpadHander::Instance()->UploadDumps(QStringLiteral("https://dumps.example/up"));
        // A missing file cannot be polled for, so a fixed 300 ms wait gives a wrongly started
        // uploader time to write its record.
        QTest::qWait(300);
        QVERIFY(!QFile::exists(record_));
    }

    void uploadStartsTheUploaderWithFolderAndAddress()
    {
        HXBreakpadHander::Instance()->SetDumpPath(dumps_);
        Touch(dumps_ + "/" + kVersion + "/a1b2.dmp");

        HXBreakpadHander::Instance()->UploadDumps(QStringLiteral("https://dumps.example/up?x=1 2"));
        // The record appears only after UploadDumps returns, so QTRY_VERIFY polls for it. The
        // expected content is the line "2", then the dump folder, then the address with its space
        // and query kept as is.
        QTRY_VERIFY(QFile::exists(record_));
        QFile record(record_);
        QVERIFY(record.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLocal8Bit(record.readAll()),
                 "2\n" + dumps_ + "\nhttps://dumps.example/up?x=1 2\n");
    }

    void crashReportsTheDumpOnStandardOutput_data()
    {
        QTest::addColumn<bool>("failWriting");
        QTest::newRow("written") << false;
        QTest::newRow("failed while writing") << true;
    }

    void crashReportsTheDumpOnStandardOutput()
    {
        QFETCH(bool, failWriting);
        QProcess child;
        // The child gets exactly two arguments, the flag and the dump folder, which is what main
        // checks for.
        child.start(QCoreApplication::applicationFilePath(),
                    {failWriting ? "--crash-child-failing" : "--crash-child", dumps_});
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // The child must end by SIGSEGV itself: the handler reports the dump and still lets the
        // fault end the process.
        QCOMPARE(child.exitCode(), int(SIGSEGV));

        const QString versionFolder = dumps_ + "/" + kVersion;
        const QStringList files = QDir(versionFolder).entryList(QDir::Files);
        const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
        // Standard output must be exactly this one line, ending in a file name made of lowercase
        // hex digits and hyphens with ".dmp", inside the current version folder.
        const QRegularExpression line(
            QString("^(Succeed|Failed) to write minidump, dump path: %1/[0-9a-f-]+\\.dmp\n$")
                .arg(QRegularExpression::escape(versionFolder)));
        const QRegularExpressionMatch match = line.match(output);
        QVERIFY2(match.hasMatch(), qPrintable(output));
        // A failed write still reports a path, but no file may be left in the folder.
        if (failWriting) {
            QCOMPARE(match.captured(1), QString("Failed"));
            QCOMPARE(files, QStringList());
            return;
        }
        QCOMPARE(match.captured(1), QString("Succeed"));
        QCOMPARE(files.size(), 1);
        // The name reported must be the one file actually written.
        QVERIFY(output.endsWith("/" + files.first() + "\n"));
        const hx_test::MinidumpReader dump((versionFolder + "/" + files.first()).toStdString());
        // An empty Problem() means the reader accepted the dump's contents.
        QCOMPARE(QString::fromStdString(dump.Problem()), QString());
    }

private:
    QTemporaryDir dir_;
    QString dumps_;
    QString record_;
};

int main(int argc, char **argv)
{
    // Only a run with exactly a flag and a folder is a crash child; any other command line runs
    // the Qt tests.
    const bool failing = argc == 3 && std::strcmp(argv[1], "--crash-child-failing") == 0;
    if (failing || (argc == 3 && std::strcmp(argv[1], "--crash-child") == 0)) {
        QCoreApplication app(argc, argv);
        return CrashAfterInstalling(argv[2], failing);
    }
    QCoreApplication app(argc, argv);
    HXBreakpadHanderTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "hxbreakpadhander_test.moc"
