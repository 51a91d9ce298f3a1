#include "certificate_maker.h"
#include "http_post.h"
#include "tls_channel.h"
#include "unique_fd.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace {

constexpr int kWaitMs = 10000;
constexpr size_t kMaxFrame = 4096;
constexpr long kConnectSeconds = 5;
constexpr long kTransferSeconds = 10;
// curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION)
constexpr char kUnverifiedPeer[] = "SSL peer certificate or SSH remote key was not OK";

// A listening TCP socket on a free loopback port.
UniqueFd ListenOnLoopback(uint16_t *port)
{
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The zeroed address has port 0, so bind lets the kernel pick a free port, and getsockname
    // reads back which one it chose.
    if (!fd.Valid() || bind(fd.Get(), reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        listen(fd.Get(), 1) != 0 ||
        getsockname(fd.Get(), reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        // If any step fails, the function returns an invalid descriptor and leaves *port
        // unchanged.
        return UniqueFd();
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// A collector whose certificate, made out for its very address, comes from an
// authority no system trusts: the POST must stop at the handshake, whatever
// the answer would have been.
TEST(HttpPost, RefusesACollectorWhoseCertificateItCannotVerify)
{
    controller_sim::ControllerCertificates made;
    std::string error;
    ASSERT_TRUE(controller_sim::MakeControllerCertificates({"127.0.0.1"}, &made, &error)) << error;
    const hxwire::SslCtxPtr context =
        hxwire::MakeServerTlsContext(made.certificate, made.private_key, &error);
    ASSERT_TRUE(context) << error;
    uint16_t port = 0;
    const UniqueFd listener = ListenOnLoopback(&port);
    ASSERT_TRUE(listener.Valid());

    std::thread collector([&listener, &context] {
        pollfd waiting{listener.Get(), POLLIN, 0};
        // The thread gives up after kWaitMs if no client connects, so join cannot hang.
        if (poll(&waiting, 1, kWaitMs) != 1) {
            return;
        }
        UniqueFd peer(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        std::string refused;
        // Only the handshake attempt matters here; its result and refusal text are ignored.
        hxwire::TlsChannel::Accept(context.get(), std::move(peer), kWaitMs, kMaxFrame, &refused);
    });
    HttpPost post("https://127.0.0.1:" + std::to_string(port) + "/collect", kConnectSeconds,
                  kTransferSeconds);
    post.SetBody("data_list=x", {{"Content-Type", "application/x-www-form-urlencoded"}});
    std::string sendError;
    // Send fails at certificate verification before any answer could arrive.
    EXPECT_FALSE(post.Send(&sendError));
    EXPECT_EQ(kUnverifiedPeer, sendError);
    collector.join();
}

} // namespace
