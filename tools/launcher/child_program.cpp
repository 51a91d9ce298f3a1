#include "child_program.h"

#include "command_runner.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kKeptErrorBytes = 512;
constexpr size_t kKeptOutputBytes = 4096;
constexpr auto kPollStep = std::chrono::milliseconds(10);

// A pipe whose read end stays with the launcher (non-blocking, closed on
// exec) and whose write end the child gets.
bool OpenPipe(UniqueFd *read_end, UniqueFd *write_end)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) {
        return false;
    }
    read_end->Reset(fds[0]);
    write_end->Reset(fds[1]);
    return fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0;
}

// Appends what can be read now, keeping only the last `keep` bytes; false at
// the end of the stream.
bool ReadAvailable(int fd, std::string *text, size_t keep)
{
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof(buffer));
        if (count > 0) {
            text->append(buffer, static_cast<size_t>(count));
            if (text->size() > keep) {
                text->erase(0, text->size() - keep);
            }
            continue;
        }
        return count < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

} // namespace

ChildProgram::~ChildProgram()
{
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool ChildProgram::Start(const std::vector<std::string> &argv, const std::string &cwd,
                         bool watch_output)
{
    UniqueFd out_write;
    UniqueFd err_write;
    if ((watch_output && !OpenPipe(&out_, &out_write)) || !OpenPipe(&err_, &err_write)) {
        return false;
    }
    // A launcher that is killed takes its programs with it; a stop signal
    // lets tunshim undo its changes itself, and the next launcher puts back
    // whatever is left from its record.
    pid_ = CommandRunner::Start(argv, cwd, watch_output ? out_write.Get() : STDERR_FILENO,
                                err_write.Get(), SIGTERM);
    return pid_ > 0;
}

bool ChildProgram::Running()
{
    if (pid_ <= 0 || status_) {
        return false;
    }
    // Kept drained, so that a talkative program never blocks on a full pipe.
    DrainErrors();
    DrainOutput();
    int wait_status = 0;
    if (waitpid(pid_, &wait_status, WNOHANG) != pid_) {
        return true;
    }
    status_ = CommandRunner::ExitStatus(wait_status);
    DrainErrors();
    return false;
}

bool ChildProgram::WaitForLine(const std::string &text, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    bool open = out_.Valid();
    while (open && output_.find(text + "\n") == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd ready = {out_.Get(), POLLIN, 0};
        poll(&ready, 1, static_cast<int>(left.count()));
        open = ReadAvailable(out_.Get(), &output_, kKeptOutputBytes);
    }
    return open;
}

bool ChildProgram::WaitForEnd(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (Running()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

bool ChildProgram::StopWith(int signal_number, std::chrono::milliseconds timeout)
{
    if (!Running()) {
        return true;
    }
    kill(pid_, signal_number);
    return WaitForEnd(timeout);
}

void ChildProgram::DrainErrors()
{
    if (err_.Valid()) {
        ReadAvailable(err_.Get(), &errors_, kKeptErrorBytes);
    }
}

void ChildProgram::DrainOutput()
{
    if (out_.Valid()) {
        ReadAvailable(out_.Get(), &output_, kKeptOutputBytes);
    }
}

std::string ChildProgram::OutputLine(const std::string &prefix)
{
    DrainOutput();
    const size_t start =
        output_.compare(0, prefix.size(), prefix) == 0 ? 0 : output_.find("\n" + prefix);
    if (start == std::string::npos) {
        return std::string();
    }
    const size_t text = start + (start == 0 ? 0 : 1) + prefix.size();
    const size_t end = output_.find('\n', text);
    return end == std::string::npos ? std::string() : output_.substr(text, end - text);
}

std::string ChildProgram::ErrorText()
{
    DrainErrors();
    std::string text;
    for (char c : errors_) {
        text += c == '\n' || c == '\r' ? ' ' : c;
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}
