/*
 * Animates a frameless, always-on-top tool window holding one word-wrapped label through three
 * timed phases. ShowText sizes the window to the text, parks it just below the bottom right of the
 * primary screen's available area and starts moveTimer_. onMove raises the window five pixels
 * every 25 ms until it is fully in view, then starts stayTimer_. onStay hands over to fadeTimer_,
 * whose onClose lowers the opacity by 0.1 every 100 ms and closes the window once it reaches zero.
 * Clearing text_ on close lets the same text be shown again.
 */
#include "hxrunresultwidget.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace {

constexpr int kWidth = 280;
constexpr int kHeight = 54;
constexpr int kMinimumLabelHeight = 32;
constexpr int kMoveMs = 25;
constexpr int kStayMs = 5000;
constexpr int kFadeMs = 100;
constexpr int kMoveStep = 5;
constexpr qreal kFadeStep = 0.1;

QRect AvailableArea()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

} // namespace

HXRunResultWidget::HXRunResultWidget(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      label_(new QLabel(this))
{
    setObjectName(QStringLiteral("HXRunResultWidget"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(kWidth, kHeight);
    label_->setObjectName(QStringLiteral("label_result"));
    label_->setStyleSheet(QStringLiteral("background:transparents;\nbackground-color: rgb(254, "
                                         "156, 31);\nborder-radius:5px;"));
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    label_->setFixedWidth(kWidth);
    label_->setMinimumHeight(kMinimumLabelHeight);
    // The label, and so the window, never grows taller than the area it slides into.
    label_->setMaximumHeight(AvailableArea().height());

    moveTimer_.setInterval(kMoveMs);
    stayTimer_.setInterval(kStayMs);
    fadeTimer_.setInterval(kFadeMs);
    connect(&moveTimer_, &QTimer::timeout, this, &HXRunResultWidget::onMove);
    connect(&stayTimer_, &QTimer::timeout, this, &HXRunResultWidget::onStay);
    connect(&fadeTimer_, &QTimer::timeout, this, &HXRunResultWidget::onClose);
}

void HXRunResultWidget::ShowText(const QString &text)
{
    if (text == text_) {
        return;
    }
    text_ = text;
    label_->setText(text);
    label_->adjustSize();
    // The window is at least kHeight tall. A taller wrapped text grows it, and the label is then
    // stretched to the window's height so its background fills it.
    resize(kWidth, std::max(kHeight, label_->height()));
    label_->resize(kWidth, height());

    const QRect area = AvailableArea();
    x_ = area.right() + 1 - width();
    // One pixel past the bottom edge, the window is out of sight. A 54-pixel window then needs 11
    // steps of 5 pixels, about 275 ms, to reach targetY_.
    currentY_ = area.bottom() + 1;
    targetY_ = area.bottom() + 1 - height();
    opacity_ = 1.0;
    setWindowOpacity(opacity_);
    // A new text restarts the slide at full opacity, even while an earlier notice is staying or
    // fading.
    stayTimer_.stop();
    fadeTimer_.stop();
    move(x_, currentY_);
    show();
    moveTimer_.start();
}

void HXRunResultWidget::onMove()
{
    currentY_ -= kMoveStep;
    if (currentY_ <= targetY_) {
        currentY_ = targetY_;
        moveTimer_.stop();
        stayTimer_.start();
    }
    move(x_, currentY_);
}

void HXRunResultWidget::onStay()
{
    stayTimer_.stop();
    fadeTimer_.start();
}

void HXRunResultWidget::onClose()
{
    opacity_ -= kFadeStep;
    if (opacity_ <= 0.0) {
        fadeTimer_.stop();
        close();
        text_.clear();
        return;
    }
    setWindowOpacity(opacity_);
}
