#ifndef BENCH_RATIO_REPORTER_H
#define BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The console table, then each named benchmark as a multiple of its baseline
// measured in the same run. Figures are CPU time, which other work on a busy
// machine disturbs less than wall time; with --benchmark_repetitions the
// median stands for the benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Ratio {
        std::string label;
        std::string baseline; // benchmark names as the table shows them
        std::string subject;
        // The subject's time is divided by this first: a burst of 10,000
        // events against one of 100 is compared per event with 100.
        double subjectScale = 1;
    };

    explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                times_.emplace(run.run_name.str(), run.GetAdjustedCPUTime());
            } else if (run.aggregate_name == "median") {
                times_[run.run_name.str()] = run.GetAdjustedCPUTime();
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const Ratio &ratio : ratios_) {
            const auto baseline = times_.find(ratio.baseline);
            const auto subject = times_.find(ratio.subject);
            if (baseline == times_.end() || subject == times_.end() || baseline->second <= 0) {
                continue;
            }
            const double scaled = subject->second / ratio.subjectScale;
            std::printf("%-28s  %s %.3f  %s %.3f  ratio %.2f\n", ratio.label.c_str(),
                        ratio.baseline.c_str(), baseline->second, ratio.subject.c_str(),
                        subject->second, scaled / baseline->second);
        }
    }

private:
    std::vector<Ratio> ratios_;
    std::map<std::string, double> times_;
};

#endif // BENCH_RATIO_REPORTER_H
