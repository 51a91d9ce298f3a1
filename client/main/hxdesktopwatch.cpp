#include "hxdesktopwatch.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QX11Info>
#include <cstdlib>
#include <memory>
#include <string>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "base/hxlog.h"
#include "login/hxroundedcorners.h"

namespace {

// Restacks come in bursts (a window manager moves a frame and its client).
// The first is reported at once, so a window raised over the watermark is
// covered again before it is drawn; the rest of a burst gives one more
// report, so a window that fights for the top cannot make us spin.
constexpr int kRestackQuietMs = 50;
constexpr uint8_t kEventTypeMask = 0x7F;
constexpr uint32_t kSelectionEvents = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;

template <typename T> using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t InternAtom(xcb_connection_t *connection, const std::string &name)
{
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.c_str()),
                              nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

bool HasOwner(xcb_connection_t *connection, xcb_atom_t selection)
{
    const XcbReply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection),
                                      nullptr),
        &std::free);
    return reply && reply->owner != XCB_WINDOW_NONE;
}

// Adds to what this client hears from the root window; Qt listens there too,
// so its mask is kept.
void AddRootEvents(xcb_connection_t *connection, xcb_window_t root, uint32_t events)
{
    const XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, root),
                                        nullptr),
        &std::free);
    const uint32_t mask = (attributes ? attributes->your_event_mask : 0) | events;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
}

// Whether a window belongs to this program: its own raises must not raise it
// again.
bool IsOwnWindow(xcb_window_t window)
{
    for (const QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->internalWinId() == window) {
            return true;
        }
    }
    return false;
}

} // namespace

HXDesktopWatch::HXDesktopWatch(QObject *parent) : QObject(parent)
{
    compositor_.owned = HXDesktopComposites();
    tray_.owned = QSystemTrayIcon::isSystemTrayAvailable();
    restackQuiet_.setSingleShot(true);
    restackQuiet_.setInterval(kRestackQuietMs);
    connect(&restackQuiet_, &QTimer::timeout, this, &HXDesktopWatch::OnRestackQuiet);
    if (QX11Info::isPlatformX11()) {
        WatchX11();
    }
}

HXDesktopWatch::~HXDesktopWatch()
{
    if (x11_) {
        qApp->removeNativeEventFilter(this);
    }
}

void HXDesktopWatch::WatchX11()
{
    xcb_connection_t *connection = QX11Info::connection();
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (xfixes == nullptr || !xfixes->present) {
        HXLOG_WARN("the X server has no XFixes: the watermark cannot follow the compositor");
        return;
    }
    // The extension answers a client only after it told its version.
    std::free(xcb_xfixes_query_version_reply(
        connection,
        xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr));
    root_ = QX11Info::appRootWindow();
    const std::string screen = std::to_string(QX11Info::appScreen());
    compositor_.atom = InternAtom(connection, "_NET_WM_CM_S" + screen);
    tray_.atom = InternAtom(connection, "_NET_SYSTEM_TRAY_S" + screen);
    selectionEvent_ = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
    for (const uint32_t selection : {compositor_.atom, tray_.atom}) {
        xcb_xfixes_select_selection_input(connection, root_, selection, kSelectionEvents);
    }
    AddRootEvents(connection, root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    // Asked after the events are selected, so a tray that starts now is
    // either seen here or reported. A tray Qt reaches another way (over
    // D-Bus) counts as present too.
    tray_.owned = tray_.owned || HasOwner(connection, tray_.atom);
    xcb_flush(connection);
    qApp->installNativeEventFilter(this);
    x11_ = true;
}

bool HXDesktopWatch::nativeEventFilter(const QByteArray &eventType, void *message, long *)
{
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const uint8_t type = event->response_type & kEventTypeMask;
    if (type == selectionEvent_) {
        OnSelectionNotify(event);
    } else if (type == XCB_MAP_NOTIFY) {
        const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(event);
        if (map->event == root_ && !IsOwnWindow(map->window)) {
            OnRestacked();
        }
    } else if (type == XCB_CONFIGURE_NOTIFY) {
        const auto *configure = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
        if (configure->event == root_ && !IsOwnWindow(configure->window)) {
            OnRestacked();
        }
    }
    // Qt keeps its own view of these events.
    return false;
}

void HXDesktopWatch::OnRestacked()
{
    if (restackQuiet_.isActive()) {
        restackPending_ = true;
        return;
    }
    restackQuiet_.start();
    emit windowsRestacked();
}

void HXDesktopWatch::OnRestackQuiet()
{
    if (restackPending_) {
        restackPending_ = false;
        restackQuiet_.start();
        emit windowsRestacked();
    }
}

void HXDesktopWatch::OnSelectionNotify(const void *message)
{
    const auto *event = static_cast<const xcb_xfixes_selection_notify_event_t *>(message);
    if (event->window != root_) {
        return;
    }
    const bool owned = event->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
                       event->owner != XCB_WINDOW_NONE;
    if (event->selection == compositor_.atom && owned != compositor_.owned) {
        compositor_.owned = owned;
        HXLOG_INFO("compositing manager %s", owned ? "started" : "stopped");
        emit compositingChanged(owned);
    } else if (event->selection == tray_.atom && owned != tray_.owned) {
        tray_.owned = owned;
        HXLOG_INFO("system tray %s", owned ? "started" : "stopped");
        emit trayChanged(owned);
    }
}
