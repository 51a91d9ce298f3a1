// The client as its user drives it, for the tunnel's end-to-end test: the real
// login and main windows with the real platform library, offscreen. The test
// starts it as an ordinary user under the client program's name, which tunshim
// watches for, with a data folder the test prepared (the controller's trust
// files and the library's settings, which name the tunnel launcher).
//
//   tunnel_e2e_client DATA_FOLDER CONTROLLER_PORT
//
// Logs "demo" in at 127.0.0.1, then takes commands on standard input, one a
// line: "off" (the tunnel switch, confirmed), "on" (the switch) and "quit" (the
// window's close button, confirmed). Reports on standard output: "logged in",
// "state TEXT" whenever the tunnel's label changes, "gateway NAME STATUS"
// whenever a row of the data-center page changes, "message TEXT" for each
// message box that shows, and "quit" once everything is released.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include "core/hxconfig.h"
#include "core/hxcontext.h"
#include "login/hxloginframe.h"
#include "main/hxgatewaystate.h"
#include "main/hxgatewaywidget.h"
#include "main/hxmainwindow.h"
#include "session/hxiserver.h"
#include "window_testbed.h"

namespace {

constexpr int kWatchMs = 50;
constexpr int kLoginMs = 30000;

void Report(const QString &line)
{
    printf("%s\n", line.toUtf8().constData());
    fflush(stdout);
}

// Follows what the user sees and does what the test asks.
class Driver : public QObject {
public:
    explicit Driver(HXMainWindow *window)
        : window_(window), input_(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&input_, &QSocketNotifier::activated, this, &Driver::ReadCommands);
        connect(&watch_, &QTimer::timeout, this, &Driver::Watch);
        watch_.start(kWatchMs);
    }

private:
    void ReadCommands()
    {
        char chunk[256];
        const ssize_t count = read(STDIN_FILENO, chunk, sizeof(chunk));
        if (count <= 0) {
            input_.setEnabled(false);
            return;
        }
        pending_.append(chunk, static_cast<int>(count));
        for (int end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
            Run(QString::fromUtf8(pending_.left(end)));
            pending_.remove(0, end + 1);
        }
    }

    void Run(const QString &command)
    {
        if (window_.isNull()) {
            Report(QStringLiteral("no window for ") + command);
            return;
        }
        auto *tunnel = window_->findChild<QPushButton *>(QStringLiteral("network_connect_button"));
        if (command == QLatin1String("on")) {
            QTest::mouseClick(tunnel, Qt::LeftButton);
        } else if (command == QLatin1String("off")) {
            QTest::mouseClick(tunnel, Qt::LeftButton);
            Confirm();
        } else if (command == QLatin1String("quit")) {
            window_->close();
            Confirm();
        } else {
            Report(QStringLiteral("unknown command ") + command);
        }
    }

    // The question the user answers with OK, once it shows.
    static void Confirm()
    {
        ui_test::PollUntil([]() { return ui_test::AnswerMessage(true); }, kLoginMs);
    }

    void Watch()
    {
        if (window_.isNull()) {
            return;
        }
        const QString state =
            window_->findChild<QLabel *>(QStringLiteral("network_status_label"))->text();
        if (state != state_) {
            state_ = state;
            Report(QStringLiteral("state ") + state);
        }
        WatchGateways();
        const QStringList messages = ui_test::VisibleMessages();
        for (const QString &message : messages) {
            if (!messages_.contains(message)) {
                Report(QStringLiteral("message ") + message);
            }
        }
        messages_ = messages;
    }

    // The data-center page's rows as the user would read them.
    void WatchGateways()
    {
        const auto *page = window_->findChild<HXGatewayWidget *>();
        if (page == nullptr) {
            return;
        }
        const HXGatewayListModel &model = page->Model();
        for (int row = 0; row < model.rowCount(); ++row) {
            const GatewayInfo &gateway = model.Gateway(row);
            const QString name = QString::fromStdString(gateway.gwname);
            const QString status = HXGatewayStateLook(gateway.state).status;
            if (gateways_.value(name) != status) {
                gateways_.insert(name, status);
                Report(QStringLiteral("gateway ") + name + QLatin1Char(' ') + status);
            }
        }
    }

    QPointer<HXMainWindow> window_;
    QSocketNotifier input_;
    QTimer watch_;
    QByteArray pending_;
    QString state_;
    QStringList messages_;
    QMap<QString, QString> gateways_;
};

// The product settings of the client's program folder: the public-address
// lookup fails at once instead of leaving the test bed.
bool WriteProductSettings(const QString &programFolder)
{
    const QString path = programFolder + QStringLiteral("/extra/config/product.ini");
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write("[location]\nservice_url=http://127.0.0.1:1/cityjson\n") > 0;
}

int Drive(HXContext &context, HXConfig &config)
{
    HXLoginFrame frame(context, context.Server(), config);
    frame.show();
    HXMainWindow *window =
        ui_test::LogIn(frame, QStringLiteral("demo"), QStringLiteral("Demo@2024"), kLoginMs);
    if (window == nullptr) {
        Report(QStringLiteral("login failed"));
        return 1;
    }
    Report(QStringLiteral("logged in"));
    Driver driver(window);
    const int code = QApplication::exec();
    // As the client program ends: its windows first, then the session.
    ui_test::DeleteMainWindows();
    context.Server()->Logout();
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    if (argc != 3) {
        fprintf(stderr, "usage: tunnel_e2e_client DATA_FOLDER CONTROLLER_PORT\n");
        return 2;
    }
    QTemporaryDir program;
    if (!WriteProductSettings(program.path())) {
        return 1;
    }
    HXConfig config(HXConfig::Folders{program.path(), QString::fromLocal8Bit(argv[1])});
    config.Load();
    ServerNode node;
    node.nodeName = QStringLiteral("simulator");
    node.serverAddr = QStringLiteral("127.0.0.1");
    node.serverPort = QString::fromLatin1(argv[2]);
    config.AppendNode(node);
    config.SetSelectedIndex(config.GetNodeCount() - 1);
    HXContext context;
    if (context.Initialise(config) != 0) {
        Report(QStringLiteral("the platform library did not start"));
        return 1;
    }
    const int code = Drive(context, config);
    context.Finalise();
    Report(QStringLiteral("quit"));
    return code;
}
