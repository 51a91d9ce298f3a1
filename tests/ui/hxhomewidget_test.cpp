// The resources page and its apply dialog through the real platform library
// against the controller simulator: what the user sees and what reaches the
// controller and the desktop.
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "home_scenario.h"
#include "main/greybglabel.h"
#include "main/hxappbutton.h"
#include "main/hxapplyapplicationitem.h"
#include "main/hxapplyapplicationwidget.h"
#include "main/hxhomewidget.h"
#include "main/hxresourceicon.h"
#include "platform_testbed.h"
#include "window_testbed.h"

using ui_test::Child;
using ui_test::SimulatedClient;
using namespace home_test;

namespace {

// Upper bound in milliseconds for each wait on the simulator's answers and pushes.
constexpr int kAnswerMs = 10000;

// Every address the page hands to the desktop, whatever its scheme.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // Built once as a function-local static. initTestCase registers a handler for each scheme, and
    // cleanupTestCase unsets each one before the catcher goes away.
    static const QStringList &Schemes()
    {
        static const QStringList schemes = {"http", "https", "ftp", "file", "tcp"};
        return schemes;
    }
    // Every URL handed to the desktop, in order. init clears the list, so each test counts only
    // its own URLs.
    QList<QUrl> urls;

public slots:
    // QDesktopServices calls the handler by the slot name given as a string in setUrlHandler, so
    // this name must match that string.
    void handleUrl(const QUrl &url) { urls << url; }
};

// Counts only tabs that are visible, because tabs scrolled out of the strip are hidden. Captions
// come in findChildren order.
QStringList VisibleTabs(HXHomeWidget &page)
{
    QStringList captions;
    for (QPushButton *tab : page.findChildren<QPushButton *>(QStringLiteral("button_tab"))) {
        if (tab->isVisible()) {
            captions << tab->text();
        }
    }
    return captions;
}

// Clicks the first tab with this caption. An unknown caption ends the run through qFatal instead
// of letting the test pass without the click.
void ClickTab(HXHomeWidget &page, const QString &caption)
{
    for (QPushButton *tab : page.findChildren<QPushButton *>(QStringLiteral("button_tab"))) {
        if (tab->text() == caption) {
            QTest::mouseClick(tab, Qt::LeftButton);
            return;
        }
    }
    qFatal("no tab %s", qPrintable(caption));
}

