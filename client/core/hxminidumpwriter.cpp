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
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <cpuid.h>

#if !defined(__x86_64__)
#error "the minidump writer records the x86-64 CPU context only"
#endif

namespace {

// ---- File format (little-endian, structures packed to 4 bytes) -------------

constexpr std::uint32_t kMinidumpSignature = 0x504d444d; // "MDMP"
constexpr std::uint32_t kMinidumpVersion = 0xa793;
constexpr std::uint32_t kThreadListStream = 3;
constexpr std::uint32_t kModuleListStream = 4;
constexpr std::uint32_t kMemoryListStream = 5;
constexpr std::uint32_t kExceptionStream = 6;
constexpr std::uint32_t kSystemInfoStream = 7;
constexpr std::uint32_t kLinuxMapsStream = 0x47670009;
constexpr std::uint32_t kStreamCount = 6;

constexpr std::uint16_t kArchitectureAmd64 = 9;
constexpr std::uint32_t kPlatformLinux = 0x8201;
constexpr std::uint32_t kContextAmd64 = 0x00100000;
// control, integer, segments and floating point registers
constexpr std::uint32_t kContextFull = kContextAmd64 | 0x1 | 0x2 | 0x4 | 0x8;
constexpr std::uint32_t kCvSignatureElf = 0x4270454c; // "LEpB": ELF build id

#pragma pack(push, 4)
struct Location {
    std::uint32_t dataSize;
    std::uint32_t rva;
};

struct Header {
    std::uint32_t signature;
    std::uint32_t version;
    std::uint32_t streamCount;
    std::uint32_t streamDirectoryRva;
    std::uint32_t checkSum;
    std::uint32_t timeDateStamp;
    std::uint64_t flags;
};

struct Directory {
    std::uint32_t streamType;
    Location location;
};

struct MemoryDescriptor {
    std::uint64_t startOfMemoryRange;
    Location memory;
};

struct Thread {
    std::uint32_t threadId;
    std::uint32_t suspendCount;
    std::uint32_t priorityClass;
    std::uint32_t priority;
    std::uint64_t teb;
    MemoryDescriptor stack;
    Location threadContext;
};

struct ContextAmd64 {
    std::uint64_t home[6];
    std::uint32_t contextFlags;
    std::uint32_t mxCsr;
    std::uint16_t cs, ds, es, fs, gs, ss;
    std::uint32_t eflags;
    std::uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
    std::uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
    std::uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    std::uint64_t rip;
    std::uint8_t fxsave[512];
    std::uint8_t vectorRegister[26][16];
    std::uint64_t vectorControl;
    std::uint64_t debugControl;
    std::uint64_t lastBranchToRip;
    std::uint64_t lastBranchFromRip;
    std::uint64_t lastExceptionToRip;
    std::uint64_t lastExceptionFromRip;
};

struct ExceptionStream {
    std::uint32_t threadId;
    std::uint32_t alignment;
    std::uint32_t exceptionCode;
    std::uint32_t exceptionFlags;
    std::uint64_t exceptionRecord;
    std::uint64_t exceptionAddress;
    std::uint32_t numberParameters;
    std::uint32_t unusedAlignment;
    std::uint64_t exceptionInformation[15];
    Location threadContext;
};

struct CpuInformation {
    std::uint32_t vendorId[3];
    std::uint32_t versionInformation;
    std::uint32_t featureInformation;
    std::uint32_t amdExtendedCpuFeatures;
};

struct SystemInfo {
    std::uint16_t processorArchitecture;
    std::uint16_t processorLevel;
    std::uint16_t processorRevision;
    std::uint8_t numberOfProcessors;
    std::uint8_t productType;
    std::uint32_t majorVersion;
    std::uint32_t minorVersion;
    std::uint32_t buildNumber;
    std::uint32_t platformId;
    std::uint32_t csdVersionRva;
    std::uint16_t suiteMask;
    std::uint16_t reserved2;
    CpuInformation cpu;
};

struct FixedFileInfo {
    std::uint32_t fields[13];
};

struct Module {
    std::uint64_t baseOfImage;
    std::uint32_t sizeOfImage;
    std::uint32_t checkSum;
    std::uint32_t timeDateStamp;
    std::uint32_t moduleNameRva;
    FixedFileInfo versionInfo;
    Location cvRecord;
    Location miscRecord;
    std::uint64_t reserved0;
    std::uint64_t reserved1;
};
#pragma pack(pop)

static_assert(sizeof(Header) == 32, "header layout");
static_assert(sizeof(Directory) == 12, "directory layout");
static_assert(sizeof(Thread) == 48, "thread layout");
static_assert(sizeof(ContextAmd64) == 1232, "context layout");
static_assert(sizeof(ExceptionStream) == 168, "exception layout");
static_assert(sizeof(SystemInfo) == 56, "system info layout");
static_assert(sizeof(Module) == 108, "module layout");

// ---- State prepared at installation, read in the handler -------------------

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr std::size_t kAlternateStackSize = 64 * 1024;
constexpr std::uint64_t kRedZone = 128;
constexpr std::uint64_t kMaxStackCapture = 64 * 1024;
constexpr std::uint32_t kMaxModules = 4096;
constexpr std::size_t kMaxBuildId = 64;
constexpr std::uint64_t kPageMask = 0xfff;

std::atomic<const HXMinidumpWriter *> g_writer{nullptr};
std::atomic<pid_t> g_crashingThread{0};
struct sigaction g_previous[kSignalCount];
stack_t g_previousStack;
char g_alternateStack[kAlternateStackSize];
SystemInfo g_systemInfo;
char g_systemText[sizeof(utsname{}.sysname) * 4 + 4];

// Buffers of the crash path; only the one crashing thread uses them.
char g_line[PATH_MAX + 256];
char g_readBuffer[4096];
std::uint16_t g_utf16[PATH_MAX + 1];
char g_dumpPath[PATH_MAX];

// ---- Async-signal-safe helpers ----------------------------------------------

pid_t CurrentThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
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

