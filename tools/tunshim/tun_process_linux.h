#ifndef TUNSHIM_TUN_PROCESS_LINUX_H
#define TUNSHIM_TUN_PROCESS_LINUX_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <event2/util.h>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct event;
struct event_base;
class TunPacketProcess;

// Serves the open TUN device: a libevent loop on a thread of its own reads each
// packet, lets TunPacketProcess rewrite it and writes back what it answers. The
// same loop re-applies the tunnel's IPv6 address every second until the address
// shows on the interface, or gives up after kMaxV6Tries (IPv6 may be off on the
// host).
//
// A device with offloads hands over frames (a virtio_net_hdr, then a packet or
// a segment of up to 64 KiB) and takes frames back; a plain device, one packet
// per read and write.
class TunProcessLinux {
public:
    enum class DeviceMode { kPlain, kOffload };

    // Runs a system tool (argument vector, no shell); stores its standard output
    // in *output when given. Returns the exit status, -1 when it could not start.
    using CommandFunction =
        std::function<int(const std::vector<std::string> &argv, std::string *output)>;

    static constexpr std::chrono::milliseconds kV6RetryPeriod{1000};
    static constexpr int kMaxV6Tries = 30;

    TunProcessLinux();
    // Tests replace the system tools and shorten the retry period.
    TunProcessLinux(CommandFunction run_command, std::chrono::milliseconds v6_retry_period);
    virtual ~TunProcessLinux();
    TunProcessLinux(const TunProcessLinux &) = delete;
    TunProcessLinux &operator=(const TunProcessLinux &) = delete;

    // addr: the tunnel's IPv4 address, port: the relay's port, fd: the device,
    // mode: whether it was opened with offloads. Returns 0 once the loop runs;
    // -1 when the address or port is unusable or the loop could not be set up.
    int Start(const std::string &addr, int port, int fd, DeviceMode mode = DeviceMode::kPlain);

    // Keeps re-applying addr6 to the interface until the interface lists addr6
    // itself (the link-local address the kernel gives it at once does not
    // count), at most kMaxV6Tries times. Call once, after Start; an address
    // that is not IPv6 is refused.
    void CheckV6Addr(const std::string &addr6);

    // Writes into the device that failed, and reads on the offload path that
    // filled the whole buffer (so may have been cut); both are dropped. Any
    // thread may read them.
    uint64_t write_failures() const { return write_failures_.load(); }
    uint64_t oversized_reads() const { return oversized_reads_.load(); }

private:
    static void OnReadCallBack(evutil_socket_t sock, short event, void *arg);
    static void OnTimerCallBack(evutil_socket_t listener, short event, void *user_data);
    void OnReadCallBackImp(evutil_socket_t sock, short event);
    // Hands one read to the rewriter and writes back what it answers.
    void HandleRead(evutil_socket_t sock, size_t read_size);
    void WriteToDevice(evutil_socket_t sock, const uint8_t *data, size_t size);
    void OnTimer();
    void ThreadProc();
    bool TunHasAddr6();
    int SetTunAddr6(const std::string &addr6);
    void StopTimer();
    void StopLoop();

    std::string addr6_;
    int v6_tries_ = 0;
    event_base *event_base_ = nullptr;
    event *event_ = nullptr;
    event *timer_ = nullptr;
    std::unique_ptr<std::thread> worker_;
    std::unique_ptr<TunPacketProcess> packet_process_;
    DeviceMode mode_ = DeviceMode::kPlain;
    // Allocated once by Start; only the loop thread touches it.
    std::vector<uint8_t> buffer_;
    std::atomic<uint64_t> write_failures_{0};
    std::atomic<uint64_t> oversized_reads_{0};
    CommandFunction run_command_;
    std::chrono::milliseconds v6_retry_period_;
};

#endif // TUNSHIM_TUN_PROCESS_LINUX_H
