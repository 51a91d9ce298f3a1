// Login to the main window with N of each list (resources, resources to
// apply for, devices, gateways) against the in-process controller simulator,
// on a real X display, for bench/login_stall.sh: the time from the login click
// to the main window shown, then each page shown in turn as a user would, then
// an idle spell. ui-ping watches the window from outside meanwhile; no answer
// may take over 100 ms.
//
//   login_stall_bench N [idle ms]   prints "login_to_main_ms=<n>"
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "login/hxloginframe.h"
#include "main/hxmainwindow.h"
#include "window_testbed.h"

namespace {

constexpr int kDefaultIdleMs = 2000;
constexpr int kLoginMs = 60000;
constexpr int kFoundMs = 500; // for ui-ping to find the login window
constexpr int kPageMs = 400;  // a user's pause between two pages
constexpr int kLastPage = 4;

std::string Numbered(const char *format, int at)
{
    char text[160];
    std::snprintf(text, sizeof text, format, at, at);
    return text;
}

// The window tests' scenario with `count` entries in each list of demo's.
std::string Scenario(int count)
{
    std::string resources;
    std::string visible;
    std::string devices;
    std::string gateways;
    for (int at = 0; at < count; ++at) {
        const char *comma = at == 0 ? "" : ",";
        resources += comma + Numbered(R"({"resid":"r-%d","name":"业务系统 %d","groupid":"g1",)"
                                      R"("link":"http://127.0.0.1:1/app"})",
                                      at);
        visible += comma + Numbered(R"({"resid":"v-%d","name":"待申请系统 %d","status":"0"})", at);
        devices += comma + Numbered(R"({"user":"demo","name":"办公电脑-%d","entityid":"dev-%d",)"
                                    R"("online":"on","platform":"linux"})",
                                    at);
        gateways += comma + Numbered(R"({"gwhost":"127.0.0.1:1","gwname":"数据中心-%d"})", at);
    }
    std::string scenario = ui_test::UiScenario();
    // The scenario ends with its pushes; the lists go in before them.
    const std::string lists = R"("resources": [)" + resources + R"(],
  "visible_resources": [)" + visible +
                              R"(],
  "devices": [)" + devices + R"(],
  "gateways": [)" + gateways + R"(],
)";
    for (const char *key : {"\"devices\"", "\"resources\"", "\"gateways\""}) {
        const size_t from = scenario.find(key);
        const size_t to = scenario.find("\n", from);
        scenario.erase(from, to - from + 1);
    }
    scenario.insert(scenario.find("  \"pushes\""), "  " + lists);
    return scenario;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    ui_test::ApplyClientLook();
    if (argc < 2) {
        std::fputs("usage: login_stall_bench N [idle ms]\n", stderr);
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const int idleMs = argc > 2 ? std::atoi(argv[2]) : kDefaultIdleMs;

    int status = 0;
    {
        ui_test::SimulatedClient client(Scenario(count));
        HXLoginFrame frame(client.Context(), client.Server(), client.Config());
        frame.show();
        if (!QTest::qWaitForWindowExposed(&frame)) {
            std::fputs("the login window was not shown\n", stderr);
            return 1;
        }
        QTest::qWait(kFoundMs);
        QElapsedTimer clock;
        clock.start();
        HXMainWindow *window =
            ui_test::LogIn(frame, QStringLiteral("demo"), QStringLiteral("Demo@2024"), kLoginMs);
        if (window == nullptr || !QTest::qWaitForWindowExposed(window)) {
            std::fputs("login did not reach the main window\n", stderr);
            status = 1;
        } else {
            const qint64 loginMs = clock.elapsed();
            for (int page = 0; page <= kLastPage; ++page) {
                QTest::qWait(kPageMs);
                window->showPage(page);
            }
            QTest::qWait(idleMs);
            std::printf("login_to_main_ms=%lld\n", static_cast<long long>(loginMs));
            std::fflush(stdout);
            window->hide();
        }
        frame.hide();
        QApplication::processEvents();
        ui_test::DeleteMainWindows();
    }
    return status;
}
