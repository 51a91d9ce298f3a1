#include "hxweblogindialog.h"
#include "ui_hxweblogindialog.h"

#include <QCoreApplication>
#include <QLibrary>

#include "base/hxlog.h"
#include "hxframelessdrag.h"
#include "hxweblogincode.h"

namespace {

const char kLibrary[] = "/../lib/libwebviewwrap.so";
const char kCloseIcon[] = ":/images/style/grey/main_window/close_icon.png";

} // namespace

HXWebLoginDialog::HXWebLoginDialog(QWidget *parent) : QDialog(parent), ui_(new Ui::HXWebLoginDialog)
{
    ui_->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    HXFramelessDrag::Install(this);
    ui_->button_close->setIcon(QIcon(QLatin1String(kCloseIcon)));
    CreateWebView();
    ui_->widget_title->raise();
}

HXWebLoginDialog::~HXWebLoginDialog() = default;

QString HXWebLoginDialog::LibraryPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1String(kLibrary);
}

void HXWebLoginDialog::CreateWebView()
{
    // The library stays loaded for the rest of the run: the view's code must
    // not go away under objects Qt may still hold for it.
    QLibrary library(LibraryPath());
    auto create = reinterpret_cast<CreateWebViewWrapFunction>(library.resolve(WEBVIEWWRAP_FACTORY));
    if (create == nullptr) {
        HXLOG_WARN("web view unavailable: %s", library.errorString().toUtf8().constData());
        return;
    }
    webView_.reset(create(this, this));
    if (webView_ == nullptr) {
        HXLOG_WARN("the web view library made no view");
        return;
    }
    webView_->Resize(width(), height());
}

bool HXWebLoginDialog::Load(const QString &address)
{
    if (webView_ == nullptr) {
        return false;
    }
    loginAddress_ = QUrl(address);
    webView_->Load(address.toUtf8().constData());
    return true;
}

void HXWebLoginDialog::OnNavigated(const char *url)
{
    // The view may report from a thread of its own; the dialog is touched only
    // on the GUI thread, and not at all once it is gone.
    const QUrl address(QString::fromUtf8(url));
    QMetaObject::invokeMethod(
        this, [this, address]() { HandleNavigation(address); }, Qt::QueuedConnection);
}

void HXWebLoginDialog::HandleNavigation(const QUrl &url)
{
    if (!code_.isEmpty() || webView_ == nullptr) {
        return;
    }
    const QString code = HXWebLoginCode(loginAddress_, url);
    if (code.isEmpty()) {
        return;
    }
    code_ = code;
    webView_->Finish();
    accept();
}

void HXWebLoginDialog::on_button_close_clicked()
{
    reject();
}
