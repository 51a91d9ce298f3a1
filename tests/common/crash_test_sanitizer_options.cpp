// Crash tests raise real SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT to see
// the client's own crash handler at work. In a build with the address
// sanitizer those signals must reach that handler, not the sanitizer's.
// Options given in ASAN_OPTIONS still apply on top of these.
extern "C" const char *__asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
}
