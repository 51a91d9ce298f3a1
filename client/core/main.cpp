// The client program: one instance per user, the login window first, and
// an orderly shutdown however the event loop ends.
#include <QApplication>
#include <QPointer>
#include <memory>

#include "hxapp.h"
#include "hxbreakpadhander.h"
#include "hxglobal.h"
#include "hxquitonsignal.h"
#include "login/hxloginframe.h"
#include "platformsdk.h"
#include "session/hxiserver.h"

namespace {

// Where the installed package keeps its libraries.
const char kPackageLibraryFolder[] = "/opt/apps/" HX_PACKAGE_ID "/files/lib/";

void AddLibraryPaths()
{
    QCoreApplication::addLibraryPath(QString::fromLatin1(kPackageLibraryFolder));
    QCoreApplication::addLibraryPath(QStringLiteral("%1/%2").arg(
        QString::fromStdString(HXPathUtil::GetAppModulePath()), QStringLiteral("../lib/")));
}

// Windows left open when the loop ends go before the session does, so that
// none of their code runs on a finalised session. Only windows that own
// themselves are deleted here (the main window, message boxes without a
// parent): the others belong to one of those and go with it.
void DestroyWindows()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->parentWidget() == nullptr && widget->testAttribute(Qt::WA_DeleteOnClose)) {
            windows.append(widget);
        }
    }
    for (const QPointer<QWidget> &window : windows) {
        delete window.data();
    }
}

// A later start of the same user asked for the client: every window the user
// works with comes forward, a dialog among them active (it waits for an answer).
// Overlays that take no input (the watermark) are left as they are.
void RaiseWindows()
{
    QWidget *active = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        if (!widget->isVisible() || (type != Qt::Window && type != Qt::Dialog) ||
            widget->windowFlags().testFlag(Qt::WindowTransparentForInput)) {
            continue;
        }
        if (widget->isMinimized()) {
            widget->showNormal();
        }
        widget->raise();
        if (active == nullptr || type == Qt::Dialog) {
            active = widget;
        }
    }
    if (active != nullptr) {
        active->activateWindow();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    AddLibraryPaths();
    // The web login's view (Qt WebEngine) is loaded at run time, after the
    // application object exists; it can share OpenGL contexts only when this
    // is asked for before.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    HXApp app(argc, argv);
    // From the start: a stop request during start-up ends a waiting message box too.
    HXQuitOnSignal quitOnSignal;
    if (app.Init() != 0) {
        return 1;
    }
    HXBreakpadHander::Instance()->SetDumpPath(HXDataFolder() + QStringLiteral("/dump"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&app.SingleInstance(), &HXSingleInstance::activationRequested, &RaiseWindows);

    auto login = std::make_unique<HXLoginFrame>(app.Context(), app.Server(), app.Config());
    login->show();
    const int code = app.exec();

    login.reset();
    DestroyWindows();
    // However the loop ended (a quit from the main window, a signal), the
    // session ends at the controller too.
    app.Server()->Logout();
    app.FInit();
    return code;
}
