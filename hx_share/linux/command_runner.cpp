/*
 * Runs system tools by fork and execve, with an environment made only of a fixed PATH and
 * LC_ALL=C. A tool is found by FindTool, either as an executable absolute path or in four system
 * folders. Start launches a tool without waiting for it. Run waits for it and can capture its
 * standard output up to a limit. RunWithInput fills a pipe before forking and gives it to the tool
 * as standard input. Each one builds the argument vector and a ChildSetup before fork, so the
 * child does no allocation, and the child's ExecChild exits with 127 on any failure.
 */
#include "command_runner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Searched in this order; the first folder holding an executable file of that name wins.
const char *const kToolFolders[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
// The caller's environment is never passed on; the child sees only this PATH and the locale.
const char kCleanPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// Owns both ends of a pipe, with -1 marking a closed end, so closing twice does nothing. O_CLOEXEC
// closes the ends in the child at exec, while a copy placed by dup2 on a standard descriptor stays
// open.
class Pipe {
public:
    Pipe() = default;
    ~Pipe() { CloseBoth(); }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    bool Open() { return pipe2(fds_, O_CLOEXEC) == 0; }
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    void CloseWriteEnd() { CloseOne(fds_[1]); }
    void CloseBoth()
    {
        CloseOne(fds_[0]);
        CloseOne(fds_[1]);
    }

private:
    static void CloseOne(int &fd)
    {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    int fds_[2] = {-1, -1};
};

struct ChildSetup {
    const char *cwd = nullptr;   // null: stays where the parent is
    int stdin_fd = -1;           // -1: /dev/null
    int stdout_fd = -1;          // -1: /dev/null
    int stderr_fd = -1;          // -1: inherited
    int parent_death_signal = 0; // 0: none
    pid_t parent = 0;            // the process that forked, for the death signal's race
};

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const std::string &path, char *const argv[], const ChildSetup &setup)
{
    // envp holds pointers to non-const char, so the strings are copied into writable arrays on the
    // child's stack.
    char path_env[sizeof(kCleanPath)];
    for (size_t i = 0; i < sizeof(kCleanPath); ++i) {
        path_env[i] = kCleanPath[i];
    }
    char lang_env[] = "LC_ALL=C";
    char *const envp[] = {path_env, lang_env, nullptr};

    // A caller that blocks or ignores signals for itself must not pass that on.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &default_action, nullptr);
    // A parent that died before the signal was armed would never send it.
    if (setup.parent_death_signal != 0 &&
        (prctl(PR_SET_PDEATHSIG, setup.parent_death_signal) < 0 || getppid() != setup.parent)) {
        _exit(127);
    }

    // This descriptor stands in for standard input or output whenever the setup gives -1.
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0 || (setup.cwd != nullptr && chdir(setup.cwd) < 0)) {
        _exit(127);
    }
    if (dup2(setup.stdin_fd >= 0 ? setup.stdin_fd : null_fd, STDIN_FILENO) < 0 ||
        dup2(setup.stdout_fd >= 0 ? setup.stdout_fd : null_fd, STDOUT_FILENO) < 0 ||
        (setup.stderr_fd >= 0 && dup2(setup.stderr_fd, STDERR_FILENO) < 0)) {
        _exit(127);
    }
    // execve returns only on failure, and the exit code 127 is the same one used for every failed
    // step of the set-up.
    execve(path.c_str(), argv, envp);
    _exit(127);
}

// The pointers point into the caller's strings and stay valid only while argv is alive and
// unchanged. The cast is needed because execve takes char pointers.
std::vector<char *> ArgumentVector(const std::vector<std::string> &argv)
{
    std::vector<char *> child_argv;
    child_argv.reserve(argv.size() + 1);
    for (const std::string &word : argv) {
        child_argv.push_back(const_cast<char *>(word.c_str()));
    }
    child_argv.push_back(nullptr);
    return child_argv;
}

// Reads until end of file or an error other than EINTR. Bytes past the limit are still read but
// dropped, so the child never blocks on a full pipe. For example, with a limit of 10 and a
// 4096-byte read, 10 bytes are kept and later reads add nothing.
void ReadOutput(int fd, std::string *output, size_t limit)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        const size_t room = limit > output->size() ? limit - output->size() : 0;
        output->append(buffer, std::min(room, static_cast<size_t>(n)));
    }
}

