#ifndef HXNETWORKTESTDIALOG_H
#define HXNETWORKTESTDIALOG_H

#include <QDialog>
#include <QString>
#include <memory>

class HXConfig;
class HXContext;
class HXIServer;

namespace Ui {
class HXNetworkTestDialog;
}

// Checks whether the selected controller can be reached before logging in:
// the SPA test knocks through the session and reports the controller's
// answer; the TCP test opens a plain connection (through the configured
// SOCKS5 proxy, if any), which the controller refuses until a knock opened its
// firewall. Every result is a line in the log, newest on top.
class HXNetworkTestDialog : public QDialog {
    Q_OBJECT

public:
    HXNetworkTestDialog(const QString &user, const QString &password, HXContext &context,
                        HXIServer *server, HXConfig &config, QWidget *parent = nullptr);
    ~HXNetworkTestDialog() override;

public slots:
    void slotTestSendSpaResult(int code, const QString &comment);

private slots:
    void on_button_tcp_test_clicked();
    void on_button_spa_test_clicked();
    void on_button_close_clicked();

private:
    void AppendLog(const QString &message);

    const std::unique_ptr<Ui::HXNetworkTestDialog> ui_;
    HXIServer *const server_;
    HXConfig &config_;
    const QString user_;
    const QString password_;
};

#endif // HXNETWORKTESTDIALOG_H
