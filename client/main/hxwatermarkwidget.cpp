/*
 * Paints the watermark text in repeated turned rows. The widget is either a child over another
 * widget or a frameless, input-transparent top-level window over a screen. HXWatermarkColour gives
 * both the colour and the opacity, and HXWatermarkRowStep gives the row spacing.
 */
#include "hxwatermarkwidget.h"

#include <QFontMetrics>
#include <QPainter>

#include "hxwatermark.h"

namespace {

const char kFontFamily[] = "宋体";
constexpr int kFirstColumn = 20;
constexpr int kColumnStep = 300;
constexpr qreal kTurn = 315.0;

} // namespace

// The alpha becomes the painter opacity, so 0x80FF0000 draws red at about 0.5 opacity.
HXWaterMarkWidget::HXWaterMarkWidget(QWidget *parent, const QString &text, uint32_t argb,
                                     int pointSize)
    : QWidget(parent), text_(text), colour_(HXWatermarkColour(argb)), pointSize_(pointSize),
      opacity_(HXWatermarkColour(argb).alphaF())
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    if (parent == nullptr) {
        // A window the window manager framed would take every click on its
        // frame; bypassing it leaves the empty input shape that
        // WindowTransparentForInput sets as the only shape the X server sees.
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                       Qt::BypassWindowManagerHint | Qt::WindowTransparentForInput |
                       Qt::WindowDoesNotAcceptFocus);
        setAttribute(Qt::WA_ShowWithoutActivating);
    }
}

void HXWaterMarkWidget::paintEvent(QPaintEvent *)
{
    if (text_.isEmpty()) {
        return;
    }
    QPainter painter(this);
    QFont font(QString::fromUtf8(kFontFamily));
    // A size of zero or less keeps the font's default size.
    if (pointSize_ > 0) {
        font.setPointSize(pointSize_);
    }
    painter.setFont(font);
    // The pen is opaque; transparency comes only from the painter opacity set below.
    painter.setPen(QColor(colour_.red(), colour_.green(), colour_.blue()));
    painter.setOpacity(opacity_);
    const int step = HXWatermarkRowStep(QFontMetrics(font).horizontalAdvance(text_));
    // Rows go up from the bottom edge: height 900 and step 300 draw at 900, 600 and 300, and none
    // at 0.
    for (int y = height(); y >= 1; y -= step) {
        for (int x = kFirstColumn; x <= width(); x += kColumnStep) {
            painter.save();
            painter.translate(x, y);
            // Rotating by 315 degrees turns the text 45 degrees counter-clockwise, so it rises to
            // the right.
            painter.rotate(kTurn);
            painter.drawText(0, 0, text_);
            painter.restore();
        }
    }
}
