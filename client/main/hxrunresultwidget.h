#ifndef HXRUNRESULTWIDGET_H
#define HXRUNRESULTWIDGET_H

#include <QLabel>
#include <QString>
#include <QTimer>
#include <QWidget>

// The notice that slides up from the bottom right corner of the screen with
// the result of opening a resource, stays five seconds and fades away.
class HXRunResultWidget : public QWidget {
    Q_OBJECT

public:
    explicit HXRunResultWidget(QWidget *parent = nullptr);

    // Shows text; the text already showing is not shown again.
    void ShowText(const QString &text);
    QString Text() const { return text_; }

public slots:
    void onMove();
    void onStay();
    void onClose();

private:
    QLabel *const label_;
    QString text_;
    int x_ = 0;
    int targetY_ = 0;
    int currentY_ = 0;
    qreal opacity_ = 1.0;
    QTimer moveTimer_;
    QTimer stayTimer_;
    QTimer fadeTimer_;
};

#endif // HXRUNRESULTWIDGET_H
