// The gateway's cost on loopback, against the direct TCP path in the same
// round: bulk throughput up (client to server) and down through knock-opened
// TLS flows, the process's CPU seconds per gigabyte on each path, and the
// median time to set up a flow (TLS, header, grant check, onward connect)
// and to knock.
//   gateway_bench [megabytes-per-run] [rounds]     (defaults: 512, 3)
// Everything runs in this process (client, gateway, server), so the CPU
// figures are the sum of all three; the direct path's is the baseline.
#include "certificate_maker.h"
#include "gateway_dialer.h"
#include "gateway_server.h"
#include "knock_keys.h"
#include "thread_signals.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Both paths use this buffer size for every send, recv, SSL_write and SSL_read, which keeps their
// per-call overhead alike.
constexpr size_t kChunk = 256 * 1024;
// This bounds flow opening, each knock, and each poll wait in the TLS transfer loop.
constexpr int kTimeoutMs = 5000;
constexpr int kSetupSamples = 200;
constexpr int kKnockSamples = 50;

// Returns the wall time since `since`, in seconds, on the monotonic clock.
double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Returns user plus system CPU time for the whole process, so the client, gateway and bulk-server
// threads all count. Seconds and microseconds are summed apart and then combined. For example,
// utime 1.6 s plus stime 0.5 s gives 1 + 1100000 / 1e6 = 2.1.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Sorts its own copy of the values. For an even count it returns the upper of the two middle
// values, so {1,2,3,4} gives 3.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A server on loopback: each connection either swallows what it gets or, in
// "down" mode, sends `bytes` and closes.
class BulkServer {
public:
    // sin_port stays zero, so the kernel picks a free loopback port, and getsockname reads that
    // port back. Any failure in bind, listen or getsockname ends the process.
    BulkServer()
    {
        listener_ = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(where);
        if (bind(listener_.Get(), reinterpret_cast<sockaddr *>(&where), sizeof(where)) != 0 ||
            listen(listener_.Get(), 128) != 0 ||
            getsockname(listener_.Get(), reinterpret_cast<sockaddr *>(&where), &size) != 0) {
            std::perror("bulk server");
            std::exit(1);
        }
        port_ = ntohs(where.sin_port);
        thread_ = std::thread([this] { Serve(); });
        // The accept thread is detached and runs for the life of the process.
        thread_.detach();
    }
    uint16_t Port() const { return port_; }
    void SendOnConnect(size_t bytes) { send_bytes_ = bytes; }

private:
    void Serve()
    {
        for (;;) {
            const int fd = accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            // send_bytes_ is read once per accepted connection, so SendOnConnect affects only
            // later connections. Callers must set it before they connect.
            const size_t bytes = send_bytes_;
            // Each connection gets a detached thread. In down mode it sends the zero-filled buffer
            // repeatedly until `bytes` have gone out or a send fails.
            std::thread([fd, bytes] {
                std::vector<char> buffer(kChunk);
                size_t left = bytes;
                while (left > 0) {
                    const ssize_t sent =
                        send(fd, buffer.data(), std::min(left, buffer.size()), MSG_NOSIGNAL);
                    if (sent <= 0) {
                        break;
                    }
                    left -= static_cast<size_t>(sent);
                }
                // Only in swallow mode (bytes 0) does the thread read until the peer closes. In
                // down mode it closes right after sending, and the client sees that close as end
                // of stream.
                while (bytes == 0 && recv(fd, buffer.data(), buffer.size(), 0) > 0) {
                }
                close(fd);
            }).detach();
        }
    }
    UniqueFd listener_;
    uint16_t port_ = 0;
    // This is atomic because the main thread writes it while the accept thread reads it.
    std::atomic<size_t> send_bytes_{0};
    std::thread thread_;
};

// The controller's grant key is generated when a Bed is constructed, and the bulk server starts
// listening then too. StartBed fills in everything else.
struct Bed {
    hxwire::PkeyPtr controller = hxgate::GenerateGrantKey();
    std::unique_ptr<hxgate::GatewayServer> server;
    hxgate::GatewayTarget target;
    hxgate::SessionPass pass;
    hxwire::SslCtxPtr context;
    BulkServer bulk;
};

