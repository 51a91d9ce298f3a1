#ifndef HXWATERMARK_H
#define HXWATERMARK_H

#include <QColor>
#include <QDate>
#include <QString>
#include <cstdint>

#include "session/hxprotocolrecords.h"

// Decisions about the screen watermark that need no widget.

// Whether the controller asks for a watermark: switched on, and not type 1.
bool HXWatermarkWanted(const WatermarkConfig &config);

// The text: the user name, then " " + the last 4 characters of the telephone
// number (all of it when shorter), " " + the first 6 characters of the e-mail
// address and " " + today's date, each when its flag is set.
QString HXWatermarkText(const WatermarkConfig &config, const UserInfo &user, const QDate &today);

// The colour of an ARGB value: its RGB, with the alpha byte as opacity; a zero
// alpha (also what an unparsable colour text gives) is drawn opaque.
QColor HXWatermarkColour(uint32_t argb);

// How far the next row of the text lies above the last one.
int HXWatermarkRowStep(int textWidth);

#endif // HXWATERMARK_H
