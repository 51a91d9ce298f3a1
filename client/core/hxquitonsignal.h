#ifndef HXQUITONSIGNAL_H
#define HXQUITONSIGNAL_H

#include <QObject>
#include <QTimer>

// Ends the Qt event loop when the process gets SIGTERM or SIGINT, so that the
// program's normal shutdown (windows closed, session logged out, library
// finalised) runs. The handler only sets a flag; a timer on the GUI thread
// looks at it, since no Qt call is safe inside a signal handler.
class HXQuitOnSignal : public QObject {
    Q_OBJECT

public:
    // Installs the handlers; the previous ones come back on destruction.
    explicit HXQuitOnSignal(QObject *parent = nullptr);
    ~HXQuitOnSignal() override;

    // The signal that asked the program to stop, 0 when none did.
    static int Received();

private:
    void Check();

    QTimer timer_;
    bool quitting_ = false;
};

#endif // HXQUITONSIGNAL_H
