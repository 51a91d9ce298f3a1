#ifndef HXWEBLOGINDIALOG_H
#define HXWEBLOGINDIALOG_H

#include <QDialog>
#include <QString>
#include <QUrl>
#include <memory>

#include "webviewwrap.h"

namespace Ui {
class HXWebLoginDialog;
}

// The external (web) login: an embedded web view from the run-time library
// "libwebviewwrap.so" opens the identity provider's login address and reports
// every address it navigates to; the dialog is accepted as soon as one is the
// provider's redirect back to us with a code (see HXWebLoginCode). Without the
// library the dialog opens empty and the user closes it.
class HXWebLoginDialog : public QDialog, public IWebViewWrapCallBack {
    Q_OBJECT

public:
    explicit HXWebLoginDialog(QWidget *parent = nullptr);
    ~HXWebLoginDialog() override;

    // Where the client looks for the library: the program folder followed by
    // "/../lib/libwebviewwrap.so".
    static QString LibraryPath();

    // Opens the login address; false (and nothing shown) without a web view.
    bool Load(const QString &address);
    // The code of an accepted login.
    QString Result() const { return code_; }

    // From the web view, on whichever thread it reports on.
    void OnNavigated(const char *url) override;

private slots:
    void on_button_close_clicked();

private:
    void CreateWebView();
    // On the GUI thread.
    void HandleNavigation(const QUrl &url);

    const std::unique_ptr<Ui::HXWebLoginDialog> ui_;
    std::unique_ptr<IWebViewWrap> webView_;
    QUrl loginAddress_;
    QString code_;
};

#endif // HXWEBLOGINDIALOG_H
