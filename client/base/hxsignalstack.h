#ifndef HXSIGNALSTACK_H
#define HXSIGNALSTACK_H

#include <cstddef>

// Gives the calling thread an alternate signal stack for as long as the object
// lives. A thread that overflows its own stack can only run the crash handler,
// and so leave a minidump, on a stack of its own; without one the kernel kills
// the process silently.
//
// Every thread the client starts (QThread::run, std::thread bodies) makes one
// as its first statement and keeps it to its end:
//
//     void Worker::run()
//     {
//         const HXSignalStack signalStack;
//         ...
//     }
//
// The object must be destroyed on the thread that created it. A thread that
// already has an alternate stack keeps it, and the object then does nothing.
class HXSignalStack {
public:
    static constexpr std::size_t kSize = 64 * 1024;

    HXSignalStack();
    ~HXSignalStack();
    HXSignalStack(const HXSignalStack &) = delete;
    HXSignalStack &operator=(const HXSignalStack &) = delete;

    // True when this object gave the thread its alternate stack.
    bool IsInstalled() const { return memory_ != nullptr; }

private:
    void *memory_ = nullptr; // guard page and stack, from mmap
    std::size_t mapped_ = 0;
};

#endif // HXSIGNALSTACK_H
