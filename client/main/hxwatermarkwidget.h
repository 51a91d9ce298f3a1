#ifndef HXWATERMARKWIDGET_H
#define HXWATERMARKWIDGET_H

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>

// One watermark layer: the text repeated in turned rows over the whole
// widget. Never takes a click: as a child of the main window it lets the
// mouse through; as a window over a screen it is transparent for input.
class HXWaterMarkWidget : public QWidget {
    Q_OBJECT

public:
    // Without a parent the widget is a window over a screen.
    HXWaterMarkWidget(QWidget *parent, const QString &text, uint32_t argb, int pointSize);

    QString Text() const { return text_; }
    QColor Colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const QString text_;
    const QColor colour_;
    const int pointSize_;
    const qreal opacity_;
};

#endif // HXWATERMARKWIDGET_H
