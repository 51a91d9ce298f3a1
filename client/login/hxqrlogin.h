#ifndef HXQRLOGIN_H
#define HXQRLOGIN_H

class HXIServer;
class HXLoginFlow;
class HXLoginModeView;
class HXStepLights;

// The QR-code login: asking the controller for a code to show, and what its
// reports on the shown code change. There is no timer of its own: expiry and
// refresh come from the controller. The view, flow, lights and session
// outlive it.
class HXQrLogin {
public:
    HXQrLogin(HXLoginModeView &view, HXLoginFlow &flow, HXStepLights &steps, HXIServer *server);

    // Starts a QR login; one that cannot be sent shows the code as expired.
    void Start();
    // A new code in place of the shown one.
    void Refresh();
    // The controller's report on the shown code (1 scanned, 3 expired).
    void Report(int state);
    // No usable code: the overlay offers a new one.
    void Expire();

private:
    HXLoginModeView &view_;
    HXLoginFlow &flow_;
    HXStepLights &steps_;
    HXIServer *const server_;
};

#endif // HXQRLOGIN_H
