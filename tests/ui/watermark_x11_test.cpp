// The client on a real X desktop under a window manager: the screen
// watermark's windows never take a click and never hide the screen, it
// changes form as the compositing manager comes and goes, and the in-window
// form covers the whole page area; rounded dialogs keep their corners clear.
// Run by under_xvfb.sh --window-manager; HX_EXPECT_COMPOSITOR says whether a
// compositing manager runs at the start.
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

#include "login/hxforcemodifypasswordwidget.h"
#include "login/hxroundedcorners.h"
#include "login/hxtrustdevicewidget.h"
#include "main/hxcustommainwindowtitlebar.h"
#include "main/hxmainwindow.h"
#include "main/hxwatermarkwidget.h"
#include "window_testbed.h"

namespace {

// Magenta appears nowhere else in the client, so its pixels are the watermark's.
constexpr uint32_t kWatermarkArgb = 0xC0FF00FFu;
constexpr int kMagentaMargin = 60;
constexpr int kDevicesPage = 1;

bool Click(const QPoint &point)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(point.x()),
                              QString::number(point.y()), QStringLiteral("click"),
                              QStringLiteral("1")}) == 0;
}

QImage Grab(const QRect &area)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
}

// The share of an area of the screen that is pure black.
double BlackShare(const QRect &area)
{
    const QImage picture = Grab(area);
    int black = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            black += (picture.pixel(x, y) & 0xFFFFFF) == 0;
        }
    }
    return double(black) / (picture.width() * picture.height());
}

// How many pixels of an area show the watermark's colour.
int WatermarkPixels(const QRect &area)
{
    const QImage picture = Grab(area);
    int count = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            count += pixel.red() > pixel.green() + kMagentaMargin &&
                     pixel.blue() > pixel.green() + kMagentaMargin;
        }
    }
    return count;
}

QRect OnScreen(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

void Shoot(const QString &name)
{
    const QString shots = qEnvironmentVariable("HX_UI_SHOT_DIR");
    if (!shots.isEmpty()) {
        QGuiApplication::primaryScreen()->grabWindow(0).save(shots + "/" + name);
    }
}

// A main window after a login at the top left, with the watermark of the
// given kind, and below it a window of the desktop that the screen watermark
// covers.
struct Desktop {
    QTemporaryDir folder;
    HXConfig config{HXConfig::Folders{folder.path() + "/program", folder.path() + "/data"}};
    HXContext context;
    ui_test::RecordingServer server;
    QPushButton below{QStringLiteral("below")};
    std::unique_ptr<HXMainWindow> window;

    explicit Desktop(int softtype)
    {
        below.setStyleSheet(QStringLiteral("background-color: white;"));
        below.setGeometry(20, 700, 300, 60);
        below.show();
        config.Load();
        WatermarkConfig watermark;
        watermark.switchOn = true;
        watermark.username = true;
        watermark.email = true;
        watermark.softtype = softtype;
        watermark.color = kWatermarkArgb;
        watermark.size = 14;
        context.SetWatermark(watermark);
        UserInfo user;
        user.user = "demo";
        user.email = "demo@example.org";
        context.SetUserInfo(user);
        MenuItem home;
        home.menuid = 1;
        home.menunamezh = "首页";
        home.sortname = 1;
        MenuItem devices = home;
        devices.menuid = 2;
        devices.menunamezh = "设备";
        devices.sortname = 2;
        context.SetMenuList({home, devices});
        window = std::make_unique<HXMainWindow>(context, &server, config);
        window->move(0, 0);
        window->show();
    }
    ~Desktop() { ui_test::CloseMessages(); }

    bool Shown()
    {
        return QTest::qWaitForWindowExposed(&below) && QTest::qWaitForWindowExposed(window.get());
    }
    QWidget *PageArea() { return window->centralWidget(); }
};

} // namespace

