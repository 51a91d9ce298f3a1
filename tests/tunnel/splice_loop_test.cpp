// The relay's splice loop on loopback: an application's connection joined to an
// onward connection whose connect is still under way.
#include "splice_loop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Bounds every poll and wait, so that a broken loop fails the test instead of hanging it.
constexpr int kTimeoutMs = 10000;

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A listener on a free loopback port.
UniqueFd Listen(uint16_t &port)
{
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Binding port 0 lets the kernel pick a free port, and getsockname then reads which one it
    // chose.
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof(address);
    if (bind(fd.Get(), reinterpret_cast<sockaddr *>(&address), sizeof(address)) < 0 ||
        listen(fd.Get(), 4) < 0 ||
        getsockname(fd.Get(), reinterpret_cast<sockaddr *>(&address), &length) < 0) {
        return UniqueFd();
    }
    port = ntohs(address.sin_port);
    return fd;
}

UniqueFd ConnectTo(uint16_t port, bool nonblocking)
{
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0));
    const sockaddr_in address = Loopback(port);
    // A nonblocking connect reports EINPROGRESS while the handshake is still pending, so that
    // counts as success here.
    if (connect(fd.Get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) < 0 &&
        errno != EINPROGRESS) {
        return UniqueFd();
    }
    return fd;
}

UniqueFd Accept(int listener)
{
    pollfd ready = {listener, POLLIN, 0};
    // Polls first, so a connection that never arrives gives an invalid fd after the timeout
    // instead of blocking.
    if (poll(&ready, 1, kTimeoutMs) != 1) {
        return UniqueFd();
    }
    return UniqueFd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

// Everything until the end of stream (or an error: errno then tells which).
std::string ReadAll(int fd, int *error)
{
    std::string text;
    char buffer[65536];
    *error = 0;
    for (;;) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, kTimeoutMs) != 1) {
            *error = ETIMEDOUT;
            return text;
        }
        const ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
        // 0 is the end of stream and leaves error 0. A negative count stores errno, for example
        // ECONNRESET after a reset.
        if (count <= 0) {
            *error = count < 0 ? errno : 0;
            return text;
        }
        text.append(buffer, static_cast<size_t>(count));
    }
}

void SendAllAndHalfClose(int fd, const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE in
        // the test process. On an error the half-close is skipped.
        const ssize_t count = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (count <= 0) {
            return;
        }
        done += static_cast<size_t>(count);
    }
    shutdown(fd, SHUT_WR);
}

std::string RandomBytes(size_t size)
{
    // Seeded with the size, so each size always yields the same bytes.
    std::mt19937 random(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (char &byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

bool WaitFor(const std::atomic<int> &value, int wanted)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    // Checks every 5 ms until the value matches or kTimeoutMs runs out, then reports whether it
    // matched.
    while (value.load() != wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return value.load() == wanted;
}

class SpliceLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The loop is started before any pair is joined.
        ASSERT_TRUE(loop_.Start());
        relay_listener_ = Listen(relay_port_);
        server_listener_ = Listen(server_port_);
        ASSERT_TRUE(relay_listener_.Valid() && server_listener_.Valid());
    }

    // The application's connection as the relay accepted it, joined to a
    // connection towards port whose connect has only been started.
    void JoinApplicationTo(uint16_t port)
    {
        // The application side connects blocking, and Accept returns the relay's end of that
        // connection.
        application_ = ConnectTo(relay_port_, false);
        UniqueFd accepted = Accept(relay_listener_.Get());
        // Nonblocking, so the connect is usually still under way when Join receives it.
        UniqueFd onward = ConnectTo(port, true);
        ASSERT_TRUE(application_.Valid() && accepted.Valid() && onward.Valid());
        // Release hands both descriptors to the loop, so the UniqueFd locals no longer close them.
        loop_.Join(accepted.Release(), onward.Release());
    }

    // Declared before loop_, so the counter exists when loop_'s callback may run and is destroyed
    // only after loop_.
    std::atomic<int> ended_{0};
    SpliceLoop loop_{[this] { ++ended_; }};
    uint16_t relay_port_ = 0;
    uint16_t server_port_ = 0;
    UniqueFd relay_listener_;
    UniqueFd server_listener_;
    UniqueFd application_;
};

// Larger than a pipe and the socket buffers, so that both directions block and
// resume on the way; each end's half-close reaches the other side after its
// last byte, while the other direction goes on.
TEST_F(SpliceLoopTest, CarriesBothWaysAndPassesOnEachHalfClose)
{
    JoinApplicationTo(server_port_);
    UniqueFd server = Accept(server_listener_.Get());
    ASSERT_TRUE(server.Valid());
    // 6 MiB and 5 MiB: far beyond the pipe and socket buffers, so both directions fill up and must
    // resume.
    const std::string request = RandomBytes(size_t{6} << 20);
    const std::string answer = RandomBytes(size_t{5} << 20);

    std::thread application_writer(SendAllAndHalfClose, application_.Get(), request);
    int error = 0;
    EXPECT_TRUE(ReadAll(server.Get(), &error) == request) << "request differs";
    EXPECT_EQ(0, error);
    application_writer.join();
    // After one direction is fully closed, the pair is still live, so no end has been counted yet.
    EXPECT_EQ(0, ended_.load()) << "the answer's direction is still open";

    std::thread server_writer(SendAllAndHalfClose, server.Get(), answer);
    EXPECT_TRUE(ReadAll(application_.Get(), &error) == answer) << "answer differs";
    EXPECT_EQ(0, error);
    server_writer.join();
    // Only after both directions have closed does the callback run, exactly once.
    EXPECT_TRUE(WaitFor(ended_, 1));
}

TEST_F(SpliceLoopTest, ResetsTheApplicationWhenTheOnwardConnectFails)
{
    uint16_t closed_port = 0;
    // The returned UniqueFd is a temporary that closes at the end of the statement, leaving a port
    // nothing listens on.
    Listen(closed_port); // closed again at once: nothing listens there
    JoinApplicationTo(closed_port);
    int error = 0;
    EXPECT_EQ("", ReadAll(application_.Get(), &error));
    // ECONNRESET, not a clean end of stream with error 0, so the loop reset the application's
    // connection.
    EXPECT_EQ(ECONNRESET, error);
    EXPECT_TRUE(WaitFor(ended_, 1));
}

TEST_F(SpliceLoopTest, EndsThePairWhenTheServerResets)
{
    JoinApplicationTo(server_port_);
    UniqueFd server = Accept(server_listener_.Get());
    ASSERT_TRUE(server.Valid());
    // Linger on with a zero timeout makes the close below send a reset instead of a normal close.
    const linger abort_on_close = {1, 0};
    setsockopt(server.Get(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof(abort_on_close));
    server.Reset();
    int error = 0;
    ReadAll(application_.Get(), &error);
    // Any end, reset or end of stream, passes; only a timeout would mean that the loop never
    // passed the reset on.
    EXPECT_NE(ETIMEDOUT, error) << "the application was left waiting";
    EXPECT_TRUE(WaitFor(ended_, 1));
}

} // namespace
