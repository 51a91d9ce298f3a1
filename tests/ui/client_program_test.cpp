// The client program itself, each start in a process of its own: one
// instance at a time, and an orderly end on SIGTERM that logs the session out.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <csignal>
#include <memory>

#include "core/hxconfig.h"
#include "platform_testbed.h"
#include "temp_home.h"

namespace {

// A single 20-second limit serves every wait below: start, login, the second start's complaint,
// and each exit.
constexpr int kStartMs = 20000;

// QFile::copy does not overwrite an existing target; each test gets a fresh home from init, so the
// target is always new. The owner execute bit is added so the copy can be started.
bool Copy(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).path());
    return QFile::copy(from, to) &&
           QFile::setPermissions(to, QFile::permissions(from) | QFileDevice::ExeOwner);
}

// Rereads the controller's whole log on each call, so QTRY polling picks up lines written after
// the previous attempt.
bool SimulatorLogged(platform_test::ControllerFixture &controller, const std::string &text)
{
    for (const std::string &line : controller.LogLines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

class ClientProgramTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and builds a fresh temporary home holding an install tree
    // under root_ and a private temporary folder under tmp_.
    void init()
    {
        home_ = std::make_unique<hx_test::TempHome>();
        root_ = QString::fromStdString(home_->path()) + QStringLiteral("/install");
        tmp_ = QString::fromStdString(home_->path()) + QStringLiteral("/tmp");
        QDir().mkpath(tmp_);
        // An installed layout of the built program, whose public-address
        // lookup stays on this machine.
        QVERIFY(Copy(QStringLiteral(HX_CLIENT_PROGRAM), root_ + QStringLiteral("/bin/client")));
        // lib and var are linked to the build tree rather than copied, so the installed layout
        // uses the build's own files.
        QVERIFY(QFile::link(QStringLiteral(HX_BUILD_ROOT "/lib"), root_ + QStringLiteral("/lib")));
        QVERIFY(QFile::link(QStringLiteral(HX_BUILD_ROOT "/var"), root_ + QStringLiteral("/var")));
        QDir().mkpath(root_ + QStringLiteral("/bin/extra/config"));
        QFile product(root_ + QStringLiteral("/bin/extra/config/product.ini"));
        QVERIFY(product.open(QIODevice::WriteOnly));
        product.write("[location]\nservice_url=http://127.0.0.1:1/cityjson\n");
    }

    void cleanup()
    {
        // Kills any client still running after a failed check, and does so before home_ is reset,
        // because the processes use files inside it.
        for (QProcess *process : {&first_, &second_}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
        home_.reset();
    }

    void oneInstanceAndAnOrderlyEnd()
    {
        platform_test::ControllerFixture controller;
        PrepareDataFolder(controller);

        // Waiting for the login before the second start makes sure the first instance is fully up
        // when the second one checks for it.
        Start(first_);
        QTRY_VERIFY_WITH_TIMEOUT(SimulatorLogged(controller, "login of alice complete"), kStartMs);

        Start(second_);
        QByteArray complaint;
        // readAllStandardError drains the pipe, so the text is gathered across polls and the match
        // is made on everything read so far.
        QTRY_VERIFY_WITH_TIMEOUT(
            (complaint += second_.readAllStandardError()).contains("程序已启动！"), kStartMs);
        // The message box waits for the user; a stop request ends it too.
        ::kill(static_cast<pid_t>(second_.processId()), SIGTERM);
        QVERIFY(second_.waitForFinished(kStartMs));
        QCOMPARE(second_.exitStatus(), QProcess::NormalExit);
        // The refused second start exits normally with code 1 and leaves the first instance
        // running.
        QCOMPARE(second_.exitCode(), 1);
        QCOMPARE(first_.state(), QProcess::Running);

        ::kill(static_cast<pid_t>(first_.processId()), SIGTERM);
        QVERIFY(first_.waitForFinished(kStartMs));
        QCOMPARE(first_.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first_.exitCode(), 0);
        // On SIGTERM the first instance exits with 0, logs the user out on the simulator, and
        // writes "App FInit." to its log.
        QTRY_VERIFY_WITH_TIMEOUT(SimulatorLogged(controller, "logout of alice"), kStartMs);
        QFile log(DataFolder() + QStringLiteral("/Log/Client/sdpclient.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("App FInit."));
    }

private:
    QString DataFolder() const { return QString::fromStdString(home_->DataFolder()); }

    // The simulator's trust files, and a node that logs alice in at start.
    void PrepareDataFolder(platform_test::ControllerFixture &controller)
    {
        // The simulator's trust files go into the client's data folder, under the same "platform"
        // name.
        const QString source = QString::fromStdString(controller.DataFolder()) + "/platform";
        const QString target = DataFolder() + QStringLiteral("/platform");
        QDir().mkpath(target);
        for (const QString &name : QDir(source).entryList(QDir::Files)) {
            QVERIFY(QFile::copy(source + "/" + name, target + "/" + name));
        }
        QFile::setPermissions(target + "/knock.secret",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The node is appended with saved password and auto-login on and then selected as the last
        // index, so the client logs in at start with no input.
        HXConfig config(HXConfig::Folders{root_ + QStringLiteral("/bin"), DataFolder()});
        config.Load();
        config.SetSavePasswords(true);
        config.SetAutoLogin(true);
        ServerNode node;
        node.nodeName = QStringLiteral("simulator");
        node.serverAddr = QStringLiteral("127.0.0.1");
        node.serverPort = QString::number(controller.Port());
        node.user = QStringLiteral("alice");
        node.password = QStringLiteral("alice-pw");
        config.AppendNode(node);
        config.SetSelectedIndex(config.GetNodeCount() - 1);
    }

    // TMPDIR keeps the client's temporary files in this test's home, and the offscreen platform
    // lets it run without a display.
    void Start(QProcess &process)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tmp_);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.start(root_ + QStringLiteral("/bin/client"), QStringList());
        QVERIFY(process.waitForStarted());
    }

    std::unique_ptr<hx_test::TempHome> home_;
    QString root_;
    QString tmp_;
    QProcess first_;
    QProcess second_;
};

QTEST_MAIN(ClientProgramTest)
#include "client_program_test.moc"
