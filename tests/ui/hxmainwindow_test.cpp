// The main window's shell against a recording session: pages from menus,
// the tunnel switch, the gateway summary, and logout, quit and offline.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include "hxprotocolpacket.h"
#include "login/hxmessageboxwidget.h"
#include "login/hxtokenauthwidget.h"
#include "main/hxcustommainwindowtitlebar.h"
#include "main/hxgatewaysummary.h"
#include "main/hxmainwindow.h"
#include "main/hxrunresultwidget.h"
#include "main/hxtunnelswitch.h"
#include "main/hxuserdetailwidget.h"
#include "main/hxwatermark.h"
#include "main/hxwatermarkwidget.h"
#include "window_testbed.h"
#include <clocale>

using ui_test::RecordingServer;

// Registering the vectors as metatypes lets QTest data columns carry them.
Q_DECLARE_METATYPE(std::vector<MenuItem>)
Q_DECLARE_METATYPE(std::vector<GatewayInfo>)

namespace {

// Builds a menu entry with the same name in both languages. Going by the data rows, id 1 gives
// page 0, id 2 gives page 1, and id 4 gives page 3; sortname sets the order of the entries.
MenuItem Menu(int id, const char *name, int sort)
{
    MenuItem menu;
    menu.menuid = id;
    menu.menunamezh = name;
    menu.menuname_en = name;
    menu.sortname = sort;
    return menu;
}

// Going by the summary rows, state 0 counts as up, while 1 and 2 both count as not connected.
GatewayInfo Gateway(int32_t state)
{
    GatewayInfo gateway;
    gateway.gwname = "gw";
    gateway.state = state;
    return gateway;
}

// A main window over a context filled as after a login, with a recording session.
struct Window {
    // The config folders live inside this temporary directory, so each window starts from empty
    // files. Members are built in declaration order and destroyed in reverse, so the folder exists
    // before config is constructed, and window is destroyed before the context and server it
    // refers to.
    QTemporaryDir folder;
    HXConfig config{HXConfig::Folders{folder.path() + "/program", folder.path() + "/data"}};
    HXContext context;
    RecordingServer server;
    std::unique_ptr<HXMainWindow> window;

    // The default menus give pages 0, 1 and 3, and page 4 is always added on top of them.
    explicit Window(const std::vector<MenuItem> &menus = {Menu(1, "首页", 1), Menu(2, "设备", 2),
                                                          Menu(4, "设置", 3)},
                    const VersionInfo &version = VersionInfo())
    {
        // The config is loaded and the context filled as after a login, all before the main window
        // is built from them.
        config.Load();
        context.SetVersionInfo(version);
        UserInfo user;
        user.user = "demo";
        user.localip = "10.0.0.7";
        context.SetUserInfo(user);
        context.SetMenuList(menus);
        // The recording server is passed by pointer; each test reads the calls it received back
        // through CallsOf.
        window = std::make_unique<HXMainWindow>(context, &server, config);
        window->show();
    }
    // Leftover message boxes are closed before the window and its context are destroyed.
    ~Window() { ui_test::CloseMessages(); }

    template <typename T> T *Child(const char *name)
    {
        return ui_test::Child<T>(window.get(), name);
    }
    HXCustomMainWindowTitleBar *TitleBar()
    {
        return Child<HXCustomMainWindowTitleBar>("title_bar");
    }
    // Checks page types 0, 1, 3 and 4 in that order and returns the first visible one; type 2 is
    // not checked because it never has a page in these tests.
    QWidget *VisiblePage()
    {
        for (int type : {0, 1, 3, 4}) {
            if (window->Page(type) != nullptr && window->Page(type)->isVisible()) {
                return window->Page(type);
            }
        }
        return nullptr;
    }
};

// Answers the newest message box by its real buttons.
void Answer(bool ok)
{
    // Clicks OK or Cancel on the first visible message box; unlike a silent helper, it fails the
    // test when no box is shown.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<HXMessageBoxWidget *>(widget);
        if (box != nullptr && box->isVisible()) {
            QTest::mouseClick(box->findChild<QPushButton *>(ok ? "button_ok" : "button_cancel"),
                              Qt::LeftButton);
            return;
        }
    }
    QFAIL("no message box to answer");
}

