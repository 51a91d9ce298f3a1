// The devices page against a recording session: what each row shows,
// unbinding, the device card with taking devices offline, and rows built only
// near the visible part of a long list.
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include "login/hxmessageboxwidget.h"
#include "main/hxdeviceinfowidget.h"
#include "main/hxdeviceitemwidget.h"
#include "main/hxdevicelook.h"
#include "main/hxdevicemanagewidget.h"
#include "window_testbed.h"

using ui_test::RecordingServer;

namespace {

// The entity id that a Page's profile gets by default, which marks a device with this id as the
// client's own.
const char kOwnId[] = "dev-self";

// Fixed address, MAC, system and login time let rows and the card be compared against these
// literals.
DeviceInfo Device(const std::string &id, const std::string &name, const std::string &platform,
                  bool online = true, bool bound = true)
{
    DeviceInfo device;
    device.entityid = id;
    device.name = name;
    device.platform = platform;
    device.online = online;
    device.bind = bound;
    device.enable = true;
    device.ip = "192.0.2.10";
    device.mac = "00:16:3e:00:00:01";
    device.osversion = "Debian 12";
    device.logintime = "2024-03-01 09:00:00";
    return device;
}

// Platforms alternate between windows and android, and each name carries its index, so row 9999
// reads "设备 9999".
std::vector<DeviceInfo> ManyDevices(int count)
{
    std::vector<DeviceInfo> devices;
    for (int at = 0; at < count; ++at) {
        devices.push_back(Device("dev-" + std::to_string(at), "设备 " + std::to_string(at),
                                 at % 2 == 0 ? "windows" : "android"));
    }
    return devices;
}

// Compares pixel content rather than pixmap identity, because the label holds its own copy of the
// picture.
bool Shows(const QLabel *label, const QString &image)
{
    return label->pixmap(Qt::ReturnByValue).toImage() == QPixmap(image).toImage();
}

// The page inside a window of the main window's page size, over a context
// whose profile names this client's device.
struct Page {
    QTemporaryDir folder;
    HXConfig config{HXConfig::Folders{folder.path() + "/program", folder.path() + "/data"}};
    HXContext context;
    RecordingServer server;
    QWidget window;
    std::unique_ptr<HXDeviceManageWidget> page;

    // The profile and device list are set before the page is built, so the first layout already
    // has them; a failed exposure check ends only the constructor.
    explicit Page(const std::vector<DeviceInfo> &devices, const std::string &ownId = kOwnId)
    {
        config.Load();
        UserInfo user;
        user.entityid = ownId;
        context.SetUserInfo(user);
        context.SetDeviceList(devices);
        window.resize(1000, 568);
        page = std::make_unique<HXDeviceManageWidget>(context, &server, config, &window);
        page->resize(window.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    ~Page() { ui_test::CloseMessages(); }

    // Returns nullptr for a row whose widget has not been built or has been discarded, as the
    // scrolling test relies on.
    HXDeviceItemWidget *Row(int row) { return page->RowWidget(row); }
    // Looks the child up by object name; it needs the row to be built.
    template <typename T> T *InRow(int row, const char *name)
    {
        return Row(row)->findChild<T *>(QString::fromLatin1(name));
    }
    QListView *List() { return page->findChild<QListView *>("listView_device"); }
};

} // namespace

class HXDeviceManageWidgetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui_test::ApplyClientLook(); }
    // Closes any message box a test left open, so the next test's VisibleMessages starts empty.
    void cleanup() { ui_test::CloseMessages(); }

