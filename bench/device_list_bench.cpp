// The devices page with 10,000 devices against the same page with 100 in the
// same run: filling the list from the context (laid out and painted), and one
// scroll step of a page of rows. Rows are built only near the visible part,
// so the long list should cost little more than the short one.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <vector>

#include "main/hxdevicemanagewidget.h"
#include "ratio_reporter.h"
#include "window_testbed.h"

namespace {

// What one turn of the event loop does: posted events, and the rows dropped
// with deleteLater, which processEvents alone leaves pending.
void Settle()
{
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

const std::vector<DeviceInfo> &Devices(int count)
{
    static std::map<int, std::vector<DeviceInfo>> lists;
    std::vector<DeviceInfo> &devices = lists[count];
    for (int at = static_cast<int>(devices.size()); at < count; ++at) {
        DeviceInfo device;
        device.name = "办公电脑-" + std::to_string(at);
        device.entityid = "6f1c2b7e-0d4b-4a57-9a51-" + std::to_string(100000000000 + at);
        device.enable = true;
        device.bind = at % 2 == 0;
        device.ip = "10.0." + std::to_string(at / 256 % 256) + "." + std::to_string(at % 256);
        device.mac = "00:1a:2b:3c:4d:5e";
        device.osversion = "UOS 20 1060";
        device.logintime = "2024-03-01 09:00:00";
        device.online = at % 4 == 0;
        device.platform = at % 3 == 0 ? "windows" : "linux";
        devices.push_back(device);
    }
    return devices;
}

// The page shown at the main window's page size over a context of its own.
class Bed {
public:
    Bed()
        : config_(HXConfig::Folders{folder_.path() + "/program", folder_.path() + "/data"}),
          page_(context_, &server_, config_, &window_)
    {
        config_.Load();
        window_.resize(1000, 568);
        page_.resize(window_.size());
        window_.show();
        Settle();
    }

    void Fill(int count)
    {
        context_.SetDeviceList(Devices(count));
        page_.Refresh();
        Settle();
    }
    void Empty()
    {
        context_.SetDeviceList({});
        page_.Refresh();
        Settle();
    }
    QScrollBar *Bar()
    {
        return page_.findChild<QListView *>("listView_device")->verticalScrollBar();
    }

private:
    QTemporaryDir folder_;
    HXConfig config_;
    HXContext context_;
    ui_test::RecordingServer server_;
    QWidget window_;
    HXDeviceManageWidget page_;
};

// Made in main, after the application object and destroyed before it.
Bed *g_bed = nullptr;

Bed &TheBed()
{
    return *g_bed;
}

void FillDeviceList(benchmark::State &state)
{
    Bed &bed = TheBed();
    const int count = static_cast<int>(state.range(0));
    Devices(count);
    for (auto _ : state) {
        state.PauseTiming();
        bed.Empty();
        state.ResumeTiming();
        bed.Fill(count);
    }
}

void ScrollDeviceList(benchmark::State &state)
{
    Bed &bed = TheBed();
    bed.Fill(static_cast<int>(state.range(0)));
    QScrollBar *bar = bed.Bar();
    bar->setValue(0);
    Settle();
    for (auto _ : state) {
        if (bar->value() + bar->pageStep() > bar->maximum()) {
            state.PauseTiming();
            bar->setValue(0);
            Settle();
            state.ResumeTiming();
        }
        bar->setValue(bar->value() + bar->pageStep());
        Settle();
    }
}

BENCHMARK(FillDeviceList)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(ScrollDeviceList)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ui_test::ApplyClientLook();
    Bed bed;
    g_bed = &bed;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(
        {{"fill, 10000 / 100 devices", "FillDeviceList/100", "FillDeviceList/10000"},
         {"scroll, 10000 / 100 devices", "ScrollDeviceList/100", "ScrollDeviceList/10000"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
