#ifndef TUNNEL_LAUNCHER_CHILD_PROGRAM_H
#define TUNNEL_LAUNCHER_CHILD_PROGRAM_H

#include "unique_fd.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A program the launcher started (tunshim, the relay), run through the
// project's command runner. What it writes to standard error is kept, the
// last few hundred bytes, to say why it ended. Killed and reaped when dropped
// while still running.
class ChildProgram {
public:
    ChildProgram() = default;
    ~ChildProgram();
    ChildProgram(const ChildProgram &) = delete;
    ChildProgram &operator=(const ChildProgram &) = delete;

    // argv[0] is the program's absolute path. With watch_output, standard
    // output is read by WaitForLine; otherwise it goes to the launcher's own
    // standard error, its log.
    bool Start(const std::vector<std::string> &argv, const std::string &cwd, bool watch_output);
    // Reaps the program when it has ended.
    bool Running();
    // Its exit status once ended (128 + signal when killed).
    std::optional<int> status() const { return status_; }
    // Waits until the program writes a line holding text; false when it
    // ends first or timeout passes.
    bool WaitForLine(const std::string &text, std::chrono::milliseconds timeout);
    // The rest of the first output line that starts with prefix, from what
    // the program wrote so far (the last few KiB); empty when none does.
    std::string OutputLine(const std::string &prefix);
    // Waits up to timeout for the end; true once ended.
    bool WaitForEnd(std::chrono::milliseconds timeout);
    // Sends the signal and waits up to timeout for the end; true once ended.
    bool StopWith(int signal_number, std::chrono::milliseconds timeout);
    // What it wrote to standard error, on one line.
    std::string ErrorText();
    pid_t pid() const { return pid_; }

private:
    void DrainErrors();
    void DrainOutput();

    pid_t pid_ = -1;
    std::optional<int> status_;
    UniqueFd out_;
    UniqueFd err_;
    std::string output_;
    std::string errors_;
};

#endif // TUNNEL_LAUNCHER_CHILD_PROGRAM_H
