/*
 * Helpers for the watermark that touch no widget: whether it is wanted, its text, its colour and
 * its row spacing.
 */
#include "hxwatermark.h"

#include <algorithm>

namespace {

constexpr int kHiddenType = 1;
constexpr int kPhoneDigits = 4;
constexpr int kEmailCharacters = 6;
constexpr int kMinimumRowStep = 300;
constexpr int kRowMargin = 50;
// sin 45° + a little: the height a text of that width takes once turned by 315°.
constexpr double kTurnedHeightPerWidth = 0.8509035245341184;

} // namespace

bool HXWatermarkWanted(const WatermarkConfig &config)
{
    return config.switchOn && config.type != kHiddenType;
}

QString HXWatermarkText(const WatermarkConfig &config, const UserInfo &user, const QDate &today)
{
    QString text;
    // Each later part is preceded by a space, so with the user name off the text starts with one.
    if (config.username) {
        text += QString::fromStdString(user.user);
    }
    if (config.mobile) {
        text += QLatin1Char(' ') + QString::fromStdString(user.telphone).right(kPhoneDigits);
    }
    if (config.email) {
        text += QLatin1Char(' ') + QString::fromStdString(user.email).left(kEmailCharacters);
    }
    if (config.datetime) {
        text += QLatin1Char(' ') + today.toString(QStringLiteral("yyyy-MM-dd"));
    }
    return text;
}

QColor HXWatermarkColour(uint32_t argb)
{
    QColor colour = QColor::fromRgba(argb);
    if (colour.alpha() == 0) {
        // A zero alpha would make the text invisible, so it becomes fully opaque.
        colour.setAlpha(255);
    }
    return colour;
}

int HXWatermarkRowStep(int textWidth)
{
    // A 200-pixel text gives 220 and takes the 300 minimum; a 400-pixel text gives 390.
    return std::max(kMinimumRowStep,
                    static_cast<int>(textWidth * kTurnedHeightPerWidth + kRowMargin));
}
