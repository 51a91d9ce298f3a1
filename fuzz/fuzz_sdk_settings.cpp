// The platform library's settings file in the data folder.
#include "sdk_settings.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    platformsdk::SdkSettings settings;
    std::string error;
    platformsdk::ParseSdkSettings(std::string(reinterpret_cast<const char *>(data), size),
                                  &settings, &error);
    return 0;
}
