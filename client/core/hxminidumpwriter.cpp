#include "hxminidumpwriter.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <elf.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cpuid.h>

#include "base/hxsignalstack.h"
#include "hxminidumpformat.h"

#if !defined(__x86_64__)
#error "the minidump writer records the x86-64 CPU context only"
#endif

namespace {

using namespace hxminidump;

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr std::uint32_t kStreamCount = 6;
constexpr std::uint64_t kRedZone = 128;
constexpr std::uint64_t kMaxStackCapture = HXMinidumpWriter::kMaxStackBytes;
// Farther than the kernel's guard gap below a growing stack (256 pages), so
// that a stack pointer that overflowed into the gap still finds its stack.
constexpr std::uint64_t kMaxStackGap = 2 * 1024 * 1024;
constexpr std::uint32_t kMaxModules = 4096;
constexpr int kMaxThreads = 1024;
constexpr std::size_t kMaxBuildId = 64;
constexpr std::size_t kMaxProgramHeaders = 64;
constexpr std::size_t kMaxNoteBytes = 4096;
constexpr std::uint64_t kPageMask = 0xfff;
constexpr std::size_t kHelperStackSize = 128 * 1024;
constexpr long kPollMs = 5;
// A helper that takes longer is stuck (on a thread that cannot be stopped, a
// hung disk): the process must still end.
constexpr long kHelperTimeLimitMs = 30000;
constexpr long kThreadStopLimitMs = 200;

// Exit codes of the helper process.
constexpr int kHelperWritten = 0;
constexpr int kHelperFailed = 1;

// ---- State prepared at installation, read in the handler -------------------

std::atomic<const HXMinidumpWriter *> g_writer{nullptr};
std::atomic<HXMinidumpWriter::CrashHook> g_crashHook{nullptr};
std::atomic<pid_t> g_crashingThread{0};
std::atomic<bool> g_notified{false};
struct sigaction g_previous[kSignalCount];
SystemInfo g_systemInfo;
char g_systemText[sizeof(utsname{}.sysname) * 4 + 4];

// The crash in progress. Filled by the crashing thread before the helper is
// cloned; the helper reads its own copy.
struct Crash {
    int signal = 0;
    const siginfo_t *info = nullptr;
    const ucontext_t *context = nullptr;
    pid_t process = 0;
    pid_t thread = 0;
    int goAhead[2] = {-1, -1}; // the crashing process lets the helper attach
    char dumpPath[PATH_MAX] = "";
    char temporaryPath[PATH_MAX] = "";
};
Crash g_crash;

// Buffers of the dump writer; only one writer runs at a time.
char g_line[PATH_MAX + 256];
char g_readBuffer[4096];
std::uint16_t g_utf16[PATH_MAX + 1];
char g_copyBuffer[64 * 1024];
alignas(16) char g_helperStack[kHelperStackSize];

// The threads of the dump: the crashing one first.
struct ThreadSlot {
    pid_t tid;
    bool stopped; // stopped by the helper with ptrace
    MemoryDescriptor stack;
};
ThreadSlot g_threads[kMaxThreads];
int g_threadCount = 0;

// ---- Async-signal-safe helpers ----------------------------------------------

pid_t CurrentThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

void SleepMs(long ms)
{
    timespec pause{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

void CallHook(HXMinidumpWriter::CrashStage stage)
{
    if (const HXMinidumpWriter::CrashHook hook = g_crashHook.load()) {
        hook(stage);
    }
}

std::size_t TextLength(const char *text)
{
    std::size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

void CopyText(char *out, std::size_t size, const char *a, const char *b = "", const char *c = "")
{
    std::size_t used = 0;
    for (const char *part : {a, b, c}) {
        for (; *part != '\0' && used + 1 < size; ++part) {
            out[used++] = *part;
        }
    }
    out[used] = '\0';
}

// "/proc/<pid>/<leaf>", or "/proc/self/<leaf>" for pid 0.
void ProcPath(char *out, std::size_t size, pid_t pid, const char *leaf)
{
    char digits[16];
    std::size_t used = sizeof(digits) - 1;
    digits[used] = '\0';
    for (unsigned value = static_cast<unsigned>(pid); value > 0; value /= 10) {
        digits[--used] = static_cast<char>('0' + value % 10);
    }
    CopyText(out, size, "/proc/", pid > 0 ? digits + used : "self", "/");
    const std::size_t length = TextLength(out);
    CopyText(out + length, size - length, leaf);
}

std::uint64_t ParseNumber(const char *&p, int base)
{
    std::uint64_t value = 0;
    for (;; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9') {
            digit = *p - '0';
        } else if (base == 16 && *p >= 'a' && *p <= 'f') {
            digit = *p - 'a' + 10;
        } else {
            return value;
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
}

// UTF-8 to UTF-16 for module names and the dump's texts.
std::size_t ToUtf16(const char *text, std::uint16_t *out, std::size_t capacity)
{
    std::size_t used = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p != 0 && used + 2 < capacity) {
        std::uint32_t code = *p++;
        int continuation = 0;
        if (code >= 0xf0) {
            code &= 0x07;
            continuation = 3;
        } else if (code >= 0xe0) {
            code &= 0x0f;
            continuation = 2;
        } else if (code >= 0xc0) {
            code &= 0x1f;
            continuation = 1;
        } else if (code >= 0x80) {
            code = 0xfffd;
        }
        for (; continuation > 0 && (*p & 0xc0) == 0x80; --continuation) {
            code = (code << 6) | (*p++ & 0x3f);
        }
        if (continuation > 0) {
            code = 0xfffd;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out[used++] = static_cast<std::uint16_t>(0xd800 | (code >> 10));
            out[used++] = static_cast<std::uint16_t>(0xdc00 | (code & 0x3ff));
        } else {
            out[used++] = static_cast<std::uint16_t>(code);
        }
    }
    return used;
}

// Memory of the crashed process. The helper reads the live process, whose
// other threads it stopped, so that each stack matches its registers; where
// that is refused, and in the crashing process itself, it reads its own copy.
// An unreadable range is reported, never faulted on.
class ProcessMemory {
public:
    explicit ProcessMemory(pid_t process) : process_(process) {}

    pid_t process() const { return process_; }

    // Up to `bytes` from `address`; stops at the first unreadable page.
    std::size_t Read(std::uint64_t address, void *out, std::size_t bytes)
    {
        for (;;) {
            iovec local{out, bytes};
            iovec remote{reinterpret_cast<void *>(address), bytes};
            const ssize_t read = process_vm_readv(process_, &local, 1, &remote, 1, 0);
            if (read >= 0) {
                return static_cast<std::size_t>(read);
            }
            if (errno == EFAULT || process_ == getpid()) {
                return 0;
            }
            process_ = getpid();
        }
    }

private:
    pid_t process_;
};

// Appends and patches the dump file; any failed write marks the dump failed.
class DumpFile {
public:
    explicit DumpFile(int fd) : fd_(fd) {}

    std::uint32_t size() const { return size_; }
    bool ok() const { return ok_; }

    std::uint32_t Reserve(std::uint32_t bytes)
    {
        const std::uint32_t at = size_;
        size_ += bytes;
        return at;
    }

    void WriteAt(std::uint32_t at, const void *data, std::size_t bytes)
    {
        const auto *p = static_cast<const char *>(data);
        while (bytes > 0 && ok_) {
            const ssize_t written = pwrite(fd_, p, bytes, at);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                ok_ = false;
                return;
            }
            p += written;
            at += static_cast<std::uint32_t>(written);
            bytes -= static_cast<std::size_t>(written);
        }
        if (at > size_) {
            size_ = at;
        }
    }

    std::uint32_t Append(const void *data, std::size_t bytes)
    {
        const std::uint32_t at = size_;
        WriteAt(at, data, bytes);
        return at;
    }

    // Copies process memory; a range that cannot be read wholly gives a
    // shorter block.
    Location AppendMemory(ProcessMemory &memory, std::uint64_t start, std::uint64_t bytes)
    {
        const std::uint32_t at = size_;
        std::uint64_t copied = 0;
        while (copied < bytes && ok_) {
            std::size_t chunk = sizeof(g_copyBuffer);
            if (bytes - copied < chunk) {
                chunk = static_cast<std::size_t>(bytes - copied);
            }
            const std::size_t read = memory.Read(start + copied, g_copyBuffer, chunk);
            Append(g_copyBuffer, read);
            copied += read;
            if (read < chunk) {
                break;
            }
        }
        return Location{size_ - at, at};
    }

    // MINIDUMP_STRING: byte length, UTF-16 text, a terminating zero.
    std::uint32_t AppendString(const char *text)
    {
        const std::size_t units = ToUtf16(text, g_utf16, sizeof(g_utf16) / sizeof(g_utf16[0]));
        g_utf16[units] = 0;
        const std::uint32_t length = static_cast<std::uint32_t>(units * 2);
        const std::uint32_t at = Append(&length, sizeof(length));
        Append(g_utf16, units * 2 + 2);
        return at;
    }

private:
    int fd_;
    std::uint32_t size_ = 0;
    bool ok_ = true;
};

// Reads a process's maps one line at a time with plain read(2): the live
// process's where we may, else our own copy's.
class MapsReader {
public:
    explicit MapsReader(pid_t process)
    {
        char path[64];
        ProcPath(path, sizeof(path), process, "maps");
        fd_ = open(path, O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            fd_ = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        }
    }
    ~MapsReader()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    MapsReader(const MapsReader &) = delete;
    MapsReader &operator=(const MapsReader &) = delete;

    int fd() const { return fd_; }

    // The next line without its newline; over-long lines are cut.
    bool NextLine(char *line, std::size_t size)
    {
        std::size_t used = 0;
        for (;;) {
            if (position_ == filled_) {
                const ssize_t n = fd_ >= 0 ? read(fd_, g_readBuffer, sizeof(g_readBuffer)) : 0;
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    line[used] = '\0';
                    return used > 0;
                }
                position_ = 0;
                filled_ = static_cast<std::size_t>(n);
            }
            const char c = g_readBuffer[position_++];
            if (c == '\n') {
                line[used] = '\0';
                return true;
            }
            if (used + 1 < size) {
                line[used++] = c;
            }
        }
    }

private:
    int fd_ = -1;
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
};

struct Mapping {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t offset = 0;
    bool readable = false;
    bool executable = false;
    const char *path = ""; // points into the parsed line
};

// "start-end perms offset dev inode [path]"
bool ParseMapsLine(const char *line, Mapping *mapping)
{
    const char *p = line;
    mapping->start = ParseNumber(p, 16);
    if (*p++ != '-') {
        return false;
    }
    mapping->end = ParseNumber(p, 16);
    if (*p++ != ' ' || mapping->end <= mapping->start) {
        return false;
    }
    if (p[0] == '\0' || p[1] == '\0' || p[2] == '\0' || p[3] == '\0') {
        return false;
    }
    mapping->readable = p[0] == 'r';
    mapping->executable = p[2] == 'x';
    p += 4;
    if (*p++ != ' ') {
        return false;
    }
    mapping->offset = ParseNumber(p, 16);
    for (int field = 0; field < 2; ++field) { // device and inode
        while (*p == ' ') {
            ++p;
        }
        while (*p != ' ' && *p != '\0') {
            ++p;
        }
    }
    while (*p == ' ') {
        ++p;
    }
    mapping->path = p;
    return true;
}

struct ModuleRange {
    std::uint64_t base;
    std::uint64_t end;
    const char *path;
};

// Calls `visit(const ModuleRange &)` for every file mapped with execute rights:
// consecutive mappings of one file form one module.
template <typename Visitor> void ForEachModule(pid_t process, Visitor visit)
{
    MapsReader maps(process);
    static char runPath[PATH_MAX + 1];
    ModuleRange run{0, 0, runPath};
    bool inRun = false;
    bool runExecutable = false;
    Mapping mapping;
    for (;;) {
        const bool more = maps.NextLine(g_line, sizeof(g_line));
        const bool parsed = more && ParseMapsLine(g_line, &mapping);
        const bool isFile =
            parsed && mapping.path[0] == '/' && std::strncmp(mapping.path, "/dev/", 5) != 0;
        const bool continues =
            inRun && isFile && mapping.start == run.end && std::strcmp(mapping.path, runPath) == 0;
        if (continues) {
            run.end = mapping.end;
            runExecutable = runExecutable || mapping.executable;
            continue;
        }
        if (inRun && runExecutable) {
            visit(static_cast<const ModuleRange &>(run));
        }
        inRun = false;
        if (!more) {
            return;
        }
        if (isFile) {
            inRun = true;
            runExecutable = mapping.executable;
            run.base = mapping.start;
            run.end = mapping.end;
            CopyText(runPath, sizeof(runPath), mapping.path);
        }
    }
}

// Looks for the GNU build id among the notes of one PT_NOTE segment.
std::size_t FindBuildIdNote(const std::uint8_t *notes, std::size_t size, std::uint8_t *out)
{
    std::size_t at = 0;
    while (at + sizeof(Elf64_Nhdr) <= size) {
        Elf64_Nhdr note;
        std::memcpy(&note, notes + at, sizeof(note));
        const std::size_t nameAt = at + sizeof(Elf64_Nhdr);
        const std::size_t descAt = nameAt + ((note.n_namesz + 3) & ~3u);
        const std::size_t next = descAt + ((note.n_descsz + 3) & ~3u);
        if (next > size || next <= at) {
            return 0;
        }
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
            std::memcmp(notes + nameAt, "GNU", 4) == 0 && note.n_descsz <= kMaxBuildId) {
            std::memcpy(out, notes + descAt, note.n_descsz);
            return note.n_descsz;
        }
        at = next;
    }
    return 0;
}

// The GNU build id of the ELF image mapped at `base`. Returns its length.
std::size_t ReadBuildId(ProcessMemory &memory, std::uint64_t base, std::uint8_t *out)
{
    Elf64_Ehdr header;
    if (memory.Read(base, &header, sizeof(header)) != sizeof(header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) ||
        header.e_phnum > kMaxProgramHeaders) {
        return 0;
    }
    static Elf64_Phdr table[kMaxProgramHeaders];
    const std::size_t tableSize = header.e_phnum * sizeof(Elf64_Phdr);
    if (memory.Read(base + header.e_phoff, table, tableSize) != tableSize) {
        return 0;
    }
    std::uint64_t bias = 0;
    for (int i = 0; i < header.e_phnum; ++i) {
        if (table[i].p_type == PT_LOAD) {
            bias = base - (table[i].p_vaddr & ~kPageMask);
            break;
        }
    }
    static std::uint8_t notes[kMaxNoteBytes];
    for (int i = 0; i < header.e_phnum; ++i) {
        if (table[i].p_type != PT_NOTE) {
            continue;
        }
        const std::size_t wanted = table[i].p_memsz < kMaxNoteBytes
                                       ? static_cast<std::size_t>(table[i].p_memsz)
                                       : kMaxNoteBytes;
        const std::size_t read = memory.Read(bias + table[i].p_vaddr, notes, wanted);
        if (const std::size_t length = FindBuildIdNote(notes, read, out)) {
            return length;
        }
    }
    return 0;
}

// ---- Threads ------------------------------------------------------------------

// Adds the crashed process's other threads, from /proc/<pid>/task, after the
// crashing one.
void ListOtherThreads(pid_t process)
{
    const pid_t crashing = g_threads[0].tid;
    char path[64];
    ProcPath(path, sizeof(path), process, "task");
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, g_readBuffer, sizeof(g_readBuffer));
        if (n <= 0) {
            break;
        }
        for (long at = 0; at < n;) {
            // struct linux_dirent64: inode, offset, record length, type, name
            std::uint16_t length = 0;
            std::memcpy(&length, g_readBuffer + at + 16, sizeof(length));
            const char *name = g_readBuffer + at + 19;
            at += length;
            if (length == 0) {
                break;
            }
            const pid_t tid = static_cast<pid_t>(ParseNumber(name, 10));
            if (*name == '\0' && tid > 0 && tid != crashing && g_threadCount < kMaxThreads) {
                g_threads[g_threadCount++] = ThreadSlot{tid, false, MemoryDescriptor{}};
            }
        }
    }
    close(fd);
}

