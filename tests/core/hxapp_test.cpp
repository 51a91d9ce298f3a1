// Start-up and shut-down of the client's application object. A process holds
// one QApplication only, so every start runs hxapp_scenario in a process of
// its own, with HOME and the temporary folder inside a fresh folder.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_home.h"

namespace {

// The device identifier the platform double gives out; the start record in the staging file must
// carry it.
const char kDeviceId[] = "6f1c2a9e-4b7d-4e21-9a0c-3d5e8f7b1c42";
// The time limit for each child start and for each wait on a child.
const int kTimeoutMs = 30000;
// log4cpp priorities.
const int kDebug = 700;
const int kInfo = 600;

// What one start printed, one "key=value" a line.
struct Facts {
    QMap<QString, QString> values;
    QString errors;

    // A missing key reads as an empty string, so facts from a failed run compare unequal to
    // expected values.
    QString operator[](const char *key) const { return values.value(QLatin1String(key)); }
    bool has(const char *key) const { return values.contains(QLatin1String(key)); }
};

// Keeps stdout lines whose first '=' comes after at least one character. The key ends at that
// first '=', so a value may contain '='. A later line with the same key replaces the earlier one.
Facts Parse(const QByteArray &out, const QByteArray &err)
{
    Facts facts;
    for (const QString &line : QString::fromUtf8(out).split(QLatin1Char('\n'))) {
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals > 0) {
            facts.values.insert(line.left(equals), line.mid(equals + 1));
        }
    }
    facts.errors = QString::fromUtf8(err);
    return facts;
}

// The process id holding a lock on the file, or 0 when nobody does.
pid_t LockHolder(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    // The zeroed probe covers the whole file. F_GETLK replaces l_type with a conflicting lock's
    // type and sets l_pid to its owner; if nothing would block the write lock, l_type becomes
    // F_UNLCK.
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const int result = ::fcntl(fd, F_GETLK, &probe);
    ::close(fd);
    return result == 0 && probe.l_type != F_UNLCK ? probe.l_pid : 0;
}

// Bytes from the first NUL onward are left out of the hash. That is the form compared with the md5
// of the application's style sheet text, which the scenario reports.
QByteArray Md5UpToNul(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    QByteArray text = file.readAll();
    const int end = text.indexOf('\0');
    if (end >= 0) {
        text.truncate(end);
    }
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

} // namespace

class HXAppTest : public QObject {
    Q_OBJECT

private slots:
    // Each test gets a fresh temporary home with a tmp folder inside it, so lock files, logs and
    // staging files never carry over.
    void init();
    void cleanup();

    void initBringsTheClientUpAndFInitReleasesTheSession_data();
    void initBringsTheClientUpAndFInitReleasesTheSession();
    void secondInstanceIsRefusedUntilTheFirstDies();
    void secondStartBringsTheFirstForward();
    void platformInitFailureIsShownAndReturned_data();
    void platformInitFailureIsShownAndReturned();

private:
    QString DataFolder() const { return QString::fromStdString(home_->DataFolder()); }
    // Without a runtime folder the user's own folder under the temporary one.
    QString LockFile() const
    {
        // The path depends on this user's id: uid 1000 gives qrvsdp-1000 under tmp_.
        return tmp_ + QStringLiteral("/qrvsdp-%1/SDP_RUN_ONCE-lockfile").arg(::getuid());
    }
    QString LogFile() const { return DataFolder() + QStringLiteral("/Log/Client/sdpclient.log"); }
    QStringList LogLinesMatching(const QRegularExpression &pattern) const;
    void WriteConfiguration(int logLevel) const;
    void Start(QProcess &process, const QStringList &arguments) const;
    Facts Run(const QStringList &arguments) const;

    std::unique_ptr<hx_test::TempHome> home_;
    QString tmp_;
};

void HXAppTest::init()
{
    home_ = std::make_unique<hx_test::TempHome>();
    tmp_ = QString::fromStdString(home_->path()) + QStringLiteral("/tmp");
    QVERIFY(QDir().mkpath(tmp_));
}

void HXAppTest::cleanup()
{
    home_.reset();
}

