#ifndef HXTRAYICON_H
#define HXTRAYICON_H

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QRect>
#include <QString>

#include "hxtunnelswitch.h"

class QAction;
class QSystemTrayIcon;
class QWidget;

// The icon and the tooltip text of the tray for a state of the tunnel.
QIcon HXTrayStateIcon(HXTunnelSwitch::State state);
QString HXTrayStateText(HXTunnelSwitch::State state);

// The main window's icon in the system tray: the tunnel's state, and a menu
// to show the window, switch the tunnel and quit. Where the desktop has no
// tray the icon is never shown and the window behaves as without it.
class HXTrayIcon : public QObject {
    Q_OBJECT

public:
    // Owned by window; switches through tunnel as the status bar does, so
    // turning the tunnel off is confirmed the same way.
    HXTrayIcon(HXTunnelSwitch &tunnel, QWidget *window);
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