void StartBed(Bed *bed)
{
    controller_sim::ControllerCertificates certificates;
    std::string error;
    if (!controller_sim::MakeControllerCertificates({"127.0.0.1"}, &certificates, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    // mkstemp creates the file under a unique name. It is unlinked once the client context, which
    // takes a path, has been built from it.
    char trust[] = "/tmp/gateway-bench-XXXXXX";
    const int trust_fd = mkstemp(trust);
    (void)!write(trust_fd, certificates.ca.data(), certificates.ca.size());
    close(trust_fd);
    hxwire::PkeyPtr knock = hxwire::GenerateKnockKeyPair();
    hxgate::GatewayKeys keys;
    keys.certificate_pem = certificates.certificate;
    keys.private_key_pem = certificates.private_key;
    keys.knock_key_pem = hxwire::KnockPrivateKeyPem(knock.get());
    keys.knock_secret = "bench";
    // The gateway secret is random on each run. The pass key below is derived from the same secret
    // and the grant's session, which ties the pass to this gateway.
    RAND_bytes(keys.gateway_secret.data(), static_cast<int>(keys.gateway_secret.size()));
    keys.controller_public_pem = hxgate::GrantPublicKeyPem(bed->controller.get());
    bed->server = std::make_unique<hxgate::GatewayServer>(hxgate::GatewaySettings(),
                                                          [](const std::string &) {});
    if (!bed->server->Open(keys, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    hxgate::GatewayServer *server = bed->server.get();
    std::thread([server] { server->Run(); }).detach();
    bed->target = {"127.0.0.1", bed->server->Port(), hxwire::KnockPublicKeyOf(knock.get()),
                   keys.knock_secret};
    hxgate::Grant grant;
    grant.user = "bench";
    grant.session = "bench-session";
    grant.issued = time(nullptr);
    // The grant is valid for one hour from its issue time.
    grant.expires = grant.issued + 3600;
    hxgate::Resource loopback;
    std::string ignored;
    // The grant lists a single resource, the loopback address as a /32.
    hxgate::ParseResource("127.0.0.1/32", &loopback, &ignored);
    grant.resources = {loopback};
    bed->pass = {grant.session, hxgate::SignGrant(grant, bed->controller.get()),
                 hxgate::DeriveGatewayKey(keys.gateway_secret, grant.session)};
    bed->context = hxgate::MakeGatewayClientContext(trust, &error);
    unlink(trust);
    // Only this knock precedes the flows opened by Flow. The knock samples in main run after all
    // flows.
    if (!bed->context || !hxgate::KnockGateway(bed->target, bed->pass, kTimeoutMs, &error)) {
        std::fprintf(stderr, "bench bed: %s\n", error.c_str());
        std::exit(1);
    }
}

// Opens one TCP flow through the gateway to the bulk server's port and returns its TLS channel.
// Any failure exits. answer is not read afterwards.
std::unique_ptr<hxwire::TlsChannel> Flow(Bed &bed)
{
    hxgate::Destination destination;
    std::string error;
    hxgate::ParseDestination("127.0.0.1:" + std::to_string(bed.bulk.Port()), &destination, &error);
    hxgate::FlowAnswer answer = hxgate::FlowAnswer::kBusy;
    auto channel =
        hxgate::OpenFlow(bed.context.get(), bed.target, bed.pass, hxgate::FlowProtocol::kTcp,
                         destination, kTimeoutMs, &answer, &error);
    if (!channel) {
        std::fprintf(stderr, "flow: %s\n", error.c_str());
        std::exit(1);
    }
    return channel;
}

// Moves `bytes` over a plain socket or a TLS flow; the seconds it took.
double MoveDirect(Bed &bed, size_t bytes, bool up)
{
    // For up, the server swallows what it gets (0). For down, it sends `bytes` and closes.
    bed.bulk.SendOnConnect(up ? 0 : bytes);
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(bed.bulk.Port());
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The clock starts before connect, so TCP setup counts in the direct time, just as flow setup
    // counts in the gateway time.
    const auto start = Clock::now();
    connect(fd.Get(), reinterpret_cast<sockaddr *>(&where), sizeof(where));
    std::vector<char> buffer(kChunk);
    size_t moved = 0;
    // Up sends at most what remains, while down takes whatever recv returns. The loop ends once
    // `bytes` have moved, or on an error or close.
    while (moved < bytes) {
        const ssize_t rc =
            up ? send(fd.Get(), buffer.data(), std::min(kChunk, bytes - moved), MSG_NOSIGNAL)
               : recv(fd.Get(), buffer.data(), buffer.size(), 0);
        if (rc <= 0) {
            break;
        }
        moved += static_cast<size_t>(rc);
    }
    return Seconds(start);
}

double MoveThroughGateway(Bed &bed, size_t bytes, bool up)
{
    bed.bulk.SendOnConnect(up ? 0 : bytes);
    const auto start = Clock::now();
    auto channel = Flow(bed);
    // The raw SSL handle drives the same read and write loop the direct path uses.
    SSL *ssl = channel->Ssl();
    std::vector<char> buffer(kChunk);
    size_t moved = 0;
    while (moved < bytes) {
        const int rc =
            up ? SSL_write(ssl, buffer.data(), static_cast<int>(std::min(kChunk, bytes - moved)))
               : SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
        if (rc > 0) {
            moved += static_cast<size_t>(rc);
            continue;
        }
        // A non-positive result asks SSL_get_error whether TLS needs the socket writable (POLLOUT)
        // or readable (POLLIN for any other reason). Only WANT_READ and WANT_WRITE wait up to
        // kTimeoutMs and retry. Any other reason, or a poll timeout or error, ends the transfer.
        const int reason = SSL_get_error(ssl, rc);
        pollfd ready{channel->Fd(),
                     static_cast<short>(reason == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
        if ((reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) ||
            poll(&ready, 1, kTimeoutMs) <= 0) {
            break;
        }
    }
    return Seconds(start);
}

} // namespace

int main(int argc, char **argv)
{
    hxwire::BlockSigpipe();
    // With no arguments, the run uses 512 and 3 rounds.
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // megabytes << 20 counts binary megabytes, while gigabytes divides by 1e9. So 512 gives
    // 536870912 bytes, or about 0.537 GB, and each rate is gigabytes * 8 / seconds.
    const size_t bytes = megabytes << 20;
    const double gigabytes = static_cast<double>(bytes) / 1e9;
    Bed bed;
    StartBed(&bed);
    // Up runs first, then down. Within each round the direct and gateway transfers alternate, so
    // both see similar machine state.
    for (const bool up : {true, false}) {
        std::vector<double> ratios, direct_rates, gateway_rates, direct_cpu, gateway_cpu;
        for (int round = 0; round < rounds; ++round) {
            double cpu = CpuSeconds();
            const double direct = MoveDirect(bed, bytes, up);
            // CPU seconds per gigabyte are taken around each transfer alone and include the bulk
            // server and gateway threads.
            direct_cpu.push_back((CpuSeconds() - cpu) / gigabytes);
            cpu = CpuSeconds();
            const double gateway = MoveThroughGateway(bed, bytes, up);
            gateway_cpu.push_back((CpuSeconds() - cpu) / gigabytes);
            direct_rates.push_back(gigabytes * 8 / direct);
            gateway_rates.push_back(gigabytes * 8 / gateway);
            // The ratio is direct time over gateway time, which equals the gateway rate over the
            // direct rate. Direct 0.5 s against gateway 1 s gives 0.5.
            ratios.push_back(direct / gateway);
        }
        // Each figure is its own median, so the median ratio need not equal the ratio of the
        // median rates.
        std::printf("%-4s direct %.2f Gbit/s (%.2f CPU s/GB), gateway %.2f Gbit/s (%.2f CPU s/GB), "
                    "ratio %.2f\n",
                    up ? "up" : "down", Median(direct_rates), Median(direct_cpu),
                    Median(gateway_rates), Median(gateway_cpu), Median(ratios));
    }
    // This returns the server to swallow mode, so onward connections from the setup flows only
    // wait for close.
    bed.bulk.SendOnConnect(0);
    std::vector<double> setups;
    for (int i = 0; i < kSetupSamples; ++i) {
        const auto start = Clock::now();
        auto channel = Flow(bed);
        // The time is taken before the channel is destroyed at the end of the iteration, so
        // closing is not counted.
        setups.push_back(Seconds(start) * 1000);
    }
    std::vector<double> knocks;
    std::string error;
    for (int i = 0; i < kKnockSamples; ++i) {
        const auto start = Clock::now();
        // Each sample times one knock and its answer.
        hxgate::KnockGateway(bed.target, bed.pass, kTimeoutMs, &error);
        knocks.push_back(Seconds(start) * 1000);
    }
    std::printf("flow setup (TLS 1.3, header, grant check, onward connect): median %.2f ms\n",
                Median(setups));
    std::printf("knock and answer: median %.2f ms\n", Median(knocks));
    return 0;
}
