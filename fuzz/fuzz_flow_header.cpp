// What a gateway reads first on each connection, and the datagram frames of
// UDP flows, both from either end of the tunnel. A decoded header must encode
// to the bytes it came from.
#include "flow_header.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > hxgate::kMaxFlowHeaderSize + hxgate::kMaxDatagramSize) {
        return 0;
    }
    hxgate::FlowRequest request;
    size_t consumed = 0;
    if (hxgate::DecodeFlowRequest(data, size, &request, &consumed) == hxgate::Decoded::kComplete &&
        hxgate::EncodeFlowRequest(request) !=
            std::string(reinterpret_cast<const char *>(data), consumed)) {
        std::abort();
    }
    std::string buffer(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> datagrams;
    hxgate::TakeDatagramFrames(&buffer, &datagrams);
    return 0;
}
