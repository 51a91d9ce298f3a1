#ifndef RESETPASSWDTOKENAUTHWIDGET_H
#define RESETPASSWDTOKENAUTHWIDGET_H

#include <QDialog>
#include <QString>
#include <memory>

class HXContext;
class HXIServer;

namespace Ui {
class ResetPasswdTokenAuthWidget;
}

// First step of a password reset: the user proves who they are with the
// account name and a one-time token of the client's authenticator. When the
// controller accepts the token, the second step (ResetPasswordWidget) opens;
// its acceptance accepts this dialog too.
class ResetPasswdTokenAuthWidget : public QDialog {
    Q_OBJECT

public:
    ResetPasswdTokenAuthWidget(const QString &user, HXContext &context, HXIServer *server,
                               QWidget *parent = nullptr);
    ~ResetPasswdTokenAuthWidget() override;

public slots:
    void OnNextStepClicked();
    void OnShowResetPasswdWidget(bool result, const QString &comment);

private slots:
    void on_button_close_clicked();

private:
    const std::unique_ptr<Ui::ResetPasswdTokenAuthWidget> ui_;
    HXIServer *const server_;
    // A token check was sent and its answer is still due.
    bool waiting_ = false;
};

#endif // RESETPASSWDTOKENAUTHWIDGET_H