class WatermarkX11Test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ui_test::ApplyClientLook();
        QCOMPARE(HXDesktopComposites(), qEnvironmentVariableIntValue("HX_EXPECT_COMPOSITOR") != 0);
    }

    void clicksPassAndTheScreenStaysVisible()
    {
        const bool compositor = HXDesktopComposites();
        Desktop desktop(1);
        QVERIFY(desktop.Shown());
        QSignalSpy clicked(&desktop.below, &QPushButton::clicked);
        if (compositor) {
            QCOMPARE(desktop.window->ScreenWatermarks().size(), QGuiApplication::screens().size());
            QVERIFY(desktop.window->WindowWatermark() == nullptr);
            for (HXWaterMarkWidget *layer : desktop.window->ScreenWatermarks()) {
                QVERIFY(QTest::qWaitForWindowExposed(layer));
                QVERIFY(layer->geometry().contains(desktop.below.geometry()));
            }
        } else {
            QVERIFY(desktop.window->ScreenWatermarks().isEmpty());
            QVERIFY(desktop.window->WindowWatermark() != nullptr);
        }
        QTest::qWait(300);
        Shoot(compositor ? "watermark-screen.png" : "watermark-window.png");

        QVERIFY(Click(desktop.below.geometry().center()));
        QTRY_COMPARE(clicked.size(), 1);
        QVERIFY2(BlackShare(desktop.below.geometry()) < 0.05, "the watermark hides the screen");
        QCOMPARE(WatermarkPixels(desktop.below.geometry()) > 0, compositor);

        // The window manager raises the window it gives a click; the
        // watermark goes back on top of it.
        QAbstractButton *tab =
            desktop.window->findChild<HXCustomMainWindowTitleBar *>()->ButtonOfType(kDevicesPage);
        QVERIFY(Click(OnScreen(tab).center()));
        QTRY_VERIFY(desktop.window->Page(kDevicesPage)->isVisible());
        QTRY_VERIFY(WatermarkPixels(OnScreen(desktop.PageArea())) > 0);
    }

    // Rounded dialogs show no black corners, whether a compositing manager
    // blends them or nothing does.
    void roundedDialogsHaveNoBlackCorners()
    {
        QTemporaryDir folder;
        HXConfig config(HXConfig::Folders{folder.path() + "/program", folder.path() + "/data"});
        config.Load();
        HXContext context;
        ui_test::RecordingServer server;
        HXTrustDeviceWidget trust(nullptr);
        HXForceModifyPasswordWidget change(context, &server, config, nullptr);
        const QList<QWidget *> dialogs{&trust, &change};
        for (QWidget *dialog : dialogs) {
            dialog->move(100, 100);
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            QTest::qWait(300);
            const QRect frame = OnScreen(dialog);
            const QSize corner(3, 3);
            for (const QPoint &at :
                 {frame.topLeft(), frame.topRight() - QPoint(corner.width() - 1, 0),
                  frame.bottomLeft() - QPoint(0, corner.height() - 1),
                  frame.bottomRight() - QPoint(corner.width() - 1, corner.height() - 1)}) {
                QVERIFY2(BlackShare(QRect(at, corner)) == 0.0,
                         qPrintable(QStringLiteral("%1: black corner at %2,%3")
                                        .arg(dialog->metaObject()->className())
                                        .arg(at.x())
                                        .arg(at.y())));
            }
            dialog->hide();
        }
    }

    void formFollowsTheCompositor()
    {
        const qint64 started = qEnvironmentVariableIntValue("HX_COMPOSITOR_PID");
        if (started == 0) {
            QSKIP("no compositing manager to stop");
        }
        Desktop desktop(1);
        QVERIFY(desktop.Shown());
        QTRY_COMPARE(desktop.window->ScreenWatermarks().size(), QGuiApplication::screens().size());
        const QRect screen = QGuiApplication::primaryScreen()->geometry();

        QCOMPARE(::kill(pid_t(started), SIGTERM), 0);
        QTRY_VERIFY(desktop.window->ScreenWatermarks().isEmpty());
        QVERIFY(desktop.window->WindowWatermark() != nullptr);
        QTest::qWait(300);
        Shoot("watermark-compositor-stopped.png");
        QVERIFY2(BlackShare(screen) < 0.05, "the screen went black without a compositor");
        QVERIFY(WatermarkPixels(OnScreen(desktop.PageArea())) > 0);

        QProcess compositor;
        compositor.start(QStringLiteral("xcompmgr"), QStringList());
        QVERIFY(compositor.waitForStarted());
        QTRY_COMPARE(desktop.window->ScreenWatermarks().size(), QGuiApplication::screens().size());
        QVERIFY(desktop.window->WindowWatermark() == nullptr);
        QTest::qWait(300);
        Shoot("watermark-compositor-back.png");
        QVERIFY2(BlackShare(screen) < 0.05, "the screen went black with a compositor");
        QTRY_VERIFY(WatermarkPixels(desktop.below.geometry()) > 0);

        // A compositor that comes back after logout brings nothing back.
        compositor.terminate();
        QVERIFY(compositor.waitForFinished());
        QTRY_VERIFY(desktop.window->WindowWatermark() != nullptr);
        desktop.window->onLogout();
        compositor.start(QStringLiteral("xcompmgr"), QStringList());
        QVERIFY(compositor.waitForStarted());
        QTest::qWait(1000);
        QVERIFY(desktop.window->ScreenWatermarks().isEmpty());
        compositor.terminate();
        compositor.waitForFinished();
    }

    void inWindowWatermarkCoversThePage()
    {
        Desktop desktop(0);
        QVERIFY(desktop.Shown());
        QTest::qWait(300);
        Shoot("watermark-in-window.png");
        QCOMPARE(desktop.window->WindowWatermark()->geometry(), desktop.PageArea()->rect());
        // Every quarter of the page area carries the watermark, not only the
        // corner it had before the layout ran.
        const QRect page = OnScreen(desktop.PageArea());
        const QSize quarter = page.size() / 2;
        for (const QPoint &corner : {page.topLeft(), page.topLeft() + QPoint(quarter.width(), 0),
                                     page.topLeft() + QPoint(0, quarter.height()),
                                     page.topLeft() + QPoint(quarter.width(), quarter.height())}) {
            QVERIFY2(WatermarkPixels(QRect(corner, quarter)) > 0,
                     qPrintable(QStringLiteral("no watermark in the quarter at %1,%2")
                                    .arg(corner.x())
                                    .arg(corner.y())));
        }
    }
};

QTEST_MAIN(WatermarkX11Test)
#include "watermark_x11_test.moc"
