/*
 * Talks to the tunnel launcher over a Unix stream socket with newline-terminated JSON lines. Start
 * connects, checks the peer's uid, sends the start request and enters kStarting; Stop moves from
 * kUp to kStopping by sending a stop line. Read gathers bytes in buffer_ and hands each complete
 * line to HandleLine, which turns it into an Outcome according to the current state. Ended and
 * CheckDeadline map a closed, broken or late connection to the outcome that the state implies.
 * Close resets the descriptor, buffer and state together.
 */
#include "launcher_link.h"

#include "json_value.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platformsdk {
namespace {

// The launcher's lines are short; anything longer is not the launcher.
constexpr size_t kMaxLine = 16 * 1024;
// The trailing newline is required because the launcher reads whole lines.
constexpr char kStopRequest[] = "{\"op\":\"stop\"}\n";

} // namespace

LauncherLink::LauncherLink(std::string socket_path, int timeout_ms)
    : socket_path_(std::move(socket_path)), timeout_(timeout_ms)
{
}

bool LauncherLink::Connect(std::string *reason)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating NUL, hence >=; the memcpy below copies that NUL too.
    if (socket_path_.size() >= sizeof(address.sun_path)) {
        *reason = "隧道启动器的套接字路径过长";
        return false;
    }
    std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
    // Nonblocking, so Read's recv never holds up the network thread.
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid() ||
        connect(fd.Get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) < 0) {
        *reason = "无法连接隧道启动器 " + socket_path_ + ": " + std::strerror(errno);
        return false;
    }
    // Only root (the installed service) or this user (a test's own
    // launcher) may tell the library that its tunnel runs.
    ucred peer{};
    socklen_t size = sizeof(peer);
    // SO_PEERCRED gives the uid of the process on the other end of the socket.
    if (getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) < 0 ||
        (peer.uid != 0 && peer.uid != geteuid())) {
        *reason = "隧道启动器 " + socket_path_ + " 不属于 root，未使用";
        return false;
    }
    // The buffer is cleared so that a partial line from an earlier connection cannot join the new
    // one.
    fd_ = std::move(fd);
    buffer_.clear();
    return true;
}

bool LauncherLink::SendLine(const std::string &line, std::string *reason)
{
    // A fresh connection's buffer takes a request line whole.
    const ssize_t sent = send(fd_.Get(), line.data(), line.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(line.size())) {
        *reason = std::string("无法向隧道启动器发送请求: ") +
                  (sent < 0 ? std::strerror(errno) : "请求未能一次发出");
        return false;
    }
    // The deadline starts only once a line has gone out. It is what CheckDeadline and MsToDeadline
    // measure against.
    deadline_ = Clock::now() + timeout_;
    return true;
}

bool LauncherLink::Start(const cJSON *tunnel, const cJSON *gateways, std::string *reason)
{
    // Closing first makes a new start replace any earlier connection, and with it whatever tunnel
    // the launcher had started for that connection.
    Close();
    if (!Connect(reason)) {
        return false;
    }
    // A deep copy is sent, so the caller's object is not changed; any "op" it carries is replaced
    // by "start".
    hxwire::JsonPtr request(cJSON_Duplicate(tunnel, true));
    cJSON_DeleteItemFromObjectCaseSensitive(request.get(), "op");
    cJSON_AddStringToObject(request.get(), "op", "start");
    // Gateways that are only names have nothing for the relay; the launcher
    // checks the others like every value of the request.
    cJSON_DeleteItemFromObjectCaseSensitive(request.get(), "gateways");
    cJSON *real = nullptr;
    const cJSON *gateway = nullptr;
    // cJSON_ArrayForEach visits nothing for a null list, so a request without granted gateways has
    // no "gateways" key at all.
    cJSON_ArrayForEach(gateway, gateways)
    {
        if (cJSON_GetObjectItemCaseSensitive(gateway, "grant") == nullptr) {
            continue;
        }
        // The array is created only for the first gateway that has a grant.
        if (real == nullptr) {
            real = cJSON_AddArrayToObject(request.get(), "gateways");
        }
        cJSON *copy = cJSON_Duplicate(gateway, true);
        // The "up" field of each copied gateway is left out of the request.
        cJSON_DeleteItemFromObjectCaseSensitive(copy, "up");
        cJSON_AddItemToArray(real, copy);
    }
    if (!SendLine(hxwire::PrintJson(request.get()) + "\n", reason)) {
        // On a failed send the link returns to kIdle with no descriptor.
        Close();
        return false;
    }
    state_ = State::kStarting;
    return true;
}

