/*
 * Starts the client in a fixed order: application font and style sheet, the single-instance claim,
 * configuration, context initialisation, logging, the language bundle and finally event tracking.
 * Any failing step ends Init with a nonzero code, usually after a message box. FInit finalises the
 * context, and the destructor shuts logging down.
 */
#include "hxapp.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QResource>

#include "base/hxlog.h"
#include "eventtrack.h"
#include "hxglobal.h"
#include "hxlogging.h"
#include "hxplaceholdertint.h"
#include "login/hxmessageboxwidget.h"
#include "session/hxiserver.h"

namespace {

constexpr int kStartFailed = -1;
constexpr int kFontPixelSize = 15;
const char kFontFile[] = "/../var/res/font/SourceHanSansCN-Medium.ttf";
const char kStyleSheet[] = ":/qss/style/grey.css";
const char kLanguageBundle[] = ":/translator/hx_client_sdp";
const char kEnglish[] = "English";
const char kAlreadyRunning[] = "程序已启动！";
const char kInitFailed[] = "初始化失败";

} // namespace

HXApp::HXApp(int &argc, char **argv) : QApplication(argc, argv), context_(this) {}

HXApp::~HXApp()
{
    HXLogging::Shutdown();
}

HXApp *HXApp::Instance()
{
    // Null when the application object is not an HXApp or when none exists yet.
    return dynamic_cast<HXApp *>(QCoreApplication::instance());
}

int HXApp::Init()
{
    LoadApplicationFont();
    // Before any message box, so that the first one already looks like the client.
    if (!LoadStyleSheet()) {
        return kStartFailed;
    }

    if (!ClaimSingleInstance()) {
        return kStartFailed;
    }

    config_.Load();

    // A nonzero code from the context is logged with qWarning, shown in a message box and returned
    // unchanged as Init's result.
    const int result = context_.Initialise(config_);
    if (result != 0) {
        qWarning("%s: %d", kInitFailed, result);
        HXMessageBoxWidget::Exec(QString::fromUtf8(kInitFailed), false, nullptr);
        return result;
    }

    // Logging is set up only after the context has initialised, so earlier failures are reported
    // through qWarning and message boxes.
    HXLogging::Setup(static_cast<int>(config_.GetLogLevel()));

    if (!RegisterLanguageBundle()) {
        return kStartFailed;
    }

    StartEventTracking();
    HXLOG_INFO("App Init version: %s os: %s.", kHXClientVersion, kHXClientOs);
    return 0;
}

bool HXApp::ClaimSingleInstance()
{
    const char *complaint = kInitFailed;
    // Claimed goes on with the start. HeldByPeer hands over to the running client and complains
    // that it is already running. Unusable keeps the general failure text.
    switch (singleInstance_.TryClaim()) {
    case HXSingleInstance::Claim::Claimed:
        return true;
    case HXSingleInstance::Claim::HeldByPeer:
        // The running client comes forward; this start says so and ends.
        singleInstance_.HandOver();
        complaint = kAlreadyRunning;
        break;
    case HXSingleInstance::Claim::Unusable:
        break;
    }
    // Also on standard error, for a start from a terminal or a script.
    qWarning("%s", complaint);
    HXMessageBoxWidget::Exec(QString::fromUtf8(complaint), false, nullptr);
    return false;
}

void HXApp::FInit()
{
    HXLOG_INFO("App FInit.");
    context_.Finalise();
}

void HXApp::SetLogLevel(const std::string &category, int level)
{
    HXLogging::SetLevel(category, level);
}

void HXApp::LoadApplicationFont()
{
    // Without the font file the platform's default font stays.
    const int id =
        QFontDatabase::addApplicationFont(applicationDirPath() + QLatin1String(kFontFile));
    // When the font fails to load, the id is -1 and the families list is empty, so the default
    // font stays.
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        return;
    }
    QFont font = QApplication::font();
    font.setFamily(families.first());
    font.setPixelSize(kFontPixelSize);
    setFont(font);
}

bool HXApp::LoadStyleSheet()
{
    QFile file(QString::fromLatin1(kStyleSheet));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QByteArray text = file.readAll();
    const int end = text.indexOf('\0');
    // Style text ends at the first NUL byte, so nothing after one reaches setStyleSheet.
    if (end >= 0) {
        text.truncate(end);
    }
    setStyleSheet(QString::fromUtf8(text));
    HXPlaceholderTint::Install();
    return true;
}

bool HXApp::RegisterLanguageBundle()
{
    // The configuration answers Chinese whatever its file says, so the Chinese
    // bundle is the one registered.
    const bool english = config_.GetLanguage() == QLatin1String(kEnglish);
    const QString bundle =
        QLatin1String(kLanguageBundle) + QLatin1String(english ? "_en.rcc" : "_zh.rcc");
    // When registration fails, Init returns kStartFailed.
    return QResource::registerResource(bundle);
}

void HXApp::StartEventTracking()
{
    const QString deviceId = Server()->GetDeviceId();
    // An empty collector address and no headers: events are queued and staged but not sent until
    // ConfigureSending supplies an address.
    EventTrack::Instance().Init(deviceId.toUtf8().toStdString(), std::string(), {});
}
