#include "peak_memory.h"

#include <fstream>
#include <sstream>
#include <string>

namespace hx_test {

namespace {

constexpr std::size_t kKiB = 1024;

// A "<name>: <n> kB" line of /proc/self/status, in bytes; 0 when absent.
std::size_t StatusBytes(const std::string &name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            std::istringstream value(line.substr(name.size() + 1));
            std::size_t kib = 0;
            value >> kib;
            return kib * kKiB;
        }
    }
    return 0;
}

} // namespace

PeakMemory::PeakMemory()
{
    // "5" resets the peak resident size to the current one (Linux 4.0 and later).
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = StatusBytes("VmRSS");
    const std::size_t peak = StatusBytes("VmHWM");
    if (peak > start_) {
        start_ = peak;
    }
}

std::size_t PeakMemory::Growth() const
{
    const std::size_t peak = StatusBytes("VmHWM");
    return peak > start_ ? peak - start_ : 0;
}

bool PeakMemory::Meaningful()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

} // namespace hx_test
