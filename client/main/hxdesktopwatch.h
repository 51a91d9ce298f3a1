#ifndef HXDESKTOPWATCH_H
#define HXDESKTOPWATCH_H

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QTimer>
#include <cstdint>

// What the X desktop does that the client's windows must follow: a
// compositing manager coming or going (the owner of the _NET_WM_CM_Sn
// selection), a system tray coming or going (the owner of
// _NET_SYSTEM_TRAY_Sn), and other windows mapped or restacked. Without X
// both states are fixed at start and nothing is reported. GUI thread; the
// main window owns one and its helpers share it.
class HXDesktopWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit HXDesktopWatch(QObject *parent);
    ~HXDesktopWatch() override;

    // Whether a compositing manager blends translucent windows now.
    bool IsCompositing() const { return compositor_.owned; }
    // Whether a system tray takes icons now.
    bool HasTray() const { return tray_.owned; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

signals:
    void compositingChanged(bool compositing);
    void trayChanged(bool present);
    // Another window came up or moved in the stack. Reported at once, then
    // at most once more per short interval while a burst lasts.
    void windowsRestacked();

private:
    // A manager selection and whether someone holds it.
    struct Selection {
        uint32_t atom = 0;
        bool owned = false;
    };

    void WatchX11();
    void OnSelectionNotify(const void *event);
    void OnRestacked();
    void OnRestackQuiet();

    Selection compositor_;
    Selection tray_;
    bool x11_ = false;
    uint32_t root_ = 0;
    uint8_t selectionEvent_ = 0;
    QTimer restackQuiet_;
    bool restackPending_ = false;
};

#endif // HXDESKTOPWATCH_H
