/*
 * Tests the crash dump writer by running each crash in a child process. A death test installs an
 * HXMinidumpWriter on a temporary folder and crashes in a chosen way; the child must die of that
 * same signal after the report callback prints "written <path>.dmp" on standard error. The parent
 * then checks that the folder holds exactly one .dmp and parses it with MinidumpReader to check
 * the exception, threads, stacks, memory ranges, modules, system info and maps text. Crashing
 * helpers leave marker strings on their stacks so the tests can search the captured stack bytes
 * for them. Other cases crash with parked threads, with two threads at once, under seccomp
 * refusals, with a fault injected into the handler, on a tiny tmpfs or into a missing folder.
 */
#include "base/hxsignalstack.h"
#include "core/hxminidumpwriter.h"
#include "minidump_reader.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <memory>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using hx_test::MinidumpReader;

// Crash copies this into its own frame, and the tests search each captured stack for it to show
// that the frame's locals were recorded.
constexpr char kStackMarker[] = "HX-STACK-MARKER-7f3a";
// Recurse writes this into every frame, and the overflow test expects more than 100 copies in the
// recorded stack.
constexpr char kRecursionMarker[] = "HX-RECURSION-MARKER";
// These threads run alongside the crashing one, so that dump must hold 1 + 3 = 4 threads.
constexpr int kParkedThreads = 3;
// This exit status means seccomp or a private mount namespace is not available here; callers turn
// it into a skip, not a failure.
constexpr int kSkipExitCode = 77;

// ---- Crashing children -----------------------------------------------------

struct CrashKind {
    const char *name;
    int signal;
};

// Each entry is one instance of the signal test, named by its first field; the signal is both how
// Crash faults and what the child must die of.
const CrashKind kCrashKinds[] = {
    {"NullWrite", SIGSEGV},   {"Abort", SIGABRT}, {"TruncatedMapping", SIGBUS},
    {"DivideByZero", SIGFPE}, {"Trap", SIGILL},
};

// Tells the test, on standard error, how the dump went.
bool ReportCallback(const char *path, void *, bool succeeded)
{
    // Only write is used, which is async-signal-safe, since the writer may call this from its
    // signal handler; the death tests match these words with "written .*\.dmp" or "failed
    // .*\.dmp".
    const char *text = succeeded ? "written " : "failed ";
    (void)!write(STDERR_FILENO, text, std::strlen(text));
    (void)!write(STDERR_FILENO, path, std::strlen(path));
    (void)!write(STDERR_FILENO, "\n", 1);
    return succeeded;
}

// The division by zero is meant: no sanitizer may stop it before the signal.
__attribute__((noinline, no_sanitize("undefined"))) void Crash(int signal,
                                                               const std::string &scratch)
{
    // The copy is volatile so it is not optimized away, which keeps the marker in this frame's
    // memory when the signal arrives.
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
        // O_TRUNC leaves the file empty, so the 4096-byte mapping has no page behind it and the
        // first read raises SIGBUS; TearDown removes this scratch file beside the folder.
        auto *page =
            static_cast<volatile char *>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
        (void)page[0];
        break;
    }
    case SIGFPE: {
        volatile int numerator = 7;
        volatile int zero = 0;
        // Dividing 7 by a volatile zero cannot be folded at compile time, so the CPU's integer
        // division itself raises SIGFPE.
        volatile int quotient = numerator / zero;
        (void)quotient;
        break;
    }
    case SIGILL:
        // On x86-64, __builtin_trap emits an undefined instruction, which the kernel delivers as
        // SIGILL.
        __builtin_trap();
    }
    (void)marker[0];
}

void RequireInstalled(const HXMinidumpWriter &writer)
{
    // Status 2 makes the death test fail on the exit status instead of waiting for a signal that
    // will not come.
    if (!writer.IsInstalled()) {
        std::_Exit(2);
    }
}

