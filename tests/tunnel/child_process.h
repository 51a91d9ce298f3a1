#ifndef TESTS_TUNNEL_CHILD_PROCESS_H
#define TESTS_TUNNEL_CHILD_PROCESS_H

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A program started by a test, with its standard output and error captured.
// Killed and reaped on destruction if it is still running.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Runs path with argv (argv[0] included, so a program can be started under
    // another name) in folder cwd (unchanged when empty).
    bool Start(const std::string &path, const std::vector<std::string> &argv,
               const std::string &cwd = std::string());
    bool Signal(int signal_number) const;
    // The exit status (128 + signal when killed), or nothing when the program
    // is still running after timeout.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // Waits until the program has written a line holding text to its output.
    bool WaitForOutput(const std::string &text, std::chrono::milliseconds timeout);

    pid_t pid() const { return pid_; }
    // What the program wrote so far.
    const std::string &output();
    const std::string &errors();

private:
    void Drain();

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
};

#endif // TESTS_TUNNEL_CHILD_PROCESS_H
