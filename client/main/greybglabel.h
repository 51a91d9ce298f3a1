#ifndef GREYBGLABEL_H
#define GREYBGLABEL_H

#include <QLabel>

// A translucent grey layer over a window or page while a modal step is under
// way (a dialog opened on it). It covers its parent and follows its size.
class GreyBgLabel : public QLabel {
    Q_OBJECT

public:
    explicit GreyBgLabel(QWidget *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void Cover();
};

#endif // GREYBGLABEL_H
