#ifndef WEBVIEWWRAP_H
#define WEBVIEWWRAP_H

// The embedded web view that the client loads at run time from
// "<program folder>/../lib/libwebviewwrap.so" for the external (web) login.
// The client binds only the factory below by name; everything else is reached
// through the two interfaces, whose first virtual operations keep this order.

class QWidget;

// Implemented by the host (the web login dialog).
class IWebViewWrapCallBack {
public:
    // The address the page is at or is navigating to, NUL-terminated UTF-8.
    // May be called on any thread; the text is valid during the call only.
    virtual void OnNavigated(const char *url) = 0;

protected:
    ~IWebViewWrapCallBack() = default;
};

// Implemented by the library. Created on the GUI thread and used only there.
class IWebViewWrap {
public:
    // Slot 0: opens an address (NUL-terminated UTF-8).
    virtual void Load(const char *url) = 0;
    // Slot 1: resizes the view, in pixels.
    virtual void Resize(int width, int height) = 0;
    // Slot 2: the host is done with the page; no report follows this call.
    virtual void Finish() = 0;
    // After the three fixed slots: the host owns the view and deletes it.
    // No report follows the destruction either.
    virtual ~IWebViewWrap() = default;
};

// The factory's exported name and type: the view is a child of parent and
// reports to callback, which must outlive it. Returns null when no view can be
// made.
#define WEBVIEWWRAP_FACTORY "CreateWebViewWrap"
using CreateWebViewWrapFunction = IWebViewWrap *(*)(QWidget *parent,
                                                    IWebViewWrapCallBack *callback);

extern "C" IWebViewWrap *CreateWebViewWrap(QWidget *parent, IWebViewWrapCallBack *callback);

#endif // WEBVIEWWRAP_H