// Stops a thread for reading its registers; false when it cannot be stopped
// in time (already gone, ptrace refused, stuck in the kernel).
bool StopThread(pid_t tid)
{
    if (ptrace(PTRACE_ATTACH, tid, nullptr, nullptr) != 0) {
        return false;
    }
    for (long waited = 0; waited < kThreadStopLimitMs; waited += 1) {
        int status = 0;
        const pid_t result = waitpid(tid, &status, __WALL | WNOHANG);
        if (result == tid) {
            return WIFSTOPPED(status);
        }
        if (result < 0 && errno != EINTR) {
            break;
        }
        SleepMs(1);
    }
    ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    return false;
}

// Threads that cannot be stopped are left out of the dump.
void StopOtherThreads()
{
    int kept = 1;
    for (int i = 1; i < g_threadCount; ++i) {
        if (StopThread(g_threads[i].tid)) {
            g_threads[kept] = g_threads[i];
            g_threads[kept].stopped = true;
            ++kept;
        }
    }
    g_threadCount = kept;
}

void ResumeStoppedThreads()
{
    for (int i = 0; i < g_threadCount; ++i) {
        if (g_threads[i].stopped) {
            ptrace(PTRACE_DETACH, g_threads[i].tid, nullptr, nullptr);
        }
    }
}

