/*
 * Multiplies test time limits by a factor read once from HX_TEST_TIME_SCALE.
 */
#include "test_time.h"

#include <cstdlib>

namespace hx_test {
namespace {

constexpr long kMaxScale = 20;

long Scale()
{
    const char *text = std::getenv("HX_TEST_TIME_SCALE");
    if (text == nullptr) {
        return 1;
    }
    char *end = nullptr;
    const long scale = std::strtol(text, &end, 10);
    // Accepted only as a whole number from 1 to 20 with no trailing text; anything else gives 1.
    return *end == '\0' && scale >= 1 && scale <= kMaxScale ? scale : 1;
}

} // namespace

std::chrono::milliseconds Scaled(std::chrono::milliseconds limit)
{
    static const long scale = Scale();
    return limit * scale;
}

} // namespace hx_test