void InstallAndCrash(const std::string &folder, int signal)
{
    HXMinidumpWriter writer(folder, ReportCallback, nullptr);
    RequireInstalled(writer);
    Crash(signal, folder + "-empty-file");
    // Reaching this line means no signal killed the child, and status 3 then fails the
    // KilledBySignal check.
    std::_Exit(3); // not reached
}

volatile bool g_deeper = true; // keeps the compiler from seeing an endless recursion

// Recurses until the stack overflows; every frame holds the marker.
__attribute__((noinline)) int Recurse(int depth)
{
    // Each frame holds 256 bytes of locals, which exhausts the stack in fewer calls; the first 20
    // of those bytes hold the marker and its terminator.
    volatile char frame[256];
    for (std::size_t i = 0; i < sizeof(kRecursionMarker); ++i) {
        frame[i] = kRecursionMarker[i];
    }
    if (!g_deeper) {
        return 0;
    }
    // Reading a byte of this frame after the call returns keeps the frame alive and stops the call
    // from becoming a jump; depth % 256 keeps the index inside frame.
    return Recurse(depth + 1) + frame[depth % sizeof(frame)];
}

void InstallAndOverflow(const std::string &folder, bool onSecondThread)
{
    HXMinidumpWriter writer(folder, ReportCallback, nullptr);
    RequireInstalled(writer);
    if (onSecondThread) {
        // On this path the overflow happens on a thread stack, which maps does not label [stack],
        // and the dump then holds two threads.
        std::thread([] {
            const HXSignalStack signalStack;
            Recurse(0);
        }).join();
    } else {
        Recurse(0);
    }
    std::_Exit(3);
}

// Counts the threads that have put their markers on their stacks; the crashing code waits until it
// reaches the number it started.
std::atomic<int> g_parked{0};

// Puts "HX-THREAD-<tid>-MARKER" on its stack and waits for the crash.
void Park()
{
    char text[64];
    // The kernel thread id is the one the dump's thread list carries, which lets the test pair
    // each stack with its thread.
    std::snprintf(text, sizeof(text), "HX-THREAD-%ld-MARKER", syscall(SYS_gettid));
    volatile char marker[sizeof(text)];
    for (std::size_t i = 0; i < sizeof(text); ++i) {
        marker[i] = text[i];
    }
    ++g_parked;
    for (;;) {
        // Keeps the thread and its frame alive until the crash; pause returns only after a handled
        // signal, so the loop parks the thread again.
        pause();
    }
    (void)marker[0];
}

void CrashWithParkedThreads(const std::string &folder)
{
    HXMinidumpWriter writer(folder, ReportCallback, nullptr);
    RequireInstalled(writer);
    for (int i = 0; i < kParkedThreads; ++i) {
        std::thread(Park).detach();
    }
    // Crashing before every thread has parked could leave some markers off their stacks.
    while (g_parked < kParkedThreads) {
        usleep(1000);
    }
    // SIGSEGV comes from the null write, so the folder passed as scratch is never opened.
    Crash(SIGSEGV, folder);
}

std::atomic<bool> g_go{false};

void CrashTwoThreadsAtOnce(const std::string &folder)
{
    HXMinidumpWriter writer(folder, ReportCallback, nullptr);
    RequireInstalled(writer);
    std::thread worker([&folder] {
        const HXSignalStack signalStack;
        while (!g_go) {
        }
        Crash(SIGSEGV, folder);
    });
    // The worker spins on g_go, which is set just before the main thread's own fault, so the two
    // faults land close together; the test expects one dump holding both threads.
    g_go = true;
    Crash(SIGSEGV, folder);
    // Not reached once a crash kills the process.
    worker.join();
}

