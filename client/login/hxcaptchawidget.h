#ifndef HXCAPTCHAWIDGET_H
#define HXCAPTCHAWIDGET_H

#include <QColor>
#include <QLine>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <array>

// Draws the captcha the controller sent: its first four characters over
// noise, in random colours. A press asks for another captcha.
class HXCaptchaWidget : public QWidget {
    Q_OBJECT

public:
    explicit HXCaptchaWidget(QWidget *parent = nullptr);

    // An empty text keeps the picture; any other draws new noise for the
    // widget's present size and repaints.
    void SetCaptcha(const QString &text);
    QString Captcha() const { return text_; }

signals:
    void pressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    static constexpr int kColours = 100;
    static constexpr int kPoints = 100;
    static constexpr int kLines = 10;

    QString text_;
    int width_ = 0;
    int height_ = 0;
    std::array<QColor, kColours> colours_;
    std::array<QPoint, kPoints> points_;
    std::array<QLine, kLines> lines_;
};

#endif // HXCAPTCHAWIDGET_H
