/*
 * Draws a captcha: noise points and lines in random colours, then the text's first four
 * characters, each centred in its own cell across the widget. SetCaptcha fixes the size, colours
 * and positions for a text, and paintEvent only replays them, so repaints never reshuffle the
 * noise. A mouse press emits pressed.
 */
#include "hxcaptchawidget.h"

#include <QApplication>
#include <QDateTime>
#include <QPainter>
#include <QRandomGenerator>

namespace {

constexpr int kShownCharacters = 4;
constexpr int kFontPixelSize = 25;
constexpr int kMarginDivisor = 14;
constexpr int kTopDivisor = 10;

} // namespace

HXCaptchaWidget::HXCaptchaWidget(QWidget *parent) : QWidget(parent)
{
    // The style sheet's background shows behind the noise.
    setAttribute(Qt::WA_StyledBackground);
}

void HXCaptchaWidget::SetCaptcha(const QString &text)
{
    if (text.isEmpty()) {
        return;
    }
    text_ = text;
    // The size is stored now, not read at paint time, so the noise and the cells keep the layout
    // they were made for after a resize.
    width_ = width();
    height_ = height();
    QRandomGenerator random(static_cast<quint32>(QDateTime::currentMSecsSinceEpoch()));
    const auto coordinate = [&random](int limit) {
        // A widget with zero width or height puts every coordinate at 0 instead of asking bounded
        // for an empty range.
        return limit > 0 ? static_cast<int>(random.bounded(limit)) : 0;
    };
    for (QColor &colour : colours_) {
        colour = QColor(coordinate(256), coordinate(256), coordinate(256), 255);
    }
    for (QPoint &point : points_) {
        point = QPoint(coordinate(width_), coordinate(height_));
    }
    for (QLine &line : lines_) {
        line =
            QLine(coordinate(width_), coordinate(height_), coordinate(width_), coordinate(height_));
    }
    update();
}

void HXCaptchaWidget::paintEvent(QPaintEvent *)
{
    if (text_.isEmpty()) {
        return;
    }
    QPainter painter(this);
    for (int i = 0; i < kPoints; ++i) {
        painter.setPen(colours_[static_cast<size_t>(i)]);
        painter.drawPoint(points_[static_cast<size_t>(i)]);
    }
    for (int k = 0; k < kLines; ++k) {
        // The lines reuse the first kLines colours, the same ones the first points take.
        painter.setPen(colours_[static_cast<size_t>(k)]);
        painter.drawLine(lines_[static_cast<size_t>(k)]);
    }

    QFont font = QApplication::font();
    font.setPixelSize(kFontPixelSize);
    painter.setFont(font);
    const int margin = width_ / kMarginDivisor;
    // Example: a width of 140 gives a margin of 10 and cells 30 wide, spanning x 10 to 130; a
    // height of 40 gives top 4 and bottom 35.
    const int cellWidth = (width_ - 2 * margin) / kShownCharacters;
    const int top = height_ / kTopDivisor;
    const int bottom = height_ - height_ / kTopDivisor - 1;
    for (int j = 0; j < kShownCharacters; ++j) {
        painter.setPen(colours_[static_cast<size_t>(kColours - 1 - j)]);
        // A text shorter than four characters is padded with QChar(0); characters after the fourth
        // are never drawn.
        const QChar character = j < text_.size() ? text_.at(j) : QChar(0);
        const QRect cell(margin + j * cellWidth, top, cellWidth, bottom - top);
        painter.drawText(cell, Qt::AlignCenter, QString(character));
    }
}

void HXCaptchaWidget::mousePressEvent(QMouseEvent *)
{
    emit pressed();
}