// Makes the given system calls fail with EPERM in this process and the
// processes it starts, as a sandbox might.
bool Deny(const std::vector<long> &calls)
{
    // Loads the system call number, then adds, for each denied call, a JEQ that falls through on a
    // match to an EPERM return and otherwise skips it; for two calls that makes 1 + 2 × 2 + 1 = 6
    // instructions, ending in allow.
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (long call : calls) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(call), 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    // NO_NEW_PRIVS must be set before an unprivileged process may install a seccomp filter, and
    // once installed the filter stays for the rest of the process.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

struct Refusal {
    const char *name;
    std::vector<long> calls;
};

// NoHelper refuses both clone calls, so no new thread or process can be created once the filter is
// on.
const Refusal kRefusals[] = {
    {"NoPtrace", {SYS_ptrace}},
    {"NoHelper", {SYS_clone, SYS_clone3}},
};

void CrashWhereRefused(const std::string &folder, const Refusal &refusal)
{
    HXMinidumpWriter writer(folder, ReportCallback, nullptr);
    RequireInstalled(writer);
    // The parked thread starts before Deny because under NoHelper it could not be created
    // afterwards; the test then expects the dump to hold only the crashing thread.
    std::thread(Park).detach();
    while (g_parked < 1) {
        usleep(1000);
    }
    if (!Deny(refusal.calls)) {
        // The test has already passed CanDeny, so this exit comes only if installing fails here
        // but worked in the probe.
        std::_Exit(kSkipExitCode);
    }
    Crash(SIGSEGV, folder);
}

bool CanDeny(const std::vector<long> &calls)
{
    // Tries the filter in a throwaway child, because a filter installed in the test process could
    // never be taken off again.
    const pid_t child = fork();
    if (child == 0) {
        std::_Exit(Deny(calls) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child that died, or that exited with a nonzero status, counts as unable to deny.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// FaultAt reads this inside the handler, so it is set before the hook is registered.
HXMinidumpWriter::CrashStage g_faultStage;

void FaultAt(HXMinidumpWriter::CrashStage stage)
{
    // Faults with a null write only when handed the stage stored in g_faultStage, and returns
    // quietly at any other stage.
    if (stage == g_faultStage) {
        volatile int *nowhere = nullptr;
        *nowhere = 1;
    }
}

void AbortWithAFaultInTheHandler(const std::string &folder, HXMinidumpWriter::CrashStage stage)
{
    g_faultStage = stage;
    HXMinidumpWriter::SetCrashHookForTesting(FaultAt);
    HXMinidumpWriter writer(folder, ReportCallback, nullptr);
    RequireInstalled(writer);
    // The handler handles this abort; the test expects a "failed" report, death by SIGABRT and an
    // empty folder.
    std::abort();
}

// ---- Checks ---------------------------------------------------------------------

std::vector<std::string> FilesIn(const std::string &folder)
{
    std::vector<std::string> files;
    // Collects the bare names of all entries; directory_iterator throws if the folder does not
    // exist.
    for (const auto &entry : fs::directory_iterator(folder)) {
        files.push_back(entry.path().filename().string());
    }
    return files;
}

std::string Joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const auto &name : names) {
        // A space follows each name, so an empty list joins to "", which the tests compare against
        // to check that a folder is empty.
        text += name + " ";
    }
    return text;
}

// The one file in the folder, a complete dump; no temporary file beside it.
std::string OnlyDumpIn(const std::string &folder)
{
    const auto files = FilesIn(folder);
    // A second entry, such as a leftover temporary file, or a name not ending in .dmp fails the
    // check.
    if (files.size() != 1 || fs::path(files[0]).extension() != ".dmp") {
        ADD_FAILURE() << "expected one dump, found: " << Joined(files);
        // An empty path stands for no dump, and CrashAndRead returns null on it.
        return std::string();
    }
    return folder + "/" + files[0];
}

const MinidumpReader::Thread *FindThread(const std::vector<MinidumpReader::Thread> &threads,
                                         std::uint32_t id)
{
    for (const auto &thread : threads) {
        if (thread.id == id) {
            return &thread;
        }
    }
    return nullptr;
}

// The line of the maps text that covers an address.
std::string MapsLineOf(const std::string &maps, std::uint64_t address)
{
    std::istringstream lines(maps);
    std::string line;
    while (std::getline(lines, line)) {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        // Reads the hex "start-end" range at the head of each line; ranges are half-open, so an
        // address equal to end belongs to the next line. An address in no mapping, such as the gap
        // below a stack, gives "".
        if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2 && address >= start &&
            address < end) {
            return line;
        }
    }
    return std::string();
}

std::size_t CountOf(const std::string &text, const std::string &what)
{
    std::size_t count = 0;
    // Restarting each search at at + 1 also counts overlapping copies.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

class HXMinidumpWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six Xs with a unique name and creates the folder with mode 0700.
        char pattern[] = "/tmp/hx-dumps-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder_ = pattern;
    }
    void TearDown() override
    {
        fs::remove_all(folder_);
        // Also removes the scratch file that Crash maps for SIGBUS, which sits beside the folder.
        fs::remove(folder_ + "-empty-file");
    }

    // Runs crash in a child that must die of the signal after reporting a
    // written dump, and reads the one dump it left; null, with the failure
    // recorded, when there is none or it does not parse.
    std::unique_ptr<MinidumpReader> CrashAndRead(const std::function<void()> &crash, int signal)
    {
        // The body runs in a death-test child; the parent checks the signal and that standard
        // error contains the callback's "written" line.
        EXPECT_EXIT(crash(), ::testing::KilledBySignal(signal), "written .*\\.dmp");
        const std::string path = OnlyDumpIn(folder_);
        if (path.empty()) {
            return nullptr;
        }
        auto dump = std::make_unique<MinidumpReader>(path);
        const std::string problem = dump->Problem();
        EXPECT_EQ("", problem);
        return problem.empty() ? std::move(dump) : nullptr;
    }

    std::string folder_;
};

