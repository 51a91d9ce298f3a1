/*
 * Simulates an identity provider's login page over plain HTTP. Start binds an IPv4 listener and an
 * eventfd, then runs Serve on its own thread. Serve handles one client at a time through
 * ServeClient and Answer until Stop signals the eventfd. Answer issues one-time codes into codes_,
 * which RedeemCode consumes from other threads; the mutex orders the two. LoginUrl relies on Start
 * having set the address, the bound port and the state.
 */
#include "web_login_page.h"

#include "random_hex.h"
#include "thread_signals.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace controller_sim {

namespace {

constexpr size_t kCodeBytes = 16;
constexpr size_t kStateBytes = 8;
// Reading stops at this size even without the blank line that ends the headers, and whatever
// arrived is parsed as it is.
constexpr size_t kMaxRequest = 8192;
// Applies to each wait for more bytes, not to the request as a whole.
constexpr int kClientTimeoutMs = 2000;
constexpr auto kCodeLifetime = std::chrono::minutes(5);
const char kLoginPath[] = "/wechat/login";
const char kCallbackPath[] = "/wechat/callback";

std::string Errno(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A '+' becomes a space, and a '%' not followed by two hex digits is kept literally: "a%2Fb+c"
// gives "a/b c", while "100%" stays "100%".
std::string PercentDecode(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i] == '+' ? ' ' : text[i]);
        }
    }
    return out;
}

// Keeps only letters, digits and -_.~; every other byte becomes %XX in upper-case hex, so "/"
// turns into "%2F".
std::string PercentEncode(const std::string &text)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kDigits[c >> 4]);
            out.push_back(kDigits[c & 0x0F]);
        }
    }
    return out;
}

// The decoded value of a query parameter; empty when absent.
std::string QueryValue(const std::string &query, const std::string &name)
{
    size_t start = 0;
    // Pairs are split on '&', and both name and value are percent-decoded. The first pair with the
    // name wins, and a name with no '=' gives an empty value.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string pair = query.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (PercentDecode(pair.substr(0, equals)) == name) {
            return equals == std::string::npos ? std::string()
                                               : PercentDecode(pair.substr(equals + 1));
        }
        start = end + 1;
    }
    return std::string();
}

// Only plain web addresses may be redirected to, and nothing that could
// split the header.
bool UsableRedirect(const std::string &address)
{
    // Only the scheme prefix and CR/LF are checked; the host and path are taken as given.
    const bool web = address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
    return web && address.find_first_of("\r\n") == std::string::npos;
}

std::string StatusText(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    // Any status other than these three is labelled "Not Found".
    default:
        return "Not Found";
    }
}

} // namespace

WebLoginPage::WebLoginPage(std::string user) : user_(std::move(user)) {}

WebLoginPage::~WebLoginPage()
{
    Stop();
}

bool WebLoginPage::Start(const std::string &address, int port, std::string *error)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        *error = "not an IPv4 address: " + address;
        return false;
    }
    listener_.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    stop_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const int one = 1;
    if (!listener_.Valid() || !stop_.Valid()) {
        *error = Errno("socket");
        return false;
    }
    setsockopt(listener_.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    socklen_t length = sizeof(where);
    if (bind(listener_.Get(), reinterpret_cast<sockaddr *>(&where), sizeof(where)) != 0 ||
        listen(listener_.Get(), SOMAXCONN) != 0 ||
        getsockname(listener_.Get(), reinterpret_cast<sockaddr *>(&where), &length) != 0) {
        *error = Errno("web login page");
        return false;
    }
    address_ = address;
    // Read back from getsockname, so a requested port of 0 reports the port the kernel chose.
    port_ = ntohs(where.sin_port);
    // One state per Start; every LoginUrl of this run carries it.
    state_ = RandomHex(kStateBytes);
    // The thread starts last, after every field that Serve and LoginUrl read is set.
    thread_ = std::thread(&WebLoginPage::Serve, this);
    return true;
}

void WebLoginPage::Stop()
{
    // Joinable only after a successful Start, so calling Stop before Start, or a second time, does
    // nothing; the destructor relies on this.
    if (thread_.joinable()) {
        hxwire::SignalFd(stop_.Get());
        thread_.join();
    }
}

