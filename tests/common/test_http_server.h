#ifndef HX_TEST_HTTP_SERVER_H
#define HX_TEST_HTTP_SERVER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hx_test {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it (chunked bodies already joined).
struct HttpRequest {
    std::string method;
    std::string target; // path and query, e.g. "/sa?project=x"
    HttpHeaders headers;
    std::string body;

    // First header of that name, compared without regard to case; "" if none.
    std::string Header(const std::string &name) const;
    bool HasHeader(const std::string &name) const;
};

// What the server answers to one request.
struct HttpReply {
    int status = 200;
    std::string body;
    HttpHeaders headers; // Content-Length and Connection are added
    // Record the request but never answer it; the connection stays open until
    // the server stops. For time-out and cancellation tests.
    bool neverAnswer = false;
    // Answer 200 with a body that never ends: `body` sent over and over, with
    // no length, until the client goes away or the server stops. For tests of
    // bounded reads.
    bool endless = false;

    static HttpReply Status(int status, std::string body = std::string());
    static HttpReply NeverAnswer();
    static HttpReply Endless();
};

// A small HTTP/1.1 server on 127.0.0.1 (or another IPv4 address of this
// host) with a free port, for tests. Every connection is served on its own
// thread and closed after one reply. Replies are scripted: queued replies are
// used in order, then the default reply.
class TestHttpServer {
public:
    // Listens at once; throws std::runtime_error on failure.
    explicit TestHttpServer(const std::string &address = "127.0.0.1");
    ~TestHttpServer(); // stops, unblocks never-answered requests, joins threads
    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    std::uint16_t port() const { return port_; }
    // "http://<address>:<port>" + path
    std::string Url(const std::string &path = "/") const;

    void SetDefaultReply(HttpReply reply);
    void QueueReply(HttpReply reply);

    std::vector<HttpRequest> Requests() const;
    std::size_t RequestCount() const;
    // Waits until at least `count` requests arrived; false on time-out.
    bool WaitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    void AcceptLoop();
    void Serve(int fd);
    HttpReply NextReply();
    bool Stopping() const;

    std::string address_;
    int listenFd_ = -1;
    int wakeFd_ = -1; // eventfd: readable once the server stops
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    HttpReply defaultReply_;
    std::deque<HttpReply> queued_;
    std::vector<HttpRequest> requests_;

    std::vector<std::thread> connections_; // guarded by mutex_
    std::thread acceptThread_;
};

} // namespace hx_test

#endif // HX_TEST_HTTP_SERVER_H