class HXMinidumpWriterSignalTest : public HXMinidumpWriterTest,
                                   public ::testing::WithParamInterface<CrashKind> {};

TEST_P(HXMinidumpWriterSignalTest, CrashLeavesAWellFormedMinidump)
{
    const CrashKind kind = GetParam();
    const auto dump = CrashAndRead([&] { InstallAndCrash(folder_, kind.signal); }, kind.signal);
    ASSERT_TRUE(dump);
    // The dump must be readable and writable by its owner only.
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
              fs::status(OnlyDumpIn(folder_)).permissions());
    EXPECT_EQ(1u, dump->Streams().count(MinidumpReader::kLinuxMaps));

    // Exception: the signal, on the crashing thread, with its context.
    const auto exception = dump->GetException();
    EXPECT_EQ(static_cast<std::uint32_t>(kind.signal), exception.code);

    // Thread list: the crashing thread with its stack memory around rsp.
    const auto threads = dump->Threads();
    const MinidumpReader::Thread *crashing = FindThread(threads, exception.threadId);
    ASSERT_NE(nullptr, crashing);
    // x86-64 context with control, integer and floating-point registers
    EXPECT_EQ(0x0010000bu, crashing->context.flags & 0x0010000bu);
    // The thread's recorded stack pointer must equal the one in the exception context.
    EXPECT_EQ(exception.context.rsp, crashing->context.rsp);
    EXPECT_NE(0u, crashing->context.rip);
    EXPECT_TRUE(crashing->stack.Contains(crashing->context.rsp));
    EXPECT_NE(std::string::npos, crashing->stack.bytes.find(kStackMarker))
        << "the crashing frame's locals belong to the captured stack";

    // Memory list: the same stack range.
    bool listed = false;
    // Looks for a memory range with the same start and length as the thread's stack.
    for (const auto &range : dump->MemoryList()) {
        listed = listed || (range.start == crashing->stack.start &&
                            range.bytes.size() == crashing->stack.bytes.size());
    }
    EXPECT_TRUE(listed);

    // Module list: the test binary, covering its own code, with a build id.
    const std::string self = fs::canonical("/proc/self/exe").string();
    bool found = false;
    for (const auto &module : dump->Modules()) {
        if (module.name != self) {
            continue;
        }
        found = true;
        // Crash lies in the test binary, so its address must fall between the module's base and
        // base + size.
        const auto code = reinterpret_cast<std::uint64_t>(&Crash);
        EXPECT_LE(module.base, code);
        EXPECT_LT(code, module.base + module.size);
        // The code view record must start with the four bytes compared below and hold data after
        // them.
        ASSERT_GT(module.codeView.size(), 4u);
        EXPECT_EQ("LEpB", module.codeView.substr(0, 4));
    }
    EXPECT_TRUE(found) << self << " missing from the module list";

    // System information and the raw maps text.
    const auto system = dump->GetSystemInfo();
    EXPECT_EQ(9u, system.architecture);  // x86-64
    EXPECT_EQ(0x8201u, system.platform); // Linux
    EXPECT_EQ(0u, system.version.rfind("Linux ", 0));
    EXPECT_NE(std::string::npos, dump->Maps().find(self));
}

