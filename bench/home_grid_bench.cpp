// The resources page's grid with 10,000 resources in one group against the
// same page with 100, in the same run: refilling the grid (a tab change, and
// the page's answer to a new resource list) and one scroll step of a row. The
// grid makes buttons only near the scroll position, so each pair should stay
// near 1 (target at most 2). Also counts the live buttons: bounded by the band
// around the scroll position, not by the list. CPU time, offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/hxconfig.h"
#include "core/hxcontext.h"
#include "main/hxappbutton.h"
#include "main/hxhomewidget.h"
#include "ratio_reporter.h"

namespace {

constexpr int kSmall = 100;
constexpr int kLarge = 10000;
// Scroll positions shared by both lists, so that a step changes the same rows.
constexpr int kScrollFrom = 1000;
constexpr int kScrollStep = 100;

std::vector<ResourceInfo> Resources(int count)
{
    std::vector<ResourceInfo> resources(static_cast<size_t>(count));
    for (int index = 0; index < count; ++index) {
        ResourceInfo &resource = resources[static_cast<size_t>(index)];
        const std::string number = std::to_string(index);
        resource.resid = "res-" + number;
        resource.name = "业务系统 " + number;
        resource.groupid = "grp-1";
        resource.icon = index % 2 ? "mail" : "wiki";
        resource.link = "https://app" + number + ".example.cn/index";
        resource.common = index % 7 == 0;
    }
    return resources;
}

// A page on a context holding `count` resources in one group. Only the grid
// is exercised: the page asks nothing of the session, so it has none.
class GridPage {
public:
    explicit GridPage(int count) : config_(HXConfig::Folders{folder_.path(), folder_.path()})
    {
        context_.SetResourceGroups({ResourceGroup{"grp-1", "业务"}});
        context_.SetResourceList(Resources(count), false);
        page_ = std::make_unique<HXHomeWidget>(context_, nullptr, config_, nullptr);
        page_->resize(1000, 600);
        page_->show();
        QCoreApplication::processEvents();
        for (QPushButton *tab : page_->findChildren<QPushButton *>(QStringLiteral("button_tab"))) {
            tabs_.push_back(tab);
        }
        bar_ = page_->findChild<QScrollArea *>(QStringLiteral("scrollArea"))->verticalScrollBar();
    }

    HXContext &Context() { return context_; }
    QScrollBar *Bar() { return bar_; }
    // "全部资源" and the group's tab list the same resources.
    QPushButton *Tab(int index) { return tabs_.at(static_cast<size_t>(index)); }
    int LiveButtons() const { return page_->findChildren<HXAppButton *>().size(); }

private:
    QTemporaryDir folder_;
    HXConfig config_;
    HXContext context_;
    std::unique_ptr<HXHomeWidget> page_;
    std::vector<QPushButton *> tabs_;
    QScrollBar *bar_ = nullptr;
};

// Made in main after the application object and destroyed before it: a
// widget outliving QApplication crashes at exit.
std::map<int, std::unique_ptr<GridPage>> *g_pages = nullptr;

GridPage &Page(int count)
{
    auto &page = (*g_pages)[count];
    if (!page) {
        page = std::make_unique<GridPage>(count);
    }
    return *page;
}

void TabChange(benchmark::State &state)
{
    GridPage &page = Page(static_cast<int>(state.range(0)));
    int tab = 1;
    for (auto _ : state) {
        tab = tab == 1 ? 2 : 1;
        page.Tab(tab)->click();
    }
    state.counters["live_buttons"] = page.LiveButtons();
}

// The page's part of a new list: it takes the context's copy and refills.
// Storing the list is the context's work and stays outside the loop.
void ListUpdate(benchmark::State &state)
{
    GridPage &page = Page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        emit page.Context().resourceListResult(0);
    }
    state.counters["live_buttons"] = page.LiveButtons();
}

void ScrollStep(benchmark::State &state)
{
    GridPage &page = Page(static_cast<int>(state.range(0)));
    page.Bar()->setValue(kScrollFrom);
    bool down = true;
    for (auto _ : state) {
        page.Bar()->setValue(kScrollFrom + (down ? kScrollStep : 0));
        down = !down;
    }
    state.counters["live_buttons"] = page.LiveButtons();
}

// The most buttons alive at any row of a scroll through the whole list.
void LiveButtonsThroughTheList(benchmark::State &state)
{
    GridPage &page = Page(static_cast<int>(state.range(0)));
    int most = 0;
    for (auto _ : state) {
        most = 0;
        for (int value = 0; value <= page.Bar()->maximum(); value += kScrollStep) {
            page.Bar()->setValue(value);
            most = std::max(most, page.LiveButtons());
        }
    }
    state.counters["most_live_buttons"] = most;
}

BENCHMARK(TabChange)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(ListUpdate)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScrollStep)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(LiveButtonsThroughTheList)
    ->Arg(kLarge)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // The client's style sheet: buttons are styled as the user sees them.
    QFile css(QStringLiteral(":/qss/style/grey.css"));
    if (css.open(QIODevice::ReadOnly)) {
        app.setStyleSheet(QString::fromUtf8(css.readAll()));
    }
    std::map<int, std::unique_ptr<GridPage>> pages;
    g_pages = &pages;
    benchmark::Initialize(&argc, argv);
    const auto large_over_small = [](const char *name) {
        const std::string small = std::string(name) + "/" + std::to_string(kSmall);
        const std::string large = std::string(name) + "/" + std::to_string(kLarge);
        return RatioReporter::Ratio{std::string(name) + ", large / small", small, large};
    };
    RatioReporter reporter({large_over_small("TabChange"), large_over_small("ListUpdate"),
                            large_over_small("ScrollStep")});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
