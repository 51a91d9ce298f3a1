#ifndef PLATFORM_WIRE_THREAD_SIGNALS_H
#define PLATFORM_WIRE_THREAD_SIGNALS_H

namespace hxwire {

// Wakes the thread polling an eventfd.
void SignalFd(int fd);
// Takes the pending count off an eventfd after a wake-up.
void DrainFd(int fd);
// Writing to a socket the peer closed must fail with EPIPE rather than kill the
// process; the mask is per thread, so the host program's handling stays as it is.
void BlockSigpipe();

} // namespace hxwire

#endif
