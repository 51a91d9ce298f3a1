/*
 * Wraps libqrencode. Encode turns text into a symbol owned by a unique_ptr that frees it with
 * QRcode_free, and PaintModules draws the symbol's dark modules as black squares. HXQrCodeImage
 * makes a picture exactly the size of the symbol. HXQrCodeImageToFit centres the symbol in a given
 * square, leaving a quiet zone. Every failure yields a null QImage.
 */
#include "hxqrcodeimage.h"

#include <QPainter>
#include <memory>
#include <qrencode.h>

#include "base/hxlog.h"

namespace {

constexpr int kMinimumVersion = 2;
constexpr int kCaseSensitive = 1;
constexpr int kQuietModules = 1;

struct QrCodeDeleter {
    // The deleter releases the library's allocation on every return path, including the early
    // returns below.
    void operator()(QRcode *code) const { QRcode_free(code); }
};
using QrCodePtr = std::unique_ptr<QRcode, QrCodeDeleter>;

QrCodePtr Encode(const QString &text)
{
    if (text.isEmpty()) {
        return nullptr;
    }
    const QByteArray bytes = text.toUtf8();
    QrCodePtr code(QRcode_encodeString(bytes.constData(), kMinimumVersion, QR_ECLEVEL_Q, QR_MODE_8,
                                       kCaseSensitive));
    if (!code) {
        // Only the byte count is logged, never the text itself.
        HXLOG_ERROR("QR code encoding failed for a text of %d bytes", bytes.size());
    }
    return code;
}

// Dark modules of the symbol, moduleSize pixels each, with their top left at origin.
void PaintModules(QPainter &painter, const QRcode &code, int moduleSize, QPoint origin)
{
    const int width = code.width;
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            // Bit 0 of each module byte says whether the module is dark.
            if (code.data[y * width + x] & 0x01) {
                painter.fillRect(origin.x() + x * moduleSize, origin.y() + y * moduleSize,
                                 moduleSize, moduleSize, Qt::black);
            }
        }
    }
}

} // namespace

QImage HXQrCodeImage(const QString &text, int moduleSize)
{
    if (moduleSize < 1) {
        return QImage();
    }
    const QrCodePtr code = Encode(text);
    // The width check guarantees a positive image side below.
    if (!code || code->width < 1) {
        return QImage();
    }
    // For example, a 25-module symbol at 4 pixels per module gives a 100x100 image.
    const int side = code->width * moduleSize;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    PaintModules(painter, *code, moduleSize, QPoint(0, 0));
    return image;
}

int HXQrModuleSizeToFit(int modules, int side)
{
    if (modules < 1 || side < 1) {
        return 0;
    }
    // One module width is reserved on each side. For example, 25 modules in 200 pixels gives 200 /
    // 27 = 7, so the symbol is 175 pixels wide.
    return side / (modules + 2 * kQuietModules);
}

QImage HXQrCodeImageToFit(const QString &text, int side)
{
    const QrCodePtr code = Encode(text);
    if (!code) {
        return QImage();
    }
    const int moduleSize = HXQrModuleSizeToFit(code->width, side);
    if (moduleSize < 1) {
        HXLOG_ERROR("QR code of %d modules does not fit %d pixels", code->width, side);
        return QImage();
    }
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Continuing the example: (200 - 175) / 2 = 12 pixels on the left and top, and 13 on the other
    // sides. Since moduleSize * (width + 2) <= side, each margin is at least one module wide.
    const int offset = (side - code->width * moduleSize) / 2;
    PaintModules(painter, *code, moduleSize, QPoint(offset, offset));
    return image;
}