    // Copies process memory; a range that cannot be read gives a short block.
    Location AppendMemory(std::uint64_t start, std::uint64_t bytes)
    {
        const std::uint32_t at = size_;
        const ssize_t written = bytes > 0 ? pwrite(fd_, reinterpret_cast<const void *>(start),
                                                   static_cast<std::size_t>(bytes), at)
                                          : 0;
        const std::uint32_t length = written > 0 ? static_cast<std::uint32_t>(written) : 0;
        size_ += length;
        return Location{length, at};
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

// Reads /proc/self/maps one line at a time with plain read(2).
class MapsReader {
public:
    MapsReader() : fd_(open("/proc/self/maps", O_RDONLY | O_CLOEXEC)) {}
    ~MapsReader()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }

    bool ok() const { return fd_ >= 0; }

    // The next line without its newline; over-long lines are cut.
    bool NextLine(char *line, std::size_t size)
    {
        std::size_t used = 0;
        for (;;) {
            if (position_ == filled_) {
                const ssize_t n = read(fd_, g_readBuffer, sizeof(g_readBuffer));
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
    int fd_;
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
    std::uint64_t headerEnd; // end of the readable mapping at file offset 0, or 0
    const char *path;
};

// Calls `visit(const ModuleRange &)` for every file mapped with execute rights:
// consecutive mappings of one file form one module.
template <typename Visitor> void ForEachModule(Visitor visit)
{
    MapsReader maps;
    if (!maps.ok()) {
        return;
    }
    static char runPath[PATH_MAX + 1];
    ModuleRange run{0, 0, 0, runPath};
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
            run.headerEnd = mapping.offset == 0 && mapping.readable ? mapping.end : 0;
            CopyText(runPath, sizeof(runPath), mapping.path);
        }
    }
}

// The GNU build id of an ELF image mapped at `module.base`, read from memory
// that lies in the module's readable first mapping. Returns its length.
std::size_t ReadBuildId(const ModuleRange &module, std::uint8_t *out)
{
    const std::uint64_t base = module.base;
    const std::uint64_t limit = module.headerEnd;
    auto inside = [&](std::uint64_t at, std::uint64_t bytes) {
        return at >= base && bytes <= limit - base && at - base <= limit - base - bytes;
    };
    if (limit == 0 || !inside(base, sizeof(Elf64_Ehdr))) {
        return 0;
    }
    const auto *header = reinterpret_cast<const Elf64_Ehdr *>(base);
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_phentsize != sizeof(Elf64_Phdr)) {
        return 0;
    }
    const std::uint64_t tableAt = base + header->e_phoff;
    if (!inside(tableAt, std::uint64_t(header->e_phnum) * sizeof(Elf64_Phdr))) {
        return 0;
    }
    const auto *table = reinterpret_cast<const Elf64_Phdr *>(tableAt);
    std::uint64_t bias = 0;
    for (int i = 0; i < header->e_phnum; ++i) {
        if (table[i].p_type == PT_LOAD) {
            bias = base - (table[i].p_vaddr & ~kPageMask);
            break;
        }
    }
    for (int i = 0; i < header->e_phnum; ++i) {
        if (table[i].p_type != PT_NOTE) {
            continue;
        }
        std::uint64_t at = bias + table[i].p_vaddr;
        const std::uint64_t end = at + table[i].p_memsz;
        if (!inside(at, table[i].p_memsz)) {
            continue;
        }
        while (at + sizeof(Elf64_Nhdr) <= end) {
            const auto *note = reinterpret_cast<const Elf64_Nhdr *>(at);
            const std::uint64_t nameAt = at + sizeof(Elf64_Nhdr);
            const std::uint64_t descAt = nameAt + ((note->n_namesz + 3) & ~3u);
            const std::uint64_t next = descAt + ((note->n_descsz + 3) & ~3u);
            if (next > end) {
                break;
            }
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                std::memcmp(reinterpret_cast<const void *>(nameAt), "GNU", 4) == 0 &&
                note->n_descsz <= kMaxBuildId) {
                std::memcpy(out, reinterpret_cast<const void *>(descAt), note->n_descsz);
                return note->n_descsz;
            }
            at = next;
        }
    }
    return 0;
}

