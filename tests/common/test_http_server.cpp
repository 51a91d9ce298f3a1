/*
 * Serves scripted HTTP/1.1 replies to tests. The constructor binds an IPv4 listening socket and
 * starts AcceptLoop, which gives each accepted connection its own thread running Serve. Serve
 * reads one request through Reader, records it, answers with the next queued or default reply and
 * closes the connection. The reply queue, recorded requests, thread list and stop flag are guarded
 * by mutex_, and changed_ wakes WaitForRequests. Stopping goes through the eventfd wakeFd_, which
 * every blocking poll here also watches, so all threads return and can be joined.
 */
#include "test_http_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hx_test {

namespace {

const char *ReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Retries short writes and EINTR until the whole string is out. MSG_NOSIGNAL turns a write to a
// closed peer into an error return instead of a SIGPIPE that would kill the test process.
bool SendAll(int fd, const std::string &data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Sends everything unless the server stops first; false when the peer went
// away or the server stopped. Never blocks past a stop.
bool SendUnlessStopped(int fd, int wakeFd, const std::string &data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        // Waits for room to write or for the stop signal. Because the stop check comes before each
        // send, a client that stops reading an endless reply cannot keep this thread blocked.
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (fds[1].revents & POLLIN) || (fds[0].revents & (POLLERR | POLLHUP))) {
            return false;
        }
        // MSG_DONTWAIT keeps this send from blocking when less room is free than asked for; EAGAIN
        // loops back to poll.
        const ssize_t n =
            send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Trailing carriage returns are stripped too, so a value of " gzip \t" becomes "gzip". An
// all-blank value gives an empty string.
std::string Trim(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Reads from one connection until the server stops or the peer goes away.
class Reader {
public:
    // Owns neither descriptor: Serve closes fd and the server closes wakeFd_.
    Reader(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}

    // Everything up to (not including) `delimiter`, which is consumed.
    bool ReadUntil(const std::string &delimiter, std::string *out)
    {
        // Bytes past the delimiter stay in buffer_, so body bytes that arrived in the same recv as
        // the head are still seen by later reads.
        for (;;) {
            const auto at = buffer_.find(delimiter);
            if (at != std::string::npos) {
                *out = buffer_.substr(0, at);
                buffer_.erase(0, at + delimiter.size());
                return true;
            }
            if (!Fill()) {
                return false;
            }
        }
    }

    // Appends to out instead of replacing it, which lets ReadChunkedBody join chunks. Size 0
    // succeeds without reading.
    bool ReadExactly(std::size_t size, std::string *out)
    {
        while (buffer_.size() < size) {
            if (!Fill()) {
                return false;
            }
        }
        out->append(buffer_, 0, size);
        buffer_.erase(0, size);
        return true;
    }

private:
    // Blocks until the connection has data or the stop eventfd fires, then appends one recv of up
    // to 16 KiB. Returns false on stop, poll error, recv error, or orderly close (recv returning
    // 0).
    bool Fill()
    {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        for (;;) {
            const int ready = poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0 || (fds[1].revents & POLLIN)) {
                return false;
            }
            break;
        }
        char chunk[16384];
        const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
        if (n <= 0) {
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    int wakeFd_;
    std::string buffer_;
};

// Each size line is hex, read with strtoul, so "1a;ext=v" gives 26; that many bytes and a CRLF
// follow. Size 0 ends the body after trailer lines up to the first empty one. Example:
// "5\r\nhello\r\n0\r\n\r\n" leaves "hello".
bool ReadChunkedBody(Reader &reader, std::string *body)
{
    for (;;) {
        std::string sizeLine;
        if (!reader.ReadUntil("\r\n", &sizeLine)) {
            return false;
        }
        const std::size_t size = std::strtoul(sizeLine.c_str(), nullptr, 16);
        if (size == 0) {
            std::string trailer;
            do {
                if (!reader.ReadUntil("\r\n", &trailer)) {
                    return false;
                }
            } while (!trailer.empty());
            return true;
        }
        std::string crlf;
        if (!reader.ReadExactly(size, body) || !reader.ReadExactly(2, &crlf)) {
            return false;
        }
    }
}

// The request line is split at its first two spaces, so "GET /a?b=1 HTTP/1.1" gives GET and
// /a?b=1; fewer than two spaces fails. Each later line is split at its first colon. The name is
// kept as sent and the value is trimmed; lines without a colon are skipped.
bool ParseHead(const std::string &head, HttpRequest *request)
{
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string::npos || secondSpace == std::string::npos) {
        return false;
    }
    request->method = requestLine.substr(0, firstSpace);
    request->target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);

    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            request->headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
        }
    }
    return true;
}

} // namespace

std::string HttpRequest::Header(const std::string &name) const
{
    for (const auto &header : headers) {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0) {
            return header.second;
        }
    }
    return std::string();
}

