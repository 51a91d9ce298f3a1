#ifndef HXLOGINDIALOGS_H
#define HXLOGINDIALOGS_H

#include <QObject>
#include <QString>

#include "core/hxconfig.h"

class HXContext;
class HXIServer;
class QAction;
class QMenu;
class QWidget;

// What the node dialogs changed, for the login window to follow.
struct HXNodeChange {
    // The nodes or the selection changed: the form is refilled.
    bool formChanged = false;
    // The selected controller's addresses changed: its configuration is asked
    // for again.
    bool addressChanged = false;
};

// The stored controller addresses differ between before and after.
bool HXAddressChanged(const LoginParam &before, const LoginParam &after);

// The dialogs the login window opens beside a login: the tools menu with its
// network test and password reset, the node list, and the first node asked for
// on a first start. Each runs modally at the window's position, kept on the
// screen. The window, context, session and configuration outlive it.
class HXLoginDialogs : public QObject {
    Q_OBJECT

public:
    HXLoginDialogs(QWidget &window, HXContext &context, HXIServer *server, HXConfig &config);

    // The controller allows resetting a password; the menu offers it from then on.
    void SetResetAllowed(bool allowed) { resetAllowed_ = allowed; }
    // Pops the tools menu just below button.
    void PopToolsMenu(QWidget &button);

    // A fresh node record; an accepted one is stored and selected.
    void AskForFirstNode();
    HXNodeChange RunNodeList();
    void RunNetworkTest(const QString &user, const QString &password);
    void RunPasswordReset(const QString &user);

signals:
    void networkTestChosen();
    void passwordResetChosen();

private:
    QWidget &window_;
    HXContext &context_;
    HXIServer *const server_;
    HXConfig &config_;
    bool resetAllowed_ = false;
    QMenu *toolsMenu_ = nullptr;
    QAction *resetAction_ = nullptr;
};

#endif // HXLOGINDIALOGS_H
