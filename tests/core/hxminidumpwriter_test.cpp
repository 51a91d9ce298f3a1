#include "core/hxminidumpwriter.h"

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr char kStackMarker[] = "HX-STACK-MARKER-7f3a";

// ---- A small minidump reader: just what the checks below need --------------

class MinidumpReader {
public:
    explicit MinidumpReader(const std::string &path)
    {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        data_ = bytes.str();
    }

    template <typename T> T Read(std::uint64_t at) const
    {
        T value{};
        if (at + sizeof(T) <= data_.size()) {
            std::memcpy(&value, data_.data() + at, sizeof(T));
        }
        return value;
    }
    std::uint32_t U32(std::uint64_t at) const { return Read<std::uint32_t>(at); }
    std::uint64_t U64(std::uint64_t at) const { return Read<std::uint64_t>(at); }
    std::string Bytes(std::uint64_t at, std::uint64_t size) const
    {
        return at + size <= data_.size() ? data_.substr(at, size) : std::string();
    }
    std::size_t size() const { return data_.size(); }

    struct Stream {
        std::uint32_t size = 0;
        std::uint32_t rva = 0;
    };
    // Stream type to location, from the header's directory.
    std::map<std::uint32_t, Stream> Streams() const
    {
        std::map<std::uint32_t, Stream> streams;
        const std::uint32_t count = U32(8);
        const std::uint32_t directory = U32(12);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t entry = directory + i * 12ull;
            streams[U32(entry)] = Stream{U32(entry + 4), U32(entry + 8)};
        }
        return streams;
    }
    // MINIDUMP_STRING (ASCII content) at an RVA.
    std::string String(std::uint32_t rva) const
    {
        const std::uint32_t length = U32(rva);
        std::string text;
        for (std::uint32_t i = 0; i < length; i += 2) {
            text += static_cast<char>(Read<std::uint16_t>(rva + 4 + i));
        }
        return text;
    }

private:
    std::string data_;
};

// Context offsets of the x86-64 CPU context record.
constexpr std::uint32_t kContextSize = 1232;
constexpr std::uint32_t kContextRsp = 0x98;
constexpr std::uint32_t kContextRip = 0xf8;

// ---- Crashing children -----------------------------------------------------

struct CrashKind {
    const char *name;
    int signal;
};

const CrashKind kCrashKinds[] = {
    {"NullWrite", SIGSEGV},   {"Abort", SIGABRT}, {"TruncatedMapping", SIGBUS},
    {"DivideByZero", SIGFPE}, {"Trap", SIGILL},
};

bool g_reported = false;

bool RecordCallback(const char *, void *, bool succeeded)
{
    g_reported = succeeded;
    return succeeded;
}

__attribute__((noinline)) void Crash(int signal, const std::string &scratch)
{
    volatile char marker[sizeof(kStackMarker)];
    for (std::size_t i = 0; i < sizeof(kStackMarker); ++i) {
        marker[i] = kStackMarker[i];
    }
    switch (signal) {
    case SIGSEGV: {
        volatile int *nowhere = nullptr;
        *nowhere = 1;
        break;
    }
    case SIGABRT:
        std::abort();
    case SIGBUS: {
        // Reading a page of a mapping past the end of its file.
        const int fd = open(scratch.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        auto *page =
            static_cast<volatile char *>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
        (void)page[0];
        break;
    }
    case SIGFPE: {
        volatile int numerator = 7;
        volatile int zero = 0;
        volatile int quotient = numerator / zero;
        (void)quotient;
        break;
    }
    case SIGILL:
        __builtin_trap();
    }
    (void)marker[0];
}

void InstallAndCrash(const std::string &folder, int signal)
{
    HXMinidumpWriter writer(folder, RecordCallback, nullptr);
    if (!writer.IsInstalled()) {
        std::_Exit(2);
    }
    Crash(signal, folder + "/empty-file");
    std::_Exit(3); // not reached
}

std::vector<std::string> DumpsIn(const std::string &folder)
{
    std::vector<std::string> dumps;
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".dmp") {
            dumps.push_back(entry.path().string());
        }
    }
    return dumps;
}

class HXMinidumpWriterTest : public ::testing::TestWithParam<CrashKind> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/hx-dumps-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string folder_;
};

