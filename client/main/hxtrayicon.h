#ifndef HXTRAYICON_H
#define HXTRAYICON_H

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QRect>
#include <QString>

#include "hxtunnelswitch.h"

class HXDesktopWatch;
class QAction;
class QSystemTrayIcon;
class QWidget;

// The icon and the tooltip text of the tray for a state of the tunnel.
QIcon HXTrayStateIcon(HXTunnelSwitch::State state);
QString HXTrayStateText(HXTunnelSwitch::State state);

// The main window's icon in the system tray: the tunnel's state, and a menu
// to show the window, switch the tunnel and quit. The icon is shown while the
// desktop has a tray, also one started after the window, and the window
// behaves as without it while there is none.
class HXTrayIcon : public QObject {
    Q_OBJECT

public:
    // Owned by window; switches through tunnel as the status bar does, so
    // turning the tunnel off is confirmed the same way; desktop tells
    // whether a tray is there.
    HXTrayIcon(HXTunnelSwitch &tunnel, const HXDesktopWatch &desktop, QWidget *window);
    ~HXTrayIcon() override;

    bool IsShown() const;
    QString ToolTip() const;
    // Where the tray shows the icon, on the screen.
    QRect Geometry() const;
    QMenu *Menu() { return &menu_; }

private:
    void ShowState(HXTunnelSwitch::State state);
    void ShowWindow();

    HXTunnelSwitch &tunnel_;
    QWidget *const window_;
    QMenu menu_;
    QAction *const showAction_;
    QAction *const tunnelAction_;
    QAction *const quitAction_;
    QSystemTrayIcon *const icon_;
};

#endif // HXTRAYICON_H
