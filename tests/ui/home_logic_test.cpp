// Decisions of the resources page that need no widget: where the grid puts a
// resource, which resources have buttons at a scroll position, which a tab
// takes, and which links a browser may open.
#include <gtest/gtest.h>

#include "main/hxresourcegrid.h"
#include "main/hxresourcelauncher.h"

namespace {

using namespace HXResourceGrid;

// Builds a resource with only the fields the grid's filter reads.
ResourceInfo Resource(const std::string &name, const std::string &groupid, bool common)
{
    ResourceInfo resource;
    resource.name = name;
    resource.groupid = groupid;
    resource.common = common;
    return resource;
}

// The cases imply columns 200 px apart and rows 100 px apart starting at y = 10: slot 12 is row 2,
// column 2, at (400, 210). Height is ceil(slots / 5) × 100 + 110, so 10000 slots gives 2000 × 100
// + 110 = 200110.
TEST(ResourceGrid, SlotsFillFiveColumnsThenTheNextRow)
{
    struct Case {
        int slot;
        QPoint position;
    };
    for (const Case &c :
         {Case{0, {0, 10}}, Case{4, {800, 10}}, Case{5, {0, 110}}, Case{12, {400, 210}}}) {
        EXPECT_EQ(c.position, SlotPosition(c.slot)) << c.slot;
    }
    struct Height {
        int slots;
        int height;
    };
    for (const Height &c :
         {Height{0, 110}, Height{1, 210}, Height{5, 210}, Height{6, 310}, Height{10000, 200110}}) {
        EXPECT_EQ(c.height, GridHeight(c.slots)) << c.slots;
    }
}

TEST(ResourceGrid, ButtonsExistOnlyForRowsWithinTheBandAroundTheScrollPosition)
{
    // A row's top (row * 100 + 10) must lie from scroll - 100 to scroll + 481.
    struct Case {
        int scroll;
        int slots;
        int first;
        int last;
    };
    // A range is [first, last) in slots. For scroll 250 the band runs from 150 to 731, taking rows
    // 2 to 7 (tops 210 to 710), which is slots 10 to 40.
    const Case cases[] = {
        {0, 0, 0, 0},
        {0, 3, 0, 3},
        {0, 100, 0, 25},
        {28, 100, 0, 25},
        {29, 100, 0, 30}, // row 5 (top 510) enters at 29
        {110, 100, 0, 30},
        {111, 100, 5, 30}, // row 0 (top 10) leaves after 110
        {250, 100, 10, 40},
        {1700, 100, 80, 100},         // the last rows
        {5000, 12, 12, 12},           // scrolled past a list that shrank
        {199700, 10000, 9980, 10000}, // the end of a long list
    };
    for (const Case &c : cases) {
        const SlotRange range = SlotsInBand(c.scroll, c.slots);
        EXPECT_EQ(c.first, range.first) << c.scroll << "/" << c.slots;
        EXPECT_EQ(c.last, range.last) << c.scroll << "/" << c.slots;
    }
    // However long the list, the band (581 pixels) holds at most six rows.
    int most = 0;
    for (int scroll = 0; scroll <= 5000; ++scroll) {
        const SlotRange range = SlotsInBand(scroll, 10000);
        most = std::max(most, range.last - range.first);
    }
    EXPECT_EQ(6 * kColumns, most);
}

// Common takes only common resources, All takes every resource, and a group tab takes the filter's
// groupid. The search then narrows by a case-insensitive substring of the name, for example "MA"
// takes "Mail" and "ik" takes "Wiki".
TEST(ResourceGrid, TabsTakeCommonAllOrTheirGroupNarrowedByTheSearch)
{
    const ResourceInfo mail = Resource("Mail", "g-office", true);
    const ResourceInfo wiki = Resource("Wiki", "g-dev", false);
    struct Case {
        const char *what;
        Filter filter;
        bool mail;
        bool wiki;
    };
    const Case cases[] = {
        {"common", Filter{kCommonTab, "", ""}, true, false},
        {"all", Filter{kAllTab, "", ""}, true, true},
        {"group", Filter{kFirstGroupTab, "g-dev", ""}, false, true},
        {"other group", Filter{kFirstGroupTab + 1, "g-none", ""}, false, false},
        {"search ignores case", Filter{kAllTab, "", "MA"}, true, false},
        {"search within the tab", Filter{kCommonTab, "", "wiki"}, false, false},
        {"search inside names", Filter{kFirstGroupTab, "g-dev", "ik"}, false, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.mail, Takes(c.filter, mail, QString::fromStdString(mail.name))) << c.what;
        EXPECT_EQ(c.wiki, Takes(c.filter, wiki, QString::fromStdString(wiki.name))) << c.what;
    }
}

// A non-empty search picks the search message on any tab; without one, only the common tab has its
// own hint.
TEST(ResourceGrid, AnEmptyGridSaysWhyTheSearchFirst)
{
    struct Case {
        int tab;
        const char *search;
        const char *text;
    };
    for (const Case &c : {
             Case{kAllTab, "", "暂无可访问的资源"},
             Case{kFirstGroupTab, "", "暂无可访问的资源"},
             Case{kCommonTab, "", "暂无常用资源,可在资源上点击星标添加"},
             Case{kCommonTab, "邮箱", "没有名称含“邮箱”的资源"},
             Case{kAllTab, "wiki", "没有名称含“wiki”的资源"},
         }) {
        Filter filter;
        filter.tab = c.tab;
        filter.search = QString::fromUtf8(c.search);
        EXPECT_EQ(QString::fromUtf8(c.text), EmptyText(filter)) << c.tab << " " << c.search;
    }
}

TEST(ResourceLauncher, LinksAreJudgedByTheirScheme)
{
    struct Case {
        const char *link;
        bool browser;
    };
    const Case cases[] = {
        {"http://127.0.0.1/mail", true},
        {"HTTP://127.0.0.1/wiki", true},
        {"https://example.com/", true},
        {"Ftp://127.0.0.1/pub", true},
        {" http://127.0.0.1/padded ", true},
        {"file:///usr/share/applications/http.desktop", false},
        {"tcp://127.0.0.1:5432", false},
        {"javascript:alert('http')", false},
        {"httpx://127.0.0.1/", false},
        {"127.0.0.1/http/ftp", false},
        {"", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.browser, HXResourceLauncher::IsBrowserLink(QString::fromUtf8(c.link)))
            << c.link;
    }
}

// The access key is appended only to the web terminal form "#/ssh?…", matched case-sensitively:
// "#/SSH" and a plain link come back unchanged. Single sign-on is chosen by a non-empty ssourl or
// by issso alone.
TEST(ResourceLauncher, WebTerminalLinksCarryTheAccessKeyAndSsoIsChosenByEitherField)
{
    const QString key = QStringLiteral("k-123");
    EXPECT_EQ(QStringLiteral("http://h/#/ssh?host=1&accesskey=k-123"),
              HXResourceLauncher::WithAccessKey(QStringLiteral("http://h/#/ssh?host=1"), key));
    EXPECT_EQ(QStringLiteral("http://h/mail"),
              HXResourceLauncher::WithAccessKey(QStringLiteral("http://h/mail"), key));
    EXPECT_EQ(QStringLiteral("http://h/#/SSH"),
              HXResourceLauncher::WithAccessKey(QStringLiteral("http://h/#/SSH"), key));

    ResourceInfo resource;
    EXPECT_FALSE(HXResourceLauncher::UsesSso(resource));
    resource.ssourl = "http://h/sso";
    EXPECT_TRUE(HXResourceLauncher::UsesSso(resource));
    resource.ssourl.clear();
    resource.issso = true;
    EXPECT_TRUE(HXResourceLauncher::UsesSso(resource));
}

} // namespace