void HXAppTest::WriteConfiguration(int logLevel) const
{
    // Writes one server node and the given log level into the ini the client reads at Init; the
    // test expects config_nodes to report 1.
    QSettings settings(DataFolder() + QStringLiteral("/config/hxconfig.ini"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("log/log_level"), logLevel);
    settings.setValue(QStringLiteral("global/count"), 1);
    settings.setValue(QStringLiteral("server0/node_name"), QStringLiteral("总部"));
    settings.setValue(QStringLiteral("server0/server_addr"), QStringLiteral("198.51.100.20"));
    settings.setValue(QStringLiteral("server0/server_port"), QStringLiteral("55860"));
}

void HXAppTest::Start(QProcess &process, const QStringList &arguments) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The lock file lives in the user's folder under the temporary folder
    // when there is no runtime folder: keep it inside the test's folder.
    environment.insert(QStringLiteral("TMPDIR"), tmp_);
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    process.setProcessEnvironment(environment);
    // Starts the child without waiting for it; callers wait for it to start or finish themselves.
    process.start(QStringLiteral(HX_APP_SCENARIO), arguments);
}

Facts HXAppTest::Run(const QStringList &arguments) const
{
    QProcess process;
    Start(process, arguments);
    // A timeout, a crash or a non-zero exit gives empty Facts, so every later comparison fails,
    // and the child's stderr goes into the warning.
    if (!process.waitForFinished(kTimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("hxapp_scenario did not end normally: %s",
                 qPrintable(QString::fromUtf8(process.readAllStandardError())));
        return Facts();
    }
    return Parse(process.readAllStandardOutput(), process.readAllStandardError());
}

QStringList HXAppTest::LogLinesMatching(const QRegularExpression &pattern) const
{
    QFile file(LogFile());
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringList();
    }
    // Each line comes back whole; filter keeps every line in which the pattern matches anywhere.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')).filter(pattern);
}

void HXAppTest::initBringsTheClientUpAndFInitReleasesTheSession_data()
{
    QTest::addColumn<int>("configuredLevel");
    QTest::addColumn<int>("sdkLevel");
    QTest::addColumn<int>("appPriority");

    // configuredLevel is the ini value, sdkLevel the level the double's QRVSDPInit must receive,
    // and appPriority the app category's log4cpp priority. Level 0 maps to 0 and DEBUG; level 5
    // maps to 1 and INFO.
    QTest::newRow("level 0 is DEBUG") << 0 << 0 << kDebug;
    QTest::newRow("level 5 keeps INFO") << 5 << 1 << kInfo;
}

void HXAppTest::initBringsTheClientUpAndFInitReleasesTheSession()
{
    QFETCH(int, configuredLevel);
    QFETCH(int, sdkLevel);
    QFETCH(int, appPriority);
    WriteConfiguration(configuredLevel);

    // --finit makes the scenario also report QRVSDPFini call counts before and after FInit.
    const Facts facts = Run({"--device-id", kDeviceId, "--finit"});
    QCOMPARE(facts["init"], QStringLiteral("0"));
    QVERIFY2(facts["message"].isEmpty(), qPrintable(facts["message"]));

    // The configuration was read before the platform library got its level.
    QCOMPARE(facts["config_nodes"], QStringLiteral("1"));
    QCOMPARE(facts["sdk_init_folder"], DataFolder());
    QCOMPARE(facts["sdk_init_level"], QString::number(sdkLevel));
    QCOMPARE(facts["callbacks"], QStringLiteral("1"));
    QCOMPARE(facts["app_priority"], QString::number(appPriority));

    QCOMPARE(facts["style_sheet_md5"].toLatin1(), Md5UpToNul(QStringLiteral(HX_STYLE_SHEET)));
    QCOMPARE(facts["language"], QStringLiteral("zh_CN"));
    QCOMPARE(facts["font_family"], QStringLiteral(HX_FONT_FAMILY));
    QCOMPARE(facts["font_pixel_size"], QStringLiteral("15"));

    // Init makes no QRVSDPFini call. FInit makes exactly one and also clears the server.
    QCOMPARE(facts["fini_before_finit"], QStringLiteral("0"));
    QCOMPARE(facts["fini_after_finit"], QStringLiteral("1"));
    QCOMPARE(facts["server_after_finit"], QStringLiteral("0"));

    // Exactly one start line, logged by Init in hxapp.cpp with this version and os.
    const QStringList started = LogLinesMatching(QRegularExpression(
        QStringLiteral(": INFO .*<hxapp\\.cpp:Init:\\d+>App Init version: 3\\.8\\.1\\.0219 "
                       "os: linux\\.$")));
    QCOMPARE(started.size(), 1);
    QCOMPARE(LogLinesMatching(QRegularExpression(QStringLiteral("App FInit\\.$"))).size(), 1);

    // Event tracking started under the device identifier; its records are
    // kept in the staging file when the process ends.
    QFile staging(DataFolder() + QStringLiteral("/staging_file"));
    QVERIFY(staging.open(QIODevice::ReadOnly));
    bool startTracked = false;
    // Each staging line is parsed on its own; a line that is not a JSON object gives an empty
    // object, which the event check passes over.
    for (const QByteArray &line : staging.readAll().split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.value(QStringLiteral("event")).toString() == "com_qrvco_ptgate_start") {
            startTracked = true;
            QCOMPARE(record.value(QStringLiteral("distinct_id")).toString(),
                     QString::fromLatin1(kDeviceId));
        }
    }
    QVERIFY(startTracked);
}

