// The run-log search reads the client's log files, which anything that writes
// there can fill: whatever they hold, every kept line lies inside the bytes,
// starts with a real time, and the lines kept do not depend on the pieces the
// bytes are read in. The first two bytes choose the piece size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/hxlogscanner.h"

namespace {

constexpr std::size_t kTimeSize = 19;

std::vector<HXLogScanner::Span> Scan(const char *data, std::size_t size, std::size_t piece)
{
    // A whole day, so that every timed line is kept.
    HXLogScanner scanner(HXLogScanner::TimeKey(1, 1, 1, 0, 0, 0),
                         HXLogScanner::TimeKey(9999, 12, 31, 23, 59, 59));
    for (std::size_t at = 0; at < size; at += piece) {
        scanner.Feed(data + at, size - at < piece ? size - at : piece);
    }
    scanner.Finish();
    return scanner.TakeSpans();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const std::size_t piece = 1 + (bytes[0] | (bytes[1] << 8)) % 4096;
    const char *data = reinterpret_cast<const char *>(bytes + 2);
    size -= 2;

    const std::vector<HXLogScanner::Span> whole = Scan(data, size, size == 0 ? 1 : size);
    const std::vector<HXLogScanner::Span> pieces = Scan(data, size, piece);
    if (whole.size() != pieces.size()) {
        __builtin_trap();
    }
    for (std::size_t at = 0; at < whole.size(); ++at) {
        const HXLogScanner::Span &span = whole[at];
        if (span.offset != pieces[at].offset || span.length != pieces[at].length ||
            span.offset < 0 || span.length < static_cast<std::int64_t>(kTimeSize) ||
            static_cast<std::size_t>(span.offset + span.length) > size ||
            std::memchr(data + span.offset, '\n', static_cast<std::size_t>(span.length)) !=
                nullptr) {
            __builtin_trap();
        }
        std::uint64_t key = 0;
        if (!HXLogScanner::ParseTime(data + span.offset, kTimeSize, &key)) {
            __builtin_trap();
        }
    }
    return 0;
}