INSTANTIATE_TEST_SUITE_P(Signals, HXMinidumpWriterSignalTest, ::testing::ValuesIn(kCrashKinds),
                         [](const ::testing::TestParamInfo<CrashKind> &info) {
                             return std::string(info.param.name);
                         });

// With the address sanitizer a recursing frame is larger and touches memory
// far below its stack pointer, so the fault may come while the stack pointer
// is still inside the mapped stack.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif
#else
constexpr bool kAddressSanitized = false;
#endif

class HXMinidumpWriterOverflowTest : public HXMinidumpWriterTest,
                                     public ::testing::WithParamInterface<bool> {};

TEST_P(HXMinidumpWriterOverflowTest, StackOverflowLeavesTheFramesThatLedToIt)
{
    const bool onSecondThread = GetParam();
    const auto dump = CrashAndRead([&] { InstallAndOverflow(folder_, onSecondThread); }, SIGSEGV);
    ASSERT_TRUE(dump);
    const auto threads = dump->Threads();
    // The count is one, or two when the main thread waits in join while the second thread
    // overflows.
    ASSERT_EQ(onSecondThread ? 2u : 1u, threads.size());
    const MinidumpReader::Thread *crashing = FindThread(threads, dump->GetException().threadId);
    ASSERT_NE(nullptr, crashing);

    // The stack pointer lies in a guard page or in the gap below the stack;
    // the mapped stack above it is recorded, full of the recursing frames.
    const std::string maps = dump->Maps();
    const std::string spLine = MapsLineOf(maps, crashing->context.rsp);
    // Under the address sanitizer the fault can come while rsp is still inside the mapped stack,
    // so this check is skipped.
    if (!kAddressSanitized) {
        EXPECT_TRUE(spLine.empty() || spLine.find(" ---p ") != std::string::npos) << spLine;
    }
    ASSERT_GT(crashing->stack.bytes.size(), 0u);
    // The recorded stack starts above rsp, because rsp itself lies outside readable memory.
    EXPECT_GT(crashing->stack.start, crashing->context.rsp);
    EXPECT_GT(CountOf(crashing->stack.bytes, kRecursionMarker), 100u);
    const std::string stackLine = MapsLineOf(maps, crashing->stack.start);
    // Only the main thread's stack carries the [stack] label in the maps text.
    EXPECT_EQ(!onSecondThread, stackLine.find("[stack]") != std::string::npos) << stackLine;
}

INSTANTIATE_TEST_SUITE_P(Threads, HXMinidumpWriterOverflowTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "SecondThread" : "MainThread");
                         });

