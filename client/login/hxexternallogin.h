#ifndef HXEXTERNALLOGIN_H
#define HXEXTERNALLOGIN_H

#include <QString>

class HXConfig;
class HXContext;
class HXIServer;
class HXLoginLayout;
class QWidget;

// The login window's strip of other login ways: whether the web login is on
// offer (the web view library is installed and the selected node's controller
// offers it), asking the controller for its login address, and running the
// web login to a code. Everything it is given outlives it.
class HXExternalLogin {
public:
    HXExternalLogin(QWidget &window, HXLoginLayout &layout, HXContext &context, HXIServer *server,
                    HXConfig &config);

    void UpdateStrip();
    // Asks the controller for its login address again.
    void RefreshConfig();
    // The controller answered (or did not, timeout): the node remembers
    // whether it offers a web login.
    void OnFeatureConfig(bool timeout);
    // The user pressed the strip's button: the address to open, or empty when
    // none is known yet (it is asked for, and the user is told to wait).
    QString AddressOrAsk();
    // Runs the web login on address; the code of a finished login, or empty
    // (cancelled, or an address no login could return from, which is said).
    QString Run(const QString &address);

private:
    QWidget &window_;
    HXLoginLayout &layout_;
    HXContext &context_;
    HXIServer *const server_;
    HXConfig &config_;
    const bool available_;
    bool configRequested_ = false;
};

#endif // HXEXTERNALLOGIN_H
