#ifndef HX_TEST_MINIDUMP_READER_H
#define HX_TEST_MINIDUMP_READER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace hx_test {

// Reads a minidump file the way a standard minidump reader does, written from
// the file format alone (not from the client's writer): it finds the streams
// through the header's directory and refuses what such readers refuse.
class MinidumpReader {
public:
    static constexpr std::uint32_t kThreadList = 3;
    static constexpr std::uint32_t kModuleList = 4;
    static constexpr std::uint32_t kMemoryList = 5;
    static constexpr std::uint32_t kException = 6;
    static constexpr std::uint32_t kSystemInfo = 7;
    static constexpr std::uint32_t kLinuxMaps = 0x47670009;
    static constexpr std::uint32_t kContextSize = 1232; // x86-64

    struct Stream {
        std::uint32_t size = 0;
        std::uint32_t rva = 0;
    };
    struct Context {
        std::uint32_t flags = 0;
        std::uint64_t rsp = 0;
        std::uint64_t rip = 0;
    };
    struct Memory {
        std::uint64_t start = 0;
        std::string bytes;
        bool Contains(std::uint64_t address) const
        {
            return address >= start && address - start < bytes.size();
        }
    };
    struct Thread {
        std::uint32_t id = 0;
        Memory stack;
        Context context;
    };
    struct Module {
        std::uint64_t base = 0;
        std::uint32_t size = 0;
        std::string name;
        std::string codeView; // the CodeView record: signature, then the build id
    };
    struct Exception {
        std::uint32_t threadId = 0;
        std::uint32_t code = 0;
        std::uint32_t flags = 0;
        std::uint64_t address = 0;
        Context context;
    };
    struct SystemInfo {
        std::uint16_t architecture = 0;
        std::uint32_t platform = 0;
        std::string version;
    };

    explicit MinidumpReader(const std::string &path);

    std::size_t size() const { return data_.size(); }
    // Empty when the dump reads as a standard reader reads it; otherwise what
    // such a reader would reject: a bad header, a stream, thread stack or
    // context outside the file, an empty or overlapping memory range.
    std::string Problem() const;

    std::map<std::uint32_t, Stream> Streams() const;
    std::vector<Thread> Threads() const;
    std::vector<Memory> MemoryList() const;
    std::vector<Module> Modules() const;
    Exception GetException() const;
    SystemInfo GetSystemInfo() const;
    std::string Maps() const;

private:
    template <typename T> T Read(std::uint64_t at) const;
    std::uint32_t U32(std::uint64_t at) const { return Read<std::uint32_t>(at); }
    std::uint64_t U64(std::uint64_t at) const { return Read<std::uint64_t>(at); }
    std::string Bytes(std::uint64_t at, std::uint64_t size) const;
    bool Inside(std::uint64_t at, std::uint64_t size) const;
    std::string String(std::uint32_t rva) const;
    Context ContextAt(std::uint32_t rva) const;
    Memory MemoryAt(std::uint64_t descriptor) const;
    std::string ThreadListProblem(const Stream &stream) const;
    std::string MemoryListProblem(const Stream &stream) const;

    std::string data_;
};

} // namespace hx_test

#endif // HX_TEST_MINIDUMP_READER_H
