#ifndef HXTOKENAUTHWIDGET_H
#define HXTOKENAUTHWIDGET_H

#include <QDialog>
#include <QString>
#include <memory>

class HXContext;
class HXIServer;
class HXTokenAuthDownloadWidget;
class HXTokenAuthShareKeyWidget;

namespace Ui {
class HXTokenAuthWidget;
}

// The second-factor prompt: a one-time code (authenticator, SMS, e-mail) or,
// for an approval challenge, an approver. For authenticator codes it also
// offers the app download picture and, while no authenticator is bound, the
// shared key to bind one as a QR code. Set up from the challenge the context
// holds when the prompt is made.
class HXTokenAuthWidget : public QDialog {
    Q_OBJECT

public:
    enum Usage {
        kDuringLogin = 0,    // the login window submits the result
        kFromMainWindow = 1, // the prompt submits the code itself
    };

    // resourceKind: "access" for a resource that demands a second factor,
    // empty during login.
    HXTokenAuthWidget(const QString &username, const QString &resourceKind, int usage,
                      HXContext &context, HXIServer *server, QWidget *parent = nullptr);
    ~HXTokenAuthWidget() override;

    // The approver's identifier for an approval challenge, otherwise the code typed.
    QString Result() const;

    QWidget *DownloadPopup() const;
    QWidget *ShareKeyPopup() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private slots:
    void on_button_download_clicked();
    void on_button_bind_clicked();
    void on_button_close_clicked();
    void on_button_cancel_clicked();
    void on_button_ok_clicked();

private:
    void SetUpFromChallenge();
    void SetUpApprovers();
    void SetUpAuthenticator(const QString &authenticatorKind, bool bound, const QString &key);
    void PlacePopup(QWidget *popup) const;
    void Leave();

    const std::unique_ptr<Ui::HXTokenAuthWidget> ui_;
    HXContext &context_;
    HXIServer *const server_;
    const int usage_;
    const QString resourceKind_;
    QString challengeKind_;
    std::unique_ptr<HXTokenAuthDownloadWidget> downloadPopup_;
    std::unique_ptr<HXTokenAuthShareKeyWidget> shareKeyPopup_;
};

#endif // HXTOKENAUTHWIDGET_H
