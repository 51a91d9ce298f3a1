// The screen watermark on a real X display: its windows never take a click
// and never hide the screen, with a compositing manager and without one.
// Run by under_xvfb.sh; HX_EXPECT_COMPOSITOR says which case this is.
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include "main/hxmainwindow.h"
#include "main/hxwatermark.h"
#include "main/hxwatermarkwidget.h"
#include "window_testbed.h"

namespace {

bool Click(const QPoint &point)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(point.x()),
                              QString::number(point.y()), QStringLiteral("click"),
                              QStringLiteral("1")}) == 0;
}

// The share of an area of the screen that is pure black.
double BlackShare(const QRect &area)
{
    const QImage picture = QGuiApplication::primaryScreen()
                               ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                               .toImage();
    int black = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            black += (picture.pixel(x, y) & 0xFFFFFF) == 0;
        }
    }
    return double(black) / (picture.width() * picture.height());
}

} // namespace

class WatermarkX11Test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui_test::ApplyClientLook(); }

    void clicksPassAndTheScreenStaysVisible()
    {
        const bool compositor = qEnvironmentVariableIntValue("HX_EXPECT_COMPOSITOR") != 0;
        QCOMPARE(HXScreenWatermarkPossible(), compositor);

        // A window of the desktop that the watermark covers.
        QPushButton below(QStringLiteral("below"));
        below.setStyleSheet(QStringLiteral("background-color: white;"));
        below.setGeometry(40, 500, 300, 200);
        below.show();
        QVERIFY(QTest::qWaitForWindowExposed(&below));
        QSignalSpy clicked(&below, &QPushButton::clicked);

        QTemporaryDir folder;
        HXConfig config(HXConfig::Folders{folder.path() + "/program", folder.path() + "/data"});
        config.Load();
        HXContext context;
        ui_test::RecordingServer server;
        WatermarkConfig watermark;
        watermark.switchOn = true;
        watermark.username = true;
        watermark.softtype = 1;
        watermark.color = 0x80FF0000u;
        watermark.size = 12;
        context.SetWatermark(watermark);
        UserInfo user;
        user.user = "demo";
        context.SetUserInfo(user);
        HXMainWindow window(context, &server, config);
        window.setGeometry(400, 40, 600, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        if (compositor) {
            QCOMPARE(window.ScreenWatermarks().size(), QGuiApplication::screens().size());
            QVERIFY(window.WindowWatermark() == nullptr);
            for (HXWaterMarkWidget *layer : window.ScreenWatermarks()) {
                QVERIFY(QTest::qWaitForWindowExposed(layer));
                QVERIFY(layer->windowFlags().testFlag(Qt::WindowTransparentForInput));
                QVERIFY(layer->geometry().contains(below.geometry()));
            }
        } else {
            QVERIFY(window.ScreenWatermarks().isEmpty());
            QVERIFY(window.WindowWatermark() != nullptr);
        }
        QTest::qWait(300);
        const QString shots = qEnvironmentVariable("HX_UI_SHOT_DIR");
        if (!shots.isEmpty()) {
            QGuiApplication::primaryScreen()->grabWindow(0).save(
                shots + (compositor ? "/watermark-screen.png" : "/watermark-window.png"));
        }

        QVERIFY(Click(below.geometry().center()));
        QTRY_COMPARE(clicked.size(), 1);
        QVERIFY2(BlackShare(below.geometry()) < 0.05, "the watermark hides the screen");
    }
};

QTEST_MAIN(WatermarkX11Test)
#include "watermark_x11_test.moc"
