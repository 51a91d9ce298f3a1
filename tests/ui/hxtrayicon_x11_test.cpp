// The main window's tray icon in a real system tray under a window manager:
// it appears, also in a tray started after the window, shows the tunnel's
// state and brings the window back when clicked. Run by
// under_xvfb.sh --window-manager --tray.
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

#include "main/hxmainwindow.h"
#include "main/hxtrayicon.h"
#include "window_testbed.h"

namespace {

// Moves the real pointer to screen coordinates and clicks button 1. QProcess::execute returns the
// exit code, so this is true only when xdotool ran and exited with 0.
bool Click(const QPoint &point)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(point.x()),
                              QString::number(point.y()), QStringLiteral("click"),
                              QStringLiteral("1")}) == 0;
}

// Starts a tray on the bottom-right edge, 32 pixels high, with its width set by its icons. It does
// not wait for the process, so callers check waitForStarted.
void StartTray(QProcess &tray)
{
    tray.start(QStringLiteral("trayer"),
               {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                QStringLiteral("--height"), QStringLiteral("32")});
}

} // namespace

class HXTrayIconX11Test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ui_test::ApplyClientLook();
        // Waits up to 10 seconds for the tray the desktop started to be detected. Without one,
        // every test here would fail.
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
    }

    void clickOnTheIconShowsTheWindow()
    {
        QTemporaryDir folder;
        HXConfig config(HXConfig::Folders{folder.path() + "/program", folder.path() + "/data"});
        config.Load();
        HXContext context;
        ui_test::RecordingServer server;
        HXMainWindow window(context, &server, config);
        window.show();
        // Waits until the window is mapped and exposed before the tray icon is inspected.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *tray = window.findChild<HXTrayIcon *>();
        QVERIFY(tray->IsShown());
        // The icon's geometry stays invalid until the tray has placed it, so the check polls.
        QTRY_VERIFY(tray->Geometry().isValid());
        // Pauses 300 ms before the icon's rectangle is taken for the shot and the click.
        QTest::qWait(300);
        const QRect icon = tray->Geometry();
        // The shot is taken only when HX_UI_SHOT_DIR is set. The grab adds 8 pixels on each side:
        // a 24×24 icon at (100,200) gives a 40×40 grab from (92,192).
        const QString shots = qEnvironmentVariable("HX_UI_SHOT_DIR");
        if (!shots.isEmpty()) {
            QGuiApplication::primaryScreen()
                ->grabWindow(0, icon.x() - 8, icon.y() - 8, icon.width() + 16, icon.height() + 16)
                .save(shots + "/tray-connected.png");
        }

        // The window is hidden first, so seeing it visible afterwards proves the click brought it
        // back.
        window.hide();
        QVERIFY(!window.isVisible());
        QVERIFY(Click(icon.center()));
        QTRY_VERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
    }

    // Runs last: it stops the tray the desktop started with.
    void iconFollowsATrayStartedLater()
    {
        // This is the pid of the tray the desktop started. qEnvironmentVariableIntValue gives 0
        // when the variable is unset or not a number, and the next check fails on that.
        const qint64 first = qEnvironmentVariableIntValue("HX_TRAY_PID");
        QVERIFY(first != 0);
        // Once this tray is stopped, no later test could find one. QtTest runs slots in
        // declaration order, which keeps this one last.
        QCOMPARE(::kill(pid_t(first), SIGTERM), 0);
        QTemporaryDir folder;
        HXConfig config(HXConfig::Folders{folder.path() + "/program", folder.path() + "/data"});
        config.Load();
        HXContext context;
        ui_test::RecordingServer server;
        HXMainWindow window(context, &server, config);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *tray = window.findChild<HXTrayIcon *>();
        // Without a tray the icon reports itself hidden.
        QTRY_VERIFY(!tray->IsShown());

        QProcess later;
        StartTray(later);
        QVERIFY(later.waitForStarted());
        // The icon must appear in a tray started after the window, within 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(tray->IsShown(), 10000);
        QTRY_VERIFY(tray->Geometry().isValid());
        QTest::qWait(300);
        const QString shots = qEnvironmentVariable("HX_UI_SHOT_DIR");
        if (!shots.isEmpty()) {
            // Here the whole screen is grabbed, not just the icon.
            QGuiApplication::primaryScreen()->grabWindow(0).save(shots + "/tray-started-later.png");
        }
        window.hide();
        QVERIFY(Click(tray->Geometry().center()));
        QTRY_VERIFY(window.isVisible());

        // The tray goes: the window stays as it is and keeps working.
        later.terminate();
        QVERIFY(later.waitForFinished());
        // Stopping the tray hides the icon again.
        QTRY_VERIFY(!tray->IsShown());
        QTest::qWait(300);
        // The window is unaffected by the tray leaving, and minimizing and restoring it still work
        // without one.
        QVERIFY(window.isVisible());
        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());
        window.showNormal();
        QTRY_VERIFY(!window.isMinimized());
        QTRY_VERIFY(window.isVisible());

        // And it comes back once more.
        StartTray(later);
        // The same QProcess is reused, once the first run has finished, to start a third tray.
        QVERIFY(later.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(tray->IsShown(), 10000);
        QTRY_VERIFY(tray->Geometry().isValid());
        // The last tray is stopped and waited for before the test returns.
        later.terminate();
        QVERIFY(later.waitForFinished());
    }
};

QTEST_MAIN(HXTrayIconX11Test)
#include "hxtrayicon_x11_test.moc"
