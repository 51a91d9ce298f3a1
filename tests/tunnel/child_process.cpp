/*
 * Starts a program with three pipes in place of its standard input, output and error, so a test
 * can write to it, read what it wrote and collect its exit status. Start must come first, and
 * RunAs only affects a Start made after it. Output is gathered into out_ and err_ only when Drain
 * runs, which Wait, WaitForOutput, output and errors each do. The read ends are non-blocking, so a
 * drain takes what is there and returns.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Reads until read returns 0 at end of file or fails with anything but EINTR. On the non-blocking
// read ends this includes EAGAIN, so the loop stops once the pipe is empty.
void AppendAvailable(int fd, std::string &text)
{
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof(buffer));
        if (count > 0) {
            text.append(buffer, static_cast<size_t>(count));
        } else if (!(count < 0 && errno == EINTR)) {
            return;
        }
    }
}

} // namespace

// SIGKILL followed by a blocking waitpid reaps the child, so no zombie outlives the object.
ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_fd_, out_fd_, err_fd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool ChildProcess::Start(const std::string &path, const std::vector<std::string> &argv,
                         const std::string &cwd)
{
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps these ends out of other programs the test starts; dup2 in the child makes
    // copies without the flag, so stdin, stdout and stderr survive exec.
    if (pipe2(in_pipe, O_CLOEXEC) < 0) {
        return false;
    }
    if (pipe2(out_pipe, O_CLOEXEC) < 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        return false;
    }
    if (pipe2(err_pipe, O_CLOEXEC) < 0) {
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) {
            close(fd);
        }
        return false;
    }
    // Both pointer arrays are built before fork and point into argv and environment_, which
    // outlive the exec, so the child only has to make system calls.
    std::vector<char *> args;
    for (const std::string &word : argv) {
        args.push_back(const_cast<char *>(word.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &entry : environment_) {
        envp.push_back(const_cast<char *>(entry.c_str()));
    }
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        if ((!cwd.empty() && chdir(cwd.c_str()) < 0) || dup2(in_pipe[0], STDIN_FILENO) < 0 ||
            dup2(out_pipe[1], STDOUT_FILENO) < 0 || dup2(err_pipe[1], STDERR_FILENO) < 0) {
            _exit(127);
        }
        if (run_as_) {
            // Groups are dropped and the group is set before setuid, because once the user id is
            // no longer root the process can no longer change them.
            if (setgroups(0, nullptr) < 0 || setgid(gid_) < 0 || setuid(uid_) < 0) {
                _exit(127);
            }
            execve(path.c_str(), args.data(), envp.data());
        } else {
            execv(path.c_str(), args.data());
        }
        // Reached only when exec fails; 127 becomes the status that Wait reports.
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    // Non-blocking, so Drain never stalls on a program that is still running but has written
    // nothing.
    fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    fcntl(err_fd_, F_SETFL, O_NONBLOCK);
    return pid_ > 0;
}

void ChildProcess::RunAs(uid_t uid, gid_t gid, std::vector<std::string> environment)
{
    run_as_ = true;
    uid_ = uid;
    gid_ = gid;
    environment_ = std::move(environment);
}

bool ChildProcess::WriteInput(const std::string &text)
{
    return in_fd_ >= 0 &&
           write(in_fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool ChildProcess::Signal(int signal_number) const
{
    return pid_ > 0 && kill(pid_, signal_number) == 0;
}

// Polls with WNOHANG every 5 ms and drains on each pass, so a program that writes more than a pipe
// holds is not left blocked while it is being waited for. A program killed by SIGKILL (9) gives
// 128 + 9 = 137.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Drain();
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // A final drain picks up whatever was written between the last pass and the exit.
            Drain();
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Searches everything gathered so far, not only new data, so text already read still counts. The
// time left is recomputed before each poll, so repeated wakeups never stretch past the deadline.
bool ChildProcess::WaitForOutput(const std::string &text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd ready = {out_fd_, POLLIN, 0};
        poll(&ready, 1, static_cast<int>(left.count()));
        Drain();
    }
    return true;
}

const std::string &ChildProcess::output()
{
    Drain();
    return out_;
}

const std::string &ChildProcess::errors()
{
    Drain();
    return err_;
}

void ChildProcess::Drain()
{
    if (out_fd_ >= 0) {
        AppendAvailable(out_fd_, out_);
    }
    if (err_fd_ >= 0) {
        AppendAvailable(err_fd_, err_);
    }
}
