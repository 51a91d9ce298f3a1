// hx-screenshot: writes what an X display shows into a PNG file, for the demo
// and the screenshot scripts that run the client under Xvfb.
//
//   hx-screenshot FILE [WINDOW-ID]     WINDOW-ID as printed by xdotool (decimal)
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fputs("usage: hx-screenshot FILE [WINDOW-ID]\n", stderr);
        return 2;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        std::fputs("hx-screenshot: no screen\n", stderr);
        return 1;
    }
    bool ok = true;
    const WId window = argc == 3 ? QString::fromLocal8Bit(argv[2]).toULongLong(&ok) : 0;
    if (!ok) {
        std::fprintf(stderr, "hx-screenshot: not a window id: %s\n", argv[2]);
        return 2;
    }
    const QPixmap picture = screen->grabWindow(window);
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "hx-screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
