#ifndef HXMINIDUMPWRITER_H
#define HXMINIDUMPWRITER_H

#include <memory>
#include <string>

class HXSignalStack;

// The client's own in-process minidump writer (the client does not ship the
// Breakpad client library). On SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL it
// writes a standard minidump ("MDMP") into a folder and then ends the process
// with the signal that started it.
//
// The crashing thread clones a helper process and waits for it. The helper
// stops every other thread of the process with ptrace, reads its registers
// and its stack, and writes the dump; a fault while writing ends the helper,
// never the crash report. A dump holds:
//   - the thread list: every thread with its CPU context (the crashing one's
//     from the signal) and its stack memory, from just below the stack
//     pointer up its stack mapping (at most kMaxStackBytes); a stack pointer
//     in a guard page or below its stack (an overflow) takes the mapped part
//     of the stack nearest above it;
//   - the memory list: those stacks again, without empty or overlapping
//     ranges, as standard readers require;
//   - the exception record (the signal number as exception code, si_code as
//     flags) with the crashing thread's context;
//   - the system information;
//   - the module list from the process's maps, with each module's ELF build id;
//   - the raw maps text as the Linux maps stream.
// Where ptrace is refused, or no helper can be started, the dump holds the
// crashing thread only, and without a helper it is written in the handler.
//
// The handler path makes no heap, lock or stdio call. A dump is written as
// "<random id>.dmp" + kTemporarySuffix and renamed to "<random id>.dmp" only
// when complete, so a failed dump (a fault while writing, a full disk) leaves
// nothing behind. Dumps are readable by the owner only: they hold raw memory.
//
// Only one writer is installed per process. The installing thread gets an
// alternate signal stack from the writer; every other thread must make its
// own (HXSignalStack) for its stack overflows to leave a dump.
class HXMinidumpWriter {
public:
    static constexpr unsigned long kMaxStackBytes = 128 * 1024;
    static constexpr const char *kTemporarySuffix = ".tmp";

    // Runs in the crashed process after the attempt: async-signal-safe work
    // only. Returning true ends the process with the default action of the
    // signal; false hands the signal to the handlers installed before ours.
    using DumpCallback = bool (*)(const char *dumpPath, void *context, bool succeeded);

    // Installs the signal handlers unless another writer is installed.
    HXMinidumpWriter(const std::string &folder, DumpCallback callback, void *context);
    // Puts the previous signal handlers back. Must run on the installing thread.
    ~HXMinidumpWriter();
    HXMinidumpWriter(const HXMinidumpWriter &) = delete;
    HXMinidumpWriter &operator=(const HXMinidumpWriter &) = delete;

    bool IsInstalled() const { return installed_; }
    const std::string &folder() const { return folder_; }

    // Crash path, called from the signal handler: writes the dump of the
    // calling thread's crash and names it in pathOut. True when complete.
    bool WriteDump(int signal, const void *signalInfo, const void *userContext, char *pathOut,
                   unsigned long pathSize) const;
    bool NotifyWritten(const char *path, bool succeeded) const;

    // For tests: a function called on the crash path at each stage, so that a
    // test can make the handler itself fail there.
    enum class CrashStage {
        Handler, // in the crashing thread, the dump's names chosen
        Writer,  // where the dump is written, the thread list done
    };
    using CrashHook = void (*)(CrashStage stage);
    static void SetCrashHookForTesting(CrashHook hook);

private:
    std::string folder_;
    DumpCallback callback_;
    void *context_;
    std::unique_ptr<HXSignalStack> signalStack_;
    bool installed_ = false;
};

#endif // HXMINIDUMPWRITER_H
