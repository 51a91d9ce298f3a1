#ifndef TESTS_TUNNEL_CHILD_PROCESS_H
#define TESTS_TUNNEL_CHILD_PROCESS_H

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A program started by a test, with its standard output and error captured
// and its standard input a pipe from the test. Killed and reaped on
// destruction if it is still running.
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
    // For the next Start: the program runs as this user and group (no
    // supplementary groups) with exactly this environment ("NAME=value").
    void RunAs(uid_t uid, gid_t gid, std::vector<std::string> environment);
    bool Signal(int signal_number) const;
    // Writes to the program's standard input (a pipe).
    bool WriteInput(const std::string &text);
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

    bool run_as_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::vector<std::string> environment_;
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
};

#endif // TESTS_TUNNEL_CHILD_PROCESS_H