// ---- Streams ------------------------------------------------------------------

ContextAmd64 g_context;

Location AppendContext(DumpFile &file)
{
    g_context.contextFlags = kContextFull;
    const std::uint32_t at = file.Append(&g_context, sizeof(g_context));
    return Location{sizeof(g_context), at};
}

// The crashing thread's registers, from the signal.
Location WriteSignalContext(DumpFile &file, const ucontext_t *uc)
{
    std::memset(&g_context, 0, sizeof(g_context));
    const greg_t *r = uc->uc_mcontext.gregs;
    g_context.cs = static_cast<std::uint16_t>(r[REG_CSGSFS] & 0xffff);
    g_context.gs = static_cast<std::uint16_t>((r[REG_CSGSFS] >> 16) & 0xffff);
    g_context.fs = static_cast<std::uint16_t>((r[REG_CSGSFS] >> 32) & 0xffff);
    g_context.eflags = static_cast<std::uint32_t>(r[REG_EFL]);
    g_context.rax = r[REG_RAX];
    g_context.rcx = r[REG_RCX];
    g_context.rdx = r[REG_RDX];
    g_context.rbx = r[REG_RBX];
    g_context.rsp = r[REG_RSP];
    g_context.rbp = r[REG_RBP];
    g_context.rsi = r[REG_RSI];
    g_context.rdi = r[REG_RDI];
    g_context.r8 = r[REG_R8];
    g_context.r9 = r[REG_R9];
    g_context.r10 = r[REG_R10];
    g_context.r11 = r[REG_R11];
    g_context.r12 = r[REG_R12];
    g_context.r13 = r[REG_R13];
    g_context.r14 = r[REG_R14];
    g_context.r15 = r[REG_R15];
    g_context.rip = r[REG_RIP];
    if (uc->uc_mcontext.fpregs != nullptr) {
        g_context.mxCsr = uc->uc_mcontext.fpregs->mxcsr;
        std::memcpy(g_context.fxsave, uc->uc_mcontext.fpregs, sizeof(g_context.fxsave));
    }
    return AppendContext(file);
}

