#include "log_gate.h"

#include <algorithm>

namespace controller_sim {

void LogGate::Write(const std::string &line)
{
    sink_(line);
}

void LogGate::Note(const std::string &line)
{
    unsigned long long summed_up = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - refilled_).count();
        tokens_ = std::min(kBurst, tokens_ + elapsed * kLinesPerSecond);
        refilled_ = now;
        if (tokens_ < 1) {
            ++suppressed_;
            return;
        }
        tokens_ -= 1;
        std::swap(summed_up, suppressed_);
    }
    if (summed_up > 0) {
        sink_(std::to_string(summed_up) + " lines about unproven input were not logged");
    }
    sink_(line);
}

} // namespace controller_sim