// Retries when a signal interrupts the wait; any other waitpid error gives -1.
int WaitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return CommandRunner::ExitStatus(status);
}

} // namespace

// A relative path containing a slash is refused, so a tool is never looked up relative to the
// working directory. An empty result means the tool was not found.
std::string CommandRunner::FindTool(const std::string &name)
{
    if (name.empty()) {
        return std::string();
    }
    if (name[0] == '/') {
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    }
    if (name.find('/') != std::string::npos) {
        return std::string();
    }
    for (const char *folder : kToolFolders) {
        std::string candidate = std::string(folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::string();
}

// A tool that exits with code 3 gives 3. One killed by SIGKILL (9) gives 137. Any other status
// gives -1.
int CommandRunner::ExitStatus(int wait_status)
{
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    return WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status) : -1;
}

// Returns the child's pid without waiting for it, so the caller must reap the child. Standard
// input is /dev/null, because stdin_fd keeps its default.
pid_t CommandRunner::Start(const std::vector<std::string> &argv, const std::string &cwd,
                           int stdout_fd, int stderr_fd, int parent_death_signal)
{
    const std::string path = argv.empty() ? std::string() : FindTool(argv[0]);
    if (path.empty()) {
        return -1;
    }
    std::vector<char *> child_argv = ArgumentVector(argv);
    ChildSetup setup;
    setup.cwd = cwd.empty() ? nullptr : cwd.c_str();
    setup.stdout_fd = stdout_fd;
    setup.stderr_fd = stderr_fd;
    setup.parent_death_signal = parent_death_signal;
    // The pid is taken before fork so that the child can compare it with getppid and detect a
    // parent that died in between.
    setup.parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        ExecChild(path, child_argv.data(), setup);
    }
    return pid < 0 ? -1 : pid;
}

int CommandRunner::Run(const std::vector<std::string> &argv, std::string *output,
                       size_t output_limit)
{
    if (argv.empty()) {
        return -1;
    }
    const std::string path = FindTool(argv[0]);
    if (path.empty()) {
        return -1;
    }
    std::vector<char *> child_argv = ArgumentVector(argv);

    Pipe out_pipe;
    // The pipe is created only when output is wanted; otherwise the child's standard output is
    // /dev/null.
    if (output && !out_pipe.Open()) {
        return -1;
    }
    ChildSetup setup;
    setup.stdout_fd = output ? out_pipe.write_end() : -1;
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        ExecChild(path, child_argv.data(), setup);
    }
    if (output) {
        // The parent's own write end must be closed first, or read would never see end of file.
        // Reading happens before the wait, so a child with a lot of output cannot deadlock against
        // a full pipe.
        out_pipe.CloseWriteEnd();
        output->clear();
        ReadOutput(out_pipe.read_end(), output, output_limit);
    }
    return WaitFor(pid);
}

// The whole input goes into the pipe before the fork, so the parent never waits
// on a tool that does not read: the size check keeps the write from blocking.
int CommandRunner::RunWithInput(const std::vector<std::string> &argv, const std::string &input)
{
    const std::string path = argv.empty() ? std::string() : FindTool(argv[0]);
    if (path.empty() || input.size() > kMaxInput) {
        return -1;
    }
    std::vector<char *> child_argv = ArgumentVector(argv);
    Pipe in_pipe;
    if (!in_pipe.Open()) {
        return -1;
    }
    ssize_t written;
    do {
        // A short write also counts as a failure, through the size comparison below.
        written = write(in_pipe.write_end(), input.data(), input.size());
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(input.size())) {
        return -1;
    }
    // Closed before fork, so the child's standard input reaches end of file right after the input.
    in_pipe.CloseWriteEnd();
    ChildSetup setup;
    setup.stdin_fd = in_pipe.read_end();
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        ExecChild(path, child_argv.data(), setup);
    }
    // The child already holds the read end as its standard input, so the parent's copies can go.
    in_pipe.CloseBoth();
    return WaitFor(pid);
}
