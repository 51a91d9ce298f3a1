#ifndef HXSTATUSBAR_H
#define HXSTATUSBAR_H

#include <QObject>
#include <vector>

#include "session/hxprotocolrecords.h"

class HXConfig;
struct HXGatewayCounts;
class HXNetMonitorLabel;
class QLabel;
class QPushButton;
class QWidget;

// The main window's status bar apart from the tunnel switch: the session's
// addresses, the client version, the gateway summary on the data-center
// button, the controller's reachability, and the notice of a newer client in
// a strip of its own below the title bar, which the user may close.
class HXStatusBar : public QObject {
    Q_OBJECT

public:
    struct Widgets {
        QLabel *ip;
        QLabel *mac;
        QLabel *version;
        QPushButton *dataCenter;
        HXNetMonitorLabel *reachability;
        QWidget *noticeStrip;
        QLabel *notice;
        QPushButton *noticeClose;
    };

    // The widgets belong to window, which parents the helper; config outlives it.
    HXStatusBar(const Widgets &widgets, const HXConfig *config, QWidget *window);

    void ShowUser(const UserInfo &user);
    // Keeps the last picture when the list gives none (no gateways).
    void ShowGateways(const HXGatewayCounts &gateways);
    // Shows the controller's notice when it names a version other than this
    // one, unless the user closed it in this window.
    void ShowVersion(const VersionInfo &version);

private:
    void CloseNotice();

    const Widgets widgets_;
    bool noticeClosed_ = false;
};

#endif // HXSTATUSBAR_H
