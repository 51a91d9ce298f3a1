// The baseline of ui_startup.sh: the smallest Qt Widgets program that shows a window.
#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("基准 baseline"));
    label.resize(400, 552);
    label.show();
    return app.exec();
}