// A stopped thread's registers, from ptrace; false when they cannot be read.
bool WriteStoppedContext(DumpFile &file, pid_t tid, Location *context)
{
    user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) {
        return false;
    }
    std::memset(&g_context, 0, sizeof(g_context));
    g_context.cs = static_cast<std::uint16_t>(regs.cs);
    g_context.ds = static_cast<std::uint16_t>(regs.ds);
    g_context.es = static_cast<std::uint16_t>(regs.es);
    g_context.fs = static_cast<std::uint16_t>(regs.fs);
    g_context.gs = static_cast<std::uint16_t>(regs.gs);
    g_context.ss = static_cast<std::uint16_t>(regs.ss);
    g_context.eflags = static_cast<std::uint32_t>(regs.eflags);
    g_context.rax = regs.rax;
    g_context.rcx = regs.rcx;
    g_context.rdx = regs.rdx;
    g_context.rbx = regs.rbx;
    g_context.rsp = regs.rsp;
    g_context.rbp = regs.rbp;
    g_context.rsi = regs.rsi;
    g_context.rdi = regs.rdi;
    g_context.r8 = regs.r8;
    g_context.r9 = regs.r9;
    g_context.r10 = regs.r10;
    g_context.r11 = regs.r11;
    g_context.r12 = regs.r12;
    g_context.r13 = regs.r13;
    g_context.r14 = regs.r14;
    g_context.r15 = regs.r15;
    g_context.rip = regs.rip;
    user_fpregs_struct fpregs;
    if (ptrace(PTRACE_GETFPREGS, tid, nullptr, &fpregs) == 0) {
        static_assert(sizeof(fpregs) == sizeof(g_context.fxsave), "fxsave layout");
        g_context.mxCsr = fpregs.mxcsr;
        std::memcpy(g_context.fxsave, &fpregs, sizeof(g_context.fxsave));
    }
    *context = AppendContext(file);
    return true;
}

