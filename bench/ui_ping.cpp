// ui-ping: watches a program's responsiveness from outside it. Every 20 ms
// it sends a _NET_WM_PING to a mapped top-level window of the program (found
// by _NET_WM_PID); the program's GUI thread answers it only when it gets to
// its events, so the time to the answer is how long the window was frozen.
// Runs until the program exits.
//
//   ui-ping PID
// prints: "pings=<n> answered=<n> longest_ms=<n> over_100ms=<n>"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <sys/select.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kPeriodMs = 20;
constexpr long kStallMs = 100;

// Windows vanish between listing and asking about them; that is no error here.
int IgnoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

long PidOf(Display *display, Window window, Atom pidAtom)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        if (format == 32 && count == 1) {
            pid = *reinterpret_cast<long *>(data);
        }
        XFree(data);
    }
    return pid;
}

// The program's top-level windows, and among them a mapped one (or None).
std::vector<Window> WindowsOf(Display *display, long pid, Atom pidAtom, Window *mapped)
{
    std::vector<Window> windows;
    *mapped = None;
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return windows;
    }
    for (unsigned int at = 0; at < count; ++at) {
        if (PidOf(display, children[at], pidAtom) != pid) {
            continue;
        }
        windows.push_back(children[at]);
        XWindowAttributes attributes;
        if (*mapped == None && XGetWindowAttributes(display, children[at], &attributes) != 0 &&
            attributes.map_state == IsViewable) {
            *mapped = children[at];
        }
    }
    XFree(children);
    return windows;
}

long MsSince(Clock::time_point then)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: ui-ping PID\n", stderr);
        return 2;
    }
    const long pid = std::atol(argv[1]);
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("ui-ping: no X display\n", stderr);
        return 1;
    }
    XSetErrorHandler(IgnoreErrors);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Window root = DefaultRootWindow(display);
    // The answer is sent to the root window for a window manager's eyes.
    XSelectInput(display, root, SubstructureNotifyMask | StructureNotifyMask);

    long pings = 0;
    long answered = 0;
    long longest = 0;
    long stalls = 0;
    long outstanding = 0; // the serial of the ping awaiting its answer, 0 when none
    Window pinged = None;
    Clock::time_point sent;
    while (kill(static_cast<pid_t>(pid), 0) == 0) {
        Window mapped = None;
        const std::vector<Window> windows = WindowsOf(display, pid, pidAtom, &mapped);
        // A ping to a window destroyed before it could answer is lost, not
        // late; and a program with no window shown freezes nothing in sight.
        if (outstanding != 0) {
            bool alive = false;
            for (Window window : windows) {
                alive = alive || window == pinged;
            }
            if (!alive || mapped == None) {
                outstanding = 0;
            }
        }
        if (outstanding == 0 && mapped != None) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = mapped;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(ping);
            event.xclient.data.l[1] = ++pings;
            event.xclient.data.l[2] = static_cast<long>(mapped);
            XSendEvent(display, mapped, False, NoEventMask, &event);
            XFlush(display);
            outstanding = pings;
            pinged = mapped;
            sent = Clock::now();
        }
        // Answers until the next period.
        const Clock::time_point tick = Clock::now();
        while (MsSince(tick) < kPeriodMs) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                    static_cast<Atom>(event.xclient.data.l[0]) == ping &&
                    event.xclient.data.l[1] == outstanding && outstanding != 0) {
                    const long ms = MsSince(sent);
                    ++answered;
                    longest = ms > longest ? ms : longest;
                    stalls += ms > kStallMs ? 1 : 0;
                    outstanding = 0;
                }
            }
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(ConnectionNumber(display), &readable);
            timeval wait{0, 1000};
            select(ConnectionNumber(display) + 1, &readable, nullptr, nullptr, &wait);
        }
        // A ping still unanswered is a freeze in progress.
        if (outstanding != 0 && MsSince(sent) > longest) {
            longest = MsSince(sent);
        }
    }
    XCloseDisplay(display);
    std::printf("pings=%ld answered=%ld longest_ms=%ld over_100ms=%ld\n", pings, answered, longest,
                stalls);
    return 0;
}
