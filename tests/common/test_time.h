#ifndef HX_TEST_TEST_TIME_H
#define HX_TEST_TEST_TIME_H

#include <chrono>

namespace hx_test {

// A time limit of a test, stretched by HX_TEST_TIME_SCALE (a whole number, 1
// when unset): sanitized builds run several times slower, and their limits
// grow with them instead of failing on a slow machine.
std::chrono::milliseconds Scaled(std::chrono::milliseconds limit);

} // namespace hx_test

#endif // HX_TEST_TEST_TIME_H