// The part of a thread's stack to record: from just below the stack pointer
// (the red zone) up the stack's mapping, at most kMaxStackCapture. A stack
// pointer in a guard page, or in the gap below a stack that could grow no
// further, takes the mapped part of the stack nearest above it: the frames
// that led to the overflow.
bool FindStack(pid_t process, std::uint64_t sp, std::uint64_t *start, std::uint64_t *end)
{
    MapsReader maps(process);
    Mapping mapping;
    while (maps.NextLine(g_line, sizeof(g_line))) {
        if (!ParseMapsLine(g_line, &mapping) || mapping.end <= sp) {
            continue;
        }
        if (mapping.start <= sp) {
            if (!mapping.readable) {
                continue; // a guard page: the stack lies above it
            }
            *start = sp - mapping.start > kRedZone ? sp - kRedZone : mapping.start;
        } else {
            if (!mapping.readable || mapping.start - sp > kMaxStackGap) {
                return false;
            }
            *start = mapping.start;
        }
        *end = mapping.end - *start > kMaxStackCapture ? *start + kMaxStackCapture : mapping.end;
        return true;
    }
    return false;
}

MemoryDescriptor WriteStack(DumpFile &file, ProcessMemory &memory, std::uint64_t sp)
{
    MemoryDescriptor stack{sp, Location{0, file.size()}};
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    if (FindStack(memory.process(), sp, &start, &end)) {
        stack.startOfMemoryRange = start;
        stack.memory = file.AppendMemory(memory, start, end - start);
    }
    return stack;
}

// Every thread in g_threads with its context and stack; returns the thread
// list's location and, through `crashingContext`, the crashing thread's context.
Location WriteThreadList(DumpFile &file, ProcessMemory &memory, Location *crashingContext)
{
    const std::uint32_t listAt = file.Reserve(
        static_cast<std::uint32_t>(sizeof(std::uint32_t) + g_threadCount * sizeof(Thread)));
    std::uint32_t written = 0;
    for (int i = 0; i < g_threadCount; ++i) {
        ThreadSlot &slot = g_threads[i];
        Location context{};
        if (i == 0) {
            context = WriteSignalContext(file, g_crash.context);
            *crashingContext = context;
        } else if (!WriteStoppedContext(file, slot.tid, &context)) {
            continue;
        }
        slot.stack = WriteStack(file, memory, g_context.rsp);

        Thread thread;
        std::memset(&thread, 0, sizeof(thread));
        thread.threadId = static_cast<std::uint32_t>(slot.tid);
        thread.stack = slot.stack;
        thread.threadContext = context;
        file.WriteAt(listAt + sizeof(written) + written * sizeof(Thread), &thread, sizeof(thread));
        ++written;
    }
    file.WriteAt(listAt, &written, sizeof(written));
    return Location{static_cast<std::uint32_t>(sizeof(written) + written * sizeof(Thread)), listAt};
}

// The threads' stacks once more, as standard readers want the memory list:
// no empty range, no two ranges overlapping.
Location WriteMemoryList(DumpFile &file)
{
    const std::uint32_t listAt = file.size();
    std::uint32_t count = 0;
    file.Append(&count, sizeof(count));
    for (int i = 0; i < g_threadCount; ++i) {
        const MemoryDescriptor &stack = g_threads[i].stack;
        const std::uint64_t start = stack.startOfMemoryRange;
        const std::uint64_t end = start + stack.memory.dataSize;
        bool overlaps = stack.memory.dataSize == 0;
        for (int j = 0; j < i && !overlaps; ++j) {
            const MemoryDescriptor &other = g_threads[j].stack;
            overlaps = other.memory.dataSize > 0 &&
                       start < other.startOfMemoryRange + other.memory.dataSize &&
                       other.startOfMemoryRange < end;
        }
        if (!overlaps) {
            file.Append(&stack, sizeof(stack));
            ++count;
        }
    }
    file.WriteAt(listAt, &count, sizeof(count));
    return Location{static_cast<std::uint32_t>(sizeof(count) + count * sizeof(MemoryDescriptor)),
                    listAt};
}

Location WriteException(DumpFile &file, Location crashingContext)
{
    const siginfo_t *info = g_crash.info;
    const ucontext_t *uc = g_crash.context;
    ExceptionStream exception;
    std::memset(&exception, 0, sizeof(exception));
    exception.threadId = static_cast<std::uint32_t>(g_crash.thread);
    exception.exceptionCode = static_cast<std::uint32_t>(g_crash.signal);
    exception.exceptionFlags = static_cast<std::uint32_t>(info->si_code);
    const bool fault = info->si_code > 0 && g_crash.signal != SIGABRT;
    exception.exceptionAddress = fault ? reinterpret_cast<std::uint64_t>(info->si_addr)
                                       : static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    exception.threadContext = crashingContext;
    return Location{sizeof(exception), file.Append(&exception, sizeof(exception))};
}

