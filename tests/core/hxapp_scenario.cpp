// One start of the client's application object against the platform library's
// double, in a process of its own (a process holds one QApplication only).
// hxapp_test runs it and judges the facts it prints, one "key=value" a line.
//
//   hxapp_scenario [--device-id ID] [--init-code N] [--hold] [--serve] [--finit]
//
//   --device-id ID  the identifier the double gives out
//   --init-code N   the double's QRVSDPInit fails with N
//   --hold          after Init, print "holding" and wait to be killed
//   --serve         after Init, print "serving", run the event loop and, when
//                   a later start asks for the window, print "activated" and end
//   --finit         after Init, call FInit and report the double's QRVSDPFini calls

#include <QCryptographicHash>
#include <QSettings>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <log4cpp/Category.hh>
#include <string>

#include "core/hxapp.h"
#include "login/hxmessageboxwidget.h"
#include "platformsdk_double.h"

namespace {

struct Options {
    std::string deviceId;
    bool failInit = false;
    int initCode = 0;
    bool hold = false;
    bool serve = false;
    bool finit = false;
};

Options ParseOptions(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--device-id") == 0 && hasValue) {
            options.deviceId = argv[++i];
        } else if (std::strcmp(argv[i], "--init-code") == 0 && hasValue) {
            options.failInit = true;
            options.initCode = std::stoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--hold") == 0) {
            options.hold = true;
        } else if (std::strcmp(argv[i], "--serve") == 0) {
            options.serve = true;
        } else if (std::strcmp(argv[i], "--finit") == 0) {
            options.finit = true;
        }
    }
    return options;
}

void Report(const char *key, const QString &value)
{
    std::cout << key << '=' << value.toStdString() << std::endl;
}

void Report(const char *key, long long value)
{
    std::cout << key << '=' << value << std::endl;
}

long long CallCount(const char *function)
{
    return static_cast<long long>(platformsdk_double::CallsOf(function).size());
}

void ReportStyleSheet(HXApp &app)
{
    const QByteArray styleSheetMd5 =
        QCryptographicHash::hash(app.styleSheet().toUtf8(), QCryptographicHash::Md5).toHex();
    Report("style_sheet_md5", QString::fromLatin1(styleSheetMd5));
}

void ReportStartedClient(HXApp &app)
{
    // Present only once the language bundle is registered.
    const QSettings language(QStringLiteral(":/language/language.ini"), QSettings::IniFormat);
    Report("language", language.value(QStringLiteral("language/code")).toString());
    Report("font_family", QApplication::font().family());
    Report("font_pixel_size", QApplication::font().pixelSize());
    Report("config_log_level", app.Config().GetLogLevel());
    Report("config_nodes", app.Config().GetNodeCount());
    Report("app_priority", log4cpp::Category::getInstance("app").getPriority());
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = ParseOptions(argc, argv);
    platformsdk_double::SetDeviceId(options.deviceId);
    if (options.failInit) {
        platformsdk_double::SetReturnCode("QRVSDPInit", options.initCode);
    }
    // A box Init shows is answered at once, as if the user pressed OK.
    HXMessageBoxWidget::setNextAnswer(HXMessageBoxWidget::Answer::Ok);

    HXApp app(argc, argv);
    const int result = app.Init();
    Report("init", result);
    Report("message", HXMessageBoxWidget::lastMessage());
    // Also for a start that ended at a message box: the box was styled.
    ReportStyleSheet(app);
    for (const platformsdk_double::Call &call : platformsdk_double::CallsOf("QRVSDPInit")) {
        Report("sdk_init_folder", QString::fromStdString(call.text));
        Report("sdk_init_level", call.number);
    }
    Report("callbacks", CallCount("QRVSDPSetEventCallBack"));
    if (result == 0) {
        ReportStartedClient(app);
    }

    if (options.hold) {
        std::cout << "holding" << std::endl;
        while (std::getchar() != EOF) {
        }
    }
    if (options.serve) {
        QObject::connect(&app.SingleInstance(), &HXSingleInstance::activationRequested, &app, [] {
            std::cout << "activated" << std::endl;
            QCoreApplication::quit();
        });
        std::cout << "serving" << std::endl;
        app.exec();
    }
    if (options.finit) {
        Report("fini_before_finit", CallCount("QRVSDPFini"));
        app.FInit();
        Report("fini_after_finit", CallCount("QRVSDPFini"));
        Report("server_after_finit", app.Server() == nullptr ? 0 : 1);
    }
    return 0;
}