std::string WebLoginPage::LoginUrl() const
{
    const std::string origin = "http://" + address_ + ":" + std::to_string(port_);
    // The redirect address is this page's own callback, percent-encoded so that its ':' and '/'
    // stay inside the query value.
    return origin + kLoginPath +
           "?appid=controller-sim&redirect_uri=" + PercentEncode(origin + kCallbackPath) +
           "&state=" + state_;
}

std::string WebLoginPage::RedeemCode(const std::string &code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = codes_.find(code);
    if (found == codes_.end()) {
        return std::string();
    }
    const bool fresh = Clock::now() < found->second;
    // A found code is erased whether fresh or expired, so each code yields the user at most once.
    codes_.erase(found);
    return fresh ? user_ : std::string();
}

WebLoginPage::Reply WebLoginPage::Answer(const std::string &target)
{
    const size_t mark = target.find('?');
    const std::string path = target.substr(0, mark);
    const std::string query = mark == std::string::npos ? std::string() : target.substr(mark + 1);
    Reply reply;
    if (path == kCallbackPath) {
        reply.status = 200;
        reply.body = "<html><body><p>登录成功，请回到客户端。</p></body></html>";
        return reply;
    }
    // The callback page ignores its query, and any path other than these two keeps the default
    // 404.
    if (path != kLoginPath) {
        return reply;
    }
    const std::string redirect = QueryValue(query, "redirect_uri");
    if (!UsableRedirect(redirect)) {
        reply.status = 400;
        return reply;
    }
    // The code is made outside the lock; only the work on the map is guarded.
    const std::string code = RandomHex(kCodeBytes);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Clock::time_point now = Clock::now();
        // Expired codes are swept on each issue, so the map holds only codes still within their
        // lifetime plus the new one.
        for (auto it = codes_.begin(); it != codes_.end();) {
            it = it->second <= now ? codes_.erase(it) : std::next(it);
        }
        codes_[code] = now + kCodeLifetime;
    }
    reply.status = 302;
    // Appends with '&' when the redirect already has a query, and with '?' otherwise. The state
    // echoed is the one in this request, not state_.
    reply.location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&") +
                     "code=" + code + "&state=" + PercentEncode(QueryValue(query, "state"));
    return reply;
}

void WebLoginPage::Serve()
{
    hxwire::BlockSigpipe();
    for (;;) {
        pollfd fds[2] = {{listener_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
        // An interrupted poll loops again; the revents fields were zeroed when fds was rebuilt, so
        // neither branch fires.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        // Stop is checked before the listener, so it wins when both are ready.
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents != 0) {
            // Each client is served in full on this thread before the next poll, so a slow client
            // holds up the others.
            ServeClient(UniqueFd(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC)));
        }
    }
}

void WebLoginPage::ServeClient(UniqueFd client)
{
    if (!client.Valid()) {
        return;
    }
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequest) {
        pollfd fd = {client.Get(), POLLIN, 0};
        // A time-out, an error or a closed peer ends the connection with no reply.
        if (poll(&fd, 1, kClientTimeoutMs) <= 0) {
            return;
        }
        const ssize_t got = recv(client.Get(), buffer, sizeof(buffer), 0);
        if (got <= 0) {
            return;
        }
        request.append(buffer, static_cast<size_t>(got));
    }
    // "GET <target> HTTP/1.1"
    const size_t first = request.find(' ');
    // For "GET /x HTTP/1.1", first is 3 and second is 6, so the target is "/x". A request that
    // does not start with GET gets 400.
    const size_t second = request.find(' ', first + 1);
    Reply reply;
    if (request.compare(0, first, "GET") == 0 && second != std::string::npos) {
        reply = Answer(request.substr(first + 1, second - first - 1));
    } else {
        reply.status = 400;
    }
    std::string answer =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + StatusText(reply.status) + "\r\n";
    if (!reply.location.empty()) {
        answer += "Location: " + reply.location + "\r\n";
    }
    answer += "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
              std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    size_t sent = 0;
    // send may write only part of the answer, so the loop continues from where it stopped and
    // gives up on the first error.
    while (sent < answer.size()) {
        const ssize_t wrote = send(client.Get(), answer.data() + sent, answer.size() - sent, 0);
        if (wrote <= 0) {
            return;
        }
        sent += static_cast<size_t>(wrote);
    }
}

} // namespace controller_sim