Location WriteSystemInfo(DumpFile &file)
{
    SystemInfo system = g_systemInfo;
    system.csdVersionRva = file.AppendString(g_systemText);
    return Location{sizeof(system), file.Append(&system, sizeof(system))};
}

Location WriteModuleList(DumpFile &file, ProcessMemory &memory)
{
    std::uint32_t count = 0;
    ForEachModule(memory.process(), [&](const ModuleRange &) { ++count; });
    if (count > kMaxModules) {
        count = kMaxModules;
    }
    const std::uint32_t listAt = file.Reserve(sizeof(count) + count * sizeof(Module));
    std::uint32_t written = 0;
    ForEachModule(memory.process(), [&](const ModuleRange &range) {
        if (written == count) {
            return; // the process mapped more files since the first pass
        }
        Module module;
        std::memset(&module, 0, sizeof(module));
        module.baseOfImage = range.base;
        module.sizeOfImage = static_cast<std::uint32_t>(range.end - range.base);
        module.moduleNameRva = file.AppendString(range.path);
        static std::uint8_t cv[sizeof(std::uint32_t) + kMaxBuildId];
        const std::size_t idLength = ReadBuildId(memory, range.base, cv + sizeof(std::uint32_t));
        if (idLength > 0) {
            std::memcpy(cv, &kCvSignatureElf, sizeof(kCvSignatureElf));
            const std::uint32_t cvSize =
                static_cast<std::uint32_t>(sizeof(std::uint32_t) + idLength);
            module.cvRecord = Location{cvSize, file.Append(cv, cvSize)};
        }
        file.WriteAt(listAt + sizeof(count) + written * sizeof(Module), &module, sizeof(module));
        ++written;
    });
    file.WriteAt(listAt, &written, sizeof(written));
    return Location{static_cast<std::uint32_t>(sizeof(written) + written * sizeof(Module)), listAt};
}

