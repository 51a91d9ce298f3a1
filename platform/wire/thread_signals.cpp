/*
 * Reads and writes the 8-byte counter of an eventfd, retrying only when interrupted, and blocks
 * SIGPIPE for the calling thread.
 */
#include "thread_signals.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <pthread.h>
#include <unistd.h>

namespace hxwire {

void SignalFd(int fd)
{
    const uint64_t one = 1;
    while (write(fd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

void DrainFd(int fd)
{
    uint64_t value = 0;
    while (read(fd, &value, sizeof(value)) < 0 && errno == EINTR) {
    }
}

void BlockSigpipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

} // namespace hxwire
