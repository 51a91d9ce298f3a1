/*
 * Runs microsocks as a child process on a free loopback port for the object's lifetime. The
 * constructor picks the port, spawns the program with optional credentials and polls until the
 * port accepts connections. pid_ records whether spawning worked, and the destructor checks it
 * before signalling and reaping.
 */
#include "socks5_proxy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace hx_test {

namespace {

const char kProgram[] = "/usr/bin/microsocks";
constexpr int kStartAttempts = 100;
constexpr auto kStartPoll = std::chrono::milliseconds(20);

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return where;
}

// Connects and closes at once; success means something listens on the port.
bool Accepts(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const sockaddr_in where = Loopback(port);
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr *>(&where), sizeof(where)) == 0;
    close(fd);
    return connected;
}

} // namespace

// Binding to port 0 lets the kernel pick an unused port, read back by getsockname; the socket is
// then closed, so nothing holds the port. Returns 0 if any step fails.
std::uint16_t FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where = Loopback(0);
    socklen_t length = sizeof(where);
    std::uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&where), sizeof(where)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&where), &length) == 0) {
        port = ntohs(where.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

bool Socks5Proxy::Installed()
{
    return access(kProgram, X_OK) == 0;
}

Socks5Proxy::Socks5Proxy(const std::string &user, const std::string &password)
{
    if (!Installed()) {
        return;
    }
    port_ = FreeLoopbackPort();
    const std::string port = std::to_string(port_);
    std::vector<std::string> words = {kProgram, "-i", "127.0.0.1", "-p", port};
    if (!user.empty()) {
        words.insert(words.end(), {"-u", user, "-P", password});
    }
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, kProgram, nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        return;
    }
    // At most 100 polls 20 ms apart, about two seconds. The constructor returns either way, so
    // Available() only says the child was spawned.
    for (int attempt = 0; attempt < kStartAttempts && !Accepts(port_); ++attempt) {
        std::this_thread::sleep_for(kStartPoll);
    }
}

Socks5Proxy::~Socks5Proxy()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace hx_test