// A disposal notice of the controller with an action in a scene.
QString DisposalNotice(const char *action, const char *scene)
{
    // The action and scene are put into the content object of a disposal notice with result 100.
    return QStringLiteral(R"({"command":"disposal","result":100,"nextcmd":"","comment":"",)"
                          R"("content":{"action":"%1","scene":"%2"}})")
        .arg(QLatin1String(action), QLatin1String(scene));
}

// Returns the visible token prompt among the top-level widgets, or nullptr when none is shown.
HXTokenAuthWidget *ShownPrompt()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *prompt = qobject_cast<HXTokenAuthWidget *>(widget);
        if (prompt != nullptr && prompt->isVisible()) {
            return prompt;
        }
    }
    return nullptr;
}

// How a second factor is asked for after login.
enum class Ask { Reauthentication, ResourceAccess };

// The challenge with nextcmd sms is stored first in both cases. Re-authentication then arrives as
// a disposal notice in the auth scene, while resource access is raised directly through
// NotifyChallengeAuth.
void AskForSecondFactor(HXContext &context, Ask ask)
{
    ChallengeInfo challenge;
    challenge.nextcmd = "sms";
    context.SetChallengeInfo(challenge);
    if (ask == Ask::Reauthentication) {
        context.SetAccessPolicyAnswer(DisposalNotice("sms", "auth"));
    } else {
        context.NotifyChallengeAuth();
    }
}

} // namespace

// Registered so that Ask can serve as a QTest data column.
Q_DECLARE_METATYPE(Ask)

class HXMainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui_test::ApplyClientLook(); }
    void cleanup() { ui_test::CloseMessages(); }

    // Columns: the menus the controller sends, the page types expected to exist, and the page
    // shown first.
    void pagesAndButtonsFollowTheMenus_data()
    {
        QTest::addColumn<std::vector<MenuItem>>("menus");
        QTest::addColumn<QList<int>>("pages");
        QTest::addColumn<int>("first");
        QTest::newRow("home, devices, settings")
            << std::vector<MenuItem>{Menu(1, "首页", 1), Menu(2, "设备", 2), Menu(4, "设置", 3)}
            << QList<int>{0, 1, 3, 4} << 0;
        // The lowest sortname decides the first page: here settings has sort 1, so page 3 is shown
        // first.
        QTest::newRow("settings listed first")
            << std::vector<MenuItem>{Menu(4, "设置", 1), Menu(1, "首页", 2)} << QList<int>{0, 3, 4}
            << 3;
        // The controller's own data-center entry repeats the one the context adds.
        QTest::newRow("repeated data center")
            << std::vector<MenuItem>{Menu(1, "首页", 1), Menu(5, "数据中心", 2)} << QList<int>{0, 4}
            << 0;
        // Ids 3 and 9 give no page, and the repeated id 2 gives one page, not two; only devices
        // and the data center remain, and devices comes first.
        QTest::newRow("menu 3 and unknown ids")
            << std::vector<MenuItem>{Menu(3, "软件", 1), Menu(9, "其他", 2), Menu(2, "设备", 3),
                                     Menu(2, "设备", 4)}
            << QList<int>{1, 4} << 1;
        // With no menus, only the data-center page 4 exists, so it is also the page shown first.
        QTest::newRow("no menus") << std::vector<MenuItem>{} << QList<int>{4} << 4;
    }

    void pagesAndButtonsFollowTheMenus()
    {
        QFETCH(std::vector<MenuItem>, menus);
        QFETCH(QList<int>, pages);
        QFETCH(int, first);
        Window window(menus);
        // The sweep from -1 to 6 also checks types outside the range, which must have neither a
        // page nor a title-bar button.
        for (int type = -1; type <= 6; ++type) {
            const bool expected = pages.contains(type);
            QCOMPARE(window.window->Page(type) != nullptr, expected);
            QCOMPARE(window.TitleBar()->ButtonOfType(type) != nullptr, expected);
        }
        QCOMPARE(window.VisiblePage(), window.window->Page(first));
        // Button 4 exists but is hidden; the data center is reached through its own button, which
        // is tested below.
        QVERIFY(!window.TitleBar()->ButtonOfType(4)->isVisible());
        // Every button shows its own page; ids that have none change nothing.
        for (int type : pages) {
            // Type 4 is skipped because its button is hidden.
            if (type != 4) {
                QTest::mouseClick(window.TitleBar()->ButtonOfType(type), Qt::LeftButton);
                QCOMPARE(window.VisiblePage(), window.window->Page(type));
            }
        }
        QWidget *before = window.VisiblePage();
        // Types 2 and 99 have no page, so asking for them leaves the current page showing.
        window.window->showPage(2);
        window.window->showPage(99);
        QCOMPARE(window.VisiblePage(), before);
    }

    void dataCenterButtonToggles()
    {
        Window window;
        // Settings is shown first, so the data-center button has a page to return to.
        QTest::mouseClick(window.TitleBar()->ButtonOfType(3), Qt::LeftButton);
        auto *dataCenter = window.Child<QPushButton>("data_center_button");
        QTest::mouseClick(dataCenter, Qt::LeftButton);
        QCOMPARE(window.VisiblePage(), window.window->Page(4));
        QTest::mouseClick(dataCenter, Qt::LeftButton);
        // A second click returns to the previous page, and the settings button in the title bar
        // stays checked.
        QCOMPARE(window.VisiblePage(), window.window->Page(3));
        QVERIFY(window.TitleBar()->ButtonOfType(3)->isChecked());
        // Showing the devices asks for the list.
        QTest::mouseClick(window.TitleBar()->ButtonOfType(1), Qt::LeftButton);
        // Exactly one device-list request is recorded when the devices page is shown.
        QCOMPARE(window.server.CallsOf("RequestDeviceList").size(), 1);
    }

    void tunnelSwitch()
    {
        Window window;
        auto *state = window.Child<QLabel>("network_status_label");
        auto *time = window.Child<QLabel>("connect_time_label");
        auto *switchButton = window.Child<QPushButton>("network_connect_button");
        QCOMPARE(state->text(), QStringLiteral("已连接"));
        QVERIFY(window.context.IsTunnelConnected());
        // QTRY waits while the timer advances the connect time to one second.
        QTRY_COMPARE(time->text(), QStringLiteral("(00:00:01)"));

        QTest::mouseClick(switchButton, Qt::LeftButton);
        QCOMPARE(ui_test::VisibleMessages(), QStringList("确认断开安全隧道?"));
        // Declining the question records no DisconnectTunnel call.
        Answer(false);
        QVERIFY(window.server.CallsOf("DisconnectTunnel").isEmpty());
        QTest::mouseClick(switchButton, Qt::LeftButton);
        Answer(true);
        QCOMPARE(window.server.CallsOf("DisconnectTunnel").size(), 1);

        // The label and the context follow the server notification, not the click.
        window.context.NotifyServerDisconnected();
        QCOMPARE(state->text(), QStringLiteral("已断开"));
        QVERIFY(!window.context.IsTunnelConnected());
        // The connect time goes back to zero once the tunnel is down.
        QTRY_COMPARE(time->text(), QStringLiteral("(00:00:00)"));
        QTest::mouseClick(switchButton, Qt::LeftButton);
        // Connecting asks no question and records exactly one ConnectTunnel call.
        QVERIFY(ui_test::VisibleMessages().isEmpty());
        QCOMPARE(window.server.CallsOf("ConnectTunnel").size(), 1);
        window.context.NotifyServerConnected(QString());
        QCOMPARE(state->text(), QStringLiteral("已连接"));
    }

    // The time is shown as hours:minutes:seconds, and hours neither wrap at 24 nor stop at two
    // digits. For example, 360061 s is 100 h, 1 min and 1 s, giving (100:01:01); 3599 s is 59 min
    // 59 s.
    void connectTimeText_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << qint64(0) << "(00:00:00)";
        QTest::newRow("last second of a minute") << qint64(59) << "(00:00:59)";
        QTest::newRow("last second of an hour") << qint64(3599) << "(00:59:59)";
        QTest::newRow("an hour") << qint64(3600) << "(01:00:00)";
        QTest::newRow("a day does not wrap") << qint64(86400) << "(24:00:00)";
        QTest::newRow("hours beyond two digits") << qint64(360000 + 61) << "(100:01:01)";
    }

    void connectTimeText()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(HXConnectTimeText(seconds), text);
    }

    void aStoppedTunnelEndsTheSession()
    {
        Window window;
        QSignalSpy logout(window.window.get(), &HXMainWindow::logout);
        // A stopped tunnel shows the failure message; confirming it emits logout once and hides
        // the window.
        window.context.NotifyTunStop();
        QCOMPARE(ui_test::VisibleMessages(), QStringList("启动虚拟网卡失败"));
        Answer(true);
        QCOMPARE(logout.size(), 1);
        QVERIFY(!window.window->isVisible());
    }

    void reconnectionFailureReturnsToLogin()
    {
        Window window;
        QSignalSpy logout(window.window.get(), &HXMainWindow::logout);
        // Closing the message without answering it still leads to exactly one logout.
        window.context.NotifyReConnectedError();
        QCOMPARE(ui_test::VisibleMessages(), QStringList("重连失败,请尝试重新登录!"));
        ui_test::CloseMessages();
        QCOMPARE(logout.size(), 1);
    }

    // Columns: the gateways and the resulting image path. An empty list gives an empty path, which
    // means the current image is kept. A connecting gateway counts as down, so state 1 next to
    // state 2 still gives the none image.
    void gatewaySummary_data()
    {
        QTest::addColumn<std::vector<GatewayInfo>>("gateways");
        QTest::addColumn<QString>("image");
        const QString all = ":/images/style/grey/data_center/all_connected.png";
        const QString none = ":/images/style/grey/data_center/no_connected.png";
        const QString partly = ":/images/style/grey/data_center/partially_connected.png";
        QTest::newRow("empty keeps the image") << std::vector<GatewayInfo>{} << QString();
        QTest::newRow("one up") << std::vector<GatewayInfo>{Gateway(0)} << all;
        QTest::newRow("all up") << std::vector<GatewayInfo>{Gateway(0), Gateway(0)} << all;
        QTest::newRow("one of two up")
            << std::vector<GatewayInfo>{Gateway(2), Gateway(0)} << partly;
        QTest::newRow("all down") << std::vector<GatewayInfo>{Gateway(2), Gateway(2)} << none;
        QTest::newRow("connecting and down")
            << std::vector<GatewayInfo>{Gateway(1), Gateway(2)} << none;
    }

    void gatewaySummary()
    {
        QFETCH(std::vector<GatewayInfo>, gateways);
        QFETCH(QString, image);
        // The gateways are counted first, and the image is chosen from that count.
        QCOMPARE(HXGatewaySummaryImage(HXCountGateways(gateways)), image);
    }

    void gatewaySummaryFollowsTheGateways()
    {
        Window window;
        auto *button = window.Child<QPushButton>("data_center_button");
        // The button's summary property follows each change: both down gives none, after gateway 1
        // connects one of two is up (partly), and after gateway 0 connects all are up.
        window.context.SetGatewayList({Gateway(2), Gateway(2)});
        QVERIFY(button->property("summary").toString().endsWith("no_connected.png"));
        window.context.NotifyGatewayConnected(1);
        QVERIFY(button->property("summary").toString().endsWith("partially_connected.png"));
        window.context.NotifyGatewayConnected(0);
        QVERIFY(button->property("summary").toString().endsWith("all_connected.png"));
    }

    void logoutAsksFirst()
    {
        Window window;
        QSignalSpy logout(window.window.get(), &HXMainWindow::logout);
        // The portrait opens the user popup; later the user-name button opens the same popup
        // object, which is why the earlier pointer is still used.
        QTest::mouseClick(window.TitleBar()->findChild<QWidget *>("user_portrait"), Qt::LeftButton);
        auto *popup = window.window->findChild<HXUserDetailWidget *>();
        QVERIFY(popup != nullptr && popup->isVisible());
        ui_test::Shot(window.window.get(), "main-window-user");
        QCOMPARE(popup->findChild<QLabel *>("label_user_name")->text(), QStringLiteral("demo"));
        QTest::mouseClick(popup->findChild<QPushButton *>("button_logout"), Qt::LeftButton);
        QCOMPARE(ui_test::VisibleMessages(), QStringList("确认退出登录?"));
        // Declining keeps the session: no logout is emitted and the window stays visible.
        Answer(false);
        QCOMPARE(logout.size(), 0);
        QVERIFY(window.window->isVisible());

        QTest::mouseClick(window.TitleBar()->findChild<QWidget *>("btn_user_name"), Qt::LeftButton);
        QTest::mouseClick(popup->findChild<QPushButton *>("button_logout"), Qt::LeftButton);
        Answer(true);
        QCOMPARE(logout.size(), 1);
        QVERIFY(!window.window->isVisible());
        // Closing after logout asks nothing.
        window.window->close();
        QVERIFY(ui_test::VisibleMessages().isEmpty());
    }

    void quitAsksAndLogsOut()
    {
        Window window;
        QSignalSpy exit(window.window.get(), &HXMainWindow::exitWidget);
        auto *close = window.TitleBar()->findChild<QPushButton *>("button_close");
        QTest::mouseClick(close, Qt::LeftButton);
        QCOMPARE(ui_test::VisibleMessages(), QStringList("确认退出客户端?"));
        Answer(false);
        QVERIFY(window.window->isVisible());
        QVERIFY(window.server.CallsOf("Logout").isEmpty());
        QTest::mouseClick(close, Qt::LeftButton);
        Answer(true);
        QCOMPARE(exit.size(), 1);
        // Quitting also sends exactly one Logout to the server.
        QCOMPARE(window.server.CallsOf("Logout").size(), 1);
        QVERIFY(!window.window->isVisible());
        QVERIFY(QGuiApplication::quitOnLastWindowClosed());
        // Reset so that closing windows in later tests does not quit the test application.
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    void offlineNoticeLogsOutWithoutAsking()
    {
        Window window;
        QSignalSpy logout(window.window.get(), &HXMainWindow::logout);
        // An offline notice logs out at once, with no question.
        window.context.NotifyServerOffline(QStringLiteral("已下线"));
        QCOMPARE(logout.size(), 1);
        QVERIFY(!window.window->isVisible());
    }

    void offlineDisposalTellsWhyAndLogsOut()
    {
        Window window;
        QSignalSpy logout(window.window.get(), &HXMainWindow::logout);
        // A disposal whose action is offline shows its errmsg, and confirming that message logs
        // out.
        window.context.SetAccessPolicyAnswer(
            QStringLiteral(R"({"command":"disposal","result":100,"nextcmd":"","comment":"",)"
                           R"("content":{"action":"offline","errmsg":"终端不合规,已被下线"}})"));
        QCOMPARE(ui_test::VisibleMessages(), QStringList("终端不合规,已被下线"));
        Answer(true);
        QCOMPARE(logout.size(), 1);
    }

    // The rows come from the shared testbed, with a stored image and whether the product logo is
    // expected instead.
    void titleBarShowsTheControllersLogoOrTheProductsOwn_data() { ui_test::AddStoredLogoRows(); }

    void titleBarShowsTheControllersLogoOrTheProductsOwn()
    {
        QFETCH(QImage, stored);
        QFETCH(bool, productLogo);
        Window window;
        QVERIFY(ui_test::StoreLogo(stored, window.folder.path() + "/data", "sys_logo.png"));
        // The same user info is set again so the title bar picks up the logo file just stored.
        window.context.SetUserInfo(window.context.GetUserInfo());
        auto *label = window.Child<QLabel>("label_logo");
        // Both images are scaled the same way to the label size and converted to one format, so
        // they can be compared pixel by pixel.
        const QImage shown =
            label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage expected =
            (productLogo ? QPixmap(":/images/style/grey/login_task_ico.png")
                         : QPixmap::fromImage(stored))
                .scaled(label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                .toImage()
                .convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(shown, expected);
    }

    void versionNoticeCoversNothingAndCanBeClosed()
    {
        VersionInfo version;
        version.latest = "9.9.9.9";
        version.message = "修复了若干问题";
        // A version with a latest number and a message makes the notice strip show.
        Window noticed({Menu(1, "首页", 1)}, version);
        auto *strip = noticed.Child<QWidget>("widget_notice");
        QVERIFY(strip->isVisible());
        QCOMPARE(noticed.Child<QLabel>("label_warning")->text(), QString("修复了若干问题"));
        // Nothing of the page area or the title bar lies under it.
        const QRect stripArea(strip->mapTo(noticed.window.get(), QPoint()), strip->size());
        for (const char *name : {"widget_pages", "title_bar"}) {
            auto *widget = noticed.Child<QWidget>(name);
            const QRect area(widget->mapTo(noticed.window.get(), QPoint()), widget->size());
            // On failure, QVERIFY2 reports which widget the strip overlaps.
            QVERIFY2(!stripArea.intersects(area), name);
        }
        ui_test::Shot(noticed.window.get(), "main-window-version-notice");
        QTest::mouseClick(noticed.Child<QPushButton>("button_notice_close"), Qt::LeftButton);
        QVERIFY(!strip->isVisible());
    }

    // The two ways of asking differ in what leaving asks, whether leaving logs out, and whether a
    // wrong code brings the prompt back.
    void secondFactorAfterLoginIsPrompted_data()
    {
        QTest::addColumn<Ask>("ask");
        QTest::addColumn<QString>("leaveQuestion");
        QTest::addColumn<bool>("leavingLogsOut");
        QTest::addColumn<bool>("askedAgainAfterAWrongCode");
        QTest::newRow("re-authentication")
            << Ask::Reauthentication << "确定退出到登录界面?" << true << true;
        QTest::newRow("resource access")
            << Ask::ResourceAccess << "确定放弃当前资源的二次认证?" << false << false;
    }

    void secondFactorAfterLoginIsPrompted()
    {
        QFETCH(Ask, ask);
        QFETCH(QString, leaveQuestion);
        QFETCH(bool, leavingLogsOut);
        QFETCH(bool, askedAgainAfterAWrongCode);
        Window window;
        QSignalSpy logout(window.window.get(), &HXMainWindow::logout);

        // The code typed goes to the controller.
        AskForSecondFactor(window.context, ask);
        // The prompt is shown at once, with no waiting.
        HXTokenAuthWidget *prompt = ShownPrompt();
        QVERIFY(prompt != nullptr);
        ui_test::Shot(prompt, "main-window-second-factor");
        QTest::keyClicks(prompt->findChild<QLineEdit *>("edit_code"), "246810");
        QTest::mouseClick(prompt->findChild<QPushButton *>("button_ok"), Qt::LeftButton);
        QCOMPARE(window.server.CallsOf("SubmitAuthCode").size(), 1);
        // The submitted arguments are exactly the typed code.
        QCOMPARE(window.server.CallsOf("SubmitAuthCode").at(0).arguments, QStringList("246810"));
        QTRY_VERIFY(ShownPrompt() == nullptr);

        // A wrong code is told; only the session's own challenge is asked again.
        window.context.NotifyChallengeAuthResult(0, QStringLiteral("动态口令错误"));
        QCOMPARE(ui_test::VisibleMessages(), QStringList("动态口令错误"));
        Answer(true);
        QCOMPARE(ShownPrompt() != nullptr, askedAgainAfterAWrongCode);
        ui_test::CloseMessages();
        // For resource access the prompt does not come back on its own, so it is asked for again;
        // the leave step needs a prompt in both rows.
        if (ShownPrompt() == nullptr) {
            AskForSecondFactor(window.context, ask);
        }

        // Leaving asks first, and ends the session only for the session's own challenge.
        prompt = ShownPrompt();
        QVERIFY(prompt != nullptr);
        // The answer is set in advance because the leave question appears during the cancel click;
        // lastMessage then shows what was asked.
        HXMessageBoxWidget::setNextAnswer(HXMessageBoxWidget::Answer::Ok);
        QTest::mouseClick(prompt->findChild<QPushButton *>("button_cancel"), Qt::LeftButton);
        QCOMPARE(HXMessageBoxWidget::lastMessage(), leaveQuestion);
        QTRY_VERIFY(ShownPrompt() == nullptr);
        QCOMPARE(logout.size(), leavingLogsOut ? 1 : 0);
        QCOMPARE(window.window->isVisible(), !leavingLogsOut);
    }

    void disposalsOtherThanAReauthenticationPromptNothing_data()
    {
        QTest::addColumn<QString>("notice");
        // A challenge action in the login scene and a non-challenge action in the auth scene must
        // both show neither a prompt nor a message.
        QTest::newRow("challenge in the login scene") << DisposalNotice("otp", "login");
        QTest::newRow("not a challenge") << DisposalNotice("warn", "auth");
    }

    void disposalsOtherThanAReauthenticationPromptNothing()
    {
        QFETCH(QString, notice);
        Window window;
        window.context.SetAccessPolicyAnswer(notice);
        QVERIFY(ShownPrompt() == nullptr);
        QVERIFY(ui_test::VisibleMessages().isEmpty());
    }

    void watermarkText_data()
    {
        // Going by the rows, the parts are joined with single spaces: the phone appears as its
        // last four digits, a phone shorter than that appears whole, and an empty phone still
        // leaves the space. The email appears shortened, as in the last row.
        QTest::addColumn<QString>("flags"); // u(ser) m(obile) e(mail) d(ate)
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << ""
                                 << "13812345678"
                                 << "";
        QTest::newRow("user") << "u"
                              << "13812345678"
                              << "demo";
        QTest::newRow("user and phone") << "um"
                                        << "13812345678"
                                        << "demo 5678";
        QTest::newRow("short phone whole") << "m"
                                           << "123"
                                           << " 123";
        QTest::newRow("no phone") << "m"
                                  << ""
                                  << " ";
        QTest::newRow("everything") << "umed"
                                    << "13812345678"
                                    << "demo 5678 demo.u 2026-03-05";
    }

    void watermarkText()
    {
        QFETCH(QString, flags);
        QFETCH(QString, phone);
        QFETCH(QString, text);
        WatermarkConfig config;
        config.username = flags.contains('u');
        config.mobile = flags.contains('m');
        config.email = flags.contains('e');
        config.datetime = flags.contains('d');
        UserInfo user;
        user.user = "demo";
        user.telphone = phone.toStdString();
        user.email = "demo.user@example.com";
        // The date is passed in, so the expected text does not depend on the day the test runs.
        QCOMPARE(HXWatermarkText(config, user, QDate(2026, 3, 5)), text);
    }

    void watermarkColour_data()
    {
        QTest::addColumn<QString>("color");
        QTest::addColumn<QColor>("colour");
        // An alpha of 0.5 becomes 127, because 0.5 × 255 = 127.5 ends up as 127; an alpha of 1
        // becomes 255.
        QTest::newRow("half red") << "rgba(255, 0, 0, 0.5)" << QColor(255, 0, 0, 127);
        QTest::newRow("opaque blue") << "rgba(0, 0, 255, 1)" << QColor(0, 0, 255, 255);
        // Nothing to see is not what the controller meant: drawn opaque.
        QTest::newRow("zero alpha") << "rgba(0, 128, 0, 0)" << QColor(0, 128, 0, 255);
        // A value that does not parse gives opaque black.
        QTest::newRow("unparsable") << "#00ff00" << QColor(0, 0, 0, 255);
    }

    void watermarkColour()
    {
        QFETCH(QString, color);
        QFETCH(QColor, colour);
        // The user's numbers may use a decimal comma; the controller's never do.
        const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        WatermarkConfig config;
        HXProtocolPacket::Decode_Watermark(
            "{\"command\":\"watermark\",\"result\":100,\"content\":{\"color\":\"" +
                color.toStdString() + "\"}}",
            config);
        // The C locale is restored before comparing, so later code is not affected.
        std::setlocale(LC_NUMERIC, "C");
        QCOMPARE(HXWatermarkColour(config.color), colour);
        if (!comma) {
            qWarning("no decimal-comma locale: checked in the C locale only");
        }
    }

    void watermarkInTheWindowFollowsItsRecord()
    {
        Window window;
        // No window watermark exists before one is configured.
        QVERIFY(window.window->WindowWatermark() == nullptr);
        WatermarkConfig config;
        config.switchOn = true;
        config.username = true;
        config.softtype = 1; // over the screens, where a compositor blends them
        // The colour is stored as ARGB: alpha 0x80 over full red.
        config.color = 0x80FF0000u;
        config.size = 14;
        window.context.SetWatermark(config);
        // No compositor offscreen: drawn inside the window instead.
        QTRY_VERIFY(window.window->WindowWatermark() != nullptr);
        QVERIFY(window.window->ScreenWatermarks().isEmpty());
        QCOMPARE(window.window->WindowWatermark()->Text(), QStringLiteral("demo"));
        // The watermark lets mouse events pass through, so the window stays usable beneath it.
        QVERIFY(window.window->WindowWatermark()->testAttribute(Qt::WA_TransparentForMouseEvents));
        ui_test::Shot(window.window.get(), "main-window-watermark");
        config.switchOn = false;
        // Switching the record off removes the window watermark again.
        window.context.SetWatermark(config);
        QTRY_VERIFY(window.window->WindowWatermark() == nullptr);
    }

    void notificationOnlyWithTheTipSetting()
    {
        Window window;
        // With the tip setting off, a visit result shows no notification.
        window.context.NotifyVisitResult(1, QStringLiteral("访问失败"));
        QVERIFY(!window.window->Notification()->isVisible());
        window.config.SetTipEnabled(true);
        window.context.NotifyVisitResult(1, QStringLiteral("访问失败"));
        // Once tips are enabled, the same result shows a notification with its text.
        QVERIFY(window.window->Notification()->isVisible());
        QCOMPARE(window.window->Notification()->Text(), QStringLiteral("访问失败"));
        ui_test::Shot(window.window->Notification(), "notification");
    }
};

QTEST_MAIN(HXMainWindowTest)
#include "hxmainwindow_test.moc"
