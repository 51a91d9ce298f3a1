// jpeg_encode <in image> <out.jpg>
//
// Build-time helper: the token dialog loads two of its pictures under ".jpg"
// names, so they have to be real JPEG files. The SVG renderer only writes PNG;
// this re-encodes its output with Qt's JPEG plugin, flattened onto white
// because JPEG has no transparency.
#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

constexpr int kJpegQuality = 92;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: jpeg_encode <in image> <out.jpg>\n");
        return 2;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]));
    if (source.isNull()) {
        std::fprintf(stderr, "jpeg_encode: cannot read image %s\n", argv[1]);
        return 1;
    }
    QImage flat(source.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, source);
    }
    if (!flat.save(QString::fromLocal8Bit(argv[2]), "JPG", kJpegQuality)) {
        std::fprintf(stderr, "jpeg_encode: cannot write JPEG %s\n", argv[2]);
        return 1;
    }
    return 0;
}