TEST_P(HXMinidumpWriterTest, CrashLeavesAWellFormedMinidump)
{
    const CrashKind kind = GetParam();
    EXPECT_EXIT(InstallAndCrash(folder_, kind.signal), ::testing::KilledBySignal(kind.signal), "");

    const auto dumps = DumpsIn(folder_);
    ASSERT_EQ(1u, dumps.size());
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(dumps[0]).permissions());
    const MinidumpReader dump(dumps[0]);
    ASSERT_GT(dump.size(), 32u);
    EXPECT_EQ(0x504d444du, dump.U32(0)); // "MDMP"
    EXPECT_EQ(0xa793u, dump.U32(4) & 0xffff);

    auto streams = dump.Streams();
    for (std::uint32_t type : {3u, 4u, 5u, 6u, 7u, 0x47670009u}) {
        ASSERT_EQ(1u, streams.count(type)) << "stream " << type;
        ASSERT_LE(std::uint64_t(streams[type].rva) + streams[type].size, dump.size());
    }

    // Exception: the signal, on the crashing thread, with its context.
    const std::uint32_t exception = streams[6].rva;
    EXPECT_EQ(static_cast<std::uint32_t>(kind.signal), dump.U32(exception + 8));
    const std::uint32_t crashingThread = dump.U32(exception);
    EXPECT_EQ(kContextSize, dump.U32(exception + 160));

    // Thread list: the crashing thread with its stack memory around rsp.
    const std::uint32_t threads = streams[3].rva;
    ASSERT_EQ(1u, dump.U32(threads));
    const std::uint32_t thread = threads + 4;
    EXPECT_EQ(crashingThread, dump.U32(thread));
    const std::uint64_t stackStart = dump.U64(thread + 24);
    const std::uint32_t stackSize = dump.U32(thread + 32);
    const std::uint32_t stackRva = dump.U32(thread + 36);
    ASSERT_EQ(kContextSize, dump.U32(thread + 40));
    const std::uint32_t context = dump.U32(thread + 44);
    // x86-64 context with control, integer and floating-point registers
    EXPECT_EQ(0x0010000bu, dump.U32(context + 0x30) & 0x0010000bu);
    const std::uint64_t rsp = dump.U64(context + kContextRsp);
    EXPECT_NE(0u, dump.U64(context + kContextRip));
    ASSERT_GT(stackSize, 0u);
    EXPECT_GE(rsp, stackStart);
    EXPECT_LT(rsp, stackStart + stackSize);
    EXPECT_NE(std::string::npos, dump.Bytes(stackRva, stackSize).find(kStackMarker))
        << "the crashing frame's locals belong to the captured stack";

    // Memory list: the same stack range.
    ASSERT_EQ(1u, dump.U32(streams[5].rva));
    EXPECT_EQ(stackStart, dump.U64(streams[5].rva + 4));
    EXPECT_EQ(stackSize, dump.U32(streams[5].rva + 12));

    // Module list: the test binary, covering its own code, with a build id.
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::uint32_t modules = streams[4].rva;
    const std::uint32_t moduleCount = dump.U32(modules);
    EXPECT_EQ(4 + moduleCount * 108, streams[4].size);
    bool found = false;
    for (std::uint32_t i = 0; i < moduleCount; ++i) {
        const std::uint32_t module = modules + 4 + i * 108;
        if (dump.String(dump.U32(module + 20)) != self) {
            continue;
        }
        found = true;
        const std::uint64_t base = dump.U64(module);
        const auto code = reinterpret_cast<std::uint64_t>(&Crash);
        EXPECT_LE(base, code);
        EXPECT_LT(code, base + dump.U32(module + 8));
        const std::uint32_t cvSize = dump.U32(module + 76);
        ASSERT_GT(cvSize, 4u);
        EXPECT_EQ("LEpB", dump.Bytes(dump.U32(module + 80), 4));
    }
    EXPECT_TRUE(found) << self << " missing from the module list";

    // System information and the raw maps text.
    const std::uint32_t system = streams[7].rva;
    EXPECT_EQ(9u, dump.Read<std::uint16_t>(system)); // x86-64
    EXPECT_EQ(0x8201u, dump.U32(system + 20));       // Linux
    EXPECT_EQ(0u, dump.String(dump.U32(system + 24)).rfind("Linux ", 0));
    EXPECT_NE(std::string::npos,
              dump.Bytes(streams[0x47670009].rva, streams[0x47670009].size).find(self));
}

INSTANTIATE_TEST_SUITE_P(Signals, HXMinidumpWriterTest, ::testing::ValuesIn(kCrashKinds),
                         [](const ::testing::TestParamInfo<CrashKind> &info) {
                             return std::string(info.param.name);
                         });

TEST(HXMinidumpWriter, OnlyOneWriterHoldsTheHandlersAndGivesThemBack)
{
    struct sigaction before;
    sigaction(SIGSEGV, nullptr, &before);
    {
        HXMinidumpWriter first("/tmp", nullptr, nullptr);
        HXMinidumpWriter second("/tmp", nullptr, nullptr);
        EXPECT_TRUE(first.IsInstalled());
        EXPECT_FALSE(second.IsInstalled());
    }
    struct sigaction after;
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(reinterpret_cast<void *>(before.sa_handler),
              reinterpret_cast<void *>(after.sa_handler));
}

TEST(HXMinidumpWriter, AnUnwritableFolderIsReportedAsAFailedDump)
{
    EXPECT_EXIT(
        {
            HXMinidumpWriter writer(
                "/nonexistent/hx-dumps",
                [](const char *path, void *, bool succeeded) {
                    const char *text = succeeded ? "written " : "failed ";
                    (void)!write(2, text, strlen(text));
                    (void)!write(2, path, strlen(path));
                    return succeeded;
                },
                nullptr);
            raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "failed /nonexistent/hx-dumps/[0-9a-f-]+\\.dmp");
}

} // namespace
