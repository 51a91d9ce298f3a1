#ifndef HXMINIDUMPFORMAT_H
#define HXMINIDUMPFORMAT_H

#include <cstdint>
#include <cstring>

// The parts of the minidump file format that the client's writer produces:
// little-endian, structures packed to 4 bytes, positions (RVAs) counted from
// the start of the file. Shared by the writer and the program that uploads
// the dumps, which sends only files that start with a valid header.
namespace hxminidump {

constexpr std::uint32_t kMinidumpSignature = 0x504d444d; // "MDMP"
constexpr std::uint32_t kMinidumpVersion = 0xa793;
constexpr std::uint32_t kThreadListStream = 3;
constexpr std::uint32_t kModuleListStream = 4;
constexpr std::uint32_t kMemoryListStream = 5;
constexpr std::uint32_t kExceptionStream = 6;
constexpr std::uint32_t kSystemInfoStream = 7;
constexpr std::uint32_t kLinuxMapsStream = 0x47670009;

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

// True when `bytes` (the first `size` bytes of a file of `fileSize` bytes)
// hold a minidump header with at least one stream and a stream directory that
// lies inside the file. A dump whose writing failed half-way has no such header.
inline bool IsMinidumpHeader(const void *bytes, std::uint64_t size, std::uint64_t fileSize)
{
    Header header;
    if (size < sizeof(header)) {
        return false;
    }
    std::memcpy(&header, bytes, sizeof(header));
    const std::uint64_t directoryEnd = std::uint64_t(header.streamDirectoryRva) +
                                       std::uint64_t(header.streamCount) * sizeof(Directory);
    return header.signature == kMinidumpSignature &&
           (header.version & 0xffff) == kMinidumpVersion && header.streamCount > 0 &&
           header.streamDirectoryRva >= sizeof(Header) && directoryEnd <= fileSize;
}

} // namespace hxminidump

#endif // HXMINIDUMPFORMAT_H
