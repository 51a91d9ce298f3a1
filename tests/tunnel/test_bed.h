#ifndef TESTS_TUNNEL_TEST_BED_H
#define TESTS_TUNNEL_TEST_BED_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// What tests/common/netns_testbed.sh builds: the test program runs on the
// client host (the bed's own network namespace); the far host is a named
// namespace. Tests that change the network check Inside() first and skip
// otherwise, so they never run on the real host.
namespace test_bed {

constexpr const char *kNotInsideMessage =
    "runs only inside the namespace test bed: tests/common/netns_testbed.sh <this program>";

bool Inside();
// A value the bed exports (HX_FAR_NS, HX_SERVER_ADDR, ...); empty when unset.
std::string Value(const char *name);
// Output of `ip ARGS...` on the client host.
std::string Ip(const std::vector<std::string> &args);
// Polls condition every few milliseconds until it holds or timeout passes.
bool WaitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout);

} // namespace test_bed

#endif // TESTS_TUNNEL_TEST_BED_H
