#ifndef HXMAINWINDOW_H
#define HXMAINWINDOW_H

#include <QMainWindow>
#include <QString>
#include <memory>

class HXConfig;
class HXContext;
class HXIServer;

namespace Ui {
class HXMainWindow;
}

// The client's window after a login. The login window makes it when a login
// succeeds and shows itself again when this window emits logout().
class HXMainWindow : public QMainWindow {
    Q_OBJECT

public:
    HXMainWindow(HXContext &context, HXIServer *server, HXConfig &config,
                 QWidget *parent = nullptr);
    ~HXMainWindow() override;

    // The user's password state when it is not the normal one (2), with the
    // controller's message.
    void SetPasswordState(int state, const QString &message);

signals:
    void logout();
    void softwareclick();
    void exitWidget();

private slots:
    void on_button_logout_clicked();
    void onOfflineNotify(const QString &message);
    void onServerReconnectedError();
    void onLogout();

private:
    const std::unique_ptr<Ui::HXMainWindow> ui_;
    HXContext &context_;
    HXIServer *const server_;
    HXConfig &config_;
};

#endif // HXMAINWINDOW_H
