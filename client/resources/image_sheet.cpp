// image_sheet <out.png> [folder]
//
// Review aid: lays every compiled-in image out on one sheet with its resource
// path and size, so a change to the artwork can be judged at a glance. Small
// images are shown at 1x on the light client area, the blue title bar and the
// dark main-window title, and enlarged on a checkerboard to show their pixels;
// large ones at 1x on the checkerboard. A folder ("login/") limits the sheet
// to the images below it. Runs on the offscreen platform.
#include <QDirIterator>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QVector>

#include <algorithm>
#include <cstdio>

namespace {

const QString kImageRoot = QStringLiteral(":/images/style/grey/");
constexpr int kSheetWidth = 1200;
constexpr int kMargin = 12;
constexpr int kGap = 8;
constexpr int kCaptionHeight = 16;
constexpr int kSmallSide = 64;
constexpr int kZoom = 3;
constexpr int kChecker = 8;

const QColor kSheetBackground(0xFF, 0xFF, 0xFF);
const QColor kLight(243, 248, 254);
const QColor kBlue(61, 153, 255);
const QColor kDark(0x22, 0x30, 0x3F);
const QColor kCheckerA(0xA0, 0xA0, 0xA0);
const QColor kCheckerB(0x78, 0x78, 0x78);
const QColor kCaption(0x33, 0x33, 0x33);

struct Entry {
    QString name;
    QImage image;
};

QVector<Entry> LoadImages(const QString &folder)
{
    QStringList paths;
    QDirIterator it(kImageRoot + folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        paths << it.next();
    }
    std::sort(paths.begin(), paths.end());
    QVector<Entry> entries;
    for (const QString &path : paths) {
        entries.push_back({path.mid(kImageRoot.size()), QImage(path)});
    }
    return entries;
}

bool IsSmall(const QImage &image)
{
    return image.width() <= kSmallSide && image.height() <= kSmallSide;
}

// Width and height of the swatches of one image, without its caption.
QSize SwatchesSize(const QImage &image)
{
    if (!IsSmall(image)) {
        return image.size() + QSize(2 * kGap, 2 * kGap);
    }
    const int side = image.width() + 2 * kGap;
    const int height = std::max(image.height(), image.height() * kZoom) + 2 * kGap;
    return QSize(3 * side + image.width() * kZoom + 2 * kGap, height);
}

void FillChecker(QPainter &painter, const QRect &area)
{
    painter.save();
    painter.setClipRect(area);
    for (int y = area.top(); y <= area.bottom(); y += kChecker) {
        for (int x = area.left(); x <= area.right(); x += kChecker) {
            const bool even = ((x - area.left()) / kChecker + (y - area.top()) / kChecker) % 2 == 0;
            painter.fillRect(x, y, kChecker, kChecker, even ? kCheckerA : kCheckerB);
        }
    }
    painter.restore();
}

void DrawSwatches(QPainter &painter, const QPoint &at, const QImage &image)
{
    if (!IsSmall(image)) {
        const QRect area(at, SwatchesSize(image));
        FillChecker(painter, area);
        painter.drawImage(at + QPoint(kGap, kGap), image);
        return;
    }
    const int height = SwatchesSize(image).height();
    const int side = image.width() + 2 * kGap;
    int x = at.x();
    for (const QColor &background : {kLight, kBlue, kDark}) {
        painter.fillRect(x, at.y(), side, height, background);
        painter.drawImage(x + kGap, at.y() + kGap, image);
        x += side;
    }
    const QSize zoomed = image.size() * kZoom;
    FillChecker(painter, QRect(QPoint(x, at.y()), QSize(zoomed.width() + 2 * kGap, height)));
    painter.drawImage(QPoint(x + kGap, at.y() + kGap),
                      image.scaled(zoomed, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

QString Caption(const Entry &entry)
{
    if (entry.image.isNull()) {
        return entry.name + QStringLiteral("  (unreadable)");
    }
    return QStringLiteral("%1  %2x%3")
        .arg(entry.name)
        .arg(entry.image.width())
        .arg(entry.image.height());
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: image_sheet <out.png> [folder]\n");
        return 2;
    }
    const QVector<Entry> entries =
        LoadImages(argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString());
    QFont font;
    font.setPixelSize(11);
    const QFontMetrics metrics(font);

    // Flow layout: place cells left to right, wrapping at the sheet width.
    QVector<QPoint> positions;
    int x = kMargin;
    int y = kMargin;
    int rowHeight = 0;
    for (const Entry &entry : entries) {
        const QSize swatches = SwatchesSize(entry.image);
        const int width = std::max(swatches.width(), metrics.horizontalAdvance(Caption(entry)));
        if (x > kMargin && x + width > kSheetWidth - kMargin) {
            x = kMargin;
            y += rowHeight + kMargin;
            rowHeight = 0;
        }
        positions.push_back(QPoint(x, y));
        x += width + 2 * kMargin;
        rowHeight = std::max(rowHeight, swatches.height() + kCaptionHeight);
    }

    QImage sheet(kSheetWidth, y + rowHeight + kMargin, QImage::Format_ARGB32);
    sheet.fill(kSheetBackground);
    QPainter painter(&sheet);
    painter.setFont(font);
    painter.setPen(kCaption);
    for (int i = 0; i < entries.size(); ++i) {
        const QPoint at = positions[i];
        painter.drawText(QRect(at, QSize(kSheetWidth, kCaptionHeight)), Qt::AlignLeft,
                         Caption(entries[i]));
        DrawSwatches(painter, at + QPoint(0, kCaptionHeight), entries[i].image);
    }
    painter.end();
    if (!sheet.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "image_sheet: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%d images on %s\n", int(entries.size()), argv[1]);
    return 0;
}
