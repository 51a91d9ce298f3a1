#ifndef HXDESKTOPWATCH_H
#define HXDESKTOPWATCH_H

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QTimer>
#include <cstdint>

// What the X desktop does that the screen watermark must follow: a
// compositing manager coming or going (the owner of the _NET_WM_CM_Sn
// selection), and other windows mapped or restacked above it. Without X the
// compositing state is fixed and nothing is reported.
class HXDesktopWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit HXDesktopWatch(QObject *parent);
    ~HXDesktopWatch() override;

    // Whether a compositing manager blends translucent windows now.
    bool IsCompositing() const { return compositing_; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

signals:
    void compositingChanged(bool compositing);
    // Another window came up or moved in the stack; a burst gives one signal.
    void windowsRestacked();

private:
    void WatchX11();
    void OnSelectionNotify(const void *event);

    bool compositing_;
    bool x11_ = false;
    uint32_t root_ = 0;
    uint32_t selection_ = 0;
    uint8_t selectionEvent_ = 0;
    QTimer restacked_;
};

#endif // HXDESKTOPWATCH_H
