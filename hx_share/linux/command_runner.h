#ifndef HX_SHARE_LINUX_COMMAND_RUNNER_H
#define HX_SHARE_LINUX_COMMAND_RUNNER_H

#include <string>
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

    // Absolute path of a tool found in the fixed folders, or empty.
    static std::string FindTool(const std::string &name);
};

#endif // HX_SHARE_LINUX_COMMAND_RUNNER_H
