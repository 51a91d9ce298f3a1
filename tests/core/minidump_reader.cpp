/*
 * Loads a whole minidump file into memory and reads its parts by file offset. Every read goes
 * through Read, which returns a zeroed value for any range that Inside finds not wholly within the
 * data, so a short or damaged dump yields zeros and empty strings instead of reads past the end.
 * Streams maps each directory entry's type to its size and position, and each typed accessor
 * rebuilds that map and decodes its own stream from it. Problem checks the header, the directory,
 * the required streams and their inner tables in that order, and returns the first rejection; the
 * accessors never call it themselves.
 */
#include "minidump_reader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace hx_test {

namespace {

constexpr std::uint32_t kSignature = 0x504d444d; // "MDMP"
constexpr std::uint32_t kVersion = 0xa793;
// Byte sizes of the fixed records the reader walks; a count read from the file times one of these
// gives where each record starts.
constexpr std::uint32_t kHeaderSize = 32;
constexpr std::uint32_t kDirectoryEntrySize = 12;
constexpr std::uint32_t kThreadSize = 48;
constexpr std::uint32_t kMemoryDescriptorSize = 16;
constexpr std::uint32_t kModuleSize = 108;
// Offsets in the x86-64 context record.
constexpr std::uint32_t kContextFlags = 0x30;
constexpr std::uint32_t kContextRsp = 0x98;
constexpr std::uint32_t kContextRip = 0xf8;

} // namespace

MinidumpReader::MinidumpReader(const std::string &path)
{
    // A missing or unreadable file leaves data_ empty, so every later read returns zeros and
    // Problem reports no header.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    data_ = bytes.str();
}

template <typename T> T MinidumpReader::Read(std::uint64_t at) const
{
    // Value-initialised so that an out-of-range read gives 0; memcpy instead of a pointer cast
    // allows reads at any unaligned offset.
    T value{};
    if (Inside(at, sizeof(T))) {
        std::memcpy(&value, data_.data() + at, sizeof(T));
    }
    return value;
}

bool MinidumpReader::Inside(std::uint64_t at, std::uint64_t size) const
{
    // Tested as size against the remaining bytes rather than at + size against the total, so a
    // huge size cannot overflow the sum: with 100 bytes, at 90 and size 10 pass, size 11 fails,
    // and at 101 fails before the subtraction could wrap.
    return at <= data_.size() && size <= data_.size() - at;
}

std::string MinidumpReader::Bytes(std::uint64_t at, std::uint64_t size) const
{
    // A range that runs past the end gives an empty string, never a partial slice.
    return Inside(at, size) ? data_.substr(at, size) : std::string();
}

std::string MinidumpReader::String(std::uint32_t rva) const
{
    const std::uint32_t length = U32(rva);
    std::string text;
    // The length counts bytes and each UTF-16 unit keeps only its low byte, so a length of 6
    // yields three characters and a length of 5 yields two; reading also stops at the end of the
    // file.
    for (std::uint32_t i = 0; i + 1 < length && Inside(rva + 4 + i, 2); i += 2) {
        text += static_cast<char>(Read<std::uint16_t>(rva + 4 + i));
    }
    return text;
}

std::map<std::uint32_t, MinidumpReader::Stream> MinidumpReader::Streams() const
{
    std::map<std::uint32_t, Stream> streams;
    // Header fields: the stream count at offset 8 and the directory's position at offset 12.
    const std::uint32_t count = U32(8);
    const std::uint32_t directory = U32(12);
    // Each 12-byte entry holds type, then size, then position; the walk stops at the first entry
    // not wholly in the file, and a type repeated later overwrites the earlier entry.
    for (std::uint32_t i = 0; i < count && Inside(directory + i * 12ull, 12); ++i) {
        const std::uint64_t entry = directory + i * 12ull;
        streams[U32(entry)] = Stream{U32(entry + 4), U32(entry + 8)};
    }
    return streams;
}

MinidumpReader::Context MinidumpReader::ContextAt(std::uint32_t rva) const
{
    return Context{U32(rva + kContextFlags), U64(rva + kContextRsp), U64(rva + kContextRip)};
}

// A MINIDUMP_MEMORY_DESCRIPTOR: start address, then size and position.
MinidumpReader::Memory MinidumpReader::MemoryAt(std::uint64_t descriptor) const
{
    // Bytes takes the position first, so the field at 12 is passed before the size at 8.
    return Memory{U64(descriptor), Bytes(U32(descriptor + 12), U32(descriptor + 8))};
}

std::string MinidumpReader::ThreadListProblem(const Stream &stream) const
{
    const std::uint32_t count = U32(stream.rva);
    // Computed in 64 bits so a huge count cannot wrap: 2 threads need 4 + 96 = 100 bytes. A stream
    // larger than that is still accepted.
    if (4ull + std::uint64_t(count) * kThreadSize > stream.size) {
        return "thread list larger than its stream";
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t thread = stream.rva + 4ull + i * kThreadSize;
        // In a 48-byte thread record the stack descriptor starts at 24, so its size is at 32 and
        // its position at 36; the context's size and position follow at 40 and 44.
        if (!Inside(U32(thread + 36), U32(thread + 32))) {
            return "thread stack outside the file";
        }
        if (U32(thread + 40) != kContextSize || !Inside(U32(thread + 44), kContextSize)) {
            return "thread context outside the file";
        }
    }
    return std::string();
}

