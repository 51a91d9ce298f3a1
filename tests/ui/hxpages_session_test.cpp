// The devices, data-center and settings pages after a real login through the
// platform library against the controller simulator.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include "json_value.h"
#include "login/hxloginframe.h"
#include "main/hxcustommainwindowtitlebar.h"
#include "main/hxdeviceinfowidget.h"
#include "main/hxdeviceitemwidget.h"
#include "main/hxdevicemanagewidget.h"
#include "main/hxgatewayitemwidget.h"
#include "main/hxgatewaywidget.h"
#include "main/hxmainwindow.h"
#include "main/hxrunresultwidget.h"
#include "window_testbed.h"

using ui_test::SimulatedClient;

namespace {

// Ceiling for polling anything that goes through the controller simulator.
constexpr int kWaitMs = 20000;

// demo's devices on several platforms, some online; this client's own device
// joins the list at the first login.
std::string Scenario(const std::string &moreDevices = std::string())
{
    // The scenario JSON for SimulatedClient has four devices for demo. moreDevices is spliced just
    // before the devices array closes, so it must begin with a comma. The gateways are one up and
    // one down with an empty name, and the menus are pushed after login.
    return R"json({
  "controller": {"knock_secret": "test-installation-secret", "session_resume_seconds": 30},
  "users": [{"user": "demo", "password": "Demo@2024", "userid": "u-demo"}],
  "devices": [
    {"user": "demo", "name": "办公电脑", "entityid": "dev-pc", "bind": true, "online": "on",
     "platform": "windows", "ip": "192.0.2.15"},
    {"user": "demo", "name": "手机", "entityid": "dev-phone", "bind": false, "online": "off",
     "platform": "ios"},
    {"user": "demo", "name": "平板", "entityid": "dev-pad", "bind": true, "online": "on",
     "platform": "android"},
    {"user": "demo", "name": "旧电脑", "entityid": "dev-old", "bind": true, "online": "off",
     "platform": "Windows"})json" +
           moreDevices + R"json(
  ],
  "gateways": [{"gwhost": "127.0.0.1:60001", "gwname": "总部网关", "up": true},
               {"gwhost": "127.0.0.1:60002", "gwname": "", "up": false}],
  "pushes": {"menu": {"menus": [
    {"menuid": 1, "menunamezh": "首页", "menuname_en": "Home", "sortname": 1},
    {"menuid": 2, "menunamezh": "设备管理", "menuname_en": "Devices", "sortname": 2},
    {"menuid": 4, "menunamezh": "设置", "menuname_en": "Settings", "sortname": 3}]}}
})json";
}

// Each entry starts with ", " so it can follow the fixed devices. Entries are named by index 0 to
// count-1, with ids dev-many-N.
std::string ManyDevices(int count)
{
    std::string devices;
    for (int at = 0; at < count; ++at) {
        devices += R"(, {"user": "demo", "name": "终端 )" + std::to_string(at) +
                   R"(", "entityid": "dev-many-)" + std::to_string(at) +
                   R"(", "online": "on", "platform": "linux"})";
    }
    return devices;
}

// A logged-in client with its main window.
struct Session {
    // Declared before frame, so it is built first; frame's initializer reads its Context, Server
    // and Config.
    SimulatedClient client;
    HXLoginFrame frame;
    // A QPointer, so it turns null if the main window is deleted, for example when the session
    // ends.
    QPointer<HXMainWindow> window;

    // Shows the login frame and logs in as demo. Tests check window for null before using it.
    explicit Session(const std::string &scenario = Scenario())
        : client(scenario), frame(client.Context(), client.Server(), client.Config())
    {
        frame.show();
        window =
            ui_test::LogIn(frame, QStringLiteral("demo"), QStringLiteral("Demo@2024"), kWaitMs);
    }
    // Closing leftover message boxes and main windows keeps them out of the next test's
    // VisibleMessages and top-level searches.
    ~Session()
    {
        ui_test::CloseMessages();
        ui_test::DeleteMainWindows();
    }

