#ifndef WEBENGINE_WRAP_H
#define WEBENGINE_WRAP_H

#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>

#include "webviewwrap.h"

class QWebEngineView;

// A page that reports every main-frame navigation it starts (links, form
// posts, HTTP redirects) before it happens, so the host sees the redirect
// back to it even when that address itself never loads.
class ReportingPage : public QWebEnginePage {
    Q_OBJECT

public:
    ReportingPage(QWebEngineProfile *profile, IWebViewWrapCallBack *callback, QObject *parent);

    // After this no report leaves the page.
    void Silence() { callback_ = nullptr; }
    void Report(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    IWebViewWrapCallBack *callback_;
    QUrl lastReported_;
};

// The users' web view: a Qt WebEngine view, a child of the host's widget,
// with a private (off-the-record) profile so that nothing of the provider's
// session is kept on disk after the dialog closes.
class WebEngineWrap : public IWebViewWrap {
public:
    WebEngineWrap(QWidget *parent, IWebViewWrapCallBack *callback);
    ~WebEngineWrap() override;

    void Load(const char *url) override;
    void Resize(int width, int height) override;
    void Finish() override;

private:
    QPointer<QWebEngineView> view_;
    QPointer<ReportingPage> page_;
    QPointer<QWebEngineProfile> profile_;
};

#endif // WEBENGINE_WRAP_H
