#ifndef HXSECONDFACTORPROMPT_H
#define HXSECONDFACTORPROMPT_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class HXContext;
class HXIServer;
class HXLoginFlow;
class HXTokenAuthWidget;
class HXTrustDeviceWidget;
class QPushButton;
class QWidget;

// What the login window asks on the controller's behalf once the password is
// through: the second-factor code, run modally over the window while the
// login may still need it, the countdown on the login button while the
// controller checks the code, and whether to trust this device. The window,
// its login button, its flow, the context and the session all outlive it.
class HXSecondFactorPrompt : public QObject {
    Q_OBJECT

public:
    HXSecondFactorPrompt(QWidget &window, QPushButton &loginButton, HXLoginFlow &flow,
                         HXContext &context, HXIServer *server);
    ~HXSecondFactorPrompt() override;

    // The controller asks user for a code; an open prompt is only raised.
    void Ask(const QString &user);
    // The controller refused the code: says why, then asks again.
    void Refused(const QString &comment, const QString &user);
    // The login ended with code: the countdown stops, and a failure closes an
    // open prompt (which is deleted once its exec() has returned).
    void LoginEnded(int code);
    // The controller asks whether to trust this device.
    void AskTrust();

signals:
    // The user cancelled the code prompt.
    void declined();
    void trustAccepted();
    void trustRejected();

private:
    void RunPrompt(const QString &user);
    void OnCountdownTick();

    QWidget &window_;
    QPushButton &loginButton_;
    HXLoginFlow &flow_;
    HXContext &context_;
    HXIServer *const server_;
    QTimer countdownTimer_;
    QPointer<HXTokenAuthWidget> tokenWidget_;
    QPointer<HXTrustDeviceWidget> trustWidget_;
};

#endif // HXSECONDFACTORPROMPT_H
