#ifndef TUNSHIM_PROCESS_WATCH_H
#define TUNSHIM_PROCESS_WATCH_H

#include <string>

// Whether a process of the program called name runs, by the names the kernel
// keeps for it, never by a piece of any command line (a pager showing the
// program's log file is not the program): its short name (/proc/PID/comm, the
// first 15 bytes of the program file's name) must be name's first 15 bytes, and
// the file name in argv[0], or that of its program file, must be name itself.
// proc_root is where the process folders are read; tests pass a fake one.
bool FindProcess(const std::string &name, const std::string &proc_root = "/proc");

#endif // TUNSHIM_PROCESS_WATCH_H