std::string MinidumpReader::MemoryListProblem(const Stream &stream) const
{
    const std::uint32_t count = U32(stream.rva);
    // Must match exactly: 3 descriptors need a stream of 4 + 48 = 52 bytes.
    if (4ull + std::uint64_t(count) * kMemoryDescriptorSize != stream.size) {
        return "memory list size does not match its count";
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t descriptor = stream.rva + 4ull + i * kMemoryDescriptorSize;
        const std::uint64_t start = U64(descriptor);
        const std::uint32_t size = U32(descriptor + 8);
        if (size == 0) {
            return "empty memory range";
        }
        if (!Inside(U32(descriptor + 12), size)) {
            return "memory range outside the file";
        }
        // Kept as half-open address ranges [start, start + size), not as file positions.
        ranges.emplace_back(start, start + size);
    }
    // Once sorted by start, any overlap shows between neighbours: [0x1000, 0x2000) then [0x1800,
    // 0x1900) fails because 0x1800 < 0x2000, while ranges that only touch are allowed.
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].first < ranges[i - 1].second) {
            return "overlapping memory ranges";
        }
    }
    return std::string();
}

std::string MinidumpReader::Problem() const
{
    // The size test comes first; only the low 16 bits of the version word are compared.
    if (data_.size() < kHeaderSize || U32(0) != kSignature || (U32(4) & 0xffff) != kVersion) {
        return "no minidump header";
    }
    // Checked before Streams walks the directory, because that walk silently stops at the file's
    // end; the product is taken in 64 bits.
    if (!Inside(U32(12), std::uint64_t(U32(8)) * kDirectoryEntrySize)) {
        return "stream directory outside the file";
    }
    const auto streams = Streams();
    // The map iterates in type order, so the lowest-numbered stream outside the file is the one
    // reported.
    for (const auto &entry : streams) {
        if (!Inside(entry.second.rva, entry.second.size)) {
            return "stream " + std::to_string(entry.first) + " outside the file";
        }
    }
    // The Linux maps stream is not required.
    for (std::uint32_t type : {kThreadList, kModuleList, kMemoryList, kException, kSystemInfo}) {
        if (streams.count(type) == 0) {
            return "stream " + std::to_string(type) + " missing";
        }
    }
    const std::string threads = ThreadListProblem(streams.at(kThreadList));
    if (!threads.empty()) {
        return threads;
    }
    // Only the module list's size is checked here; the names and CodeView records it points to are
    // not bounded.
    const std::uint32_t modules = U32(streams.at(kModuleList).rva);
    if (4ull + std::uint64_t(modules) * kModuleSize != streams.at(kModuleList).size) {
        return "module list size does not match its count";
    }
    const Stream exception = streams.at(kException);
    // In the exception stream the context's size sits at offset 160 and its position at 164.
    if (U32(exception.rva + 160) != kContextSize ||
        !Inside(U32(exception.rva + 164), kContextSize)) {
        return "exception context outside the file";
    }
    return MemoryListProblem(streams.at(kMemoryList));
}

std::vector<MinidumpReader::Thread> MinidumpReader::Threads() const
{
    std::vector<Thread> threads;
    // A missing type gives a default Stream of size 0, so the size bound below stops the loop
    // before any record and the count read at position 0 is ignored.
    const Stream stream = Streams()[kThreadList];
    const std::uint32_t count = U32(stream.rva);
    // Bounded by both the count and the stream's size, so a count larger than the stream reads
    // only the records that fit.
    for (std::uint32_t i = 0; i < count && 4ull + (i + 1ull) * kThreadSize <= stream.size; ++i) {
        const std::uint64_t thread = stream.rva + 4ull + i * kThreadSize;
        // Thread id at offset 0, stack descriptor at 24, context position at 44.
        threads.push_back(Thread{U32(thread), MemoryAt(thread + 24), ContextAt(U32(thread + 44))});
    }
    return threads;
}

std::vector<MinidumpReader::Memory> MinidumpReader::MemoryList() const
{
    std::vector<Memory> list;
    const Stream stream = Streams()[kMemoryList];
    const std::uint32_t count = U32(stream.rva);
    for (std::uint32_t i = 0; i < count && 4ull + (i + 1ull) * kMemoryDescriptorSize <= stream.size;
         ++i) {
        list.push_back(MemoryAt(stream.rva + 4ull + i * kMemoryDescriptorSize));
    }
    return list;
}

std::vector<MinidumpReader::Module> MinidumpReader::Modules() const
{
    std::vector<Module> modules;
    const Stream stream = Streams()[kModuleList];
    const std::uint32_t count = U32(stream.rva);
    for (std::uint32_t i = 0; i < count && 4ull + (i + 1ull) * kModuleSize <= stream.size; ++i) {
        const std::uint64_t module = stream.rva + 4ull + i * kModuleSize;
        // Module record: base at 0, size at 8, name position at 20, and the CodeView record's size
        // and position at 76 and 80.
        modules.push_back(Module{U64(module), U32(module + 8), String(U32(module + 20)),
                                 Bytes(U32(module + 80), U32(module + 76))});
    }
    return modules;
}

MinidumpReader::Exception MinidumpReader::GetException() const
{
    const std::uint32_t at = Streams()[kException].rva;
    // Thread id at 0, code at 8, flags at 12, address at 24, context position at 164.
    return Exception{U32(at), U32(at + 8), U32(at + 12), U64(at + 24), ContextAt(U32(at + 164))};
}

MinidumpReader::SystemInfo MinidumpReader::GetSystemInfo() const
{
    const std::uint32_t at = Streams()[kSystemInfo].rva;
    // Architecture as 16 bits at offset 0, platform at 20, and the version string's position at
    // 24.
    return SystemInfo{Read<std::uint16_t>(at), U32(at + 20), String(U32(at + 24))};
}

std::string MinidumpReader::Maps() const
{
    const Stream stream = Streams()[kLinuxMaps];
    // Empty when the dump has no such stream, since the default Stream has size 0.
    return Bytes(stream.rva, stream.size);
}

} // namespace hx_test
