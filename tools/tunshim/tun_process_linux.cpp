#include "tun_process_linux.h"

#include "command_runner.h"
#include "ip_address.h"
#include "packet_bytes.h"
#include "tun_packet_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <event2/event.h>
#include <event2/thread.h>
#include <sstream>
#include <sys/time.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr char kTunName[] = "rozidi";
// A plain device gives one packet per read, into a buffer zeroed first.
constexpr size_t kPacketBufferSize = 4096;
// With offloads a read holds a header and a segment of up to 64 KiB; a read
// that fills the buffer may have been cut.
constexpr size_t kFrameBufferSize = kVnetHeaderSize + kMaxFramePacketSize;
// Shorter than an IPv4 header: not a packet worth looking at.
constexpr size_t kMinPacketSize = packet_bytes::kIpv4HeaderSize;
// Packets taken per wake-up of the loop: draining a burst saves a pass through
// the event loop per packet, while the bound keeps the timer and the stop
// request from waiting behind a flood.
constexpr int kMaxReadsPerWakeup = 64;
constexpr int kMaxPort = 65535;
constexpr char kInet6Word[] = "inet6";

timeval ToTimeval(std::chrono::milliseconds period)
{
    timeval tv;
    tv.tv_sec = static_cast<time_t>(period.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(period.count() % 1000 * 1000);
    return tv;
}

void BreakLoop(evutil_socket_t, short, void *base)
{
    event_base_loopbreak(static_cast<event_base *>(base));
}

// Failures are reported when their count reaches a power of two, so that a
// device that keeps refusing does not flood the output.
void ReportFailure(const char *what, uint64_t count, const char *detail)
{
    if ((count & (count - 1)) == 0) {
        fprintf(stderr, "%s (%llu so far): %s\n", what, static_cast<unsigned long long>(count),
                detail);
    }
}

} // namespace

TunProcessLinux::TunProcessLinux()
    : TunProcessLinux([](const std::vector<std::string> &argv,
                         std::string *output) { return CommandRunner::Run(argv, output); },
                      kV6RetryPeriod)
{
}

TunProcessLinux::TunProcessLinux(CommandFunction run_command,
                                 std::chrono::milliseconds v6_retry_period)
    : run_command_(std::move(run_command)), v6_retry_period_(v6_retry_period)
{
    // The main thread adds the retry timer and stops the loop while the loop
    // thread runs it; the base made in Start must carry locks for that.
    evthread_use_pthreads();
}

TunProcessLinux::~TunProcessLinux()
{
    if (event_base_) {
        StopLoop();
        if (worker_ && worker_->joinable()) {
            worker_->join();
        }
        StopTimer();
        if (event_) {
            event_free(event_);
            event_ = nullptr;
        }
        event_base_free(event_base_);
        event_base_ = nullptr;
    }
    if (write_failures_ > 0 || oversized_reads_ > 0) {
        fprintf(stderr, "tun packet loop: %llu failed writes, %llu oversized reads\n",
                static_cast<unsigned long long>(write_failures_.load()),
                static_cast<unsigned long long>(oversized_reads_.load()));
    }
    libevent_global_shutdown();
}

int TunProcessLinux::Start(const std::string &addr, int port, int fd, DeviceMode mode)
{
    if (event_base_ || !IsIpv4Address(addr) || port < 1 || port > kMaxPort) {
        return -1;
    }
    // The read callback drains the device until it would block.
    if (evutil_make_socket_nonblocking(fd) != 0) {
        return -1;
    }
    // Whatever is made before a failure is freed by the destructor.
    event_base_ = event_base_new();
    if (!event_base_) {
        return -1;
    }
    event_ =
        event_new(event_base_, fd, EV_READ | EV_PERSIST, &TunProcessLinux::OnReadCallBack, this);
    if (!event_ || event_add(event_, nullptr) != 0) {
        return -1;
    }
    packet_process_ = std::make_unique<TunPacketProcess>(addr, static_cast<uint16_t>(port));
    mode_ = mode;
    buffer_.resize(mode == DeviceMode::kOffload ? kFrameBufferSize : kPacketBufferSize);
    try {
        worker_ = std::make_unique<std::thread>(&TunProcessLinux::ThreadProc, this);
    } catch (const std::system_error &) {
        return -1;
    }
    return 0;
}

void TunProcessLinux::CheckV6Addr(const std::string &addr6)
{
    if (!event_base_) {
        return;
    }
    if (!IsIpv6Address(addr6)) {
        fprintf(stderr, "not an IPv6 address, not applied: %s\n", addr6.c_str());
        return;
    }
    addr6_ = addr6;
    timer_ = event_new(event_base_, -1, EV_TIMEOUT | EV_PERSIST, &TunProcessLinux::OnTimerCallBack,
                       this);
    if (!timer_) {
        return;
    }
    const timeval period = ToTimeval(v6_retry_period_);
    event_add(timer_, &period);
}

