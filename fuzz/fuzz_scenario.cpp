// The simulator's scenario loader.
#include "scenario.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    controller_sim::Scenario scenario;
    std::string error;
    controller_sim::LoadScenario(std::string(reinterpret_cast<const char *>(data), size), "/base",
                                 &scenario, &error);
    return 0;
}
