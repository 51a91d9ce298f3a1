/*
 * Test build of the web view. Each Load is queued to a RedirectFollower on a private thread, which
 * fetches the address with manual redirects and reports it and each redirect target through the
 * host's callback. Finish sets an atomic flag that stops further reports and fetches. The
 * destructor then ends the thread, whose finished signal deletes the follower there.
 */
#include "redirect_wrap.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// Like a browser, give up on a redirect loop.
constexpr int kMaxHops = 20;

} // namespace

RedirectFollower::RedirectFollower(IWebViewWrapCallBack *callback) : callback_(callback) {}

void RedirectFollower::Report(const QUrl &url)
{
    if (!silenced_) {
        callback_->OnNavigated(url.toEncoded().constData());
    }
}

void RedirectFollower::Follow(const QUrl &url)
{
    // The manager is created here, on the follower's thread, and parented to the follower so it is
    // deleted with it.
    if (network_ == nullptr) {
        network_ = new QNetworkAccessManager(this);
        connect(network_, &QNetworkAccessManager::finished, this, &RedirectFollower::OnFinished);
    }
    Report(url);
    if (silenced_) {
        return;
    }
    QNetworkRequest request(url);
    // The manual policy keeps Qt from following redirects itself, so each hop returns to
    // OnFinished and gets reported.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    network_->get(request);
}

void RedirectFollower::OnFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // hops_ is never reset, so it counts across loads; the 21st redirect is not followed.
    if (target.isEmpty() || ++hops_ > kMaxHops) {
        return;
    }
    // A relative target is resolved against the address that answered.
    Follow(reply->url().resolved(target));
}

RedirectWrap::RedirectWrap(IWebViewWrapCallBack *callback)
    : follower_(new RedirectFollower(callback))
{
    follower_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, follower_, &QObject::deleteLater);
    thread_.start();
}

RedirectWrap::~RedirectWrap()
{
    Finish();
    thread_.quit();
    thread_.wait();
}

void RedirectWrap::Load(const char *url)
{
    const QUrl address(QString::fromUtf8(url));
    // The address is copied into the lambda, so the caller's text need not outlive Load; Follow
    // then runs on the follower's thread.
    QMetaObject::invokeMethod(
        follower_, [this, address]() { follower_->Follow(address); }, Qt::QueuedConnection);
}

void RedirectWrap::Finish()
{
    follower_->Silence();
}

extern "C" Q_DECL_EXPORT IWebViewWrap *CreateWebViewWrap(QWidget *, IWebViewWrapCallBack *callback)
{
    // parent is not used, because this view has no widget.
    if (callback == nullptr) {
        return nullptr;
    }
    return new RedirectWrap(callback);
}
