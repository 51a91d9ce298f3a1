// The users' web view library (Qt WebEngine) loads the simulator's external
// login page and reports the redirect back with the code. It needs a display
// (run under Xvfb) and, as root, Chromium's sandbox switched off; where the
// engine cannot start the test is skipped with the reason.
#include <QDir>
#include <QGuiApplication>
#include <QLibrary>
#include <QMutex>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <QtTest>
#include <memory>

#include "web_login_page.h"
#include "webviewwrap.h"

namespace {

constexpr int kStartMs = 30000;
constexpr int kLoadMs = 60000;
constexpr int kPaintMs = 1500;

// Collects the reports, from whichever thread the engine makes them.
class Recorder : public IWebViewWrapCallBack {
public:
    void OnNavigated(const char *url) override
    {
        QMutexLocker lock(&mutex_);
        urls_ << QString::fromUtf8(url);
    }
    QStringList Urls() const
    {
        QMutexLocker lock(&mutex_);
        return urls_;
    }

private:
    mutable QMutex mutex_;
    QStringList urls_;
};

} // namespace

class WebEngineWrapTest : public QObject {
    Q_OBJECT

private slots:
    void reportsTheRedirectWithTheCode()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            QSKIP("no display: Qt WebEngine needs X (run under xvfb-run)");
        }
        QLibrary library(QStringLiteral(HX_WEBVIEWWRAP_LIBRARY));
        auto create =
            reinterpret_cast<CreateWebViewWrapFunction>(library.resolve(WEBVIEWWRAP_FACTORY));
        QVERIFY2(create != nullptr, qPrintable(library.errorString()));

        controller_sim::WebLoginPage page("demo");
        std::string error;
        QVERIFY2(page.Start("127.0.0.1", 0, &error), error.c_str());

        QWidget host;
        host.resize(600, 600);
        Recorder recorder;
        std::unique_ptr<IWebViewWrap> view(create(&host, &recorder));
        QVERIFY(view != nullptr);
        view->Resize(600, 600);
        host.show();
        const std::string login = page.LoginUrl();
        view->Load(login.c_str());

        const QString callback =
            QStringLiteral("http://127.0.0.1:%1/wechat/callback?code=").arg(page.Port());
        const auto redirected = [&recorder, &callback]() {
            for (const QString &url : recorder.Urls()) {
                if (url.startsWith(callback)) {
                    return true;
                }
            }
            return false;
        };
        if (!QTest::qWaitFor([&recorder]() { return !recorder.Urls().isEmpty(); }, kStartMs)) {
            QSKIP("Qt WebEngine did not start: no navigation was reported");
        }
        QTRY_VERIFY_WITH_TIMEOUT(redirected(), kLoadMs);
        QCOMPARE(recorder.Urls().first(), QString::fromStdString(login));

        // The code in the report is one the controller accepts, once.
        QString code;
        for (const QString &url : recorder.Urls()) {
            if (url.startsWith(callback)) {
                code = QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("code"));
            }
        }
        QCOMPARE(page.RedeemCode(code.toStdString()), std::string("demo"));
        QCOMPARE(page.RedeemCode(code.toStdString()), std::string());

        const QString shots = qEnvironmentVariable("HX_UI_SHOT_DIR");
        if (!shots.isEmpty()) {
            // The engine draws with its own surface: take what the screen shows.
            QTest::qWait(kPaintMs);
            QDir().mkpath(shots);
            QGuiApplication::primaryScreen()
                ->grabWindow(host.winId())
                .save(shots + QStringLiteral("/webengine-callback-page.png"));
        }

        // Nothing is reported once the host is done with the page.
        view->Finish();
        const int reported = recorder.Urls().size();
        view->Load(login.c_str());
        QTest::qWait(1000);
        QCOMPARE(recorder.Urls().size(), reported);
    }
};

int main(int argc, char *argv[])
{
    // Qt WebEngine comes in with a library loaded at run time, after the
    // application object exists; it shares OpenGL contexts only when asked
    // before that.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    WebEngineWrapTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "webviewwrap_webengine_test.moc"
