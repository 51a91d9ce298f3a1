// Load driver for bench/platform_load.sh: many concurrent sessions through
// the real platform library, one process each (the library is one instance
// per process), against a running controller simulator.
//
//   platform_load --port P --template DIR --work DIR [--sessions N]
//                 [--baseline N] [--flood N] [--ramp-ms N] [--burst N] [--timing N]
//
// First `baseline` sessions one after another on the idle controller, then
// `sessions` at once, started `ramp-ms` apart: each knocks, logs in (external login, so that no
// password stretching on this one machine stands in for a thousand clients'
// own), and, once all are logged in, sends two requests. Meanwhile a flood of
// N garbage and N valid installation knocks from many loopback sources runs,
// and a user logs in with a password in the middle of it. Once all have sent
// their requests they keep sending more, and a burst of knocks from sources
// of their own is timed against the same burst on the idle controller (knock
// wait). Prints latency percentiles for both phases and their ratios. On the
// idle controller, `timing` knocks each with a user's right and a wrong
// password compare their answer times.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <openssl/rand.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "json_value.h"
#include "knock_keys.h"
#include "knock_packet.h"
#include "platformsdk.h"
#include "unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kExternalCode[] = "load-code";
constexpr char kLoadUser[] = "load";
constexpr char kPasswordUser[] = "demo";
constexpr char kPasswordUserPassword[] = "Demo@2024";
constexpr auto kPhaseLimit = std::chrono::seconds(180);

struct Options {
    int port = 0;
    std::string template_folder; // a client data folder prepared for the simulator
    std::string work;            // where each session's data folder goes
    int sessions = 1000;
    int baseline = 20;
    int flood = 10000;
    int ramp_ms = 10;          // between the starts of two sessions
    int burst = 1000;          // knocks timed while the sessions are busy
    int timing_samples = 2000; // knocks with the right and with a wrong password, each
};

constexpr int kBurstAnswerMs = 3000;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::string &path, const std::string &text, mode_t mode)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

std::string LoginText(int port, const std::string &user, const std::string &password,
                      const std::string &code)
{
    return R"({"command":"loginparam","content":{"ip":"127.0.0.1","backupip":"","port":)" +
           std::to_string(port) + R"(,"mode":"wechat","code":")" + code + R"(","user":")" + user +
           R"(","password":")" + password +
           R"(","version":"3.8.1.0219","osversion":"linux","captcha":"","location":{"ipaddr":""},)"
           R"("agent":{"ip":"","port":0,"user":"","password":""}}})";
}

// A fresh client data folder: the template's trust file, pinned key, secret
// and settings.
std::string MakeDataFolder(const Options &options, const std::string &name)
{
    const std::string data = options.work + "/" + name;
    mkdir(data.c_str(), 0700);
    mkdir((data + "/platform").c_str(), 0700);
    for (const char *file : {"controller-ca.pem", "controller-knock.pub", "knock.secret"}) {
        WriteAll(data + "/platform/" + file, ReadAll(options.template_folder + "/platform/" + file),
                 0600);
    }
    // Under load a handshake may wait; the library's own defaults otherwise.
    WriteAll(data + "/platform/platformsdk.conf", "connect_timeout_ms = 30000\n", 0600);
    return data;
}

// Events of one library instance, waited for by code.
class Events {
public:
    static int Callback(int code, const char *text, void *user)
    {
        auto *events = static_cast<Events *>(user);
        std::lock_guard<std::mutex> lock(events->mutex_);
        events->events_.emplace_back(code, text != nullptr ? text : "");
        events->arrived_.notify_all();
        return 0;
    }

