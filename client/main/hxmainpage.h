#ifndef HXMAINPAGE_H
#define HXMAINPAGE_H

// What the main window asks of a page when the session changes under it. A
// page fills itself when made and follows the context's signals; these two
// calls cover what the window decides for it: the tunnel went up or down, the
// user came to the page. Both do nothing unless the page needs them.
class HXMainPage {
public:
    virtual ~HXMainPage() = default;

    // Shows the context's records again.
    virtual void Refresh() {}
    // The tunnel is down: shows nothing of the session that ended.
    virtual void Reset() {}

protected:
    HXMainPage() = default;
    HXMainPage(const HXMainPage &) = delete;
    HXMainPage &operator=(const HXMainPage &) = delete;
};

#endif // HXMAINPAGE_H
