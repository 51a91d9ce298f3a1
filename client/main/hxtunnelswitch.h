#ifndef HXTUNNELSWITCH_H
#define HXTUNNELSWITCH_H

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class HXContext;
class HXIServer;
class QAbstractButton;
class QLabel;
class QPushButton;
class QWidget;

// The connection time as the status bar shows it: "(hh:mm:ss)", the hours
// growing past two digits rather than wrapping.
QString HXConnectTimeText(qint64 seconds);

// The status bar's tunnel switch: the state light and its text, the switch
// button, and the time connected, counted from the last connection. Turning
// the tunnel on needs no question; turning it off is confirmed first.
class HXTunnelSwitch : public QObject {
    Q_OBJECT

public:
    enum class State { Off, Connecting, Connected };

    struct Widgets {
        QAbstractButton *light;
        QLabel *state;
        QPushButton *button;
        QLabel *time;
    };

    // The widgets belong to window, which also parents the confirmation.
    HXTunnelSwitch(const Widgets &widgets, HXContext &context, HXIServer *server, QWidget *window);

    // Shows the tunnel up or down and tells the context; coming up restarts
    // the connection time.
    void Show(bool connected);
    bool IsConnected() const;
    State CurrentState() const { return state_; }
    // The switch was pressed: connects at once, or asks whether to disconnect.
    void Toggle();
    // The answers to the question Toggle asked.
    void ConfirmDisconnect();
    void KeepConnected();
    void ShowConnectTime();

signals:
    void stateChanged(HXTunnelSwitch::State state);

private:
    void SetState(State state);

    const Widgets widgets_;
    HXContext &context_;
    HXIServer *const server_;
    QWidget *const window_;
    QElapsedTimer connectedSince_;
    QTimer clock_;
    State state_ = State::Off;
};

#endif // HXTUNNELSWITCH_H