    // Platform texts are matched as sent, letter case included.
    void platformImages_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("cardOnline");
        const QString icons = ":/images/style/grey/device_manage/";
        const QString desktop = ":/images/style/grey/device_windows_on.png";
        const QString phone = ":/images/style/grey/device_iphone_on.png";
        QTest::newRow("windows") << "windows" << icons + "windows.png" << desktop;
        QTest::newRow("windows with version") << "windows 10" << icons + "windows.png" << desktop;
        QTest::newRow("Windows capitalised") << "Windows" << icons + "unknow.png" << phone;
        QTest::newRow("mac") << "mac" << icons + "apple.png" << phone;
        QTest::newRow("ios") << "ios" << icons + "apple.png" << phone;
        QTest::newRow("macOS is not mac") << "macOS" << icons + "unknow.png" << phone;
        QTest::newRow("android") << "android" << icons + "andriod.png" << phone;
        QTest::newRow("Android capitalised") << "Android" << icons + "unknow.png" << phone;
        QTest::newRow("linux") << "linux" << icons + "linux.png" << phone;
        QTest::newRow("empty") << "" << icons + "unknow.png" << phone;
    }

    void platformImages()
    {
        QFETCH(QString, platform);
        QFETCH(QString, icon);
        QFETCH(QString, cardOnline);
        QCOMPARE(HXDevicePlatformIcon(platform), icon);
        QCOMPARE(HXDeviceCardPicture(platform, true), cardOnline);
        QCOMPARE(HXDeviceCardPicture(platform, false),
                 QString(cardOnline).replace("_on.png", "_off.png"));

        // Also checks that a real row shows the icon the lookup returned.
        Page page({Device("dev-1", "终端", platform.toStdString())});
        QVERIFY(Shows(page.InRow<QLabel>(0, "label_platform_icon"), icon));
    }

    void ownDeviceIsMarked_data()
    {
        QTest::addColumn<QString>("ownId");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("this client's device")
            << kOwnId << QStringList{"笔记本(本机)", "手机", "旧电脑"};
        // A profile without an entity id claims none, not the one without an id.
        QTest::newRow("no entity id in the profile")
            << "" << QStringList{"笔记本", "手机", "旧电脑"};
    }

    void ownDeviceIsMarked()
    {
        QFETCH(QString, ownId);
        QFETCH(QStringList, names);
        Page page({Device(kOwnId, "笔记本", "linux"), Device("dev-phone", "手机", "ios"),
                   Device("", "旧电脑", "windows")},
                  ownId.toStdString());
        for (int row = 0; row < names.size(); ++row) {
            QCOMPARE(page.InRow<QLabel>(row, "label_device_name")->text(), names[row]);
        }
        QCOMPARE(page.page->findChild<QLabel *>("label_device_count")->text(),
                 QStringLiteral("共 3 台设备"));
    }

    void rowShowsItsDevice()
    {
        Page page({Device("dev-1", "办公电脑", "windows", true, true),
                   Device("dev-2", "平板", "android", false, false)});
        // Saves a screenshot named "device-page".
        ui_test::Shot(&page.window, "device-page");
        QCOMPARE(page.InRow<QLabel>(0, "label_device_ip")->text(), QStringLiteral("192.0.2.10"));
        QCOMPARE(page.InRow<QLabel>(0, "label_login_time")->text(),
                 QStringLiteral("2024-03-01 09:00:00"));
        QCOMPARE(page.InRow<QLabel>(0, "label_online_state")->text(), QStringLiteral("在线"));
        QVERIFY(Shows(page.InRow<QLabel>(0, "label_online_icon"),
                      ":/images/style/grey/device_manage/device_on.png"));
        QCOMPARE(page.InRow<QLabel>(1, "label_online_state")->text(), QStringLiteral("离线"));
        QVERIFY(Shows(page.InRow<QLabel>(1, "label_online_icon"),
                      ":/images/style/grey/device_manage/device_off.png"));
    }

    void chosenRowHasItsOwnBackground()
    {
        Page page({Device("dev-1", "甲", "linux"), Device("dev-2", "乙", "linux")});
        const auto leftEdge = [&](int row) {
            // Samples the pixel at x = 1, halfway down the grabbed row, where the chosen row's bar
            // is drawn.
            return page.Row(row)->grab().toImage().pixelColor(1, HXDeviceItemWidget::kHeight / 2);
        };
        const auto choose = [&](int row) {
            const QRect cell = page.List()->visualRect(page.page->Model().index(row));
            // On the row's name, away from its buttons.
            QTest::mouseClick(page.List()->viewport(), Qt::LeftButton, {},
                              QPoint(cell.left() + 200, cell.center().y()));
            QCOMPARE(page.List()->currentIndex().row(), row);
        };
        const QColor blue("#3D99FF"); // the chosen row's bar
        choose(1);
        QCOMPARE(leftEdge(1), blue);
        QVERIFY(leftEdge(0) != blue);
        choose(0);
        QCOMPARE(leftEdge(0), blue);
        QVERIFY(leftEdge(1) != blue);
        ui_test::Shot(&page.window, "device-page-selected");
    }

    // A bound device offers "解绑" and asks before unbinding; an unbound one
    // offers nothing to confirm.
    void unbindingAsksAndShowsTheRowUnbound()
    {
        Page page({Device("dev-1", "甲", "linux", true, true),
                   Device("dev-2", "乙", "linux", true, false)});
        auto *bound = page.InRow<QPushButton>(0, "btn_device_bind");
        auto *unbound = page.InRow<QPushButton>(1, "btn_device_bind");
        QCOMPARE(bound->text(), QStringLiteral("解绑"));
        QVERIFY(bound->isEnabled());
        QCOMPARE(unbound->text(), QStringLiteral("绑定"));
        QVERIFY(!unbound->isEnabled());
        // Calling the slot directly on the disabled button of an unbound row opens no question.
        page.Row(1)->onDeviceBindButtonClicked();
        QVERIFY(ui_test::VisibleMessages().isEmpty());

        QTest::mouseClick(bound, Qt::LeftButton);
        QCOMPARE(ui_test::VisibleMessages(), QStringList("确定解绑该设备?"));
        // A refused confirmation sends nothing to the server.
        QVERIFY(ui_test::AnswerMessage(false));
        QVERIFY(page.server.Calls().isEmpty());
        QTest::mouseClick(bound, Qt::LeftButton);
        QVERIFY(ui_test::AnswerMessage(true));
        QCOMPARE(page.server.CallsOf("ChangeDeviceBinding").size(), 1);
        // The second argument "0" asks for unbinding, and a list refresh is requested right after
        // the request is sent.
        QCOMPARE(page.server.CallsOf("ChangeDeviceBinding")[0].arguments,
                 QStringList({"dev-1", "0"}));
        QCOMPARE(page.server.CallsOf("RequestDeviceList").size(), 1);

        // Only the result notification flips the row and the model to unbound; success shows no
        // message.
        page.context.NotifyBindDeviceResult("dev-1", true);
        QTRY_COMPARE(page.InRow<QPushButton>(0, "btn_device_bind")->text(), QStringLiteral("绑定"));
        QVERIFY(!page.page->Model().Device(0).bind);
        QVERIFY(ui_test::VisibleMessages().isEmpty());
    }

    void unbindingFailures_data()
    {
        QTest::addColumn<int>("sendCode");
        QTest::addColumn<QString>("message");
        // A send code of -4 means the request never went out: "请求失败" appears and no refresh is
        // requested. A code of 0 is followed by a refusal, giving "设置失败" and one refresh. Either
        // way the row stays bound.
        QTest::newRow("not sent") << -4 << "请求失败";
        QTest::newRow("refused") << 0 << "设置失败";
    }

    void unbindingFailures()
    {
        QFETCH(int, sendCode);
        QFETCH(QString, message);
        Page page({Device("dev-1", "甲", "linux", true, true)});
        page.server.SetResult("ChangeDeviceBinding", sendCode);
        QTest::mouseClick(page.InRow<QPushButton>(0, "btn_device_bind"), Qt::LeftButton);
        QVERIFY(ui_test::AnswerMessage(true));
        if (sendCode == 0) {
            page.context.NotifyBindDeviceResult("dev-1", false);
        }
        QTRY_COMPARE(ui_test::VisibleMessages(), QStringList(message));
        QCOMPARE(page.server.CallsOf("RequestDeviceList").size(), sendCode == 0 ? 1 : 0);
        QCOMPARE(page.InRow<QPushButton>(0, "btn_device_bind")->text(), QStringLiteral("解绑"));
    }

    void cardTakesAnotherDeviceOffline()
    {
        Page page({Device(kOwnId, "本机", "linux"), Device("dev-pc", "办公电脑", "windows")});
        // The row's offline button opens the card for that row's device.
        QTest::mouseClick(page.InRow<QPushButton>(1, "btn_device_offline"), Qt::LeftButton);
        HXDeviceInfoWidget *card = page.page->Card();
        QVERIFY(card != nullptr && card->isVisible());
        ui_test::Shot(card, "device-card");
        auto *button = card->findChild<QPushButton *>("btn_device_on");
        QCOMPARE(card->findChild<QLabel *>("label_device_name")->text(),
                 QStringLiteral("办公电脑"));
        QCOMPARE(card->findChild<QLabel *>("label_mac_value")->text(),
                 QStringLiteral("00:16:3e:00:00:01"));
        QVERIFY(Shows(card->findChild<QLabel *>("label_device_picture"),
                      ":/images/style/grey/device_windows_on.png"));
        QCOMPARE(button->text(), QStringLiteral("下线"));
        QVERIFY(button->isEnabled());

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(page.server.CallsOf("TakeDeviceOffline").size(), 1);
        QCOMPARE(page.server.CallsOf("TakeDeviceOffline")[0].arguments, QStringList("dev-pc"));
        // The button stays disabled until a result arrives.
        QVERIFY(!button->isEnabled()); // one request at a time
        // A refusal is told once, by the card, which offers the button again.
        page.context.NotifyOfflineDeviceResult("dev-pc", false);
        QTRY_COMPARE(ui_test::VisibleMessages(), QStringList("设置失败"));
        QVERIFY(button->isEnabled());
        ui_test::CloseMessages();

        QTest::mouseClick(button, Qt::LeftButton);
        page.context.NotifyOfflineDeviceResult("dev-pc", true);
        QTRY_COMPARE(button->text(), QStringLiteral("离线"));
        QVERIFY(!button->isEnabled());
        QVERIFY(Shows(card->findChild<QLabel *>("label_device_picture"),
                      ":/images/style/grey/device_windows_off.png"));
        QCOMPARE(page.InRow<QLabel>(1, "label_online_state")->text(), QStringLiteral("离线"));
        // The button is disabled by now, so this click sends nothing and the count stays at two;
        // the card stays open for a device other than this client's.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(page.server.CallsOf("TakeDeviceOffline").size(), 2);
        QVERIFY(card->isVisible());
    }

    void cardOfAnOfflineDeviceOffersNothing()
    {
        Page page({Device("dev-pad", "平板", "android", false)});
        page.page->slotShowDeviceInfoWidget(page.page->Model().index(0));
        auto *button = page.page->Card()->findChild<QPushButton *>("btn_device_on");
        QCOMPARE(button->text(), QStringLiteral("离线"));
        QVERIFY(!button->isEnabled());
        // Calls the handler directly, past the disabled button, and still nothing is sent.
        page.page->Card()->on_btn_device_on_clicked();
        QVERIFY(page.server.CallsOf("TakeDeviceOffline").isEmpty());
    }

    void takingThisDeviceOfflineClosesTheCard()
    {
        Page page({Device(kOwnId, "笔记本", "linux")});
        QTest::mouseClick(page.InRow<QPushButton>(0, "btn_device_offline"), Qt::LeftButton);
        QCOMPARE(page.page->Card()->findChild<QLabel *>("label_device_name")->text(),
                 QStringLiteral("笔记本(本机)"));
        QTest::mouseClick(page.page->Card()->findChild<QPushButton *>("btn_device_on"),
                          Qt::LeftButton);
        QCOMPARE(page.server.CallsOf("TakeDeviceOffline")[0].arguments, QStringList(kOwnId));
        // For this client's own device the card closes after the request without any result being
        // notified.
        QTRY_VERIFY(page.page->Card() == nullptr);
    }

    void offlineFailuresWithoutACard_data()
    {
        QTest::addColumn<QString>("entityId");
        QTest::newRow("a listed device") << "dev-1";
        // A failed header carries no entity id.
        QTest::newRow("no entity id") << "";
    }

    // A refusal with no card open still shows one message, even when the entity id is empty, and
    // the row stays online.
    void offlineFailuresWithoutACard()
    {
        QFETCH(QString, entityId);
        Page page({Device("dev-1", "甲", "linux")});
        page.context.NotifyOfflineDeviceResult(entityId, false);
        QTRY_COMPARE(ui_test::VisibleMessages(), QStringList("设置失败"));
        QCOMPARE(page.InRow<QLabel>(0, "label_online_state")->text(), QStringLiteral("在线"));
    }

    // A request that could not be sent shows its message at once, without QTRY, and leaves the
    // button enabled for another try.
    void cardSendFailure()
    {
        Page page({Device("dev-1", "甲", "linux")});
        page.server.SetResult("TakeDeviceOffline", -4);
        page.page->slotShowDeviceInfoWidget(page.page->Model().index(0));
        QTest::mouseClick(page.page->Card()->findChild<QPushButton *>("btn_device_on"),
                          Qt::LeftButton);
        QCOMPARE(ui_test::VisibleMessages(), QStringList("设置失败"));
        QVERIFY(page.page->Card()->findChild<QPushButton *>("btn_device_on")->isEnabled());
    }

    // Ten thousand devices: rows exist only around what is shown, also after
    // scrolling to the end and back, and a refresh keeps the place.
    void anEmptyListSaysSo()
    {
        // With no devices the empty note is shown in place of the list; Refresh toggles between
        // the two as the list fills and empties.
        Page page({});
        auto *note = page.page->findChild<QLabel *>("label_empty");
        QVERIFY(note != nullptr);
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("暂无设备信息"));
        QVERIFY(!page.List()->isVisible());
        ui_test::Shot(&page.window, "devices-empty");

        page.context.SetDeviceList(ManyDevices(2));
        page.page->Refresh();
        QVERIFY(!note->isVisible());
        QVERIFY(page.List()->isVisible());
        QTRY_VERIFY(page.Row(0) != nullptr);

        page.context.SetDeviceList({});
        page.page->Refresh();
        QVERIFY(note->isVisible());
    }

    // kMostBuilt is an upper bound on built row widgets, checked at the top, at the end and back
    // at the top of a 10000-row list.
    void rowsAreBuiltNearTheVisiblePartOnly()
    {
        constexpr int kDevices = 10000;
        constexpr int kMostBuilt = 60;
        Page page(ManyDevices(kDevices));
        QCOMPARE(page.page->Model().rowCount(), kDevices);
        QVERIFY(page.page->BuiltRowCount() > 0);
        QVERIFY(page.page->BuiltRowCount() < kMostBuilt);
        QVERIFY(page.Row(0) != nullptr);

        QScrollBar *bar = page.List()->verticalScrollBar();
        bar->setValue(bar->maximum());
        QTRY_VERIFY(page.Row(kDevices - 1) != nullptr);
        QVERIFY(page.Row(0) == nullptr);
        QVERIFY(page.page->BuiltRowCount() < kMostBuilt);
        QCOMPARE(page.Row(kDevices - 1)->findChild<QLabel *>("label_device_name")->text(),
                 QStringLiteral("设备 9999"));
        // Discarded rows are deleted later, not at once, so the page's child count is polled until
        // it equals BuiltRowCount.
        QTRY_COMPARE(page.page->findChildren<HXDeviceItemWidget *>().size(),
                     page.page->BuiltRowCount());

        page.List()->setCurrentIndex(page.page->Model().index(kDevices - 2));
        // Refreshing with the same list keeps the scroll at its maximum and the current row
        // selected.
        page.context.SetDeviceList(ManyDevices(kDevices));
        page.page->Refresh();
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(page.List()->currentIndex().row(), kDevices - 2);
        QVERIFY(page.Row(kDevices - 2)->IsSelected());

        // A list one device shorter keeps the place as well.
        bar->setValue(bar->maximum() / 2);
        const int middle = bar->value();
        page.context.SetDeviceList(ManyDevices(kDevices - 1));
        page.page->Refresh();
        QCOMPARE(bar->value(), middle);
        // After the shorter list the row at the viewport's top must be rebuilt at the kept
        // position.
        QTRY_VERIFY(page.Row(page.List()->indexAt(QPoint(0, 0)).row()) != nullptr);

        bar->setValue(0);
        QTRY_VERIFY(page.Row(0) != nullptr);
        QVERIFY(page.page->BuiltRowCount() < kMostBuilt);
    }
};

QTEST_MAIN(HXDeviceManageWidgetTest)
#include "hxdevicemanagewidget_test.moc"