    // The text of the next event that matches; empty when none came in time.
    template <typename Match> std::string Next(Match match, std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        std::string found;
        arrived_.wait_for(lock, limit, [&] {
            for (; taken_ < events_.size(); ++taken_) {
                if (match(events_[taken_].first, events_[taken_].second)) {
                    found = events_[taken_++].second;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::string Text(int code)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &event : events_) {
            if (event.first == code) {
                return event.second;
            }
        }
        return std::string();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::pair<int, std::string>> events_;
    size_t taken_ = 0;
};

int IntAt(const std::string &text, const char *outer, const char *key)
{
    hxwire::JsonPtr root = hxwire::ParseJson(text);
    const cJSON *object =
        outer != nullptr ? cJSON_GetObjectItemCaseSensitive(root.get(), outer) : root.get();
    return hxwire::JsonIntOr(object, key, -999999);
}

std::string CommandOf(const std::string &text)
{
    hxwire::JsonPtr root = hxwire::ParseJson(text);
    return hxwire::JsonStringOr(root.get(), "command");
}

// The result of login step 2, or -999999 when it did not come.
int Login(Events &events, int type, const std::string &text)
{
    if (QRVSDPLogin(type, text.c_str()) != 0) {
        return -999998;
    }
    // Step 2 ends a login; so does a failed knock or connection.
    const std::string step = events.Next(
        [](int code, const std::string &event) {
            return code == 0 &&
                   (IntAt(event, "content", "type") == 2 || IntAt(event, "content", "result") != 0);
        },
        kPhaseLimit);
    return step.empty() ? -999999 : IntAt(step, "content", "result");
}

// Knocks the library had to send again (its log names each later attempt).
int KnockRetries(const std::string &data)
{
    const std::string log = ReadAll(data + "/platform/platformsdk.log");
    int retries = 0;
    for (size_t at = log.find("] knock "); at != std::string::npos;
         at = log.find("] knock ", at + 1)) {
        retries += log.compare(at + 8, 2, "ac") != 0 ? 1 : 0; // not "knock accepted"
    }
    return retries;
}

// A thousand clients and a flooder would run on other machines; here they
// share the controller's. At the lowest priority they take only the time the
// controller leaves, so that its knocks and answers are not held up by the
// scheduler behind a thousand processes (HX_LOAD_NICE sets another level).
// Their own latency then includes waiting for this machine's CPU.
void YieldToTheController()
{
    const char *niceness = std::getenv("HX_LOAD_NICE");
    errno = 0;
    if (nice(niceness != nullptr ? std::atoi(niceness) : 19) == -1 && errno != 0) {
        std::perror("nice");
    }
}

// Blocks until the parent closes its end of the pipe.
void AwaitRelease(int fd)
{
    char byte;
    while (read(fd, &byte, 1) > 0 || errno == EINTR) {
    }
}

void Report(int fd, const std::string &line)
{
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        _exit(3);
    }
}

// Sends requests one after another until the parent closes `end`.
void KeepBusy(Events &events, const std::string &identity, int end)
{
    const std::string text = R"({"command":"resource","content":)" + identity + "}";
    for (;;) {
        pollfd released{end, POLLIN, 0};
        if (poll(&released, 1, 0) != 0) {
            return;
        }
        QRVSDPSendRequest(5, text.c_str());
        events.Next(
            [](int code, const std::string &event) {
                return code == 11 && CommandOf(event) == "resource";
            },
            std::chrono::seconds(10));
    }
}

// One session in a child process: knock and log in, report, wait until every
// session is in, send the two requests, report, wait, log out.
void RunSession(const Options &options, const std::string &name, int report, int go, int end)
{
    YieldToTheController();
    const std::string data = MakeDataFolder(options, name);
    Events events;
    if (QRVSDPInit(data.c_str(), 1) != 0) {
        Report(report, "login fail init");
        _exit(1);
    }
    QRVSDPSetEventCallBack(&Events::Callback, &events);
    const auto start = Clock::now();
    const int result = Login(events, 3, LoginText(options.port, "", "", kExternalCode));
    const double login_ms = MsSince(start);
    const bool knock_lost = events.Text(0).find("\"type\":0,\"result\":-10") != std::string::npos;
    Report(report, "login " + std::to_string(result == 0 ? 1 : 0) + " " + std::to_string(login_ms) +
                       " " + std::to_string(knock_lost ? 1 : 0));
    AwaitRelease(go);
    if (result == 0) {
        const std::string identity = R"({"userid":")" + std::string(kLoadUser) +
                                     R"(","username":")" + kLoadUser + R"(","accesskey":")" +
                                     events.Text(10) + "\"}";
        std::string line = "request";
        for (const auto &request : {std::make_pair(5, std::string("resource")),
                                    std::make_pair(9, std::string("visibleres"))}) {
            const auto sent = Clock::now();
            const std::string text =
                R"({"command":")" + request.second + R"(","content":)" + identity + "}";
            QRVSDPSendRequest(request.first, text.c_str());
            const std::string answer = events.Next(
                [&](int code, const std::string &event) {
                    return code == 11 && CommandOf(event) == request.second;
                },
                kPhaseLimit);
            const bool ok = !answer.empty() && IntAt(answer, nullptr, "result") == 100;
            line += " " + std::to_string(ok ? 1 : 0) + " " + std::to_string(MsSince(sent));
        }
        Report(report, line + " " + std::to_string(KnockRetries(data)));
        KeepBusy(events, identity, end);
    } else {
        Report(report, "request 0 0 0 0 " + std::to_string(KnockRetries(data)));
    }
    AwaitRelease(end);
    QRVSDPLogout();
    QRVSDPFini();
    _exit(0);
}

// A password login (the user's own knock) in the middle of the flood.
void RunPasswordLogin(const Options &options, int report)
{
    YieldToTheController();
    const std::string data = MakeDataFolder(options, "password-user");
    Events events;
    QRVSDPInit(data.c_str(), 1);
    QRVSDPSetEventCallBack(&Events::Callback, &events);
    const auto start = Clock::now();
    const int result =
        Login(events, 0, LoginText(options.port, kPasswordUser, kPasswordUserPassword, ""));
    Report(report, "password " + std::to_string(result) + " " + std::to_string(MsSince(start)));
    QRVSDPLogout();
    QRVSDPFini();
    _exit(0);
}

void Fire(const std::string &source, int port, const std::string &datagram)
{
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (bind(fd.Get(), reinterpret_cast<sockaddr *>(&from), sizeof(from)) == 0) {
        sendto(fd.Get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to),
               sizeof(to));
    }
}

// `count` garbage datagrams and `count` valid installation knocks, each from
// a source of its own, as fast as they go.
void RunFlood(const Options &options, int report)
{
    YieldToTheController();
    std::string secret = ReadAll(options.template_folder + "/platform/knock.secret");
    secret.erase(secret.find_last_not_of("\n") + 1);
    std::string error;
    hxwire::KnockPublicKey controller{};
    hxwire::KnockPublicKeyFromPem(
        ReadAll(options.template_folder + "/platform/controller-knock.pub"), &controller, &error);
    const hxwire::KnockKey mac1 = hxwire::DeriveMac1Key(controller, secret);
    const hxwire::KnockKey proof = hxwire::DeriveInstallationKnockKey(secret);
    const auto start = Clock::now();
    std::string garbage(hxwire::kKnockSize, '\0');
    for (int i = 0; i < options.flood; ++i) {
        const std::string suffix =
            std::to_string(i / 250 % 250 + 1) + "." + std::to_string(i % 250 + 1);
        RAND_bytes(reinterpret_cast<unsigned char *>(&garbage[0]),
                   static_cast<int>(garbage.size()));
        Fire("127.21." + suffix, options.port, garbage);
        hxwire::KnockPacket packet;
        packet.kind = hxwire::KnockKind::kInstallation;
        packet.timestamp = static_cast<int64_t>(time(nullptr));
        packet.nonce = hxwire::RandomKnockNonce();
        hxwire::KnockKey answer{};
        Fire("127." + std::to_string(22 + i / 62500) + "." + suffix, options.port,
             hxwire::SealKnock(packet, proof, controller, mac1, &answer));
    }
    Report(report, "flood " + std::to_string(options.flood) + " " + std::to_string(MsSince(start)));
    _exit(0);
}

// Wall-clock nanoseconds, the clock of the kernel's receive timestamps.
int64_t WallNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Takes one answer; returns when the kernel queued it (wall-clock
// nanoseconds), or -1 for none.
int64_t ReceiveAnswer(int fd)
{
    char answer[64];
    iovec part{answer, sizeof(answer)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    if (recvmsg(fd, &message, MSG_DONTWAIT) <= 0) {
        return -1;
    }
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
            timespec at{};
            std::memcpy(&at, CMSG_DATA(header), sizeof(at));
            return static_cast<int64_t>(at.tv_sec) * 1000000000 + at.tv_nsec;
        }
    }
    return WallNs();
}

// `count` valid installation knocks at once, each from a source of its own;
// reports each one's wait for its answer ("burst" and the milliseconds, -1
// for none within kBurstAnswerMs). The wait ends when the answer reached
// the knock's socket (the kernel's receive timestamp), not when this
// process, which shares the CPU with a thousand sessions, gets round to
// reading it.
void RunKnockBurst(const Options &options, int report, int count, int first_source)
{
    std::string secret = ReadAll(options.template_folder + "/platform/knock.secret");
    secret.erase(secret.find_last_not_of("\n") + 1);
    std::string error;
    hxwire::KnockPublicKey controller{};
    hxwire::KnockPublicKeyFromPem(
        ReadAll(options.template_folder + "/platform/controller-knock.pub"), &controller, &error);
    const hxwire::KnockKey mac1 = hxwire::DeriveMac1Key(controller, secret);
    const hxwire::KnockKey proof = hxwire::DeriveInstallationKnockKey(secret);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(options.port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    std::vector<UniqueFd> sockets;
    std::vector<std::string> knocks;
    const int on = 1;
    for (int i = 0; i < count; ++i) {
        const int n = first_source + i;
        const std::string source =
            "127.24." + std::to_string(n / 250 % 250) + "." + std::to_string(n % 250 + 1);
        sockets.emplace_back(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        setsockopt(sockets.back().Get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        bind(sockets.back().Get(), reinterpret_cast<sockaddr *>(&from), sizeof(from));
        hxwire::KnockPacket packet;
        packet.kind = hxwire::KnockKind::kInstallation;
        packet.timestamp = static_cast<int64_t>(time(nullptr));
        packet.nonce = hxwire::RandomKnockNonce();
        hxwire::KnockKey answer{};
        knocks.push_back(hxwire::SealKnock(packet, proof, controller, mac1, &answer));
    }
    std::vector<int64_t> sent(count);
    std::vector<int64_t> answered(count, -1);
    for (int i = 0; i < count; ++i) {
        sent[i] = WallNs();
        sendto(sockets[i].Get(), knocks[i].data(), knocks[i].size(), 0,
               reinterpret_cast<sockaddr *>(&to), sizeof(to));
    }
    std::vector<pollfd> fds;
    for (const UniqueFd &fd : sockets) {
        fds.push_back({fd.Get(), POLLIN, 0});
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kBurstAnswerMs);
    for (int left = count; left > 0 && Clock::now() < deadline;) {
        const int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (poll(fds.data(), fds.size(), std::max(ms, 1)) <= 0) {
            continue;
        }
        for (int i = 0; i < count; ++i) {
            if ((fds[i].revents & POLLIN) != 0 && answered[i] < 0 &&
                (answered[i] = ReceiveAnswer(fds[i].fd)) >= 0) {
                fds[i].fd = -1;
                --left;
            }
        }
    }
    std::string line = "burst";
    for (int i = 0; i < count; ++i) {
        // Answers that came in time but were not read before the deadline.
        answered[i] = answered[i] >= 0 ? answered[i] : ReceiveAnswer(sockets[i].Get());
        const double ms = static_cast<double>(answered[i] - sent[i]) / 1e6;
        line += " " + std::to_string(answered[i] >= 0 && ms <= kBurstAnswerMs ? ms : -1.0);
    }
    Report(report, line);
}

// Answer times of user knocks with the right and with a wrong password,
// alternated so that the machine's changing load falls on both alike; the
// answer either way tells nothing, and neither may its time. Prints the
// means, their difference and Welch's t (|t| beyond about 3 is a
// difference the samples show).
void TimeRightAndWrongPasswords(const Options &options)
{
    std::string secret = ReadAll(options.template_folder + "/platform/knock.secret");
    secret.erase(secret.find_last_not_of("\n") + 1);
    std::string error;
    hxwire::KnockPublicKey controller{};
    hxwire::KnockPublicKeyFromPem(
        ReadAll(options.template_folder + "/platform/controller-knock.pub"), &controller, &error);
    const hxwire::KnockKey mac1 = hxwire::DeriveMac1Key(controller, secret);
    const hxwire::KnockKey keys[2] = {
        hxwire::DeriveUserKnockKey(kPasswordUser, kPasswordUserPassword),
        hxwire::DeriveUserKnockKey(kPasswordUser, std::string(kPasswordUserPassword) + "x")};
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int on = 1;
    setsockopt(fd.Get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(options.port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    connect(fd.Get(), reinterpret_cast<sockaddr *>(&to), sizeof(to));
    std::vector<double> us[2];
    for (int i = 0; i < 2 * options.timing_samples; ++i) {
        hxwire::KnockPacket packet;
        packet.kind = hxwire::KnockKind::kUser;
        packet.identity = kPasswordUser;
        packet.timestamp = static_cast<int64_t>(time(nullptr));
        packet.nonce = hxwire::RandomKnockNonce();
        hxwire::KnockKey answer{};
        const std::string knock = hxwire::SealKnock(packet, keys[i % 2], controller, mac1, &answer);
        while (ReceiveAnswer(fd.Get()) >= 0) {
        }
        const int64_t sent = WallNs();
        send(fd.Get(), knock.data(), knock.size(), 0);
        pollfd readable{fd.Get(), POLLIN, 0};
        const int64_t arrived =
            poll(&readable, 1, kBurstAnswerMs) > 0 ? ReceiveAnswer(fd.Get()) : -1;
        if (arrived >= 0) {
            us[i % 2].push_back(static_cast<double>(arrived - sent) / 1e3);
        }
    }
    double mean[2] = {}, variance[2] = {};
    for (int k = 0; k < 2; ++k) {
        for (double value : us[k]) {
            mean[k] += value / static_cast<double>(us[k].size());
        }
        for (double value : us[k]) {
            variance[k] += (value - mean[k]) * (value - mean[k]) /
                           static_cast<double>(std::max<size_t>(us[k].size() - 1, 1));
        }
    }
    const double error_of_difference = std::sqrt(variance[0] / static_cast<double>(us[0].size()) +
                                                 variance[1] / static_cast<double>(us[1].size()));
    std::printf("answer time, right password: mean %.1f us (%zu answered); wrong: mean %.1f us "
                "(%zu); difference %+.1f us, t %.2f\n",
                mean[0], us[0].size(), mean[1], us[1].size(), mean[0] - mean[1],
                error_of_difference > 0 ? (mean[0] - mean[1]) / error_of_difference : 0);
}

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe MakePipe()
{
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    return Pipe{fds[0], fds[1]};
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

// Figures of one phase, gathered from the sessions' report lines.
struct Phase {
    int logged_in = 0;
    int knocks_lost = 0;
    int requests_ok = 0;
    int knock_retries = 0;
    std::vector<double> login_ms;
    std::vector<double> request_ms;
    std::string password_line;
    std::string flood_line;
    std::vector<double> knock_wait_ms; // answered knocks of the burst
    int burst_unanswered = 0;

    void Take(const std::string &line)
    {
        std::istringstream fields(line);
        std::string what;
        fields >> what;
        if (what == "login") {
            int ok = 0, lost = 0;
            double ms = 0;
            fields >> ok >> ms >> lost;
            logged_in += ok;
            knocks_lost += lost;
            if (ok != 0) {
                login_ms.push_back(ms);
            }
        } else if (what == "request") {
            for (int i = 0; i < 2; ++i) {
                int ok = 0;
                double ms = 0;
                fields >> ok >> ms;
                requests_ok += ok;
                if (ok != 0) {
                    request_ms.push_back(ms);
                }
            }
            int retries = 0;
            fields >> retries;
            knock_retries += retries;
        } else if (what == "password") {
            password_line = line;
        } else if (what == "flood") {
            flood_line = line;
        } else if (what == "burst") {
            for (double ms = 0; fields >> ms;) {
                if (ms < 0) {
                    ++burst_unanswered;
                } else {
                    knock_wait_ms.push_back(ms);
                }
            }
        }
    }
};

// Reads report lines until `count` lines starting with `what` came.
void Collect(int fd, Phase *phase, const std::string &what, int count)
{
    std::string buffer;
    int seen = 0;
    const auto deadline = Clock::now() + kPhaseLimit;
    char chunk[4096];
    while (seen < count && Clock::now() < deadline) {
        const ssize_t size = read(fd, chunk, sizeof(chunk));
        if (size <= 0) {
            break;
        }
        buffer.append(chunk, static_cast<size_t>(size));
        for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
            const std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            phase->Take(line);
            seen += line.compare(0, what.size(), what) == 0 ? 1 : 0;
        }
    }
}

template <typename Child> pid_t Spawn(Child child, std::vector<int> close_in_child)
{
    const pid_t pid = fork();
    if (pid == 0) {
        for (int fd : close_in_child) {
            close(fd);
        }
        child();
        _exit(0);
    }
    return pid;
}

// Runs `count` sessions at once: all log in, then all send their requests.
Phase RunSessions(const Options &options, int count, const std::string &prefix, bool flood,
                  int burst)
{
    Pipe report = MakePipe();
    Pipe go = MakePipe();
    Pipe end = MakePipe();
    const std::vector<int> parent_ends = {report.read, go.write, end.write};
    std::vector<pid_t> children;
    if (flood) {
        children.push_back(Spawn([&] { RunFlood(options, report.write); }, parent_ends));
    }
    for (int i = 0; i < count; ++i) {
        // Users come in over a few seconds, not all in one millisecond; all
        // are in before any request leaves.
        std::this_thread::sleep_for(std::chrono::milliseconds(count > 1 ? options.ramp_ms : 0));
        children.push_back(Spawn(
            [&] {
                RunSession(options, prefix + std::to_string(i), report.write, go.read, end.read);
            },
            parent_ends));
    }
    if (flood) {
        children.push_back(Spawn([&] { RunPasswordLogin(options, report.write); }, parent_ends));
    }
    close(report.write);
    close(go.read);
    close(end.read);
    Phase phase;
    Collect(report.read, &phase, "login", count);
    close(go.write); // every session is in: the requests start together
    Collect(report.read, &phase, "request", count);
    if (burst > 0) {
        // The sessions keep sending requests meanwhile.
        Pipe timed = MakePipe();
        children.push_back(Spawn(
            [&] {
                RunKnockBurst(options, timed.write, burst, 0);
                _exit(0);
            },
            {report.read, end.write, timed.read}));
        close(timed.write);
        Collect(timed.read, &phase, "burst", 1);
        close(timed.read);
    }
    close(end.write);
    Collect(report.read, &phase, "", 1 << 30); // the rest, until every writer is gone
    for (pid_t child : children) {
        waitpid(child, nullptr, 0);
    }
    close(report.read);
    return phase;
}

void PrintRatio(const char *what, const std::vector<double> &load,
                const std::vector<double> &baseline)
{
    const double p50 = Percentile(load, 0.50), p99 = Percentile(load, 0.99);
    const double b50 = Percentile(baseline, 0.50), b99 = Percentile(baseline, 0.99);
    std::printf(
        "%-8s p50 %8.1f ms (alone %6.1f ms, x%.1f)   p99 %8.1f ms (alone %6.1f ms, x%.1f)\n", what,
        p50, b50, b50 > 0 ? p50 / b50 : 0, p99, b99, b99 > 0 ? p99 / b99 : 0);
}

bool ParseOptions(int argc, char **argv, Options *options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--port") {
            options->port = std::atoi(value.c_str());
        } else if (name == "--template") {
            options->template_folder = value;
        } else if (name == "--work") {
            options->work = value;
        } else if (name == "--sessions") {
            options->sessions = std::atoi(value.c_str());
        } else if (name == "--baseline") {
            options->baseline = std::atoi(value.c_str());
        } else if (name == "--flood") {
            options->flood = std::atoi(value.c_str());
        } else if (name == "--ramp-ms") {
            options->ramp_ms = std::atoi(value.c_str());
        } else if (name == "--burst") {
            options->burst = std::atoi(value.c_str());
        } else if (name == "--timing") {
            options->timing_samples = std::atoi(value.c_str());
        } else {
            return false;
        }
    }
    return options->port > 0 && !options->template_folder.empty() && !options->work.empty();
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr, "usage: platform_load --port P --template DIR --work DIR "
                             "[--sessions N] [--baseline N] [--flood N] [--ramp-ms N] "
                             "[--burst N] [--timing N]\n");
        return 2;
    }
    // The baseline: sessions one at a time on the idle controller.
    Phase baseline;
    for (int i = 0; i < options.baseline; ++i) {
        const Phase one = RunSessions(options, 1, "alone-" + std::to_string(i) + "-", false, 0);
        baseline.login_ms.insert(baseline.login_ms.end(), one.login_ms.begin(), one.login_ms.end());
        baseline.request_ms.insert(baseline.request_ms.end(), one.request_ms.begin(),
                                   one.request_ms.end());
    }
    if (options.timing_samples > 0) {
        TimeRightAndWrongPasswords(options);
    }
    // The knock burst on the idle controller, from other sources than later.
    Pipe idle = MakePipe();
    const pid_t prober = Spawn(
        [&] {
            RunKnockBurst(options, idle.write, options.burst, options.burst);
            _exit(0);
        },
        {idle.read});
    close(idle.write);
    Phase alone;
    Collect(idle.read, &alone, "burst", 1);
    waitpid(prober, nullptr, 0);
    close(idle.read);
    const auto start = Clock::now();
    const Phase load =
        RunSessions(options, options.sessions, "load-", options.flood > 0, options.burst);
    std::printf("sessions at once     %d: %d logged in, %d of %d requests answered, "
                "%d knocks lost, %d knocks sent again, %.1f s in all\n",
                options.sessions, load.logged_in, load.requests_ok, 2 * options.sessions,
                load.knocks_lost, load.knock_retries, MsSince(start) / 1000);
    PrintRatio("login", load.login_ms, baseline.login_ms);
    PrintRatio("request", load.request_ms, baseline.request_ms);
    std::printf("knock burst of %d: %zu answered while the sessions work (%d not within %d ms), "
                "%zu on the idle controller\n",
                options.burst, load.knock_wait_ms.size(), load.burst_unanswered, kBurstAnswerMs,
                alone.knock_wait_ms.size());
    std::printf("knock wait p50 %.1f ms  p99 %.1f ms  max %.1f ms (idle: p50 %.1f ms  p99 %.1f "
                "ms  max %.1f ms)\n",
                Percentile(load.knock_wait_ms, 0.50), Percentile(load.knock_wait_ms, 0.99),
                Percentile(load.knock_wait_ms, 1.0), Percentile(alone.knock_wait_ms, 0.50),
                Percentile(alone.knock_wait_ms, 0.99), Percentile(alone.knock_wait_ms, 1.0));
    if (options.flood > 0) {
        std::printf("flood (garbage, valid installation knocks, ms): %s\n",
                    load.flood_line.c_str());
        std::printf("password login during the flood (result, ms): %s\n",
                    load.password_line.c_str());
    }
    const bool passed = load.logged_in == options.sessions &&
                        load.requests_ok == 2 * options.sessions && load.knocks_lost == 0 &&
                        load.burst_unanswered == 0 &&
                        (options.flood == 0 || load.password_line.rfind("password 0 ", 0) == 0);
    std::printf("%s\n", passed ? "PASS" : "FAIL");
    return passed ? 0 : 1;
}
