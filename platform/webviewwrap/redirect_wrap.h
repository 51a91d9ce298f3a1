#ifndef REDIRECT_WRAP_H
#define REDIRECT_WRAP_H

#include <QNetworkAccessManager>
#include <QObject>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <memory>

#include "webviewwrap.h"

class QNetworkReply;

// Follows a login address's HTTP redirects on its own thread and reports
// every address, the first one included, from that thread.
class RedirectFollower : public QObject {
    Q_OBJECT

public:
    explicit RedirectFollower(IWebViewWrapCallBack *callback);

    void Silence() { silenced_ = true; }

public slots:
    void Follow(const QUrl &url);

private:
    void OnFinished(QNetworkReply *reply);
    void Report(const QUrl &url);

    IWebViewWrapCallBack *const callback_;
    std::atomic<bool> silenced_{false};
    QNetworkAccessManager *network_ = nullptr;
    int hops_ = 0;
};

// The test build of the web view: no web engine and no picture, only the
// navigation a browser would make through redirects. It reports from a thread
// of its own, as an embedded browser may, so its host has to hand the reports
// over to its GUI thread.
class RedirectWrap : public IWebViewWrap {
public:
    explicit RedirectWrap(IWebViewWrapCallBack *callback);
    ~RedirectWrap() override;

    void Load(const char *url) override;
    void Resize(int, int) override {}
    void Finish() override;

private:
    QThread thread_;
    RedirectFollower *follower_;
};

#endif // REDIRECT_WRAP_H
