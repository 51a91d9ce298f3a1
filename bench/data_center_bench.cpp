// The data-center page inside the main window with 10,000 gateways against
// the same window with 100, in the same run: the window made and shown on
// the page, a new gateway list taken in, and a burst of one state event per
// gateway (per event). Rows exist only near the visible part and an event
// touches one row and the status bar's counts, so each pair should stay
// within 2×. The heap the window holds per gateway is compared the same way.
//
// With --rss N the program instead opens the window over N of each list
// (resources, devices, gateways), shows every page and prints its resident
// memory, for scripts/bench.sh to run in a fresh process per size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "main/hxmainwindow.h"
#include "ratio_reporter.h"
#include "window_testbed.h"

namespace {

constexpr int kSmall = 100;
constexpr int kLarge = 10000;
constexpr int kDataCenterPage = 4;
// The menus of the pages that hold lists: resources (1) and devices (2).
constexpr int kListMenus[] = {1, 2};

void Settle()
{
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::vector<GatewayInfo> Gateways(int count)
{
    std::vector<GatewayInfo> gateways(static_cast<size_t>(count));
    for (int at = 0; at < count; ++at) {
        GatewayInfo &gateway = gateways[static_cast<size_t>(at)];
        gateway.gwname = "华东数据中心-" + std::to_string(at);
        gateway.gwhost = "10." + std::to_string(at / 65536 % 256) + "." +
                         std::to_string(at / 256 % 256) + "." + std::to_string(at % 256) + ":443";
    }
    return gateways;
}

std::vector<ResourceInfo> Resources(int count)
{
    std::vector<ResourceInfo> resources(static_cast<size_t>(count));
    for (int at = 0; at < count; ++at) {
        ResourceInfo &resource = resources[static_cast<size_t>(at)];
        resource.resid = "res-" + std::to_string(at);
        resource.name = "业务系统 " + std::to_string(at);
        resource.groupid = "grp-1";
        resource.link = "https://app" + std::to_string(at) + ".example.cn/index";
    }
    return resources;
}

std::vector<DeviceInfo> Devices(int count)
{
    std::vector<DeviceInfo> devices(static_cast<size_t>(count));
    for (int at = 0; at < count; ++at) {
        DeviceInfo &device = devices[static_cast<size_t>(at)];
        device.name = "办公电脑-" + std::to_string(at);
        device.entityid = "6f1c2b7e-0d4b-4a57-9a51-" + std::to_string(100000000000 + at);
        device.platform = "linux";
    }
    return devices;
}

// A session's context and the main window over it, which opens with the
// tunnel up. The window is made and dropped apart from the context.
class Bed {
public:
    Bed() : config_(HXConfig::Folders{folder_.path() + "/program", folder_.path() + "/data"})
    {
        config_.Load();
        std::vector<MenuItem> menus;
        for (int id : kListMenus) {
            MenuItem menu;
            menu.menuid = id;
            menu.menunamezh = "页 " + std::to_string(id);
            menus.push_back(menu);
        }
        context_.SetMenuList(menus);
        context_.SetResourceGroups({ResourceGroup{"grp-1", "业务"}});
        context_.SetTunnelConnected(true);
    }

    HXContext &Context() { return context_; }

    void Open()
    {
        window_ = std::make_unique<HXMainWindow>(context_, &server_, config_);
        window_->show();
        Settle();
    }
    void ShowDataCenter()
    {
        window_->findChild<QPushButton *>(QStringLiteral("data_center_button"))->click();
        Settle();
    }
    // Every page once, so that each has built what it shows.
    void ShowEveryPage()
    {
        for (int page = 0; page <= kDataCenterPage; ++page) {
            window_->showPage(page);
            Settle();
        }
    }
    void Close()
    {
        window_.reset();
        Settle();
    }

private:
    QTemporaryDir folder_;
    HXConfig config_;
    HXContext context_;
    ui_test::RecordingServer server_;
    std::unique_ptr<HXMainWindow> window_;
};

void OpenOnDataCenter(benchmark::State &state)
{
    Bed bed;
    bed.Context().SetGatewayList(Gateways(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        bed.Open();
        bed.ShowDataCenter();
        state.PauseTiming();
        bed.Close();
        state.ResumeTiming();
    }
}

void NewGatewayList(benchmark::State &state)
{
    Bed bed;
    const std::vector<GatewayInfo> gateways = Gateways(static_cast<int>(state.range(0)));
    bed.Open();
    bed.ShowDataCenter();
    for (auto _ : state) {
        state.PauseTiming();
        bed.Context().SetGatewayList({});
        Settle();
        state.ResumeTiming();
        bed.Context().SetGatewayList(gateways);
        Settle();
    }
}

// Every gateway connects (or, the next time, fails) once: the page's rows and
// the status bar's summary follow each event.
void StateBurst(benchmark::State &state)
{
    Bed bed;
    const int count = static_cast<int>(state.range(0));
    bed.Context().SetGatewayList(Gateways(count));
    bed.Open();
    bed.ShowDataCenter();
    bool up = true;
    for (auto _ : state) {
        for (int at = 0; at < count; ++at) {
            if (up) {
                bed.Context().NotifyGatewayConnected(at);
            } else {
                bed.Context().NotifyGatewayDisConnected(at);
            }
        }
        Settle();
        up = !up;
    }
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(OpenOnDataCenter)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(NewGatewayList)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(StateBurst)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);

size_t HeapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

// Heap held by a window on the data-center page with `count` gateways, per
// gateway; the context's own copy of the list is counted too.
double HeapPerGateway(int count)
{
    Bed bed;
    bed.Open();
    bed.ShowDataCenter();
    const size_t before = HeapInUse();
    bed.Context().SetGatewayList(Gateways(count));
    Settle();
    const size_t after = HeapInUse();
    return after > before ? static_cast<double>(after - before) / count : 0.0;
}

long ResidentKilobytes()
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    long kilobytes = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmRSS: %ld kB", &kilobytes) == 1) {
            break;
        }
    }
    std::fclose(status);
    return kilobytes;
}

int PrintResident(int count)
{
    Bed bed;
    bed.Context().SetResourceList(Resources(count), false);
    bed.Context().SetDeviceList(Devices(count));
    bed.Context().SetGatewayList(Gateways(count));
    bed.Open();
    bed.ShowEveryPage();
    std::printf("rss_kb %d %ld\n", count, ResidentKilobytes());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    ui_test::ApplyClientLook();
    if (argc == 3 && std::strcmp(argv[1], "--rss") == 0) {
        return PrintResident(std::atoi(argv[2]));
    }
    benchmark::Initialize(&argc, argv);
    const auto large_over_small = [](const std::string &label, const char *name, double scale) {
        const std::string small = std::string(name) + "/" + std::to_string(kSmall);
        const std::string large = std::string(name) + "/" + std::to_string(kLarge);
        return RatioReporter::Ratio{label + ", large / small", small, large, scale};
    };
    // A burst has one event per gateway: compared per event.
    const double perEvent = static_cast<double>(kLarge) / kSmall;
    RatioReporter reporter({large_over_small("OpenOnDataCenter", "OpenOnDataCenter", 1),
                            large_over_small("NewGatewayList", "NewGatewayList", 1),
                            large_over_small("StateBurst per event", "StateBurst", perEvent)});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double small = HeapPerGateway(kSmall);
    const double large = HeapPerGateway(kLarge);
    std::printf("%-28s  %d %.0f  %d %.0f  ratio %.2f\n", "HeapPerGateway (B), large / small",
                kSmall, small, kLarge, large, small > 0 ? large / small : 0.0);
    return 0;
}