// ---- Streams ------------------------------------------------------------------

Location WriteContext(DumpFile &file, const ucontext_t *uc)
{
    static ContextAmd64 context;
    std::memset(&context, 0, sizeof(context));
    const greg_t *r = uc->uc_mcontext.gregs;
    context.contextFlags = kContextFull;
    context.cs = static_cast<std::uint16_t>(r[REG_CSGSFS] & 0xffff);
    context.gs = static_cast<std::uint16_t>((r[REG_CSGSFS] >> 16) & 0xffff);
    context.fs = static_cast<std::uint16_t>((r[REG_CSGSFS] >> 32) & 0xffff);
    context.eflags = static_cast<std::uint32_t>(r[REG_EFL]);
    context.rax = r[REG_RAX];
    context.rcx = r[REG_RCX];
    context.rdx = r[REG_RDX];
    context.rbx = r[REG_RBX];
    context.rsp = r[REG_RSP];
    context.rbp = r[REG_RBP];
    context.rsi = r[REG_RSI];
    context.rdi = r[REG_RDI];
    context.r8 = r[REG_R8];
    context.r9 = r[REG_R9];
    context.r10 = r[REG_R10];
    context.r11 = r[REG_R11];
    context.r12 = r[REG_R12];
    context.r13 = r[REG_R13];
    context.r14 = r[REG_R14];
    context.r15 = r[REG_R15];
    context.rip = r[REG_RIP];
    if (uc->uc_mcontext.fpregs != nullptr) {
        context.mxCsr = uc->uc_mcontext.fpregs->mxcsr;
        std::memcpy(context.fxsave, uc->uc_mcontext.fpregs, sizeof(context.fxsave));
    }
    const std::uint32_t at = file.Append(&context, sizeof(context));
    return Location{sizeof(context), at};
}

// From just below the stack pointer (the red zone) up the stack's mapping.
MemoryDescriptor WriteStack(DumpFile &file, std::uint64_t stackPointer)
{
    MemoryDescriptor stack{stackPointer, Location{0, file.size()}};
    MapsReader maps;
    Mapping mapping;
    while (maps.ok() && maps.NextLine(g_line, sizeof(g_line))) {
        if (!ParseMapsLine(g_line, &mapping) || stackPointer < mapping.start ||
            stackPointer >= mapping.end) {
            continue;
        }
        if (!mapping.readable) {
            break;
        }
        std::uint64_t start = stackPointer - kRedZone;
        if (stackPointer < kRedZone || start < mapping.start) {
            start = mapping.start;
        }
        std::uint64_t end = stackPointer + kMaxStackCapture;
        if (end > mapping.end || end < stackPointer) {
            end = mapping.end;
        }
        stack.startOfMemoryRange = start;
        stack.memory = file.AppendMemory(start, end - start);
        break;
    }
    return stack;
}

