#ifndef RESETPASSWORDWIDGET_H
#define RESETPASSWORDWIDGET_H

#include <QDialog>
#include <QString>
#include <memory>

class HXIServer;

namespace Ui {
class ResetPasswordWidget;
}

// Second step of a password reset: the new password, typed twice. The
// controller's answer goes to the login window, which empties its password.
class ResetPasswordWidget : public QDialog {
    Q_OBJECT

public:
    ResetPasswordWidget(const QString &account, HXIServer *server, QWidget *parent = nullptr);
    ~ResetPasswordWidget() override;

public slots:
    void OnConfirmResetPasswdClicked();

private slots:
    void on_button_close_clicked();

private:
    const std::unique_ptr<Ui::ResetPasswordWidget> ui_;
    HXIServer *const server_;
};

#endif // RESETPASSWORDWIDGET_H