// Unlike Header, this tells an empty-valued header from a missing one, which Serve relies on for
// Content-Length.
bool HttpRequest::HasHeader(const std::string &name) const
{
    for (const auto &header : headers) {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

HttpReply HttpReply::Status(int status, std::string body)
{
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

HttpReply HttpReply::NeverAnswer()
{
    HttpReply reply;
    reply.neverAnswer = true;
    return reply;
}

// Repeats one fixed snippet until the body holds at least 64 KiB; Serve resends the whole body on
// each pass.
HttpReply HttpReply::Endless()
{
    constexpr std::size_t kChunk = 64 * 1024;
    HttpReply reply;
    reply.endless = true;
    reply.body.reserve(kChunk);
    while (reply.body.size() < kChunk) {
        reply.body += "var returnCitySN = {\"cip\": \"203.0.113.7\"}; ";
    }
    return reply;
}

// The port stays 0 from the memset, so the kernel picks a free port, and getsockname reads it back
// into port_.
TestHttpServer::TestHttpServer(const std::string &address_text) : address_(address_text)
{
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listenFd_ < 0 || wakeFd_ < 0) {
        throw std::runtime_error(std::string("test server: ") + std::strerror(errno));
    }
    const int yes = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    socklen_t length = sizeof(address);
    if (inet_pton(AF_INET, address_.c_str(), &address.sin_addr) != 1 ||
        bind(listenFd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        listen(listenFd_, 64) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        close(listenFd_);
        close(wakeFd_);
        throw std::runtime_error(std::string("test server: ") + std::strerror(error));
    }
    port_ = ntohs(address.sin_port);
    // Started last, once listenFd_, wakeFd_ and port_ are set, because the thread uses them at
    // once.
    acceptThread_ = std::thread(&TestHttpServer::AcceptLoop, this);
}

TestHttpServer::~TestHttpServer()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock before the eventfd write, so any thread woken by wakeFd_ then sees
        // Stopping() return true.
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof(one));
    // The accept thread is joined first, so no connection thread can be added while connections_
    // is swapped out and joined.
    acceptThread_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections.swap(connections_);
    }
    for (auto &connection : connections) {
        connection.join();
    }
    close(listenFd_);
    close(wakeFd_);
}

std::string TestHttpServer::Url(const std::string &path) const
{
    return "http://" + address_ + ":" + std::to_string(port_) + path;
}

void TestHttpServer::SetDefaultReply(HttpReply reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    defaultReply_ = std::move(reply);
}

// Queued replies are used first-in first-out, one per request, before falling back to the default.
void TestHttpServer::QueueReply(HttpReply reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(std::move(reply));
}

std::vector<HttpRequest> TestHttpServer::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::size_t TestHttpServer::RequestCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

bool TestHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked under the lock before waiting and after each wake-up. Requests that
    // arrived before the call therefore count, and spurious wake-ups are ignored.
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool TestHttpServer::Stopping() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

// With an empty queue the default is copied, so it stays in place for later requests.
HttpReply TestHttpServer::NextReply()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (queued_.empty()) {
        return defaultReply_;
    }
    HttpReply reply = std::move(queued_.front());
    queued_.pop_front();
    return reply;
}

void TestHttpServer::AcceptLoop()
{
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (fds[1].revents & POLLIN)) {
            return;
        }
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is skipped, and polling resumes.
        if (fd < 0) {
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.emplace_back(&TestHttpServer::Serve, this, fd);
    }
}

void TestHttpServer::Serve(int fd)
{
    Reader reader(fd, wakeFd_);
    HttpRequest request;
    std::string head;
    // A request counts only if its head ends in a blank line and its request line parses.
    bool complete = reader.ReadUntil("\r\n\r\n", &head) && ParseHead(head, &request);
    // The interim reply lets a client that waits for it send its body; the final reply follows
    // later on the same connection.
    if (complete && strcasecmp(request.Header("Expect").c_str(), "100-continue") == 0) {
        complete = SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (complete) {
        // Chunked encoding takes precedence over Content-Length. With neither header the body
        // stays empty, and an unparsable length reads as 0.
        if (strcasecmp(request.Header("Transfer-Encoding").c_str(), "chunked") == 0) {
            complete = ReadChunkedBody(reader, &request.body);
        } else if (request.HasHeader("Content-Length")) {
            const std::size_t length =
                std::strtoul(request.Header("Content-Length").c_str(), nullptr, 10);
            complete = reader.ReadExactly(length, &request.body);
        }
    }
    // An incomplete request is neither recorded nor answered, and it takes no queued reply.
    if (!complete) {
        close(fd);
        return;
    }

    // The reply is claimed before the request is recorded. A test that sees the count rise
    // therefore knows its queued reply is already taken.
    const HttpReply reply = NextReply();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }
    changed_.notify_all();

    // stopping_ is checked after each wake-up; the destructor sets it before signalling, so this
    // loop ends on stop.
    if (reply.neverAnswer) {
        pollfd wake = {wakeFd_, POLLIN, 0};
        while (!Stopping()) {
            poll(&wake, 1, -1);
        }
    } else if (reply.endless) {
        // No Content-Length is sent, so the client can only read until the connection closes.
        std::string head = "HTTP/1.1 200 OK\r\n";
        for (const auto &header : reply.headers) {
            head += header.first + ": " + header.second + "\r\n";
        }
        head += "Connection: close\r\n\r\n";
        if (SendUnlessStopped(fd, wakeFd_, head)) {
            while (SendUnlessStopped(fd, wakeFd_, reply.body)) {
            }
        }
    } else {
        std::string response =
            "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonPhrase(reply.status) + "\r\n";
        for (const auto &header : reply.headers) {
            response += header.first + ": " + header.second + "\r\n";
        }
        // Example: Status(404, "x") sends "HTTP/1.1 404 Not Found", the reply's own headers,
        // "Content-Length: 1", "Connection: close", a blank line and then "x".
        response += "Content-Length: " + std::to_string(reply.body.size()) +
                    "\r\nConnection: close\r\n\r\n" + reply.body;
        SendAll(fd, response);
    }
    close(fd);
}

} // namespace hx_test