bool LauncherLink::Stop()
{
    if (state_ != State::kUp) {
        return false;
    }
    std::string ignored;
    if (!SendLine(kStopRequest, &ignored)) {
        // Closing takes the tunnel down all the same.
        Close();
        return false;
    }
    state_ = State::kStopping;
    return true;
}

void LauncherLink::Close()
{
    fd_.Reset();
    buffer_.clear();
    state_ = State::kIdle;
}

LauncherLink::Outcome LauncherLink::Read(std::string *reason)
{
    // A new recv happens only when no complete line is already buffered, so lines left over from
    // an earlier call are handled first. Each call does at most one recv, and the descriptor is
    // polled again for the rest.
    if (buffer_.find('\n') == std::string::npos) {
        char chunk[4096];
        const ssize_t count = recv(fd_.Get(), chunk, sizeof(chunk), 0);
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
            return Outcome::kNothing;
        }
        if (count <= 0) {
            return Ended(count == 0 ? "隧道启动器关闭了连接" : std::strerror(errno), reason);
        }
        buffer_.append(chunk, static_cast<size_t>(count));
    }
    // Lines are handled in order until one yields an outcome. If the link stays open (kUp), later
    // lines remain buffered for the next Read.
    for (size_t newline = buffer_.find('\n'); newline != std::string::npos;
         newline = buffer_.find('\n')) {
        const std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        const Outcome outcome = HandleLine(line, reason);
        if (outcome != Outcome::kNothing) {
            return outcome;
        }
    }
    // Only the unfinished remainder is measured: 16385 bytes without a newline end the connection.
    return buffer_.size() > kMaxLine ? Ended("隧道启动器的应答过长", reason) : Outcome::kNothing;
}

LauncherLink::Outcome LauncherLink::HandleLine(const std::string &line, std::string *reason)
{
    hxwire::JsonPtr root = hxwire::ParseJson(line);
    if (!cJSON_IsObject(root.get())) {
        return Ended("隧道启动器的应答无法识别", reason);
    }
    // A "down" event is accepted in any state and always closes the link.
    if (hxwire::JsonStringOr(root.get(), "event") == "down") {
        *reason = hxwire::JsonStringOr(root.get(), "reason", "隧道已停止");
        Close();
        return Outcome::kWentDown;
    }
    // An answer without "ok" counts as a refusal.
    const bool ok = hxwire::JsonBoolOr(root.get(), "ok", false);
    switch (state_) {
    case State::kStarting:
        if (ok) {
            state_ = State::kUp;
            dns_back_end_ = hxwire::JsonStringOr(root.get(), "dns");
            return Outcome::kUp;
        }
        *reason = hxwire::JsonStringOr(root.get(), "error", "隧道启动器拒绝了请求");
        Close();
        return Outcome::kStartFailed;
    // While stopping, any object answer, whatever its "ok", counts as stopped.
    case State::kStopping:
        Close();
        return Outcome::kStopped;
    // In kUp or kIdle, lines other than "down" are ignored.
    case State::kUp:
    case State::kIdle:
        break;
    }
    return Outcome::kNothing;
}

LauncherLink::Outcome LauncherLink::Ended(const std::string &why, std::string *reason)
{
    // The state is saved because Close resets it to kIdle.
    const State was = state_;
    Close();
    *reason = why;
    switch (was) {
    case State::kStarting:
        return Outcome::kStartFailed;
    case State::kUp:
        return Outcome::kWentDown;
    case State::kStopping:
        return Outcome::kStopped;
    // In kIdle the reason is still set, but kNothing is returned.
    case State::kIdle:
        break;
    }
    return Outcome::kNothing;
}

LauncherLink::Outcome LauncherLink::CheckDeadline(std::string *reason)
{
    // Only an awaited answer (kStarting or kStopping) has a deadline.
    if ((state_ != State::kStarting && state_ != State::kStopping) || Clock::now() < deadline_) {
        return Outcome::kNothing;
    }
    return Ended("隧道启动器无应答", reason);
}

int LauncherLink::MsToDeadline() const
{
    if (state_ != State::kStarting && state_ != State::kStopping) {
        return -1;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    // duration_cast truncates, so 1 is added: 0.4 ms left reads as 0 and becomes 1. This keeps
    // poll from waking before the deadline and spinning.
    return left < 0 ? 0 : static_cast<int>(left) + 1;
}

} // namespace platformsdk
