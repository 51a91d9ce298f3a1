// Heap growth per login/logout cycle of the client's windows against the
// in-process controller simulator through the real platform library: the
// login window logs demo in, the main window opens, shows each of its pages
// and logs out. After a warm-up (first-use caches, fonts, the library's own
// start), the heap in use should stay flat: target at most 1 KB per cycle.
//
//   login_cycle_bench [warm-up cycles] [measured cycles]   (defaults 10 20)
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cstdio>
#include <cstdlib>

#include "login/hxloginframe.h"
#include "main/hxmainwindow.h"
#include "window_testbed.h"

namespace {

constexpr int kDefaultWarmUp = 10;
constexpr int kDefaultMeasured = 20;
constexpr int kLoginMs = 20000;
constexpr int kPollMs = 20;
constexpr int kLastPage = 4;

void Settle()
{
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Bytes the allocator has handed out and not had back, after giving free
// memory back so that only live blocks count.
size_t HeapInUse()
{
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

bool Cycle(HXLoginFrame &frame)
{
    HXMainWindow *window =
        ui_test::LogIn(frame, QStringLiteral("demo"), QStringLiteral("Demo@2024"), kLoginMs);
    if (window == nullptr) {
        return false;
    }
    for (int page = 0; page <= kLastPage; ++page) {
        window->showPage(page);
        Settle();
    }
    window->onLogoutAccept();
    QElapsedTimer waited;
    waited.start();
    while (!frame.isVisible() && waited.elapsed() < kLoginMs) {
        QTest::qWait(kPollMs);
    }
    // What the session's end leaves queued: the window's deletion, late answers.
    QTest::qWait(kPollMs * 10);
    Settle();
    return frame.isVisible();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    ui_test::ApplyClientLook();
    const int warmUp = argc > 1 ? std::atoi(argv[1]) : kDefaultWarmUp;
    const int measured = argc > 2 ? std::atoi(argv[2]) : kDefaultMeasured;

    int status = 0;
    {
        ui_test::SimulatedClient client;
        HXLoginFrame frame(client.Context(), client.Server(), client.Config());
        frame.show();
        size_t start = 0;
        for (int cycle = 0; cycle < warmUp + measured; ++cycle) {
            if (cycle == warmUp) {
                start = HeapInUse();
            }
            if (!Cycle(frame)) {
                std::fprintf(stderr, "cycle %d: login or logout did not finish\n", cycle);
                status = 1;
                break;
            }
        }
        if (status == 0) {
            const double growth =
                (static_cast<double>(HeapInUse()) - static_cast<double>(start)) / measured;
            std::printf("heap growth per login/logout cycle after %d warm-up: %.0f B over %d "
                        "cycles\n",
                        warmUp, growth, measured);
        }
        ui_test::DeleteMainWindows();
        Settle();
    }
    return status;
}