    HXCustomMainWindowTitleBar *TitleBar()
    {
        return window->findChild<HXCustomMainWindowTitleBar *>("title_bar");
    }
    // Clicks the title bar button of the given type. If the title bar has none, it clicks the
    // data-center button instead. The page is cast to T and is null if the cast fails.
    template <typename T> T *Open(int type)
    {
        QAbstractButton *button = TitleBar()->ButtonOfType(type);
        if (button != nullptr) {
            QTest::mouseClick(button, Qt::LeftButton);
        } else {
            QTest::mouseClick(window->findChild<QPushButton *>("data_center_button"),
                              Qt::LeftButton);
        }
        return qobject_cast<T *>(window->Page(type));
    }
};

// Returns an empty string while the row has no widget, so callers can poll for it with QTRY.
QString RowName(HXDeviceManageWidget *page, int row)
{
    HXDeviceItemWidget *widget = page->RowWidget(row);
    return widget == nullptr ? QString() : widget->findChild<QLabel *>("label_device_name")->text();
}

int RowOf(HXDeviceManageWidget *page, const char *entityId)
{
    return page->Model().RowOf(entityId);
}

template <typename T> T *InRow(HXDeviceManageWidget *page, const char *entityId, const char *name)
{
    // Assumes the row for entityId already has a widget; the result of RowWidget is dereferenced
    // unchecked.
    return page->RowWidget(RowOf(page, entityId))->findChild<T *>(QString::fromLatin1(name));
}

QStringList GatewayRow(HXGatewayItemWidget *row)
{
    QStringList shown;
    // A row reads as name, state text and state detail, in that order.
    for (const char *name : {"label_gateway_name", "label_state_text", "label_state_detail"}) {
        shown << row->findChild<QLabel *>(QString::fromLatin1(name))->text();
    }
    return shown;
}

// A control line that pushes an event with its text.
std::string PushLine(int event, const std::string &text)
{
    // The JsonPtr holds the object while it is printed. The caller passes text as the
    // already-serialized inner JSON string.
    hxwire::JsonPtr line(cJSON_CreateObject());
    cJSON_AddStringToObject(line.get(), "cmd", "push");
    cJSON_AddNumberToObject(line.get(), "event", event);
    cJSON_AddStringToObject(line.get(), "text", text.c_str());
    return hxwire::PrintJson(line.get());
}

QList<QStringList> GatewayRows(HXGatewayWidget *page)
{
    QList<QStringList> rows;
    for (HXGatewayItemWidget *row : page->Rows()) {
        rows << GatewayRow(row);
    }
    return rows;
}

} // namespace

class HXPagesSessionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui_test::ApplyClientLook(); }
    void cleanup() { ui_test::CloseMessages(); }

    void devicesThroughTheController()
    {
        Session session;
        QVERIFY(session.window != nullptr);
        auto *page = session.Open<HXDeviceManageWidget>(1);
        QVERIFY(page != nullptr && page->isVisible());
        // The four scenario devices plus this client's own device give 5. Its own device is last,
        // at row 4.
        QTRY_COMPARE_WITH_TIMEOUT(page->Model().rowCount(), 5, kWaitMs);
        QTRY_COMPARE(RowName(page, 4), QStringLiteral("Linux 终端(本机)"));
        QCOMPARE(RowName(page, 0), QStringLiteral("办公电脑"));
        ui_test::Shot(session.window, "main-window-devices");

        // Unbinding the tablet: asked, sent, and shown unbound.
        QTest::mouseClick(InRow<QPushButton>(page, "dev-pad", "btn_device_bind"), Qt::LeftButton);
        // The whole list of visible messages must be exactly this one confirmation.
        QCOMPARE(ui_test::VisibleMessages(), QStringList("确定解绑该设备?"));
        QVERIFY(ui_test::AnswerMessage(true));
        QTRY_COMPARE_WITH_TIMEOUT(InRow<QPushButton>(page, "dev-pad", "btn_device_bind")->text(),
                                  QStringLiteral("绑定"), kWaitMs);
        // The model's entry is updated along with the button text.
        QVERIFY(!page->Model().Device(RowOf(page, "dev-pad")).bind);

        // Taking the office computer offline from its card.
        QTest::mouseClick(InRow<QPushButton>(page, "dev-pc", "btn_device_offline"), Qt::LeftButton);
        // The offline button in a row opens the device's card, where the action is taken.
        HXDeviceInfoWidget *card = page->Card();
        QVERIFY(card != nullptr);
        auto *offline = card->findChild<QPushButton *>("btn_device_on");
        QCOMPARE(offline->text(), QStringLiteral("下线"));
        QTest::mouseClick(offline, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(offline->text(), QStringLiteral("离线"), kWaitMs);
        QCOMPARE(InRow<QLabel>(page, "dev-pc", "label_online_state")->text(),
                 QStringLiteral("离线"));
        card->close();
        // The controller keeps both changes.
        session.window->showPage(1);
        QTRY_VERIFY_WITH_TIMEOUT(!page->Model().Device(RowOf(page, "dev-pc")).online, kWaitMs);
        QVERIFY(!page->Model().Device(RowOf(page, "dev-pad")).bind);

        // Taking this device offline closes the card and ends the session: the
        // controller tells why, and the login window is back.
        const int own = page->Model().rowCount() - 1;
        page->slotShowDeviceInfoWidget(page->Model().index(own));
        QPointer<HXDeviceInfoWidget> ownCard = page->Card();
        QTest::mouseClick(ownCard->findChild<QPushButton *>("btn_device_on"), Qt::LeftButton);
        // The card closes itself before the session ends.
        QTRY_VERIFY(ownCard == nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(session.frame.isVisible(), kWaitMs);
        QTRY_COMPARE(ui_test::VisibleMessages(), QStringList("设备已下线"));
        // The frame drops its main window once the session has ended.
        QVERIFY(session.frame.MainWindow() == nullptr);
    }

    void gatewaysFollowTheControllerAndTheTunnel()
    {
        Session session;
        QVERIFY(session.window != nullptr);
        // The gateway with an empty name is shown by its host:port.
        auto *page = session.Open<HXGatewayWidget>(4);
        QVERIFY(page != nullptr && page->isVisible());
        // The tunnel starts on with the login and the controller tells each
        // gateway's state at once; the page, built later, shows the states
        // the context kept.
        QTRY_COMPARE_WITH_TIMEOUT(
            GatewayRows(page),
            QList<QStringList>({{"总部网关", "已连接", "连接成功!"},
                                {"127.0.0.1:60002", "连接失败", "连接失败，网络原因"}}),
            kWaitMs);

        auto *tunnel = session.window->findChild<QPushButton *>("network_connect_button");
        QTest::mouseClick(tunnel, Qt::LeftButton);
        // Turning the tunnel off asks for confirmation; turning it back on below asks nothing.
        QVERIFY(ui_test::AnswerMessage(true));
        QTRY_COMPARE_WITH_TIMEOUT(
            GatewayRows(page),
            QList<QStringList>({{"总部网关", "连接失败", "主动断开连接!"},
                                {"127.0.0.1:60002", "连接失败", "主动断开连接!"}}),
            kWaitMs);
        QTest::mouseClick(tunnel, Qt::LeftButton);
        // After reconnecting, the down gateway's detail differs from the one given at login.
        QTRY_COMPARE_WITH_TIMEOUT(
            GatewayRows(page),
            QList<QStringList>({{"总部网关", "已连接", "连接成功!"},
                                {"127.0.0.1:60002", "连接失败", "失败原因：网络连接失败!"}}),
            kWaitMs);

        // The controller changes its list, then one gateway's state.
        session.client.Control(
            R"({"cmd":"gateways","gateways":[{"gwhost":"127.0.0.1:60003","gwname":"分部网关","up":false},)"
            R"({"gwhost":"127.0.0.1:60001","gwname":"总部网关","up":true},)"
            R"({"gwhost":"127.0.0.1:60004","gwname":"灾备网关","up":true}]})");
        QTRY_COMPARE_WITH_TIMEOUT(
            GatewayRows(page),
            QList<QStringList>({{"分部网关", "连接失败", "失败原因：网络连接失败!"},
                                {"总部网关", "已连接", "连接成功!"},
                                {"灾备网关", "已连接", "连接成功!"}}),
            kWaitMs);
        // index 0 is the first gateway of the new list, the 60003 one.
        session.client.Control(R"({"cmd":"gateway","index":0,"up":true})");
        QTRY_COMPARE_WITH_TIMEOUT(GatewayRow(page->Rows()[0]),
                                  QStringList({"分部网关", "已连接", "连接成功!"}), kWaitMs);
        ui_test::Shot(session.window, "main-window-gateways");
    }

    void settingsThroughTheController()
    {
        Session session;
        QVERIFY(session.window != nullptr);
        QWidget *page = session.Open<QWidget>(3);
        QVERIFY(page != nullptr && page->isVisible());
        // Fills the old password and puts the same new value in both the new and confirm fields,
        // then submits.
        const auto change = [&](const char *old, const char *fresh) {
            for (const auto &field : {std::make_pair("lineEdit_old_password", old),
                                      std::make_pair("lineEdit_new_password", fresh),
                                      std::make_pair("lineEdit_confirm_password", fresh)}) {
                page->findChild<QLineEdit *>(field.first)->setText(QString::fromUtf8(field.second));
            }
            QTest::mouseClick(page->findChild<QPushButton *>("button_password_modify"),
                              Qt::LeftButton);
        };
        change("Wrong@2024", "Demo@2025");
        QTRY_COMPARE_WITH_TIMEOUT(ui_test::VisibleMessages(), QStringList("原密码错误"), kWaitMs);
        // Dismissed before the second try, since the next check compares the full list of visible
        // messages.
        QVERIFY(ui_test::AnswerMessage(true));
        change("Demo@2024", "Demo@2025");
        QTRY_COMPARE_WITH_TIMEOUT(ui_test::VisibleMessages(), QStringList("修改密码成功!"),
                                  kWaitMs);
        QVERIFY(ui_test::AnswerMessage(true));
        ui_test::Shot(session.window, "main-window-settings");

        // The tip switch applies to the next visit result.
        QTest::mouseClick(page->findChild<QPushButton *>("button_tab_system"), Qt::LeftButton);
        auto *tip = page->findChild<QCheckBox *>("checkBox_tip");
        // Clicks near the left edge at mid-height, where the check indicator sits, rather than at
        // the default center.
        QTest::mouseClick(tip, Qt::LeftButton, {}, QPoint(8, tip->height() / 2));
        // A visit-result push; its comment text is what the notification must show.
        session.client.Control(PushLine(
            7, R"({"command":"visit","content":{"type":0,"result":1,"comment":"访问被拒绝"}})"));
        QTRY_VERIFY_WITH_TIMEOUT(session.window->Notification()->isVisible(), kWaitMs);
        QCOMPARE(session.window->Notification()->Text(), QStringLiteral("访问被拒绝"));
    }

    void tenThousandDevices()
    {
        constexpr int kMore = 10000;
        Session session(Scenario(ManyDevices(kMore)));
        QVERIFY(session.window != nullptr);
        auto *page = session.Open<HXDeviceManageWidget>(1);
        // The kMore generated devices plus the 5 from the plain scenario.
        QTRY_COMPARE_WITH_TIMEOUT(page->Model().rowCount(), kMore + 5, kWaitMs);
        QCOMPARE(page->findChild<QLabel *>("label_device_count")->text(),
                 QStringLiteral("共 10005 台设备"));
        // The list builds row widgets only for a small part of its 10005 rows.
        QVERIFY(page->BuiltRowCount() < 60);
        QScrollBar *bar = page->findChild<QListView *>("listView_device")->verticalScrollBar();
        // Jumping to the end; the row widgets there are built afterwards, hence the polled
        // compare.
        bar->setValue(bar->maximum());
        QTRY_COMPARE(RowName(page, kMore + 4), QStringLiteral("Linux 终端(本机)"));
        // The last generated device sits just above this client's own, which stays last.
        QCOMPARE(RowName(page, kMore + 3), QStringLiteral("终端 9999"));
        // Still under 60 after the jump, so widgets for the rows at the top do not all stay built.
        QVERIFY(page->BuiltRowCount() < 60);
    }
};

// Runs each private slot in order under one QApplication, with initTestCase first and cleanup
// after each test.
QTEST_MAIN(HXPagesSessionTest)
#include "hxpages_session_test.moc"