TEST_F(HXMinidumpWriterTest, EveryThreadIsRecordedWithItsRegistersAndStack)
{
    const auto dump = CrashAndRead([&] { CrashWithParkedThreads(folder_); }, SIGSEGV);
    ASSERT_TRUE(dump);
    const auto threads = dump->Threads();
    ASSERT_EQ(1u + kParkedThreads, threads.size());
    const std::uint32_t crashing = dump->GetException().threadId;
    // The crashing thread is listed first.
    EXPECT_EQ(crashing, threads[0].id);
    EXPECT_NE(std::string::npos, threads[0].stack.bytes.find(kStackMarker));

    std::set<std::uint32_t> ids;
    for (const auto &thread : threads) {
        ids.insert(thread.id);
        EXPECT_EQ(0x0010000bu, thread.context.flags & 0x0010000bu) << thread.id;
        EXPECT_NE(0u, thread.context.rip) << thread.id;
        EXPECT_TRUE(thread.stack.Contains(thread.context.rsp)) << thread.id;
        if (thread.id != crashing) {
            const std::string marker = "HX-THREAD-" + std::to_string(thread.id) + "-MARKER";
            EXPECT_NE(std::string::npos, thread.stack.bytes.find(marker)) << marker;
        }
    }
    // The set rules out duplicate thread ids, and each thread is expected to have exactly one
    // memory range.
    EXPECT_EQ(threads.size(), ids.size());
    EXPECT_EQ(threads.size(), dump->MemoryList().size());
}

TEST_F(HXMinidumpWriterTest, TwoThreadsCrashingAtOnceLeaveOneDumpOfBoth)
{
    const auto dump = CrashAndRead([&] { CrashTwoThreadsAtOnce(folder_); }, SIGSEGV);
    ASSERT_TRUE(dump);
    const auto threads = dump->Threads();
    ASSERT_EQ(2u, threads.size());
    EXPECT_EQ(dump->GetException().threadId, threads[0].id);
    EXPECT_NE(std::string::npos, threads[0].stack.bytes.find(kStackMarker));
}

class HXMinidumpWriterRefusalTest : public HXMinidumpWriterTest,
                                    public ::testing::WithParamInterface<Refusal> {};

TEST_P(HXMinidumpWriterRefusalTest, WithoutPtraceOrAHelperTheCrashingThreadIsRecorded)
{
    const Refusal refusal = GetParam();
    // The skip happens before any child runs, so CrashWhereRefused's exit 77 does not turn into a
    // failed death test.
    if (!CanDeny(refusal.calls)) {
        GTEST_SKIP() << "seccomp filters cannot be installed here";
    }
    const auto dump = CrashAndRead([&] { CrashWhereRefused(folder_, refusal); }, SIGSEGV);
    ASSERT_TRUE(dump);
    const auto threads = dump->Threads();
    ASSERT_EQ(1u, threads.size());
    EXPECT_EQ(dump->GetException().threadId, threads[0].id);
    EXPECT_NE(std::string::npos, threads[0].stack.bytes.find(kStackMarker));
    // Even with ptrace or clone refused, the module list must still have entries.
    EXPECT_FALSE(dump->Modules().empty());
}

INSTANTIATE_TEST_SUITE_P(Sandboxes, HXMinidumpWriterRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal> &info) {
                             return std::string(info.param.name);
                         });

class HXMinidumpWriterFaultTest
    : public HXMinidumpWriterTest,
      public ::testing::WithParamInterface<HXMinidumpWriter::CrashStage> {};

TEST_P(HXMinidumpWriterFaultTest, AFaultInsideTheHandlerLeavesNoDumpAndKeepsTheSignal)
{
    EXPECT_EXIT(AbortWithAFaultInTheHandler(folder_, GetParam()),
                ::testing::KilledBySignal(SIGABRT), "failed .*\\.dmp");
    // Any leftover partial or temporary file makes this non-empty.
    EXPECT_EQ("", Joined(FilesIn(folder_)));
}

INSTANTIATE_TEST_SUITE_P(Stages, HXMinidumpWriterFaultTest,
                         ::testing::Values(HXMinidumpWriter::CrashStage::Handler,
                                           HXMinidumpWriter::CrashStage::Writer),
                         [](const ::testing::TestParamInfo<HXMinidumpWriter::CrashStage> &info) {
                             return std::string(info.param == HXMinidumpWriter::CrashStage::Handler
                                                    ? "Handler"
                                                    : "Writer");
                         });