Location WriteMapsText(DumpFile &file, pid_t process)
{
    const std::uint32_t at = file.size();
    MapsReader maps(process);
    while (maps.fd() >= 0) {
        const ssize_t n = read(maps.fd(), g_readBuffer, sizeof(g_readBuffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        file.Append(g_readBuffer, static_cast<std::size_t>(n));
    }
    return Location{file.size() - at, at};
}

void WriteHeader(DumpFile &file, std::uint32_t directoryAt)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    Header header;
    std::memset(&header, 0, sizeof(header));
    header.signature = kMinidumpSignature;
    header.version = kMinidumpVersion;
    header.streamCount = kStreamCount;
    header.streamDirectoryRva = directoryAt;
    header.timeDateStamp = static_cast<std::uint32_t>(now.tv_sec);
    file.WriteAt(0, &header, sizeof(header));
}

// Writes the dump of g_crash into `fd`. The helper process stops the other
// threads and records them too; in the crashing process itself only the
// crashing thread can be recorded. True when every write succeeded.
bool WriteDumpFile(int fd, bool inHelper)
{
    ProcessMemory memory(inHelper ? g_crash.process : getpid());
    g_threads[0] = ThreadSlot{g_crash.thread, false, MemoryDescriptor{}};
    g_threadCount = 1;
    if (inHelper) {
        ListOtherThreads(memory.process());
        StopOtherThreads();
    }

    DumpFile file(fd);
    const std::uint32_t directoryAt = file.Reserve(sizeof(Header)) + sizeof(Header);
    file.Reserve(kStreamCount * sizeof(Directory));

    Location crashingContext{};
    const Location threads = WriteThreadList(file, memory, &crashingContext);
    CallHook(HXMinidumpWriter::CrashStage::Writer);
    const Location memoryList = WriteMemoryList(file);
    const Location exception = WriteException(file, crashingContext);
    const Location system = WriteSystemInfo(file);
    const Location modules = WriteModuleList(file, memory);
    const Location maps = WriteMapsText(file, memory.process());
    ResumeStoppedThreads();

    const Directory directory[kStreamCount] = {
        {kThreadListStream, threads},    {kModuleListStream, modules},
        {kMemoryListStream, memoryList}, {kExceptionStream, exception},
        {kSystemInfoStream, system},     {kLinuxMapsStream, maps},
    };
    file.WriteAt(directoryAt, directory, sizeof(directory));
    // The header last: a dump cut short never looks complete.
    WriteHeader(file, directoryAt);
    return file.ok();
}

// ---- The helper process -------------------------------------------------------

// Runs in the helper, a copy of the crashed process made by clone().
int HelperMain(void *)
{
    // A fault in here ends the helper only; the crashing thread sees it.
    for (int crashSignal : kSignals) {
        signal(crashSignal, SIG_DFL);
    }
    sigset_t crashSignals;
    sigemptyset(&crashSignals);
    for (int crashSignal : kSignals) {
        sigaddset(&crashSignals, crashSignal);
    }
    sigprocmask(SIG_UNBLOCK, &crashSignals, nullptr);

    // Wait until the crashing process allowed us to attach to its threads.
    close(g_crash.goAhead[1]);
    char go = 0;
    while (read(g_crash.goAhead[0], &go, 1) < 0 && errno == EINTR) {
    }
    close(g_crash.goAhead[0]);

    const int fd = open(g_crash.temporaryPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return kHelperFailed;
    }
    const bool written = WriteDumpFile(fd, true);
    return close(fd) == 0 && written ? kHelperWritten : kHelperFailed;
}

enum class HelperResult { Written, Failed, Unavailable };

HelperResult WaitForHelper(pid_t helper)
{
    int status = 0;
    for (long waited = 0;; waited += kPollMs) {
        const pid_t result = waitpid(helper, &status, __WALL | WNOHANG);
        if (result == helper) {
            break;
        }
        if ((result < 0 && errno != EINTR) || waited >= kHelperTimeLimitMs) {
            kill(helper, SIGKILL);
            while (waitpid(helper, &status, __WALL) < 0 && errno == EINTR) {
            }
            return HelperResult::Failed;
        }
        SleepMs(kPollMs);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == kHelperWritten ? HelperResult::Written
                                                                      : HelperResult::Failed;
}

HelperResult RunHelper()
{
    if (pipe2(g_crash.goAhead, O_CLOEXEC) != 0) {
        return HelperResult::Unavailable;
    }
    // No exit signal: an application's SIGCHLD handler never sees the helper.
    const pid_t helper =
        clone(HelperMain, g_helperStack + sizeof(g_helperStack), CLONE_UNTRACED, nullptr);
    if (helper < 0) {
        close(g_crash.goAhead[0]);
        close(g_crash.goAhead[1]);
        return HelperResult::Unavailable;
    }
    // Where Yama restricts ptrace to descendants, name the helper as ours.
    prctl(PR_SET_PTRACER, helper, 0, 0, 0);
    close(g_crash.goAhead[0]);
    const char go = 1;
    while (write(g_crash.goAhead[1], &go, 1) < 0 && errno == EINTR) {
    }
    close(g_crash.goAhead[1]);
    return WaitForHelper(helper);
}

// Without a helper: the crashing thread alone, written in the handler.
bool WriteInProcess()
{
    const int fd = open(g_crash.temporaryPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = WriteDumpFile(fd, false);
    return close(fd) == 0 && written;
}

// A random file name; falls back to the time and thread when no randomness can be had.
void MakeDumpNames(const char *folder, pid_t thread)
{
    std::uint8_t id[16];
    if (syscall(SYS_getrandom, id, sizeof(id), 0x01 /* GRND_NONBLOCK */) != sizeof(id)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^
                            (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
                            static_cast<std::uint64_t>(thread);
        for (std::uint8_t &byte : id) {
            mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
            byte = static_cast<std::uint8_t>(mix >> 56);
        }
    }
    static const char kHex[] = "0123456789abcdef";
    char name[48];
    std::size_t used = 0;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            name[used++] = '-';
        }
        name[used++] = kHex[id[i] >> 4];
        name[used++] = kHex[id[i] & 15];
    }
    name[used] = '\0';
    CopyText(g_crash.dumpPath, sizeof(g_crash.dumpPath), folder, "/", name);
    const std::size_t length = TextLength(g_crash.dumpPath);
    CopyText(g_crash.dumpPath + length, sizeof(g_crash.dumpPath) - length, ".dmp");
    CopyText(g_crash.temporaryPath, sizeof(g_crash.temporaryPath), g_crash.dumpPath,
             HXMinidumpWriter::kTemporarySuffix);
}

// ---- Installation and the signal handler ---------------------------------------

void PrepareSystemInfo()
{
    std::memset(&g_systemInfo, 0, sizeof(g_systemInfo));
    g_systemInfo.processorArchitecture = kArchitectureAmd64;
    g_systemInfo.platformId = kPlatformLinux;
    const long processors = sysconf(_SC_NPROCESSORS_CONF);
    g_systemInfo.numberOfProcessors =
        static_cast<std::uint8_t>(processors > 255 ? 255 : (processors < 1 ? 1 : processors));

    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        g_systemInfo.cpu.vendorId[0] = ebx;
        g_systemInfo.cpu.vendorId[1] = edx;
        g_systemInfo.cpu.vendorId[2] = ecx;
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        g_systemInfo.cpu.versionInformation = eax;
        g_systemInfo.cpu.featureInformation = edx;
        unsigned family = (eax >> 8) & 0xf;
        unsigned model = (eax >> 4) & 0xf;
        if (family == 0xf) {
            family += (eax >> 20) & 0xff;
        }
        if (family == 0x6 || family >= 0xf) {
            model |= ((eax >> 16) & 0xf) << 4;
        }
        g_systemInfo.processorLevel = static_cast<std::uint16_t>(family);
        g_systemInfo.processorRevision = static_cast<std::uint16_t>((model << 8) | (eax & 0xf));
    }
    if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx)) {
        g_systemInfo.cpu.amdExtendedCpuFeatures = ecx;
    }

    utsname names{};
    if (uname(&names) == 0) {
        const char *p = names.release;
        g_systemInfo.majorVersion = static_cast<std::uint32_t>(ParseNumber(p, 10));
        if (*p == '.') {
            ++p;
            g_systemInfo.minorVersion = static_cast<std::uint32_t>(ParseNumber(p, 10));
        }
        if (*p == '.') {
            ++p;
            g_systemInfo.buildNumber = static_cast<std::uint32_t>(ParseNumber(p, 10));
        }
        CopyText(g_systemText, sizeof(g_systemText), names.sysname, " ", names.release);
        const std::size_t length = TextLength(g_systemText);
        CopyText(g_systemText + length, sizeof(g_systemText) - length, " ", names.version, " ");
        const std::size_t withVersion = TextLength(g_systemText);
        CopyText(g_systemText + withVersion, sizeof(g_systemText) - withVersion, names.machine);
    }
}

