// The analytics staging file is read back at start-up from the user's data
// folder: whatever it holds must never crash the client.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/hxanalytics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto records = HXAnalytics::ParseStaging(text, 200);
    if (records.size() > 200) {
        __builtin_trap();
    }
    return 0;
}