// The grid's buttons by caption, in grid order.
QList<HXAppButton *> Buttons(HXHomeWidget &page)
{
    // Sorts top row first and then left to right, so captions read in grid order whatever order
    // findChildren gives.
    QList<HXAppButton *> buttons = page.findChildren<HXAppButton *>();
    std::sort(buttons.begin(), buttons.end(), [](HXAppButton *a, HXAppButton *b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    return buttons;
}

// Captions come from each button's resource name, not from a label's text.
QStringList Captions(HXHomeWidget &page)
{
    QStringList captions;
    for (HXAppButton *button : Buttons(page)) {
        captions << QString::fromStdString(button->Resource().name);
    }
    return captions;
}

// Returns null when no built button has the caption, for example a resource filtered out or
// outside the built range.
HXAppButton *Button(HXHomeWidget &page, const QString &caption)
{
    for (HXAppButton *button : Buttons(page)) {
        if (QString::fromStdString(button->Resource().name) == caption) {
            return button;
        }
    }
    return nullptr;
}

// A picture once the pending layout and scroll-bar updates have run.
void Shot(QWidget *widget, const QString &name)
{
    // Lets pending events run first, so the picture is not taken before queued layout and
    // scroll-bar updates.
    QCoreApplication::processEvents();
    ui_test::Shot(widget, name);
}

// Sends the enter or leave event straight to the widget, so hover handling runs without moving the
// mouse.
void Hover(QWidget *widget, bool inside)
{
    QEvent event(inside ? QEvent::Enter : QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

// Looks among top-level widgets and counts only a visible dialog, so a dialog that still exists
// but is closed gives null.
HXApplyApplicationWidget *ApplyDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<HXApplyApplicationWidget *>(widget);
        if (dialog != nullptr && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// The rows the dialog lists, by name.
QStringList Rows(HXApplyApplicationWidget *dialog)
{
    // Reads names from the list model, not from row widgets, so rows not built because they are
    // out of view still count. The sort makes comparisons ignore list order.
    auto *list = Child<QListView>(dialog, "listWidget");
    QStringList names;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        names << list->model()->index(row, 0).data(Qt::AccessibleTextRole).toString();
    }
    names.sort();
    return names;
}

// Gives the row widget for that name, or null when that row is not built.
HXApplyApplicationItem *Row(HXApplyApplicationWidget *dialog, const QString &name)
{
    return dialog->RowWidget(name);
}

} // namespace

class HXHomeWidgetTest : public QObject {
    Q_OBJECT

private:
    // One simulated client shared by every test function. It logs in once in initTestCase and is
    // destroyed in cleanupTestCase.
    std::unique_ptr<SimulatedClient> client_;
    UrlCatcher catcher_;

    std::string Control(const std::string &line) { return client_->Control(line); }

    // Asks the simulator for its application list and returns the status of resid, or "gone" when
    // resid is not listed. Below, an apply is expected to give "1" and a withdrawal "0".
    std::string Status(const std::string &resid)
    {
        const std::string answer = Control(R"({"cmd":"applications"})");
        for (int index = 0; index < platform_test::JsonArraySizeAt(answer, "applications");
             ++index) {
            const std::string at = "applications." + std::to_string(index);
            if (platform_test::JsonStringAt(answer, at + ".resid") == resid) {
                return platform_test::JsonStringAt(answer, at + ".status");
            }
        }
        return "gone";
    }

    // Builds a top-level page on the shared client and waits for it to be exposed. A failed wait
    // only warns, so the checks that follow report the failure.
    std::unique_ptr<HXHomeWidget> MakePage()
    {
        auto page = std::make_unique<HXHomeWidget>(client_->Context(), client_->Server(),
                                                   client_->Config(), nullptr);
        page->resize(1000, 600);
        page->show();
        if (!QTest::qWaitForWindowExposed(page.get())) {
            qWarning("the page was not shown");
        }
        return page;
    }

private slots:
    void initTestCase()
    {
        ui_test::ApplyClientLook();
        // Handlers go in before the login, so no URL opened during the tests reaches the real
        // desktop.
        for (const QString &scheme : UrlCatcher::Schemes()) {
            QDesktopServices::setUrlHandler(scheme, &catcher_, "handleUrl");
        }
        client_ = std::make_unique<SimulatedClient>(HomeScenario());
        // The selected node gets the demo credentials before the login is sent.
        ServerNode node = client_->Config().GetSelectedNode();
        node.user = QStringLiteral("demo");
        node.password = QStringLiteral("Demo@2024");
        client_->Config().ReplaceSelectedNode(node);
        // The login counts as complete once a step result with type 3 and ret 0 arrives. The
        // lambda captures a local, so it is tied to guard and disconnects when guard is destroyed
        // at the end of this function.
        bool complete = false;
        QObject guard;
        connect(&client_->Context(), &HXContext::loginStepResult, &guard,
                [&complete](int type, int ret, const QString &) {
                    complete = complete || (type == 3 && ret == 0);
                });
        // A 0 return here only says the request was accepted; completion is awaited through the
        // signal below.
        QCOMPARE(client_->Server()->LoginWithCaptcha(0, QString()), 0);
        QTRY_VERIFY_WITH_TIMEOUT(complete, kAnswerMs);
    }

    void cleanupTestCase()
    {
        for (const QString &scheme : UrlCatcher::Schemes()) {
            QDesktopServices::unsetUrlHandler(scheme);
        }
        // The client is destroyed only after the handlers that point at the catcher are removed.
        client_.reset();
    }

    void init()
    {
        // Every test starts from the scenario's lists, whatever the last one left.
        Control(std::string(R"({"cmd":"groups","groups":)") + kGroups + "}");
        Control(std::string(R"({"cmd":"visible_resources","resources":)") + kVisible + "}");
        Control(std::string(R"({"cmd":"resources","resapplyauth":true,"resources":)") + kResources +
                "}");
        // Waits until all three lists have reached the context: 7 resources, 5 groups and 3
        // applicable resources.
        QTRY_VERIFY_WITH_TIMEOUT(client_->Context().GetResourceList().size() == 7 &&
                                     client_->Context().GetResourceGroups().size() == 5 &&
                                     client_->Context().GetApplicableResources().size() == 3,
                                 kAnswerMs);
        catcher_.urls.clear();
    }

    void cleanup()
    {
        // Closes message boxes and any apply dialog a test left open, so the next test's
        // ApplyDialog() and VisibleMessages() see only its own windows.
        ui_test::CloseMessages();
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<HXApplyApplicationWidget *>(widget) != nullptr) {
                widget->close();
            }
        }
    }

    void pageStartsFromWhatTheLoginLeftAndFollowsGroupChanges()
    {
        auto page = MakePage();
        // The groups came before the login ended, long before the page.
        QCOMPARE(VisibleTabs(*page), QStringList({"常用资源", "全部资源", "办公", "研发"}));
        QVERIFY(Child<QPushButton>(page.get(), "button_tab")->isVisible());
        QCOMPARE(Captions(*page), QStringList({"申请资源", "Mail", "OA", "Wiki", "Files",
                                               "Terminal", "Database", "Desktop entry"}));
        // A resource whose icon has no picture shows the generic one.
        const QPixmap generic = HXResourceIcon("#sdp-other-app", 44);
        QCOMPARE(Child<QLabel>(Button(*page, "Files"), "label_icon")
                     ->pixmap(Qt::ReturnByValue)
                     .toImage(),
                 generic.toImage());
        QVERIFY(Child<QLabel>(Button(*page, "Wiki"), "label_icon")
                    ->pixmap(Qt::ReturnByValue)
                    .toImage() != generic.toImage());
        QCOMPARE(Button(*page, "Wiki")->toolTip(), QStringLiteral("Wiki"));
        Shot(page.get(), "home-all");

        // The common tab shows only resources flagged common, and a group tab shows only that
        // group's members.
        ClickTab(*page, "常用资源");
        QCOMPARE(Captions(*page), QStringList({"Mail"}));
        ClickTab(*page, "研发");
        QCOMPARE(Captions(*page), QStringList({"Wiki", "Files"}));

        // Groups replaced while the page is open.
        Control(R"({"cmd":"groups","groups":[{"groupid":"g-ops","groupname":"运维"}]})");
        QTRY_COMPARE_WITH_TIMEOUT(VisibleTabs(*page), QStringList({"常用资源", "全部资源", "运维"}),
                                  kAnswerMs);
        QVERIFY(!Child<QPushButton>(page.get(), "button_left")->isVisible());
        QVERIFY(!Child<QPushButton>(page.get(), "button_right")->isVisible());
        // The chosen group tab is gone: the page shows all resources again.
        QVERIFY(Button(*page, "申请资源") != nullptr);
    }

    // Each row sets a number of groups, giving that many plus two fixed tabs, clicks right and
    // then left, and expects the arrow states and the first visible tab. With 4 groups, 6 tabs,
    // right is disabled after 2 clicks, so the strip shows 6 - 2 = 4 tabs; with 5 groups, 7 tabs,
    // one click leaves right enabled. One click right and three left clamps back to the start.
    void arrowsMoveTheTabStrip_data()
    {
        QTest::addColumn<int>("groups");
        QTest::addColumn<int>("rightClicks");
        QTest::addColumn<int>("leftClicks");
        QTest::addColumn<bool>("leftEnabled");
        QTest::addColumn<bool>("rightEnabled");
        QTest::addColumn<QString>("firstShown");
        QTest::newRow("5 groups, start") << 5 << 0 << 0 << false << true << "常用资源";
        QTest::newRow("5 groups, one right") << 5 << 1 << 0 << true << true << "全部资源";
        QTest::newRow("4 groups (6 tabs), offset 2") << 4 << 2 << 0 << true << false << "G0";
        QTest::newRow("right stops at the end") << 4 << 5 << 0 << true << false << "G0";
        QTest::newRow("left stops at the start") << 5 << 1 << 3 << false << true << "常用资源";
        QTest::newRow("2 groups fit") << 2 << 1 << 0 << false << false << "常用资源";
    }

    void arrowsMoveTheTabStrip()
    {
        QFETCH(int, groups);
        QFETCH(int, rightClicks);
        QFETCH(int, leftClicks);
        QFETCH(bool, leftEnabled);
        QFETCH(bool, rightEnabled);
        QFETCH(QString, firstShown);
        // Sets the groups through the simulator and waits for the context before building the
        // page, so the page starts with them.
        Control(GroupsCommand(groups));
        QTRY_COMPARE_WITH_TIMEOUT(int(client_->Context().GetResourceGroups().size()), groups,
                                  kAnswerMs);
        auto page = MakePage();
        auto *left = Child<QPushButton>(page.get(), "button_left");
        auto *right = Child<QPushButton>(page.get(), "button_right");
        for (int click = 0; click < rightClicks; ++click) {
            QTest::mouseClick(right, Qt::LeftButton);
        }
        for (int click = 0; click < leftClicks; ++click) {
            QTest::mouseClick(left, Qt::LeftButton);
        }
        QCOMPARE(left->isEnabled(), leftEnabled);
        QCOMPARE(right->isEnabled(), rightEnabled);
        const QStringList shown = VisibleTabs(*page);
        // Visible tabs are capped at kVisibleTabs, or fewer when groups + 2 is smaller; for
        // example 2 groups give 4 tabs.
        QCOMPARE(shown.size(), std::min(groups + 2, int(HXHomeWidget::kVisibleTabs)));
        QCOMPARE(shown.first(), firstShown);
        // Only one row takes the picture, so the picture name is written once.
        if (groups == 5 && rightClicks == 1 && leftClicks == 0) {
            Shot(page.get(), "home-tabs-scrolled");
        }
    }

    void searchNarrowsTheGrid()
    {
        auto page = MakePage();
        auto *search = Child<QLineEdit>(page.get(), "edit_search");
        // The search ignores case, since "MA" finds Mail. The apply button is not shown while
        // searching.
        QTest::keyClicks(search, "MA");
        QCOMPARE(Captions(*page), QStringList({"Mail"}));
        Shot(page.get(), "home-search");
        search->clear();
        // "e" keeps every name that contains the letter: Files, Terminal, Database and Desktop
        // entry.
        QTest::keyClicks(search, "e");
        // The apply button belongs to the unfiltered list only.
        QCOMPARE(Captions(*page), QStringList({"Files", "Terminal", "Database", "Desktop entry"}));
        // The search and the group tab combine: the group's members are filtered by the same text.
        ClickTab(*page, "运维");
        QCOMPARE(Captions(*page), QStringList({"Terminal", "Database", "Desktop entry"}));
        search->clear();
        // With the search cleared and all resources chosen, the apply button leads the grid again.
        ClickTab(*page, "全部资源");
        QCOMPARE(Captions(*page).first(), QStringLiteral("申请资源"));
    }

    void anEmptyGridSaysWhy()
    {
        auto page = MakePage();
        auto *note = Child<QLabel>(page.get(), "label_empty");
        QVERIFY(!note->isVisible());
        auto *search = Child<QLineEdit>(page.get(), "edit_search");
        // A search that matches nothing gives a note that quotes the search text.
        QTest::keyClicks(search, "nothing-like-it");
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("没有名称含“nothing-like-it”的资源"));
        search->clear();
        QVERIFY(!note->isVisible());

        // An empty list without apply permission has no apply button either, so the grid is empty
        // and the note changes to its no-resources text.
        Control(R"({"cmd":"resources","resapplyauth":false,"resources":[]})");
        QTRY_VERIFY_WITH_TIMEOUT(note->isVisible(), kAnswerMs);
        QCOMPARE(note->text(), QStringLiteral("暂无可访问的资源"));
        Shot(page.get(), "home-empty");
    }

    void gridMakesButtonsOnlyNearTheScrollPosition()
    {
        // The grid's height covers all 200 resources, while buttons exist only near the scroll
        // position.
        Control(ResourcesCommand(200));
        QTRY_COMPARE_WITH_TIMEOUT(int(client_->Context().GetResourceList().size()), 200, kAnswerMs);
        auto page = MakePage();
        // 40 rows of 100 px plus 110 px. By the position expected for R150 below, button i sits in
        // row i/5, so 200 buttons fill 40 rows.
        QCOMPARE(Child<QWidget>(page.get(), "widget_grid")->minimumHeight(), 40 * 100 + 110);
        QVERIFY(Buttons(*page).size() <= 30);
        QVERIFY(Button(*page, "R0") != nullptr);
        QVERIFY(Button(*page, "R150") == nullptr);

        QScrollBar *bar = Child<QScrollArea>(page.get(), "scrollArea")->verticalScrollBar();
        // Scrolling to 30 * 100 px builds R150, the first button of row 30, at y 3010, and drops
        // R0, which is now far above.
        bar->setValue(30 * 100);
        QVERIFY(Button(*page, "R150") != nullptr);
        QCOMPARE(Button(*page, "R150")->pos(), QPoint(0, 30 * 100 + 10));
        QVERIFY(Button(*page, "R0") == nullptr);
        QVERIFY(Buttons(*page).size() <= 30);
        Shot(page.get(), "home-long-list-scrolled");
    }

    void starAddsAndRemovesACommonResource()
    {
        auto page = MakePage();
        HXAppButton *wiki = Button(*page, "Wiki");
        auto *star = Child<QPushButton>(wiki, "button_add_common");
        // The star is hidden until the pointer enters the button.
        QVERIFY(!star->isVisible());
        Hover(wiki, true);
        QVERIFY(star->isVisible());
        QCOMPARE(star->toolTip(), QStringLiteral("添加常用"));
        Shot(page.get(), "home-star-hover");
        // The tooltip flips as soon as the click returns, before the controller answers.
        QTest::mouseClick(star, Qt::LeftButton);
        QCOMPARE(star->toolTip(), QStringLiteral("取消常用"));

        // The controller's list with the new flag refills the page.
        ClickTab(*page, "常用资源");
        // Wiki appears under the common tab only after the controller's refreshed list arrives.
        QTRY_COMPARE_WITH_TIMEOUT(Captions(*page), QStringList({"Mail", "Wiki"}), kAnswerMs);
        HXAppButton *common = Button(*page, "Wiki");
        // A common resource shows its star even before any hover.
        QVERIFY(Child<QPushButton>(common, "button_add_common")->isVisible());
        Hover(common, true);
        QCOMPARE(Child<QPushButton>(common, "button_add_common")->toolTip(),
                 QStringLiteral("取消常用"));
        // Clicking again removes the resource from the common tab, and no message appears when it
        // succeeds.
        QTest::mouseClick(Child<QPushButton>(common, "button_add_common"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(Captions(*page), QStringList({"Mail"}), kAnswerMs);
        QVERIFY(ui_test::VisibleMessages().isEmpty());
    }

    void refusedStarChangeIsShownAndUndone()
    {
        auto page = MakePage();
        // The simulator answers the next addcomresV2 with a failure, and its comment must appear
        // as the message.
        Control(R"({"cmd":"fail_answer","command":"addcomresV2","comment":"常用资源已满"})");
        HXAppButton *wiki = Button(*page, "Wiki");
        Hover(wiki, true);
        QTest::mouseClick(Child<QPushButton>(wiki, "button_add_common"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(ui_test::VisibleMessages(), QStringList({"常用资源已满"}),
                                  kAnswerMs);
        // Back to the flag the controller holds: the star is off again.
        wiki = Button(*page, "Wiki");
        QVERIFY(!wiki->Resource().common);
        QVERIFY(!Child<QPushButton>(wiki, "button_add_common")->isVisible());
        ClickTab(*page, "常用资源");
        QCOMPARE(Captions(*page), QStringList({"Mail"}));
    }

    // Each row names a button and gives either the URL prefix the desktop should get or the
    // message shown instead.
    void linksReachTheDesktopByScheme_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("opened"); // prefix of the URL the desktop gets; "" for none
        QTest::addColumn<QString>("message");
        QTest::newRow("plain http") << "Mail"
                                    << "http://127.0.0.1:1/mail"
                                    << "";
        QTest::newRow("capital scheme") << "Wiki"
                                        << "http://127.0.0.1:1/wiki"
                                        << "";
        QTest::newRow("ftp") << "Files"
                             << "ftp://127.0.0.1:1/pub"
                             << "";
        // The single sign-on link gains a ticket, so only its prefix is compared.
        QTest::newRow("single sign-on") << "OA"
                                        << "http://127.0.0.1:1/sso?ticket="
                                        << "";
        // The tcp resource and the local file are both refused with the same message, and no URL
        // is opened.
        QTest::newRow("tcp") << "Database"
                             << ""
                             << "该资源无法用浏览器打开!";
        QTest::newRow("local file named http") << "Desktop entry"
                                               << ""
                                               << "该资源无法用浏览器打开!";
    }

    void linksReachTheDesktopByScheme()
    {
        QFETCH(QString, caption);
        QFETCH(QString, opened);
        QFETCH(QString, message);
        auto page = MakePage();
        QTest::mouseClick(Button(*page, caption), Qt::LeftButton);
        if (!opened.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(catcher_.urls.size(), 1, kAnswerMs);
            QVERIFY2(catcher_.urls.first().toString().startsWith(opened),
                     qPrintable(catcher_.urls.first().toString()));
        } else {
            QCOMPARE(ui_test::VisibleMessages(), QStringList({message}));
            // The pause gives a late URL time to arrive before checking that none did.
            QTest::qWait(300);
            QVERIFY(catcher_.urls.isEmpty());
        }
        // A resource that opens must do so without any message.
        QVERIFY(opened.isEmpty() || ui_test::VisibleMessages().isEmpty());
    }

    void aLinkTheDesktopCannotOpenIsToldOf()
    {
        // A handler that cannot take the link stands for a desktop without one.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher_, "noSuchHandler");
        auto page = MakePage();
        QTest::mouseClick(Button(*page, "Mail"), Qt::LeftButton);
        // The real handler is put back right after the click, so later tests open links normally.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher_, "handleUrl");
        QCOMPARE(ui_test::VisibleMessages(),
                 QStringList({"无法打开该资源:系统中没有可打开它的程序!"}));
        QVERIFY(catcher_.urls.isEmpty());
    }

    void webTerminalLinkCarriesTheAccessKey()
    {
        auto page = MakePage();
        QTest::mouseClick(Button(*page, "Terminal"), Qt::LeftButton);
        // The URL is checked without waiting: the click opens it before returning. The access key
        // comes from the context and is appended whole.
        QCOMPARE(catcher_.urls.size(), 1);
        const QString key = client_->Context().GetAccessKey();
        QVERIFY(!key.isEmpty());
        QCOMPARE(catcher_.urls.first().toString(),
                 QStringLiteral("http://127.0.0.1:1/#/ssh?host=10&accesskey=") + key);
    }

    void refusedSingleSignOnShowsTheControllersComment()
    {
        // A list in which the client believes in a single sign-on that the
        // controller does not offer.
        Control(UnknownSsoResourcePush());
        // The push replaces the resource list with the single resource X.
        QTRY_COMPARE_WITH_TIMEOUT(int(client_->Context().GetResourceList().size()), 1, kAnswerMs);
        auto page = MakePage();
        QTest::mouseClick(Button(*page, "X"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(ui_test::VisibleMessages(), QStringList({"该资源不支持单点登录"}),
                                  kAnswerMs);
        QVERIFY(catcher_.urls.isEmpty());
    }

    // Each row gives the resource id named by the auto-open notice and the expected URL prefix. An
    // empty prefix, for the local file and for the unlisted id, means nothing opens.
    void autoOpenRunsOnceOnTheFirstGatewayUp_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("opened");
        QTest::newRow("named resource") << "r-mail"
                                        << "http://127.0.0.1:1/mail";
        QTest::newRow("single sign-on") << "r-oa"
                                        << "http://127.0.0.1:1/sso?ticket=";
        QTest::newRow("local file") << "r-desktop"
                                    << "";
        QTest::newRow("not listed") << "r-none"
                                    << "";
    }

    void autoOpenRunsOnceOnTheFirstGatewayUp()
    {
        QFETCH(QString, resource);
        QFETCH(QString, opened);
        const int expected = opened.isEmpty() ? 0 : 1;
        // Both gateways go down first, so the notice arrives while no gateway is up.
        for (int index : {0, 1}) {
            Control(GatewayCommand(index, false));
        }
        Control(AutoOpenNotice(resource.toStdString()));
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(client_->Context().GetAutoOpen().value),
                                  resource, kAnswerMs);
        // Waits until gateway 0 leaves state 0, the state awaited below as up.
        QTRY_VERIFY_WITH_TIMEOUT(client_->Context().GetGatewayList().at(0).state != 0, kAnswerMs);
        auto page = MakePage();
        // With no gateway up, the page must not open anything yet.
        QTest::qWait(200);
        QVERIFY(catcher_.urls.isEmpty());

        // The first gateway up triggers the single open, or none for the rows that expect none.
        Control(GatewayCommand(0, true));
        QTRY_COMPARE_WITH_TIMEOUT(client_->Context().GetGatewayList().at(0).state, 0, kAnswerMs);
        QTRY_COMPARE_WITH_TIMEOUT(catcher_.urls.size(), expected, kAnswerMs);
        // A second gateway coming up must not open the resource again.
        Control(GatewayCommand(1, true));
        QTRY_COMPARE_WITH_TIMEOUT(client_->Context().GetGatewayList().at(1).state, 0, kAnswerMs);
        QTest::qWait(300);
        QCOMPARE(catcher_.urls.size(), expected);
        if (expected == 1) {
            QVERIFY2(catcher_.urls.first().toString().startsWith(opened),
                     qPrintable(catcher_.urls.first().toString()));
        }
        // The auto-open never asks the user anything.
        QVERIFY(ui_test::VisibleMessages().isEmpty());

        // A page made while a gateway is already up opens it at once, once.
        catcher_.urls.clear();
        auto later = MakePage();
        QTRY_COMPARE_WITH_TIMEOUT(catcher_.urls.size(), expected, kAnswerMs);
        // Taking gateway 0 down and up again must not reopen it for this page.
        Control(GatewayCommand(0, false));
        Control(GatewayCommand(0, true));
        QTRY_COMPARE_WITH_TIMEOUT(client_->Context().GetGatewayList().at(0).state, 0, kAnswerMs);
        QTest::qWait(300);
        QCOMPARE(catcher_.urls.size(), expected);
    }

    void applyWithdrawAndReapplyMoveTheApplications()
    {
        auto page = MakePage();
        QTest::mouseClick(Button(*page, "申请资源"), Qt::LeftButton);
        HXApplyApplicationWidget *dialog = ApplyDialog();
        QVERIFY(dialog != nullptr);
        // A grey background label covers the page while the dialog is open.
        QVERIFY(page->findChild<GreyBgLabel *>()->isVisible());
        Shot(page.get(), "home-under-apply-dialog");
        // The dialog sits 300 px right of the page's top-left corner, in global coordinates.
        QCOMPARE(dialog->pos(), page->mapToGlobal(QPoint(300, 0)));
        auto *apply = Child<QPushButton>(dialog, "btn_apply");
        auto *approvePage = Child<QPushButton>(dialog, "btn_approve_page");
        auto *refusePage = Child<QPushButton>(dialog, "btn_refuse_page");

        // Apply.
        QCOMPARE(apply->text(), QStringLiteral("申请"));
        QCOMPARE(Rows(dialog), QStringList({"客户管理"}));
        // Apply stays disabled until a row is checked.
        QVERIFY(!apply->isEnabled());
        Shot(dialog, "apply-page-apply");
        QTest::mouseClick(Child<QPushButton>(Row(dialog, "客户管理"), "btn_check"), Qt::LeftButton);
        QVERIFY(apply->isEnabled());
        QTest::mouseClick(apply, Qt::LeftButton);
        // The simulator records r-crm as applied, with status "1".
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(Status("r-crm")), QStringLiteral("1"),
                                  kAnswerMs);
        // The answer's refresh takes the resource off the page.
        QTRY_COMPARE_WITH_TIMEOUT(Rows(dialog), QStringList(), kAnswerMs);
        QVERIFY(!apply->isEnabled());

        // A choice made on one page is not sent from another.
        QTest::mouseClick(approvePage, Qt::LeftButton);
        QCOMPARE(apply->text(), QStringLiteral("撤销"));
        QCOMPARE(Rows(dialog), QStringList({"人事系统", "客户管理"}));
        QTest::mouseClick(Child<QPushButton>(Row(dialog, "人事系统"), "btn_check"), Qt::LeftButton);
        Shot(dialog, "apply-page-waiting");
        QTest::mouseClick(refusePage, Qt::LeftButton);
        // On the refused page the button reads as apply again, and it starts disabled even though
        // a row was checked on the waiting page.
        QCOMPARE(apply->text(), QStringLiteral("再次申请"));
        QCOMPARE(Rows(dialog), QStringList({"报表平台"}));
        Shot(dialog, "apply-page-refused");
        QVERIFY(!apply->isEnabled());
        QTest::mouseClick(Child<QPushButton>(Row(dialog, "报表平台"), "btn_check"), Qt::LeftButton);
        QTest::mouseClick(apply, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(Status("r-bi")), QStringLiteral("1"),
                                  kAnswerMs);
        // r-hr keeps "1": the check made on the waiting page was not sent with the reapply.
        QCOMPARE(QString::fromStdString(Status("r-hr")), QStringLiteral("1"));

        // Withdraw.
        QTest::mouseClick(approvePage, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(Rows(dialog), QStringList({"人事系统", "客户管理", "报表平台"}),
                                  kAnswerMs);
        // Returning to the waiting page drops the earlier check on that row.
        QVERIFY(!Row(dialog, "人事系统")->IsSelected());
        QTest::mouseClick(Child<QPushButton>(Row(dialog, "客户管理"), "btn_check"), Qt::LeftButton);
        QTest::mouseClick(apply, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(Status("r-crm")), QStringLiteral("0"),
                                  kAnswerMs);
        QCOMPARE(QString::fromStdString(Status("r-hr")), QStringLiteral("1"));
        QCOMPARE(QString::fromStdString(Status("r-bi")), QStringLiteral("1"));

        // The controller refuses one; an open dialog follows a pushed list.
        QVERIFY(
            QString::fromStdString(Control(R"({"cmd":"decide","resid":"r-hr","approve":false})"))
                .contains("true"));
        QTest::mouseClick(Child<QPushButton>(dialog, "btn_apply_page"), Qt::LeftButton);
        // A visible-resources push while the dialog is open replaces the apply page's rows.
        Control(R"({"cmd":"visible_resources","resources":[{"resid":"r-new","name":"新系统"}]})");
        QTRY_COMPARE_WITH_TIMEOUT(Rows(dialog), QStringList({"新系统"}), kAnswerMs);

        // Cancel closes the dialog, and the grey background goes away with it.
        QTest::mouseClick(Child<QPushButton>(dialog, "btn_cancel"), Qt::LeftButton);
        QTRY_VERIFY(ApplyDialog() == nullptr);
        QVERIFY(!page->findChild<GreyBgLabel *>()->isVisible());
    }

    void searchInTheApplyDialogKeepsTheChoice()
    {
        auto page = MakePage();
        QTest::mouseClick(Button(*page, "申请资源"), Qt::LeftButton);
        HXApplyApplicationWidget *dialog = ApplyDialog();
        QVERIFY(dialog != nullptr);
        QTest::mouseClick(Child<QPushButton>(dialog, "btn_approve_page"), Qt::LeftButton);
        QTest::mouseClick(Child<QPushButton>(Row(dialog, "人事系统"), "btn_check"), Qt::LeftButton);
        // setText changes the filter in one step, and no row matches here.
        Child<QLineEdit>(dialog, "edit_search")->setText(QStringLiteral("报表"));
        QCOMPARE(Rows(dialog), QStringList());
        Child<QLineEdit>(dialog, "edit_search")->clear();
        QCOMPARE(Rows(dialog), QStringList({"人事系统"}));
        // Clearing the search brings the row back still checked, and apply stays enabled.
        QVERIFY(Row(dialog, "人事系统")->IsSelected());
        QVERIFY(Child<QPushButton>(dialog, "btn_apply")->isEnabled());
    }

    void choiceInALongApplyListSurvivesScrollingAndIsSent()
    {
        // A standalone dialog on its own context and a recording server, without the simulator.
        constexpr int kCount = 2000;
        HXContext context;
        ui_test::RecordingServer server;
        std::vector<ResourceInfo> resources(kCount);
        for (int at = 0; at < kCount; ++at) {
            // Zero-padded ids and names, "r-0000" to "r-1999", so the sort in Rows() follows
            // numeric order.
            resources[at].resid = QStringLiteral("r-%1").arg(at, 4, 10, QChar('0')).toStdString();
            resources[at].name = QStringLiteral("应用 %1").arg(at, 4, 10, QChar('0')).toStdString();
            // Every resource has status "0", and all 2000 are expected on the page the dialog
            // opens on.
            resources[at].status = "0";
        }
        context.SetApplicableResources(resources);
        HXApplyApplicationWidget dialog(context, &server, nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QString first = QStringLiteral("应用 0000");
        const QString last = QStringLiteral("应用 1999");
        QCOMPARE(Rows(&dialog).size(), kCount);
        // Only the rows in sight are built.
        QVERIFY(dialog.findChildren<HXApplyApplicationItem *>().size() < kCount / 10);
        QVERIFY(Row(&dialog, last) == nullptr);

        QTest::mouseClick(Child<QPushButton>(Row(&dialog, first), "btn_check"), Qt::LeftButton);
        QScrollBar *bar = Child<QListView>(&dialog, "listWidget")->verticalScrollBar();
        bar->setValue(bar->maximum());
        // The first row's widget is gone after scrolling, yet its check must still hold when the
        // row is built again.
        QVERIFY(Row(&dialog, first) == nullptr);
        QTest::mouseClick(Child<QPushButton>(Row(&dialog, last), "btn_check"), Qt::LeftButton);
        bar->setValue(0);
        QVERIFY(Row(&dialog, first)->IsSelected());
        QVERIFY(!Row(&dialog, QStringLiteral("应用 0001"))->IsSelected());

        // A choice hidden by the search is still sent.
        Child<QLineEdit>(&dialog, "edit_search")->setText(QStringLiteral("1999"));
        QCOMPARE(Rows(&dialog), QStringList({last}));
        QVERIFY(Row(&dialog, last)->IsSelected());
        QTest::mouseClick(Child<QPushButton>(&dialog, "btn_apply"), Qt::LeftButton);
        // One call carries both checked ids, in list order, with "1" as the last argument.
        QCOMPARE(server.CallsOf("ApplyResources").size(), 1);
        QCOMPARE(server.CallsOf("ApplyResources").at(0).arguments,
                 QStringList({"r-0000", "r-1999", "1"}));
    }

    void failedApplyAnswerSaysOperationFailed()
    {
        auto page = MakePage();
        QTest::mouseClick(Button(*page, "申请资源"), Qt::LeftButton);
        HXApplyApplicationWidget *dialog = ApplyDialog();
        QVERIFY(dialog != nullptr);
        // The next applyres fails, and the page shows a generic message instead of the
        // controller's comment.
        Control(R"({"cmd":"fail_answer","command":"applyres","comment":"审批流程未配置"})");
        QTest::mouseClick(Child<QPushButton>(Row(dialog, "客户管理"), "btn_check"), Qt::LeftButton);
        QTest::mouseClick(Child<QPushButton>(dialog, "btn_apply"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(ui_test::VisibleMessages(), QStringList({"操作失败!"}),
                                  kAnswerMs);
        // Nothing changed at the simulator, and the resource stays on the apply page.
        QCOMPARE(QString::fromStdString(Status("r-crm")), QStringLiteral("0"));
        QCOMPARE(Rows(dialog), QStringList({"客户管理"}));
    }

    void requestsThatCannotBeSentAreReported()
    {
        // Without a session the library refuses to send (-4).
        constexpr int kNoSession = -4;
        HXContext context;
        ui_test::RecordingServer server;
        for (const char *operation :
             {"ChangeCommonResources", "RequestSso", "RequestVisibleResources"}) {
            // The recording server returns kNoSession for these three operations only.
            server.SetResult(operation, kNoSession);
        }
        ResourceInfo wiki;
        wiki.resid = "r-wiki";
        wiki.name = "Wiki";
        wiki.link = "http://127.0.0.1:1/wiki";
        ResourceInfo sso = wiki;
        sso.resid = "r-sso";
        sso.name = "SSO";
        sso.issso = true;
        // The page is built straight on this context and the recording server, with no simulator
        // behind it.
        context.SetResourceList({wiki, sso}, true);
        HXHomeWidget page(context, &server, client_->Config(), nullptr);
        page.show();

        // The star goes back once the click has returned.
        Hover(Button(page, "Wiki"), true);
        QTest::mouseClick(Child<QPushButton>(Button(page, "Wiki"), "button_add_common"),
                          Qt::LeftButton);
        // The failure message is shown before the click returns.
        QCOMPARE(ui_test::VisibleMessages(), QStringList({"操作失败!"}));
        QTRY_VERIFY(!Button(page, "Wiki")->Resource().common);
        // A single attempt is made, with no retry.
        QCOMPARE(server.CallsOf("ChangeCommonResources").size(), 1);
        ui_test::CloseMessages();

        // A refused sign-on send gives the same generic message.
        QTest::mouseClick(Button(page, "SSO"), Qt::LeftButton);
        QCOMPARE(ui_test::VisibleMessages(), QStringList({"操作失败!"}));
        ui_test::CloseMessages();

        QTest::mouseClick(Button(page, "申请资源"), Qt::LeftButton);
        // A failed request for the applicable list shows the network message, and no dialog opens.
        QCOMPARE(ui_test::VisibleMessages(), QStringList({"发送申请资源请求失败,请确保网络正常!"}));
        QVERIFY(ApplyDialog() == nullptr);
        QVERIFY(!page.findChild<GreyBgLabel *>()->isVisible());
        ui_test::CloseMessages();

        // The refresh after an approved application.
        HXApplyApplicationWidget dialog(context, &server, nullptr);
        dialog.show();
        // An approval notice makes the open dialog refresh its list. That request fails with
        // kNoSession, so the refresh failure is shown.
        context.NotifyApproveResult(true, QString());
        QCOMPARE(ui_test::VisibleMessages(), QStringList({"刷新应用列表失败"}));
    }
};

QTEST_MAIN(HXHomeWidgetTest)
#include "hxhomewidget_test.moc"