void TunProcessLinux::OnReadCallBack(evutil_socket_t sock, short event, void *arg)
{
    if (arg) {
        static_cast<TunProcessLinux *>(arg)->OnReadCallBackImp(sock, event);
    }
}

void TunProcessLinux::OnTimerCallBack(evutil_socket_t, short, void *user_data)
{
    if (user_data) {
        static_cast<TunProcessLinux *>(user_data)->OnTimer();
    }
}

void TunProcessLinux::OnReadCallBackImp(evutil_socket_t sock, short)
{
    for (int reads = 0; reads < kMaxReadsPerWakeup; ++reads) {
        if (mode_ == DeviceMode::kPlain) {
            std::memset(buffer_.data(), 0, buffer_.size());
        }
        const ssize_t read_size = read(sock, buffer_.data(), buffer_.size());
        if (read_size < 0 && errno == EINTR) {
            continue;
        }
        // Drained (EAGAIN), end of file or an error: wait for the next wake-up.
        if (read_size <= 0) {
            return;
        }
        HandleRead(sock, static_cast<size_t>(read_size));
    }
}

void TunProcessLinux::HandleRead(evutil_socket_t sock, size_t read_size)
{
    uint8_t *send_data = nullptr;
    size_t send_size = 0;
    bool answer = false;
    if (mode_ == DeviceMode::kPlain) {
        // Runts are dropped.
        answer = read_size >= kMinPacketSize &&
                 packet_process_->ProcessPacket(buffer_.data(), read_size, &send_data, &send_size);
    } else if (read_size == buffer_.size()) {
        ReportFailure("tun read filled the whole frame buffer, frame dropped", ++oversized_reads_,
                      (std::to_string(read_size) + " bytes").c_str());
    } else {
        answer = read_size >= kVnetHeaderSize + kMinPacketSize &&
                 packet_process_->ProcessFrame(buffer_.data(), read_size, &send_data, &send_size);
    }
    if (answer) {
        WriteToDevice(sock, send_data, send_size);
    }
}

// A packet the device refuses is lost like one lost on the wire, and TCP resends
// it; but a refusal may also mean a frame the kernel finds malformed, so each
// one is counted and reported.
void TunProcessLinux::WriteToDevice(evutil_socket_t sock, const uint8_t *data, size_t size)
{
    ssize_t written;
    do {
        written = write(sock, data, size);
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(size)) {
        return;
    }
    ReportFailure("tun write failed", ++write_failures_,
                  written < 0 ? strerror(errno) : "written in part");
}

void TunProcessLinux::OnTimer()
{
    if (TunHasAddr6()) {
        StopTimer();
    } else if (v6_tries_ >= kMaxV6Tries) {
        fprintf(stderr, "IPv6 address %s not on %s after %d tries, given up\n", addr6_.c_str(),
                kTunName, kMaxV6Tries);
        StopTimer();
    } else {
        ++v6_tries_;
        SetTunAddr6(addr6_);
    }
}

void TunProcessLinux::ThreadProc()
{
    // Runs with no event pending too, until StopLoop breaks it.
    event_base_loop(event_base_, EVLOOP_NO_EXIT_ON_EMPTY);
}

// The listing's "inet6 ADDRESS/PREFIX" words, compared as addresses, so that any
// spelling of addr6 matches.
bool TunProcessLinux::TunHasAddr6()
{
    std::string listing;
    run_command_({"ip", "-6", "addr", "show", kTunName}, &listing);
    in6_addr wanted;
    if (inet_pton(AF_INET6, addr6_.c_str(), &wanted) != 1) {
        return false;
    }
    std::istringstream words(listing);
    std::string word;
    while (words >> word) {
        if (word != kInet6Word || !(words >> word)) {
            continue;
        }
        in6_addr listed;
        if (inet_pton(AF_INET6, word.substr(0, word.find('/')).c_str(), &listed) == 1 &&
            memcmp(&listed, &wanted, sizeof(listed)) == 0) {
            return true;
        }
    }
    return false;
}

int TunProcessLinux::SetTunAddr6(const std::string &addr6)
{
    if (!IsIpv6Address(addr6)) {
        return -1;
    }
    return run_command_({"ifconfig", kTunName, "inet6", "add", addr6}, nullptr) < 0 ? -1 : 0;
}

void TunProcessLinux::StopTimer()
{
    if (timer_) {
        event_free(timer_);
        timer_ = nullptr;
    }
}

// A plain loopbreak is lost when it comes before the loop thread has entered the
// loop (entering clears the flag), and joining would then wait for ever. An
// event due at once breaks the loop from inside, whenever the loop starts.
void TunProcessLinux::StopLoop()
{
    static const timeval kAtOnce = {0, 0};
    if (event_base_once(event_base_, -1, EV_TIMEOUT, &BreakLoop, event_base_, &kAtOnce) != 0) {
        event_base_loopbreak(event_base_);
    }
}
