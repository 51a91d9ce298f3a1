/*
 * Gives the current thread an alternate signal stack from mmap, with a PROT_NONE guard page below
 * it, and takes it away again in the destructor.
 */
#include "hxsignalstack.h"

#include <csignal>
#include <sys/mman.h>
#include <unistd.h>

HXSignalStack::HXSignalStack()
{
    stack_t current{};
    // Goes on only when the query succeeds and reports SS_DISABLE, i.e. no alternate stack yet;
    // otherwise memory_ stays null and the destructor does nothing.
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) {
        return;
    }
    // A guard page below the stack: a handler that overflows it faults
    // instead of writing over whatever is mapped beneath.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *memory = mmap(nullptr, page + kSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) {
        return;
    }
    stack_t stack{};
    stack.ss_sp = static_cast<char *>(memory) + page;
    stack.ss_size = kSize;
    if (mprotect(memory, page, PROT_NONE) != 0 || sigaltstack(&stack, nullptr) != 0) {
        // On any failure the whole mapping, guard page included, is released.
        munmap(memory, page + kSize);
        return;
    }
    memory_ = memory;
    mapped_ = page + kSize;
}

HXSignalStack::~HXSignalStack()
{
    if (memory_ == nullptr) {
        return;
    }
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    // The stack is switched off before it is unmapped, so no signal can be delivered onto freed
    // memory.
    sigaltstack(&disable, nullptr);
    munmap(memory_, mapped_);
}