// Runs in a child with a mount namespace of its own, where the dump folder is
// a tmpfs too small for any dump: crashes a grandchild there and reports, on
// `report`, its signal, what it printed and what the folder holds afterwards.
[[noreturn]] void CrashOnAFullDisk(const std::string &folder, int report)
{
    // The new namespace keeps the mount away from the test process, making / private recursively
    // stops the tmpfs from propagating back, and 8 KiB leaves too little room for a dump.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=8k,mode=0700") != 0) {
        const std::string reason = std::strerror(errno);
        (void)!write(report, reason.data(), reason.size());
        std::_Exit(kSkipExitCode);
    }
    int output[2];
    if (pipe(output) != 0) {
        std::_Exit(1);
    }
    const pid_t crashing = fork();
    if (crashing == 0) {
        // The grandchild's standard error goes into the pipe, where ReportCallback writes its
        // line.
        dup2(output[1], STDERR_FILENO);
        InstallAndCrash(folder, SIGSEGV);
    }
    // Closing this end lets read see end of file once the grandchild dies and its copy of the pipe
    // closes.
    close(output[1]);
    std::string printed;
    char chunk[512];
    for (ssize_t n; (n = read(output[0], chunk, sizeof(chunk))) > 0;) {
        printed.append(chunk, static_cast<std::size_t>(n));
    }
    int status = 0;
    waitpid(crashing, &status, 0);
    // The report is three lines: the signal number, the printed text (which ends in its own
    // newline) and the joined file names, for example "11", "failed <path>" and "".
    const std::string text = std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0) + "\n" +
                             printed + Joined(FilesIn(folder));
    (void)!write(report, text.data(), text.size());
    std::_Exit(0);
}

TEST_F(HXMinidumpWriterTest, AFullDiskLeavesNoDump)
{
    int report[2];
    ASSERT_EQ(0, pipe(report));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        CrashOnAFullDisk(folder_, report[1]);
    }
    close(report[1]);
    std::string text;
    char chunk[512];
    for (ssize_t n; (n = read(report[0], chunk, sizeof(chunk))) > 0;) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    close(report[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    // Status 77 means the namespace or the mount failed, and the text then holds strerror's
    // reason.
    if (WEXITSTATUS(status) == kSkipExitCode) {
        GTEST_SKIP() << "no private mount namespace with a tmpfs: " << text;
    }
    ASSERT_EQ(0, WEXITSTATUS(status));

    std::istringstream lines(text);
    std::string signal;
    std::string printed;
    std::string files;
    std::getline(lines, signal);
    std::getline(lines, printed);
    std::getline(lines, files);
    EXPECT_EQ(std::to_string(SIGSEGV), signal);
    // The failed path must lie inside the test's folder.
    EXPECT_EQ(0u, printed.rfind("failed " + folder_ + "/", 0)) << printed;
    EXPECT_EQ("", files) << "left behind on the full disk";
}

TEST(HXMinidumpWriter, OnlyOneWriterHoldsTheHandlersAndGivesThemBack)
{
    struct sigaction before;
    sigaction(SIGSEGV, nullptr, &before);
    {
        // The second writer finds the handlers already held and does not install its own.
        HXMinidumpWriter first("/tmp", nullptr, nullptr);
        HXMinidumpWriter second("/tmp", nullptr, nullptr);
        EXPECT_TRUE(first.IsInstalled());
        EXPECT_FALSE(second.IsInstalled());
    }
    struct sigaction after;
    sigaction(SIGSEGV, nullptr, &after);
    // Destroying the writers must restore the SIGSEGV handler that was there before.
    EXPECT_EQ(reinterpret_cast<void *>(before.sa_handler),
              reinterpret_cast<void *>(after.sa_handler));
}

TEST(HXMinidumpWriter, AnUnwritableFolderIsReportedAsAFailedDump)
{
    // raise delivers SIGSEGV directly; the dump cannot be created in the missing folder, and the
    // callback reports the path it tried.
    EXPECT_EXIT(
        {
            HXMinidumpWriter writer("/nonexistent/hx-dumps", ReportCallback, nullptr);
            raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "failed /nonexistent/hx-dumps/[0-9a-f-]+\\.dmp");
}

} // namespace