void RestoreHandlers(bool toDefault)
{
    for (int i = 0; i < kSignalCount; ++i) {
        if (toDefault) {
            signal(kSignals[i], SIG_DFL);
        } else {
            sigaction(kSignals[i], &g_previous[i], nullptr);
        }
    }
}

// Reports the attempt once, even when a fault interrupts the report.
bool NotifyOnce(const HXMinidumpWriter *writer, bool written)
{
    if (writer == nullptr || g_notified.exchange(true)) {
        return true;
    }
    return writer->NotifyWritten(g_crash.dumpPath, written);
}

// Ends the handler, and with it the process, with the signal that started the
// crash: the handlers are restored and the signal raised again. Crash signals
// are not blocked while the handler runs, so it arrives at once.
void ReRaise(bool toDefault, pid_t thread, int signal)
{
    RestoreHandlers(toDefault);
    syscall(SYS_tgkill, getpid(), thread, signal);
}

// A fault inside the handler itself, on the crashing thread: the dump failed,
// but the process must still end with the crash's own signal.
void FailInsideHandler(pid_t thread, int signal)
{
    if (g_crash.temporaryPath[0] != '\0') {
        unlink(g_crash.temporaryPath);
    }
    const bool toDefault = NotifyOnce(g_writer.load(), false);
    ReRaise(toDefault, thread, g_crash.signal != 0 ? g_crash.signal : signal);
}

void HandleCrash(int signal, siginfo_t *info, void *userContext)
{
    const pid_t thread = CurrentThreadId();
    if (g_crashingThread.load() == thread) {
        FailInsideHandler(thread, signal);
        return;
    }
    pid_t idle = 0;
    if (!g_crashingThread.compare_exchange_strong(idle, thread)) {
        // Another thread is writing its dump and will end the process.
        for (;;) {
            SleepMs(1000);
        }
    }
    g_crash.signal = signal;

    const HXMinidumpWriter *writer = g_writer.load();
    bool written = false;
    if (writer != nullptr) {
        written = writer->WriteDump(signal, info, userContext, g_crash.dumpPath,
                                    sizeof(g_crash.dumpPath));
    }
    ReRaise(NotifyOnce(writer, written), thread, signal);
}

} // namespace

HXMinidumpWriter::HXMinidumpWriter(const std::string &folder, DumpCallback callback, void *context)
    : folder_(folder), callback_(callback), context_(context)
{
    const HXMinidumpWriter *none = nullptr;
    if (!g_writer.compare_exchange_strong(none, this)) {
        return;
    }
    PrepareSystemInfo();
    signalStack_ = std::make_unique<HXSignalStack>();

    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = HandleCrash;
    // Crash signals stay unblocked in the handler, so that a fault inside it
    // comes back to it (and ends in the original signal) instead of the
    // kernel killing the process with the second signal.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) {
        sigaction(kSignals[i], &action, &g_previous[i]);
    }
    installed_ = true;
}

HXMinidumpWriter::~HXMinidumpWriter()
{
    if (!installed_) {
        return;
    }
    RestoreHandlers(false);
    signalStack_.reset();
    g_writer = nullptr;
}

void HXMinidumpWriter::SetCrashHookForTesting(CrashHook hook)
{
    g_crashHook = hook;
}

bool HXMinidumpWriter::WriteDump(int signal, const void *signalInfo, const void *userContext,
                                 char *pathOut, unsigned long pathSize) const
{
    g_crash.signal = signal;
    g_crash.info = static_cast<const siginfo_t *>(signalInfo);
    g_crash.context = static_cast<const ucontext_t *>(userContext);
    g_crash.process = getpid();
    g_crash.thread = CurrentThreadId();
    MakeDumpNames(folder_.c_str(), g_crash.thread);
    CallHook(CrashStage::Handler);

    HelperResult result = RunHelper();
    if (result == HelperResult::Unavailable) {
        result = WriteInProcess() ? HelperResult::Written : HelperResult::Failed;
    }
    bool written = result == HelperResult::Written;
    if (written) {
        written = rename(g_crash.temporaryPath, g_crash.dumpPath) == 0;
    }
    if (!written) {
        unlink(g_crash.temporaryPath);
    }
    if (pathOut != g_crash.dumpPath) {
        CopyText(pathOut, pathSize, g_crash.dumpPath);
    }
    return written;
}

bool HXMinidumpWriter::NotifyWritten(const char *path, bool succeeded) const
{
    return callback_ ? callback_(path, context_, succeeded) : succeeded;
}