Location WriteModuleList(DumpFile &file)
{
    std::uint32_t count = 0;
    ForEachModule([&](const ModuleRange &) { ++count; });
    if (count > kMaxModules) {
        count = kMaxModules;
    }
    const std::uint32_t listAt = file.Reserve(sizeof(count) + count * sizeof(Module));
    std::uint32_t written = 0;
    ForEachModule([&](const ModuleRange &range) {
        if (written == count) {
            return; // the process mapped more files since the first pass
        }
        Module module;
        std::memset(&module, 0, sizeof(module));
        module.baseOfImage = range.base;
        module.sizeOfImage = static_cast<std::uint32_t>(range.end - range.base);
        module.moduleNameRva = file.AppendString(range.path);
        static std::uint8_t cv[sizeof(std::uint32_t) + kMaxBuildId];
        const std::size_t idLength = ReadBuildId(range, cv + sizeof(std::uint32_t));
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

Location WriteMapsText(DumpFile &file)
{
    const std::uint32_t at = file.size();
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Location{0, at};
    }
    for (;;) {
        const ssize_t n = read(fd, g_readBuffer, sizeof(g_readBuffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        file.Append(g_readBuffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return Location{file.size() - at, at};
}

// A random file name; falls back to the time and thread when no randomness can be had.
void MakeDumpName(const char *folder, pid_t thread, char *out, std::size_t size)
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
    CopyText(out, size, folder, "/", name);
    const std::size_t length = TextLength(out);
    CopyText(out + length, size - length, ".dmp");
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

void HandleCrash(int signal, siginfo_t *info, void *userContext)
{
    const pid_t thread = CurrentThreadId();
    pid_t idle = 0;
    if (!g_crashingThread.compare_exchange_strong(idle, thread)) {
        // Another thread is writing its dump and will end the process.
        for (;;) {
            timespec pause{1, 0};
            nanosleep(&pause, nullptr);
        }
    }

    bool toDefault = false;
    if (const HXMinidumpWriter *writer = g_writer.load()) {
        const bool written =
            writer->WriteDump(signal, info, userContext, g_dumpPath, sizeof(g_dumpPath));
        toDefault = writer->NotifyWritten(g_dumpPath, written);
    }
    RestoreHandlers(toDefault);
    // The signal is blocked while we run; it is delivered again, to the
    // restored handler, as soon as this handler returns.
    syscall(SYS_tgkill, getpid(), thread, signal);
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

    stack_t alternate{};
    alternate.ss_sp = g_alternateStack;
    alternate.ss_size = sizeof(g_alternateStack);
    sigaltstack(&alternate, &g_previousStack);

    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = HandleCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // A second fault while the dump is written ends the process at once.
    sigemptyset(&action.sa_mask);
    for (int crashSignal : kSignals) {
        sigaddset(&action.sa_mask, crashSignal);
    }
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
    sigaltstack(&g_previousStack, nullptr);
    g_writer = nullptr;
}

bool HXMinidumpWriter::WriteDump(int signal, const void *signalInfo, const void *userContext,
                                 char *pathOut, unsigned long pathSize) const
{
    const auto *info = static_cast<const siginfo_t *>(signalInfo);
    const auto *uc = static_cast<const ucontext_t *>(userContext);
    const pid_t thread = CurrentThreadId();
    MakeDumpName(folder_.c_str(), thread, pathOut, pathSize);
    const int fd = open(pathOut, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }

    DumpFile file(fd);
    const std::uint32_t directoryAt = file.Reserve(sizeof(Header)) + sizeof(Header);
    file.Reserve(kStreamCount * sizeof(Directory));

    const Location context = WriteContext(file, uc);
    const MemoryDescriptor stack =
        WriteStack(file, static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RSP]));

    Thread crashing;
    std::memset(&crashing, 0, sizeof(crashing));
    crashing.threadId = static_cast<std::uint32_t>(thread);
    crashing.stack = stack;
    crashing.threadContext = context;
    const std::uint32_t one = 1;
    const std::uint32_t threadListAt = file.Append(&one, sizeof(one));
    file.Append(&crashing, sizeof(crashing));

    const std::uint32_t memoryListAt = file.Append(&one, sizeof(one));
    file.Append(&stack, sizeof(stack));

    ExceptionStream exception;
    std::memset(&exception, 0, sizeof(exception));
    exception.threadId = static_cast<std::uint32_t>(thread);
    exception.exceptionCode = static_cast<std::uint32_t>(signal);
    exception.exceptionFlags = static_cast<std::uint32_t>(info->si_code);
    const bool fault = info->si_code > 0 && signal != SIGABRT;
    exception.exceptionAddress = fault ? reinterpret_cast<std::uint64_t>(info->si_addr)
                                       : static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    exception.threadContext = context;
    const std::uint32_t exceptionAt = file.Append(&exception, sizeof(exception));

    SystemInfo system = g_systemInfo;
    system.csdVersionRva = file.AppendString(g_systemText);
    const std::uint32_t systemAt = file.Append(&system, sizeof(system));

    const Location modules = WriteModuleList(file);
    const Location maps = WriteMapsText(file);

    const Directory directory[kStreamCount] = {
        {kThreadListStream,
         {static_cast<std::uint32_t>(sizeof(one) + sizeof(Thread)), threadListAt}},
        {kModuleListStream, modules},
        {kMemoryListStream,
         {static_cast<std::uint32_t>(sizeof(one) + sizeof(MemoryDescriptor)), memoryListAt}},
        {kExceptionStream, {sizeof(ExceptionStream), exceptionAt}},
        {kSystemInfoStream, {sizeof(SystemInfo), systemAt}},
        {kLinuxMapsStream, maps},
    };
    file.WriteAt(directoryAt, directory, sizeof(directory));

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

    const bool ok = file.ok();
    close(fd);
    return ok;
}

bool HXMinidumpWriter::NotifyWritten(const char *path, bool succeeded) const
{
    return callback_ ? callback_(path, context_, succeeded) : succeeded;
}
