#ifndef HXROUNDEDCORNERS_H
#define HXROUNDEDCORNERS_H

#include <QObject>

class QWidget;

// Whether a compositing manager blends translucent windows now. Without one
// the transparent parts of a window show black. Wayland compositors always
// blend; offscreen and other platforms show no desktop behind a window.
bool HXDesktopComposites();

// Keeps the corners of a frameless window that paints itself rounded from
// showing black where nothing composites: the window is then cut to its
// rounded shape. Checked whenever the window is shown or resized.
class HXRoundedCorners : public QObject {
    Q_OBJECT

public:
    // The helper is owned by the window and lives as long as it.
    static HXRoundedCorners *Install(QWidget *window, qreal radius);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    HXRoundedCorners(QWidget *window, qreal radius);
    void Apply();

    QWidget *const window_;
    const qreal radius_;
};

#endif // HXROUNDEDCORNERS_H
