// Grants as a gateway reads them from a flow header: the body decoder, which
// runs only on signed grants, taken alone so that the fuzzer reaches it
// without a signature; then the resource and address texts the simulator
// reads from its scenario. A decoded grant must encode to the same bytes.
#include "grant.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > hxgate::kMaxGrantSize) {
        return 0;
    }
    hxgate::Grant grant;
    if (hxgate::DecodeGrantBody(data, size, &grant)) {
        const hxgate::Destination probe{};
        hxgate::GrantAllows(grant, hxgate::FlowProtocol::kTcp, probe);
        if (hxgate::EncodeGrantBody(grant) !=
            std::string(reinterpret_cast<const char *>(data), size)) {
            std::abort();
        }
    }
    const std::string text(reinterpret_cast<const char *>(data), size);
    hxgate::Resource resource;
    hxgate::Destination destination;
    std::string error;
    if (hxgate::ParseResource(text, &resource, &error)) {
        hxgate::Resource again;
        if (!hxgate::ParseResource(hxgate::ResourceText(resource), &again, &error)) {
            std::abort();
        }
    }
    if (hxgate::ParseDestination(text, &destination, &error)) {
        hxgate::DestinationText(destination);
    }
    return 0;
}
