#ifndef HX_SHARE_LINUX_COMMAND_RUNNER_H
#define HX_SHARE_LINUX_COMMAND_RUNNER_H

#include <string>
#include <sys/types.h>
#include <vector>

// The one way both programs run a system tool: fork and exec with an argument
// vector, never through a shell, so no argument can change what the command does.
// The tool is looked up only in fixed system folders and runs with a clean
// environment; standard input is /dev/null and standard error is inherited.
class CommandRunner {
public:
    static constexpr size_t kDefaultOutputLimit = 4095;

    // Runs argv[0] (a bare tool name such as "ip", or an absolute path) with the
    // rest of argv as its arguments and waits for it.
    // Returns -1 when the tool could not be started at all, otherwise its exit
    // status (128 + signal number when it was killed by a signal).
    // When output is given, up to output_limit bytes of standard output are
    // stored there (the rest is read and discarded); otherwise standard output
    // goes to /dev/null.
    static int Run(const std::vector<std::string> &argv, std::string *output = nullptr,
                   size_t output_limit = kDefaultOutputLimit);

    // Runs argv[0] as Run does with input on its standard input, for tools that
    // read a record there (resolvconf). The input must fit a pipe's buffer (at
    // least kMaxInput bytes); -1 when it does not or the tool cannot start.
    static constexpr size_t kMaxInput = 4096;
    static int RunWithInput(const std::vector<std::string> &argv, const std::string &input);

    // Starts argv[0] as Run does, but does not wait for it: it runs in folder
    // cwd (unchanged when empty) with standard output and error on the given
    // descriptors (-1: /dev/null for output, inherited for errors), an empty
    // signal mask and SIGPIPE at its default. Returns its process id, or -1
    // when it could not be started; the caller reaps it. With a
    // parent_death_signal, the program gets that signal when the thread that
    // started it ends, so that it does not outlive its owner unowned.
    static pid_t Start(const std::vector<std::string> &argv, const std::string &cwd, int stdout_fd,
                       int stderr_fd, int parent_death_signal = 0);

    // A waitpid status as Run reports it: the exit code, or 128 + the signal
    // number for a program killed by a signal.
    static int ExitStatus(int wait_status);

    // Absolute path of a tool found in the fixed folders, or empty.
    static std::string FindTool(const std::string &name);
};

#endif // HX_SHARE_LINUX_COMMAND_RUNNER_H
