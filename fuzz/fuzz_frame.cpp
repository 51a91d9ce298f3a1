// Frames and frame messages as the library and the simulator read them from
// a TLS stream.
#include "frame_codec.h"
#include "wire_message.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    hxwire::FrameReader reader(4096);
    // Feed in two pieces so that partial headers and payloads are exercised.
    const size_t half = size / 2;
    reader.Append(reinterpret_cast<const char *>(data), half);
    reader.Append(reinterpret_cast<const char *>(data) + half, size - half);
    std::string payload;
    while (reader.Next(&payload) == hxwire::FrameReader::Result::kFrame) {
        hxwire::WireMessage message;
        std::string error;
        if (hxwire::ParseWireMessage(payload, &message, &error)) {
            hxwire::SerializeWireMessage(message);
        }
    }
    hxwire::WireMessage message;
    std::string error;
    hxwire::ParseWireMessage(std::string(reinterpret_cast<const char *>(data), size), &message,
                             &error);
    return 0;
}
