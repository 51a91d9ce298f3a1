#ifndef HXQRCODEIMAGE_H
#define HXQRCODEIMAGE_H

#include <QImage>
#include <QString>

// The client's one way to draw a QR code: the text's UTF-8 bytes encoded at
// version 2 or above, error correction level Q, 8-bit mode, case-sensitive.

// moduleSize pixels per module, no quiet zone, white background, dark modules
// black: an N-module symbol gives an N*moduleSize square. A null image for an
// empty text, a module size below 1 or a text that cannot be encoded.
QImage HXQrCodeImage(const QString &text, int moduleSize);

// The largest module size at which an N-module symbol and a quiet zone of at
// least one module on each side fit into side pixels; 0 when none does.
int HXQrModuleSizeToFit(int modules, int side);

// A side x side white picture with the symbol centred at the largest module
// size that leaves a quiet zone (HXQrModuleSizeToFit). Null when the text is
// empty, cannot be encoded or does not fit.
QImage HXQrCodeImageToFit(const QString &text, int side);

#endif // HXQRCODEIMAGE_H
