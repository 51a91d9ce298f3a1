#ifndef HXPAGESTACK_H
#define HXPAGESTACK_H

#include <QMap>
#include <QStackedWidget>
#include <vector>

#include "session/hxprotocolrecords.h"

class HXConfig;
class HXContext;
class HXIServer;
class HXMainPage;

// The main window's pages, one per page type that the controller's menus
// name, only the shown one visible. A menu with no page of its own gets a
// label with its caption, so that its button still shows something.
class HXPageStack : public QStackedWidget {
    Q_OBJECT

public:
    // The pages talk to server and read context and config; all three
    // outlive the stack.
    HXPageStack(HXContext &context, HXIServer *server, HXConfig &config, QWidget *parent = nullptr);

    // Makes the pages of the menus in their order; the first is shown. A
    // repeated menu id makes no second page.
    void Fill(const std::vector<MenuItem> &menus, bool english);

    // The page of a page type (a menu id less one); null when none was made.
    QWidget *Page(int type) const;
    // Shows the page of a type; false, changing nothing, when there is none.
    bool Show(int type);
    void Refresh(int type);
    void Reset(int type);

private:
    struct Entry {
        QWidget *widget = nullptr;
        // Null for a caption-only page.
        HXMainPage *page = nullptr;
    };
    Entry Make(int type, const QString &caption);

    HXContext &context_;
    HXIServer *const server_;
    HXConfig &config_;
    QMap<int, Entry> pages_;
};

#endif // HXPAGESTACK_H
