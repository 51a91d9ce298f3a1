/*
 * Exercises HXContext the way the session and a window use it. The session's calls are made on
 * another thread through OnLibraryThread, so signals reach this thread only as queued events.
 * Those events are collected either by ContextSignals after Deliver, or by slots on a local
 * QObject that QTRY_COMPARE waits for. LogCapture records output so tests can check the info lines
 * the context writes. The cases cover gateway states and their running counts, connection and
 * feature signals, the menu list, what ForgetUser clears and keeps, and copies read while another
 * thread writes.
 */
#include "context_signals.h"
#include "core/hxcontext.h"
#include "logcapture.h"

#include <QtTest>
#include <atomic>
#include <thread>

namespace {

// The session calls the context on the platform library's thread.
template <typename Function> void OnLibraryThread(Function function)
{
    // The thread is joined at once, so the calls run one after another with no overlap; only the
    // thread they come from differs, which makes the context's signals arrive here queued.
    std::thread thread(function);
    thread.join();
}

std::vector<GatewayInfo> Gateways(int count)
{
    // Entries keep their default state, which the first test expects to read as
    // kGatewayConnecting; only the names, gw-0 upward, are set.
    std::vector<GatewayInfo> gateways(static_cast<size_t>(count));
    for (int index = 0; index < count; ++index) {
        gateways[static_cast<size_t>(index)].gwname = "gw-" + std::to_string(index);
    }
    return gateways;
}

std::vector<int32_t> States(const std::vector<GatewayInfo> &gateways)
{
    std::vector<int32_t> states;
    for (const GatewayInfo &gateway : gateways) {
        states.push_back(gateway.state);
    }
    return states;
}

// True when a record in category "app" at INFO priority ends with text. The size check comes first
// because the unsigned offset, message size minus text size, would wrap for a shorter message.
bool LoggedInfo(const LogCapture &log, const std::string &text)
{
    for (const LogCapture::Record &record : log.Records()) {
        if (record.category == "app" && record.priority == log4cpp::Priority::INFO &&
            record.message.size() >= text.size() &&
            record.message.compare(record.message.size() - text.size(), text.size(), text) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

class HXContextTest : public QObject {
    Q_OBJECT

private slots:
    void gatewayNotificationsInsideAndOutsideTheList()
    {
        HXContext context;
        ContextSignals received(context);
        LogCapture log;
        OnLibraryThread([&] {
            context.SetGatewayList(Gateways(3));
            context.NotifyGatewayConnected(1);
            context.NotifyGatewayDisConnected(2);
            context.NotifyGatewayConnected(-1);
            context.NotifyGatewayDisConnected(3);
        });
        // Deliver runs the queued signals now; without it the spies, which sit on this thread's
        // object, would have recorded nothing.
        ContextSignals::Deliver();

        // Index 0 is untouched and stays connecting, index 1 is connected and index 2
        // disconnected; -1 and 3 fall outside the three entries and change no state.
        QCOMPARE(
            States(context.GetGatewayList()),
            (std::vector<int32_t>{kGatewayConnecting, kGatewayConnected, kGatewayDisconnected}));
        // Emitted groups emissions by signal declaration order, not emission order, so both
        // connected signals come first. Out-of-range indices are still signalled and, as checked
        // below, logged; a single gatewayUpdate() is expected in all.
        QCOMPARE(received.Emitted(), (QStringList{"gatewayConnected(1)", "gatewayConnected(-1)",
                                                  "gatewayDisconnected(2)",
                                                  "gatewayDisconnected(3)", "gatewayUpdate()"}));
        QVERIFY(LoggedInfo(log, "gateway connected ,index:-1"));
        QVERIFY(LoggedInfo(log, "gateway disconnected ,index:3"));
    }

    // The summary's counts are kept per event rather than recounted: after
    // every step they must still agree with the list they summarise.
    void gatewayCountsFollowEachStateChange_data()
    {
        // For example, {1, 3, -1} connects indexes 0 and 2 and then drops 0, leaving one
        // connected.
        QTest::addColumn<QList<int>>("steps"); // index + 1 to connect, -(index + 1) to drop
        QTest::addColumn<int>("connected");
        QTest::addColumn<bool>("firstConnected");
        // In every row firstConnected is true exactly when index 0 ends connected; connecting one
        // gateway twice counts once, dropping one never up removes nothing, and index 3 is
        // ignored.
        QTest::newRow("none") << QList<int>{} << 0 << false;
        QTest::newRow("first up") << QList<int>{1} << 1 << true;
        QTest::newRow("same gateway up twice") << QList<int>{2, 2} << 1 << false;
        QTest::newRow("up then down") << QList<int>{1, 3, -1} << 1 << false;
        QTest::newRow("down while never up") << QList<int>{-2, 3} << 1 << false;
        QTest::newRow("outside the list") << QList<int>{4, -4, 1} << 1 << true;
    }

    void gatewayCountsFollowEachStateChange()
    {
        QFETCH(QList<int>, steps);
        QFETCH(int, connected);
        QFETCH(bool, firstConnected);
        HXContext context;
        context.SetGatewayList(Gateways(3));
        for (int step : steps) {
            if (step > 0) {
                context.NotifyGatewayConnected(step - 1);
            } else {
                context.NotifyGatewayDisConnected(-step - 1);
            }
            // The running counts are compared with a full recount by HXCountGateways after every
            // single step, not just at the end.
            QVERIFY(context.GetGatewayCounts() == HXCountGateways(context.GetGatewayList()));
        }
        const HXGatewayCounts counts = context.GetGatewayCounts();
        QCOMPARE(counts.total, size_t(3));
        QCOMPARE(counts.connected, size_t(connected));
        QCOMPARE(counts.firstConnected, firstConnected);
        // A new list is counted afresh.
        context.SetGatewayList(Gateways(2));
        QVERIFY(context.GetGatewayCounts() == (HXGatewayCounts{2, 0, false}));
    }

    void connectionNotificationsLogAndSignalInOrder()
    {
        HXContext context;
        QObject window;
        QStringList order;
        connect(&context, &HXContext::serverConnected, &window,
                [&] { order << "serverConnected"; });
        connect(&context, &HXContext::serverDisconnected, &window,
                [&] { order << "serverDisconnected"; });
        connect(&context, &HXContext::serverReconnectedError, &window,
                [&] { order << "serverReconnectedError"; });
        LogCapture log;
        OnLibraryThread([&] {
            context.NotifyReConnectedError();
            context.NotifyServerConnected("198.51.100.10:55860");
        });
        // QTRY_COMPARE keeps handling events until the queued slots have run; a reconnect error
        // alone yields serverDisconnected before serverReconnectedError.
        QTRY_COMPARE(order, (QStringList{"serverDisconnected", "serverReconnectedError",
                                         "serverConnected"}));
        QVERIFY(LoggedInfo(log, "reconnect controller error"));
        QVERIFY(LoggedInfo(log, "reconnect controller success"));
    }

    void featureConfigurationStartsOnlyWhatIsSwitchedOn()
    {
        HXContext context;
        QObject window;
        QStringList order;
        connect(&context, &HXContext::startUploadDump, &window,
                [&] { order << "startUploadDump"; });
        connect(&context, &HXContext::startUploadEventTrackData, &window, [&](bool enable) {
            order << QString("startUploadEventTrackData(%1)").arg(enable);
        });

        SysConfig config;
        config.eventtrackswitch = true;
        config.eventTrackRequest.url = "https://t.example.cn/sa";
        OnLibraryThread([&] { context.SetFeatureConfig(config); });
        // Only the event-track switch is on, so startUploadDump must not appear; the bool argument
        // is formatted as 1.
        QTRY_COMPARE(order, QStringList{"startUploadEventTrackData(1)"});
        QCOMPARE(QString::fromStdString(context.GetFeatureConfig().eventTrackRequest.url),
                 QString("https://t.example.cn/sa"));

        order.clear();
        config.uploaddumpswitch = true;
        config.eventtrackswitch = false;
        OnLibraryThread([&] { context.SetFeatureConfig(config); });
        // startUploadDump follows its switch being on, while startUploadEventTrackData is still
        // emitted with its switch off, carrying 0.
        QTRY_COMPARE(order, (QStringList{"startUploadDump", "startUploadEventTrackData(0)"}));
    }

    void menuListEndsWithTheDataCenter_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("no menus") << 0;
        QTest::newRow("three menus") << 3;
    }

    void menuListEndsWithTheDataCenter()
    {
        QFETCH(int, count);
        HXContext context;
        std::vector<MenuItem> menus(static_cast<size_t>(count));
        context.SetMenuList(menus);

        const std::vector<MenuItem> stored = context.GetMenuList();
        // In both rows one entry is added after the given menus, e.g. three menus give four
        // entries, the added one with sortname 4.
        QCOMPARE(stored.size(), size_t(count + 1));
        const MenuItem &last = stored.back();
        QCOMPARE(last.menuid, 5);
        QCOMPARE(QString::fromStdString(last.menunamezh), QString("数据中心"));
        QCOMPARE(QString::fromStdString(last.menuname_en), QString("Data center"));
        QCOMPARE(last.sortname, count + 1);
    }

    void forgettingTheUserLeavesNothingOfThemButTheControllersSettings()
    {
        HXContext context;
        std::vector<ResourceInfo> resources(1);
        resources[0].resid = "r-1";
        UserInfo user;
        user.user = "demo";
        user.userid = "u-1";
        WatermarkConfig watermark;
        watermark.switchOn = true;
        ChallengeInfo challenge;
        challenge.nextcmd = "otp";
        AutoOpenConfig autoOpen;
        autoOpen.value = "r-1";
        VersionInfo version;
        version.message = "修复了若干问题";
        SysConfig feature;
        feature.eventtrackswitch = true;
        // The user's data is set from the library thread; tunnel state and installed apps are set
        // from this thread below.
        OnLibraryThread([&] {
            context.SetResourceList(resources, true);
            context.SetApplicableResources(resources);
            context.SetMenuList({MenuItem()});
            context.SetGatewayList(Gateways(2));
            context.SetSecondGatewayList(Gateways(1));
            context.SetSoftwareList(std::vector<SoftwareInfo>(1));
            context.SetApplicationCollection(std::vector<AppInfo>(1));
            context.SetDeviceList(std::vector<DeviceInfo>(1));
            context.SetAccessPolicyAnswer("{}");
            context.SetUserInfo(user);
            context.SetAccessKey("access-key");
            context.SetResourceGroups(std::vector<ResourceGroup>(1));
            context.SetWatermark(watermark);
            context.SetChallengeInfo(challenge);
            context.SetSharedKey("JBSWY3DP");
            context.SetAutoOpen(autoOpen);
            context.SetVersionInfo(version);
            context.SetFeatureConfig(feature);
            context.SetFeatureText("https://sso.example.cn/login");
        });
        context.SetTunnelConnected(true);
        context.SetInstalledApps(std::vector<InstalledApp>(1));

        OnLibraryThread([&] { context.ForgetUser(); });

        // User-tied lists and values, the access-policy answer and the tunnel state must all be
        // cleared.
        QVERIFY(context.GetResourceList().empty());
        QVERIFY(!context.GetResourceApplyAuth());
        QVERIFY(context.GetApplicableResources().empty());
        QVERIFY(context.GetMenuList().empty());
        QVERIFY(context.GetGatewayList().empty());
        QVERIFY(context.GetSecondGatewayList().empty());
        QVERIFY(context.GetSoftwareList().empty());
        QVERIFY(context.GetApplicationCollection().empty());
        QVERIFY(context.GetDeviceList().empty());
        QVERIFY(!context.HasAccessPolicyAnswer());
        QVERIFY(context.GetAccessPolicyAnswer().isEmpty());
        QVERIFY(context.GetUserInfo().user.empty());
        QVERIFY(context.GetUserInfo().userid.empty());
        QVERIFY(context.GetAccessKey().isEmpty());
        QVERIFY(context.GetResourceGroups().empty());
        QVERIFY(!context.GetWatermark().switchOn);
        QVERIFY(context.GetChallengeInfo().nextcmd.empty());
        QVERIFY(context.GetSharedKey().isEmpty());
        QVERIFY(context.GetAutoOpen().value.empty());
        QVERIFY(!context.IsTunnelConnected());
        // What the controller says of itself, and what is installed here, stay.
        QCOMPARE(QString::fromStdString(context.GetVersionInfo().message),
                 QString("修复了若干问题"));
        QVERIFY(context.GetFeatureConfig().eventtrackswitch);
        QCOMPARE(context.GetFeatureText(0), QString("https://sso.example.cn/login"));
        QCOMPARE(context.GetInstalledApps().size(), size_t(1));
    }

    void gettersRacingSettersSeeWholeLists()
    {
        HXContext context;
        // Two lists that differ in every entry and in length.
        std::vector<DeviceInfo> small(1);
        small[0].name = "small";
        std::vector<DeviceInfo> large(300);
        for (DeviceInfo &device : large) {
            device.name = "large";
        }
        context.SetDeviceList(small);
        context.SetGatewayList(Gateways(8));

        std::atomic<bool> done{false};
        // The writer swaps between the two device lists and toggles gateway states until done is
        // set; the notifications change states but never the list's length.
        std::thread writer([&] {
            for (int round = 0; !done; ++round) {
                context.SetDeviceList(round % 2 == 0 ? large : small);
                context.NotifyGatewayConnected(round % 8);
                context.NotifyGatewayDisConnected((round + 4) % 8);
            }
        });
        int torn = 0;
        // Reading stops at the first torn copy or after 20000 reads.
        for (int read = 0; read < 20000 && torn == 0; ++read) {
            const std::vector<DeviceInfo> devices = context.GetDeviceList();
            // The expected name follows from the copy's size: one entry means small, any other
            // size means large.
            const std::string expected = devices.size() == 1 ? "small" : "large";
            if (devices.size() != 1 && devices.size() != large.size()) {
                ++torn;
            }
            for (const DeviceInfo &device : devices) {
                torn += device.name == expected ? 0 : 1;
            }
            torn += context.GetGatewayList().size() == 8 ? 0 : 1;
            DeviceInfo found;
            // FindDevice runs alongside the writer only to be called concurrently; its result is
            // not checked.
            context.FindDevice("", found);
        }
        // done is atomic, so the writer's loop sees the change and ends before join.
        done = true;
        writer.join();
        QCOMPARE(torn, 0);
    }
};

// A QCoreApplication without a GUI provides the posted-event handling that the queued signals in
// these tests need.
QTEST_GUILESS_MAIN(HXContextTest)
#include "hxcontext_test.moc"
