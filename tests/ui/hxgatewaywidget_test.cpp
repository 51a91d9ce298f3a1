// The data-center page: what a gateway row shows for each state, rows that
// follow the gateway signals, and the main window's tunnel switch resetting
// them.
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "main/hxgatewayitemwidget.h"
#include "main/hxgatewaystate.h"
#include "main/hxgatewaywidget.h"
#include "main/hxmainwindow.h"
#include "window_testbed.h"

using ui_test::RecordingServer;

namespace {

// Builds a gateway record with only name, host and state set. The state defaults to connecting, so
// a call with two arguments gives a row that the tests expect to show the connecting look.
GatewayInfo Gateway(const char *name, const char *host, int32_t state = kGatewayConnecting)
{
    GatewayInfo gateway;
    gateway.gwname = name;
    gateway.gwhost = host;
    gateway.state = state;
    return gateway;
}

// What a row shows: name, status text and detail.
QStringList Shown(HXGatewayItemWidget *row)
{
    // Looks each label up by object name. findChild returns null when no child has that name, so a
    // renamed label makes this dereference fail rather than compare.
    const auto text = [row](const char *name) {
        return row->findChild<QLabel *>(QString::fromLatin1(name))->text();
    };
    // The order is name, status text, detail, and every expected list below is written in that
    // order.
    return {text("label_gateway_name"), text("label_state_text"), text("label_state_detail")};
}

// Lists the rows in the order Rows() returns them. With a long list this holds only the built
// rows, not one entry per gateway.
QList<QStringList> ShownRows(const HXGatewayWidget &page)
{
    QList<QStringList> rows;
    for (HXGatewayItemWidget *row : page.Rows()) {
        rows << Shown(row);
    }
    return rows;
}

// Bed for one case: a throwaway folder for the configuration, an empty context and a server that
// records calls. Members are built in declaration order, so the folder exists before config uses
// its path.
struct Context {
    QTemporaryDir folder;
    HXConfig config{HXConfig::Folders{folder.path() + "/program", folder.path() + "/data"}};
    HXContext context;
    RecordingServer server;

    // Loads the configuration from the fresh folders before any widget reads it.
    Context() { config.Load(); }
};

} // namespace

class HXGatewayWidgetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui_test::ApplyClientLook(); }

    // Each row pairs a raw state with the status, icon path and detail its look should give. 7 has
    // no look of its own and is expected to fall back to the failed look.
    void stateLook_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("detail");
        const QString images = ":/images/style/grey/data_center/";
        QTest::newRow("connected") << 0 << "已连接" << images + "connection_succeeded.png"
                                   << "连接成功!";
        QTest::newRow("connecting") << 1 << "连接中" << images + "connecting.png"
                                    << "正在连接...";
        QTest::newRow("failed") << 2 << "连接失败" << images + "connection_failed.png"
                                << "连接失败，网络原因";
        QTest::newRow("unknown state") << 7 << "连接失败" << images + "connection_failed.png"
                                       << "连接失败，网络原因";
    }

    void stateLook()
    {
        QFETCH(int, state);
        QFETCH(QString, status);
        QFETCH(QString, image);
        QFETCH(QString, detail);
        // Checks the plain mapping first and then a row in that state, so a mismatch shows whether
        // the lookup or the row differs.
        const HXGatewayLook look = HXGatewayStateLook(state);
        QCOMPARE(look.status, status);
        QCOMPARE(look.image, image);
        QCOMPARE(look.detail, detail);
        // A row in that state shows it; an empty detail is the state's own.
        HXGatewayItemWidget row(Gateway("gw", "10.0.0.1:443"), 0);
        row.SetState(state, QString());
        QCOMPARE(Shown(&row), QStringList({"gw", status, detail}));
        // A label keeps only the pixmap, so the check compares pixels with the image loaded from
        // the expected resource path.
        QCOMPARE(row.findChild<QLabel *>("label_state_icon")->pixmap(Qt::ReturnByValue).toImage(),
                 QPixmap(image).toImage());
    }

    void rowsFollowTheGatewaySignals()
    {
        Context bed;
        // The first gateway starts connected. The second takes the default connecting state and
        // has an empty name.
        bed.context.SetGatewayList(
            {Gateway("总部网关", "10.0.0.1:443", kGatewayConnected), Gateway("", "10.0.0.2:443")});
        // The tunnel is up before the page is built, and the expected rows keep each gateway's own
        // state.
        bed.context.SetTunnelConnected(true);
        HXGatewayWidget page(bed.context, &bed.server, bed.config);
        page.resize(1000, 568);
        page.show();
        // A gateway without a name is shown by its host.
        QCOMPARE(ShownRows(page), QList<QStringList>({{"总部网关", "已连接", "连接成功!"},
                                                      {"10.0.0.2:443", "连接中", "正在连接..."}}));
        // The count label counts the gateways in the list, here 2.
        QCOMPARE(page.findChild<QLabel *>("label_gateway_count")->text(),
                 QStringLiteral("共 2 个网关"));

        // Signals carry a list index. Row 1 turns connected and row 0 disconnected, and
        // QTRY_COMPARE retries until both match or it times out. The disconnect detail differs
        // from the failed look in stateLook, so a disconnect signal sets a detail of its own.
        bed.context.NotifyGatewayConnected(1);
        bed.context.NotifyGatewayDisConnected(0);
        QTRY_COMPARE(ShownRows(page),
                     QList<QStringList>({{"总部网关", "连接失败", "失败原因：网络连接失败!"},
                                         {"10.0.0.2:443", "已连接", "连接成功!"}}));
        // The picture is taken only after the rows have settled.
        ui_test::Shot(&page, "gateway-page");
        // Indices without a row change nothing.
        const QList<QStringList> before = ShownRows(page);
        // Index 2 is one past the last row and -1 is before the first. Both must leave every row
        // as it was.
        bed.context.NotifyGatewayDisConnected(2);
        bed.context.NotifyGatewayDisConnected(-1);
        // Lets any pending event run before the unchanged rows are compared.
        QTest::qWait(50);
        QCOMPARE(ShownRows(page), before);

        // Reset gives every row the failed status with the manual-disconnect detail, whatever
        // state it had before.
        page.Reset();
        QCOMPARE(ShownRows(page),
                 QList<QStringList>({{"总部网关", "连接失败", "主动断开连接!"},
                                     {"10.0.0.2:443", "连接失败", "主动断开连接!"}}));
    }

    void anEmptyListSaysSo()
    {
        Context bed;
        // The context has no gateway list here.
        HXGatewayWidget page(bed.context, &bed.server, bed.config);
        page.resize(1000, 568);
        page.show();
        auto *note = page.findChild<QLabel *>("label_empty");
        auto *list = page.findChild<QListView *>("listView_gateway");
        QVERIFY(note != nullptr && list != nullptr);
        // Visibility holds only because the page was shown; before show() both widgets would
        // report hidden.
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("暂无网关信息"));
        QVERIFY(!list->isVisible());
        ui_test::Shot(&page, "gateway-page-empty");

        bed.context.SetGatewayList({Gateway("总部网关", "10.0.0.1:443")});
        // Refresh is called after each list change, and the note and the list swap visibility to
        // match the new list.
        page.Refresh();
        QVERIFY(!note->isVisible());
        QVERIFY(list->isVisible());

        // Emptying the list brings the note back and hides the list.
        bed.context.SetGatewayList({});
        page.Refresh();
        QVERIFY(note->isVisible());
        QVERIFY(!list->isVisible());
    }

    // Rows exist only near the visible part: a far gateway's event reaches
    // its row once it is scrolled to, and scrolling builds no more rows than
    // a page shows.
    void longListBuildsOnlyRowsInView()
    {
        Context bed;
        std::vector<GatewayInfo> gateways;
        // Builds 10000 unnamed gateways, so rows show hosts. Index at maps to
        // 10.1.(at/256).(at%256); for example 9999 gives 10.1.39.15.
        for (int at = 0; at < 10000; ++at) {
            gateways.push_back(Gateway(
                "", ("10.1." + std::to_string(at / 256) + "." + std::to_string(at % 256) + ":443")
                        .c_str()));
        }
        bed.context.SetGatewayList(gateways);
        bed.context.SetTunnelConnected(true);
        HXGatewayWidget page(bed.context, &bed.server, bed.config);
        page.resize(1000, 568);
        page.show();
        // Waits for exposure so the view has laid out its visible rows before Rows() is counted.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Upper bound on built rows. A 568 px page shows far fewer than 10000.
        constexpr int kMostRows = 40;
        QVERIFY(!page.Rows().isEmpty() && page.Rows().size() < kMostRows);
        QCOMPARE(page.findChild<QLabel *>("label_gateway_count")->text(),
                 QStringLiteral("共 10000 个网关"));

        // Gateway 9999 has no built row yet, so its new state must be kept and applied once the
        // row is built. Row 0 is on screen and is compared without a retry.
        bed.context.NotifyGatewayConnected(9999);
        bed.context.NotifyGatewayDisConnected(0);
        QCOMPARE(Shown(page.Rows().first()),
                 QStringList({"10.1.0.0:443", "连接失败", "失败原因：网络连接失败!"}));
        // Scrolling to the end builds rows near the bottom. The count must stay under the bound
        // afterwards.
        page.findChild<QListView *>("listView_gateway")->scrollToBottom();
        QTRY_COMPARE(Shown(page.Rows().last()),
                     QStringList({"10.1.39.15:443", "已连接", "连接成功!"}));
        QVERIFY(page.Rows().size() < kMostRows);
        // GatewayIndex ties a built row to its list position, so the last built row belongs to
        // gateway 9999.
        QCOMPARE(page.Rows().last()->GatewayIndex(), 9999);
    }

    // The main window refreshes the page on a new list and resets it when the
    // tunnel goes down; a list that arrives while it is down shows no gateway
    // connecting.
    void tunnelSwitchOfTheMainWindow()
    {
        Context bed;
        // A single menu item gives the main window a menu list to build from.
        MenuItem home;
        home.menuid = 1;
        home.menunamezh = "首页";
        bed.context.SetMenuList({home});
        bed.context.SetGatewayList({Gateway("甲", "10.0.0.1:443")});
        HXMainWindow window(bed.context, &bed.server, bed.config);
        window.show();
        // qobject_cast gives null if the window's page 4 is some other widget, and the check below
        // catches that.
        auto *page = qobject_cast<HXGatewayWidget *>(window.Page(4));
        QVERIFY(page != nullptr);
        QTest::mouseClick(window.findChild<QPushButton *>("data_center_button"), Qt::LeftButton);
        QVERIFY(page->isVisible());

        // The page gets no Refresh call here; the window reacts to the new list, and the page
        // grows to two rows.
        bed.context.SetGatewayList({Gateway("甲", "10.0.0.1:443"), Gateway("乙", "10.0.0.2:443")});
        QTRY_COMPARE(page->Rows().size(), 2);
        bed.context.NotifyGatewayConnected(0);
        QTRY_COMPARE(Shown(page->Rows()[0]), QStringList({"甲", "已连接", "连接成功!"}));
        ui_test::Shot(&window, "main-window-data-center");

        // With the server gone, every row takes the manual-disconnect look, whatever it showed.
        bed.context.NotifyServerDisconnected();
        QTRY_COMPARE(ShownRows(*page), QList<QStringList>({{"甲", "连接失败", "主动断开连接!"},
                                                           {"乙", "连接失败", "主动断开连接!"}}));
        // A list that arrives while the server is down shows its gateways as disconnected, not
        // connecting.
        bed.context.SetGatewayList({Gateway("丙", "10.0.0.3:443")});
        QTRY_COMPARE(ShownRows(*page), QList<QStringList>({{"丙", "连接失败", "主动断开连接!"}}));

        // Once the server is back, gateway signals update rows again.
        bed.context.NotifyServerConnected(QString());
        bed.context.NotifyGatewayConnected(0);
        QTRY_COMPARE(Shown(page->Rows()[0]), QStringList({"丙", "已连接", "连接成功!"}));
    }
};

QTEST_MAIN(HXGatewayWidgetTest)
#include "hxgatewaywidget_test.moc"
