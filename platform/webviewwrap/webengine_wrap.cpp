#include "webengine_wrap.h"

#include <QWebEngineProfile>
#include <QWebEngineView>

ReportingPage::ReportingPage(QWebEngineProfile *profile, IWebViewWrapCallBack *callback,
                             QObject *parent)
    : QWebEnginePage(profile, parent), callback_(callback)
{
    // The address bar's view of things: also catches navigations that the
    // request hook does not see (history, fragment changes).
    connect(this, &QWebEnginePage::urlChanged, this, &ReportingPage::Report);
}

void ReportingPage::Report(const QUrl &url)
{
    if (callback_ == nullptr || url == lastReported_ || url.isEmpty()) {
        return;
    }
    lastReported_ = url;
    callback_->OnNavigated(url.toEncoded().constData());
}

bool ReportingPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame)
{
    if (isMainFrame) {
        Report(url);
    }
    // The host may have finished with the page inside the report.
    return callback_ != nullptr;
}

WebEngineWrap::WebEngineWrap(QWidget *parent, IWebViewWrapCallBack *callback)
{
    view_ = new QWebEngineView(parent);
    // Without a storage name the profile is off the record: cookies and cache
    // live in memory only.
    profile_ = new QWebEngineProfile(view_);
    page_ = new ReportingPage(profile_, callback, view_);
    view_->setPage(page_);
    view_->show();
}

WebEngineWrap::~WebEngineWrap()
{
    Finish();
    // The page must go before its profile.
    delete page_.data();
    delete view_.data();
}

void WebEngineWrap::Load(const char *url)
{
    if (page_ != nullptr) {
        page_->load(QUrl(QString::fromUtf8(url)));
    }
}

void WebEngineWrap::Resize(int width, int height)
{
    if (view_ != nullptr) {
        view_->setGeometry(0, 0, width, height);
    }
}

void WebEngineWrap::Finish()
{
    if (page_ != nullptr) {
        page_->Silence();
        page_->triggerAction(QWebEnginePage::Stop);
    }
}

extern "C" Q_DECL_EXPORT IWebViewWrap *CreateWebViewWrap(QWidget *parent,
                                                         IWebViewWrapCallBack *callback)
{
    if (parent == nullptr || callback == nullptr) {
        return nullptr;
    }
    return new WebEngineWrap(parent, callback);
}
