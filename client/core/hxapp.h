#ifndef HXAPP_H
#define HXAPP_H

#include <QApplication>
#include <QString>
#include <string>

#include "hxconfig.h"
#include "hxcontext.h"
#include "hxsingleinstance.h"

class HXIServer;

// The client's application object. It refuses a second running instance of
// the same user (which hands over to the first), and owns the application
// context and the configuration store, which every window reaches through it.
//
// Life of the program:
//     HXApp app(argc, argv);
//     if (app.Init() != 0) return 1;
//     ... show the login window, app.exec() ...
//     app.FInit();
class HXApp : public QApplication {
public:
    HXApp(int &argc, char **argv);
    // Shuts logging down, then destroys the configuration, the context (which
    // releases a session that FInit left) and the single-instance lock.
    ~HXApp() override;
    HXApp(const HXApp &) = delete;
    HXApp &operator=(const HXApp &) = delete;

    // Brings the client up: application font, single-instance lock,
    // configuration, context with the platform library, logging, style sheet,
    // language bundle and event tracking; the first failing step ends it.
    // Returns 0 when ready; -1 when another instance of the user runs (after
    // asking it to come forward and telling the user), the user's runtime
    // folder is unusable (after telling the user) or a compiled-in resource
    // is missing; the platform library's code when it cannot initialise
    // (after telling the user).
    int Init();
    // Releases the controller session, which finalises the platform library.
    // Called once, after the event loop.
    void FInit();

    // Run-time change of a log category's level ("app" or "sdk"), as a level
    // index 0 to 4; the settings page sets both.
    static void SetLogLevel(const std::string &category, int level);

    // The running application object; null when the application is not an HXApp.
    static HXApp *Instance();

    // The controller session, created by Init; null before Init and after FInit.
    HXIServer *Server() const { return context_.Server(); }
    HXContext &Context() { return context_; }
    HXConfig &Config() { return config_; }

    // The lock held from Init on; its activationRequested() asks for the window.
    HXSingleInstance &SingleInstance() { return singleInstance_; }

private:
    void LoadApplicationFont();
    bool ClaimSingleInstance();
    bool LoadStyleSheet();
    bool RegisterLanguageBundle();
    void StartEventTracking();

    // Constructed in this order, destroyed in the reverse one.
    HXSingleInstance singleInstance_;
    HXContext context_;
    HXConfig config_;
};

#endif // HXAPP_H
