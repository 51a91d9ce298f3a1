// The main window's tray icon in a real system tray under a window manager:
// it appears, shows the tunnel's state and brings the window back when
// clicked. Run by under_xvfb.sh --window-manager --tray.
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include "main/hxmainwindow.h"
#include "main/hxtrayicon.h"
#include "window_testbed.h"

class HXTrayIconX11Test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ui_test::ApplyClientLook();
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
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *tray = window.findChild<HXTrayIcon *>();
        QVERIFY(tray->IsShown());
        QTRY_VERIFY(tray->Geometry().isValid());
        QTest::qWait(300);
        const QRect icon = tray->Geometry();
        const QString shots = qEnvironmentVariable("HX_UI_SHOT_DIR");
        if (!shots.isEmpty()) {
            QGuiApplication::primaryScreen()
                ->grabWindow(0, icon.x() - 8, icon.y() - 8, icon.width() + 16, icon.height() + 16)
                .save(shots + "/tray-connected.png");
        }

        window.hide();
        QVERIFY(!window.isVisible());
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                                   {QStringLiteral("mousemove"), QString::number(icon.center().x()),
                                    QString::number(icon.center().y()), QStringLiteral("click"),
                                    QStringLiteral("1")}),
                 0);
        QTRY_VERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
    }
};

QTEST_MAIN(HXTrayIconX11Test)
#include "hxtrayicon_x11_test.moc"
