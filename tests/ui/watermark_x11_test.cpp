// The client on a real X desktop under a window manager: the screen
// watermark's windows never take a click and never hide the screen, it
// changes form as the compositing manager comes and goes, and the in-window
// form covers the whole page area; rounded dialogs keep their corners clear;
// a window of another program raised later ends below the watermark.
// Run by under_xvfb.sh --window-manager; HX_EXPECT_COMPOSITOR says whether a
// compositing manager runs at the start.
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QX11Info>
#include <QtTest>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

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
constexpr char kOtherTitle[] = "hx-other-window";
// The exit status of the other program when its button was clicked.
constexpr int kOtherClicked = 7;

bool Click(const QPoint &point)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(point.x()),
                              QString::number(point.y()), QStringLiteral("click"),
                              QStringLiteral("1")}) == 0;
}

QString Xdotool(const QStringList &arguments)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    xdotool.waitForFinished();
    return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
}

// Where the child of the root window that holds a window (its window
// manager's frame, or itself) lies in the stack, counted from the bottom.
int StackIndex(xcb_window_t window)
{
    xcb_connection_t *connection = QX11Info::connection();
    const xcb_window_t root = QX11Info::appRootWindow();
    for (;;) {
        xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
        if (tree == nullptr) {
            return -1;
        }
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == root) {
            break;
        }
        window = parent;
    }
    xcb_query_tree_reply_t *tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (tree == nullptr) {
        return -1;
    }
    const xcb_window_t *children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    int index = -1;
    for (int i = 0; i < count; ++i) {
        if (children[i] == window) {
            index = i;
        }
    }
    std::free(tree);
    return index;
}

// Where a window of another program lies on the screen.
QRect WindowArea(const QString &window)
{
    QMap<QString, int> values;
    const QString shell =
        Xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    for (const QString &line : shell.split('\n')) {
        values.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
    }
    return QRect(values.value("X"), values.value("Y"), values.value("WIDTH"),
                 values.value("HEIGHT"));
}

// The centre of the last child window xwininfo lists under a window: the
// button of xmessage, made after its text.
QPoint LastChildCentre(const QString &window)
{
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"),
                   {QStringLiteral("-tree"), QStringLiteral("-id"), window});
    xwininfo.waitForFinished();
    const QRegularExpression geometry(
        QStringLiteral(R"((\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+))"));
    QPoint centre;
    for (const QString &line : QString::fromUtf8(xwininfo.readAllStandardOutput()).split('\n')) {
        const QRegularExpressionMatch match = geometry.match(line);
        if (match.hasMatch()) {
            centre = QPoint(match.captured(3).toInt() + match.captured(1).toInt() / 2,
                            match.captured(4).toInt() + match.captured(2).toInt() / 2);
        }
    }
    return centre;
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

    // Another program's window mapped and raised over the screen watermark
    // ends below it, and a click on it still reaches it.
    void raisedWindowsEndBelowTheWatermark()
    {
        if (!HXDesktopComposites()) {
            QSKIP("without a compositing manager the watermark is inside the window");
        }
        Desktop desktop(1);
        QVERIFY(desktop.Shown());
        QTRY_COMPARE(desktop.window->ScreenWatermarks().size(), QGuiApplication::screens().size());
        HXWaterMarkWidget *layer = desktop.window->ScreenWatermarks().first();
        QVERIFY(QTest::qWaitForWindowExposed(layer));

        QProcess other;
        other.start(QStringLiteral("xmessage"),
                    {QStringLiteral("-title"), QString::fromLatin1(kOtherTitle),
                     QStringLiteral("-geometry"), QStringLiteral("360x140+600+540"),
                     QStringLiteral("-bg"), QStringLiteral("white"), QStringLiteral("-buttons"),
                     QStringLiteral("okay:%1").arg(kOtherClicked), QStringLiteral("other window")});
        QVERIFY(other.waitForStarted());
        const QString id = Xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                                    QStringLiteral("--name"), QString::fromLatin1(kOtherTitle)})
                               .section('\n', 0, 0);
        QVERIFY(!id.isEmpty());
        Xdotool({QStringLiteral("windowraise"), id});
        QTRY_VERIFY(StackIndex(xcb_window_t(layer->winId())) > StackIndex(id.toUInt()));
        const QRect area = WindowArea(id);
        QTRY_VERIFY(WatermarkPixels(area) > 0);
        QTest::qWait(300);
        Shoot("watermark-over-raised-window.png");

        const QPoint button = LastChildCentre(id);
        QVERIFY(area.contains(button));
        QVERIFY(Click(button));
        QVERIFY(other.waitForFinished(5000));
        QCOMPARE(other.exitCode(), kOtherClicked);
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
