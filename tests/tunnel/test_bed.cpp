/*
 * Helpers for tests in the namespace bed: reading exported environment values, running ip with its
 * output captured, and polling a condition against a steady clock.
 */
#include "test_bed.h"

#include "command_runner.h"

#include <cstdlib>
#include <thread>

namespace test_bed {

bool Inside()
{
    // Only an exact "1" counts, and an unset variable reads as empty, so it gives false.
    return Value("HX_TESTBED") == "1";
}

std::string Value(const char *name)
{
    const char *value = getenv(name);
    return value ? value : "";
}

std::string Ip(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    // Whatever Run returns is ignored, so callers see only the captured output.
    CommandRunner::Run(argv, &output, 1 << 20);
    return output;
}

bool WaitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // The deadline is checked only after a failed check, so condition runs at least once, even
        // with a zero timeout.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace test_bed
