#ifndef HXMINIDUMPWRITER_H
#define HXMINIDUMPWRITER_H

#include <string>

// The client's own in-process minidump writer (the client does not ship the
// Breakpad client library). On SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL it
// writes a standard minidump ("MDMP") into a folder, using only
// async-signal-safe calls and no heap, then lets the signal take its course.
//
// A dump holds: the system information, the crashing thread with its CPU
// context and stack memory, the memory list, the exception record (the signal
// number as exception code, si_code as flags), the module list built from
// /proc/self/maps with each module's ELF build id, and the raw maps text as
// the Linux maps stream. Other threads are not captured: that would need a
// helper process to stop and read them.
//
// Dumps are named "<random id>.dmp" and are readable by the owner only: they
// hold raw stack memory. Only one writer is installed per process; stack
// overflows are caught on the installing thread, which gets an alternate
// signal stack.
class HXMinidumpWriter {
public:
    // Runs in the crashed process after the attempt: async-signal-safe work
    // only. Returning true ends the process with the default action of the
    // signal; false hands the signal to the handlers installed before ours.
    using DumpCallback = bool (*)(const char *dumpPath, void *context, bool succeeded);

    // Installs the signal handlers unless another writer is installed.
    HXMinidumpWriter(const std::string &folder, DumpCallback callback, void *context);
    // Puts the previous signal handlers back.
    ~HXMinidumpWriter();
    HXMinidumpWriter(const HXMinidumpWriter &) = delete;
    HXMinidumpWriter &operator=(const HXMinidumpWriter &) = delete;

    bool IsInstalled() const { return installed_; }
    const std::string &folder() const { return folder_; }

    // Crash path, called from the signal handler.
    bool WriteDump(int signal, const void *signalInfo, const void *userContext, char *pathOut,
                   unsigned long pathSize) const;
    bool NotifyWritten(const char *path, bool succeeded) const;

private:
    std::string folder_;
    DumpCallback callback_;
    void *context_;
    bool installed_ = false;
};

#endif // HXMINIDUMPWRITER_H