void HXAppTest::secondInstanceIsRefusedUntilTheFirstDies()
{
    WriteConfiguration(1);
    QProcess first;
    Start(first, {"--hold"});
    QVERIFY(first.waitForStarted(kTimeoutMs));
    QByteArray firstOut;
    // Output is gathered as it arrives until the child prints "holding", which it does only after
    // Init has returned and the facts are printed.
    QTRY_VERIFY_WITH_TIMEOUT((firstOut += first.readAllStandardOutput()).contains("holding"),
                             kTimeoutMs);
    QCOMPARE(Parse(firstOut, QByteArray())["init"], QStringLiteral("0"));
    // The running first instance holds the lock on the file, and the file is readable and writable
    // by its owner only.
    QCOMPARE(LockHolder(LockFile()), static_cast<pid_t>(first.processId()));
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(LockFile()).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, 0600u);

    const Facts second = Run({});
    // A refused start returns -1 and shows the already-running message without initialising the
    // platform library.
    QCOMPARE(second["init"], QStringLiteral("-1"));
    QCOMPARE(second["message"], QStringLiteral("程序已启动！"));
    QVERIFY2(!second.has("sdk_init_folder"), "the refused start initialised the platform library");

    // The first instance runs on with its lock, and the refused start wrote
    // nothing to the shared log file.
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(LockHolder(LockFile()), static_cast<pid_t>(first.processId()));
    QCOMPARE(LogLinesMatching(QRegularExpression(QStringLiteral("App Init version"))).size(), 1);

    // After the kill the lock file still exists but no process holds a lock on it, and the third
    // start succeeds. The lock, not the file's existence, marks a running instance.
    first.kill();
    QVERIFY(first.waitForFinished(kTimeoutMs));
    QVERIFY(QFile::exists(LockFile()));

    const Facts third = Run({});
    QCOMPARE(third["init"], QStringLiteral("0"));
    QVERIFY(third["message"].isEmpty());
}

void HXAppTest::secondStartBringsTheFirstForward()
{
    WriteConfiguration(1);
    QProcess first;
    Start(first, {"--serve"});
    QVERIFY(first.waitForStarted(kTimeoutMs));
    QByteArray firstOut;
    QTRY_VERIFY_WITH_TIMEOUT((firstOut += first.readAllStandardOutput()).contains("serving"),
                             kTimeoutMs);

    // The refused second start signals the serving first instance, which prints "activated" and
    // quits its event loop, so the first exits by itself.
    const Facts second = Run({});
    QCOMPARE(second["init"], QStringLiteral("-1"));
    QCOMPARE(second["message"], QStringLiteral("程序已启动！"));
    QVERIFY(first.waitForFinished(kTimeoutMs));
    QVERIFY((firstOut += first.readAllStandardOutput()).contains("activated"));
}

void HXAppTest::platformInitFailureIsShownAndReturned_data()
{
    QTest::addColumn<int>("code");
    // Init must return both a negative and a positive failure code unchanged.
    QTest::newRow("negative code") << -3;
    QTest::newRow("positive code") << 0x2001;
}

void HXAppTest::platformInitFailureIsShownAndReturned()
{
    QFETCH(int, code);
    const Facts facts = Run({"--init-code", QString::number(code)});
    QCOMPARE(facts["init"], QString::number(code));
    QCOMPARE(facts["message"], QStringLiteral("初始化失败"));
    // The box came after the style sheet, so it looked like the client.
    QCOMPARE(facts["style_sheet_md5"].toLatin1(), Md5UpToNul(QStringLiteral(HX_STYLE_SHEET)));
    // No event callback is registered when platform initialisation fails.
    QCOMPARE(facts["callbacks"], QStringLiteral("0"));
    // Start-up ended there: logging was never set up.
    QVERIFY(!QFile::exists(LogFile()));
}

// Runs the QtTest main with no GUI application in this process; every client start happens in a
// separate hxapp_scenario process.
QTEST_GUILESS_MAIN(HXAppTest)
#include "hxapp_test.moc"
