// The main window's tray icon against a recording session: the state it
// shows follows the tunnel, and its menu switches the tunnel, shows the window
// and quits as the window's own controls do.
#include <QAction>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include "main/hxmainwindow.h"
#include "main/hxtrayicon.h"
#include "window_testbed.h"

namespace {

using State = HXTunnelSwitch::State;

// Members are built in declaration order, so the temporary folder exists before the config uses
// its path. They are destroyed in reverse, so the window goes first, before the server and context
// it was given. The destructor body runs while the window still exists, so message boxes are
// closed before it is torn down.
struct Window {
    QTemporaryDir folder;
    // Program and data folders lie inside the temporary folder, so each Window starts from files
    // of its own and they are removed with it.
    HXConfig config{HXConfig::Folders{folder.path() + "/program", folder.path() + "/data"}};
    HXContext context;
    ui_test::RecordingServer server;
    std::unique_ptr<HXMainWindow> window;

    Window()
    {
        // The config is loaded before the window is built from it.
        config.Load();
        // The window talks to the recording server, whose calls the tests count by name with
        // CallsOf.
        window = std::make_unique<HXMainWindow>(context, &server, config);
        window->show();
    }
    ~Window() { ui_test::CloseMessages(); }

    // The first HXTrayIcon among the window's children, or null if there is none.
    HXTrayIcon *Tray() { return window->findChild<HXTrayIcon *>(); }
    // Menu entries are looked up by object name; a name that matches nothing gives null.
    QAction *Action(const char *name) { return Tray()->Menu()->findChild<QAction *>(name); }
    QString StatusText()
    {
        return ui_test::Child<QLabel>(window.get(), "network_status_label")->text();
    }
};

} // namespace

// Registers State with Qt's meta-type system so it can be held in a QVariant.
Q_DECLARE_METATYPE(State)

class HXTrayIconTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui_test::ApplyClientLook(); }
    // Runs after every test, so a message box left open by a failing check cannot block the next
    // test.
    void cleanup() { ui_test::CloseMessages(); }

    void withoutATrayNothingShows()
    {
        // This program expects no system tray. The icon object is still created but never shown.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        Window window;
        QVERIFY(window.Tray() != nullptr);
        QVERIFY(!window.Tray()->IsShown());
    }

    // A new window is expected to start connected. The tooltip and the single menu entry are read
    // after each change of the context's state.
    void stateFollowsTheTunnel()
    {
        Window window;
        QAction *tunnel = window.Action("tray_tunnel");
        QCOMPARE(window.Tray()->ToolTip(), HXTrayStateText(State::Connected));
        // The entry's text names what triggering it would do: while connected it offers to close
        // the tunnel.
        QCOMPARE(tunnel->text(), QStringLiteral("关闭隧道"));

        window.context.NotifyServerDisconnected();
        QCOMPARE(window.Tray()->ToolTip(), HXTrayStateText(State::Off));
        QCOMPARE(tunnel->text(), QStringLiteral("开启隧道"));

        // Turning on from the tray asks nothing and shows the connection under way.
        tunnel->trigger();
        QVERIFY(ui_test::VisibleMessages().isEmpty());
        QCOMPARE(window.server.CallsOf("ConnectTunnel").size(), 1);
        QCOMPARE(window.Tray()->ToolTip(), HXTrayStateText(State::Connecting));
        // The entry stays disabled while connecting and is enabled again once the context reports
        // a connection.
        QVERIFY(!tunnel->isEnabled());
        window.context.NotifyServerConnected(QString());
        QCOMPARE(window.Tray()->ToolTip(), HXTrayStateText(State::Connected));
        QVERIFY(tunnel->isEnabled());

        // Turning off is confirmed as from the status bar.
        tunnel->trigger();
        QCOMPARE(ui_test::VisibleMessages(), QStringList("确认断开安全隧道?"));
        // Answering no leaves the tunnel up, so no DisconnectTunnel call is recorded.
        QVERIFY(ui_test::AnswerMessage(false));
        QVERIFY(window.server.CallsOf("DisconnectTunnel").isEmpty());
        tunnel->trigger();
        QVERIFY(ui_test::AnswerMessage(true));
        QCOMPARE(window.server.CallsOf("DisconnectTunnel").size(), 1);
    }

    // The recording server is told to return -1 for ConnectTunnel. The tray then drops back from
    // connecting to off, enables its entry again and agrees with the status label.
    void aConnectionNotSentFallsBackToOff()
    {
        Window window;
        window.context.NotifyServerDisconnected();
        window.server.SetResult("ConnectTunnel", -1);
        window.Action("tray_tunnel")->trigger();
        QCOMPARE(window.Tray()->ToolTip(), HXTrayStateText(State::Off));
        QVERIFY(window.Action("tray_tunnel")->isEnabled());
        QCOMPARE(window.StatusText(), QStringLiteral("已断开"));
    }

    // Icons are drawn at 32 pixels. The off icon must not be null, and the three states must
    // differ pairwise.
    void stateIconsDiffer()
    {
        const QImage off = HXTrayStateIcon(State::Off).pixmap(32).toImage();
        const QImage connecting = HXTrayStateIcon(State::Connecting).pixmap(32).toImage();
        const QImage connected = HXTrayStateIcon(State::Connected).pixmap(32).toImage();
        QVERIFY(!off.isNull());
        QVERIFY(off != connecting);
        QVERIFY(off != connected);
        QVERIFY(connecting != connected);
    }

    void showAndQuit()
    {
        Window window;
        // The window is minimized first, so tray_show has to both show it and restore it.
        window.window->showMinimized();
        window.Action("tray_show")->trigger();
        QVERIFY(window.window->isVisible());
        QVERIFY(!window.window->isMinimized());

        // Quitting is confirmed first. On yes, Logout is recorded once, and QTRY_VERIFY polls
        // until the window is hidden or the timeout passes.
        window.Action("tray_quit")->trigger();
        QCOMPARE(ui_test::VisibleMessages(), QStringList("确认退出客户端?"));
        QVERIFY(ui_test::AnswerMessage(true));
        QCOMPARE(window.server.CallsOf("Logout").size(), 1);
        QTRY_VERIFY(!window.window->isVisible());
    }
};

QTEST_MAIN(HXTrayIconTest)
#include "hxtrayicon_test.moc"
