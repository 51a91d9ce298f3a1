// tunshim end to end on the test bed's client host, with a real command line,
// the test relay on the tunnel address and echo servers on the far host.
#include "child_process.h"

#include "command_runner.h"
#include "far_host_dns.h"
#include "far_host_servers.h"
#include "gateway_passes.h"
#include "gateway_ticket.h"
#include "knock_keys.h"
#include "private_folder.h"
#include "route_util_linux.h"
#include "test_bed.h"
#include "test_files.h"
#include "tun_packet_process.h"
#include "tunnel_packets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <optional>
#include <poll.h>
#include <random>
#include <semaphore.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using hx_test::PathExists;
using hx_test::ReadFile;
using hx_test::WriteFile;

using namespace std::chrono_literals;
using test_bed::Ip;
using test_bed::Value;

// Named POSIX semaphore shared with tunshim: a test creates it with value 0 and posts it to ask
// tunshim to stop. SetUp and TearDown unlink it so each test starts without one.
constexpr char kStopSemaphore[] = "a9e3aec4-add8-4acd-a4af-1f86b9f1ca70";
// The name tunshim watches for among running processes. StartClient gives a symlink this name so
// the sleeping client carries it.
constexpr char kClientProcess[] = "qrvsdp-client-linux";
// Passed identically to the relay and to tunshim, so the relay wraps traffic for the same tunnel
// address that tunshim puts on the rozidi interface (checked with its /24 mask in the first test).
constexpr char kTunnelAddr[] = "10.8.0.5";
constexpr char kTunnelAddr6[] = "fd08::5";
// Kept as text for the command lines; the forged-packet test parses it with std::stoi to bind that
// same port number.
constexpr char kRelayPort[] = "17000";
constexpr char kResolverFile[] = "/etc/resolv.conf";
// The whole standard output expected from a run on the offload path. It is compared with EXPECT_EQ
// against everything tunshim printed, so any added or reordered line makes these tests fail.
constexpr char kStartedWithOffload[] =
    "tun start.\ndns back end: file (auto)\ntun path: offload (checksum, TCP segmentation)\n";
// The output expected when "-offload off" is passed; TunshimPaths pairs it with the Plain case.
constexpr char kStartedPlain[] =
    "tun start.\ndns back end: file (auto)\ntun path: plain (offload switched off)\n";
// Enough to keep a bulk transfer going through several hundred large segments
// and many thousand packets each way.
constexpr size_t kBulkBytes = size_t{256} << 20;

// The resolver file SetUp writes when the bed has no resolver manager. It has no final line feed;
// a killed-and-restarted tunnel hands it back with one added, as
// TheTunnelAfterAKilledOneGivesBackTheHostsServers expects.
const std::string kOriginalResolver = "# client host resolver\nsearch corp.example\n"
                                      "nameserver 192.0.2.53\noptions edns0";
// The file while the tunnel runs with StandardOptions: the comment and search lines stay on top,
// the tunnel's block of servers goes before the first host nameserver line, and the last line
// gains a line feed.
const std::string kRunningResolver =
    "# client host resolver\nsearch corp.example\n"
    "# rozidi: tunnel name servers, removed when the tunnel stops\n"
    "nameserver 10.201.0.53\nnameserver 10.201.0.54\nnameserver fd21::53\n"
    "# rozidi: end of tunnel name servers\n"
    "nameserver 192.0.2.53\noptions edns0\n";

// Builds tunshim's option list in a fixed order. host and extra are comma-separated lists (pinned
// hosts, then protected networks); dns and dns6 are passed verbatim, so the injection test can put
// a line feed or a space in them. The gateway test later replaces the value that follows "-port".
std::vector<std::string> TunshimOptions(const std::string &host, const std::string &extra,
                                        const std::string &dns, const std::string &dns6)
{
    return {"-ip",   kTunnelAddr, "-mask", "24",       "-ipv6", kTunnelAddr6, "-dns",   dns,
            "-dns6", dns6,        "-port", kRelayPort, "-host", host,         "-extra", extra};
}

// Pins both pinned addresses and routes both protected networks into the tunnel, with two IPv4
// servers and one IPv6 server; these are the exact servers listed in kRunningResolver.
std::vector<std::string> StandardOptions()
{
    return TunshimOptions(Value("HX_PINNED_ADDR") + "," + Value("HX_PINNED_ADDR6"),
                          Value("HX_PROTECTED_NET") + "," + Value("HX_PROTECTED_NET6"),
                          "10.201.0.53,10.201.0.54", "fd21::53");
}

// Builds a socket address, choosing the family by whether the text holds a ':' (as FamilyOf does).
// The port goes into network byte order, and length receives the size of the matching structure
// for connect, bind or sendto. inet_pton's result is not checked.
sockaddr_storage SocketAddress(const std::string &address, uint16_t port, socklen_t &length)
{
    sockaddr_storage storage = {};
    if (address.find(':') != std::string::npos) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
        length = sizeof(*in6);
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &in4->sin_addr);
        length = sizeof(*in4);
    }
    return storage;
}

// Text form of a peer address. The tests compare it with EXPECT_EQ to the bed's address strings,
// so those must be in the form inet_ntop prints for the comparison to match.
std::string AddressText(const sockaddr_storage &storage)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(&storage)->sin6_addr, text,
                  sizeof(text));
    } else {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&storage)->sin_addr, text,
                  sizeof(text));
    }
    return text;
}

// Port of either family, converted back to host byte order for comparison with the echo servers'
// port constants.
uint16_t PortOf(const sockaddr_storage &storage)
{
    return ntohs(storage.ss_family == AF_INET6
                     ? reinterpret_cast<const sockaddr_in6 *>(&storage)->sin6_port
                     : reinterpret_cast<const sockaddr_in *>(&storage)->sin_port);
}

// Owns one socket descriptor. It is opened with SOCK_CLOEXEC so it does not pass into programs the
// tests exec. Both directions get a 5 s timeout, so a lost packet makes send or recv fail and the
// test carries on instead of blocking forever.
class Socket {
public:
    // If socket() fails, fd_ stays -1: setsockopt then fails with nothing reported, and the
    // destructor skips close. Only ExpectEchoReply checks fd().
    Socket(int family, int type, int protocol = 0)
        : fd_(socket(family, type | SOCK_CLOEXEC, protocol))
    {
        const timeval timeout = {5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    }
    ~Socket()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

int FamilyOf(const std::string &address)
{
    return address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
}

// Sends size random bytes over a connection to the far host's echo server and
// reads them back; the peer the application sees must be the server it asked for.
void ExpectTcpEcho(const std::string &server, size_t size)
{
    // Opens the connection through whatever routes the host has. Once WaitUntilRouted passed, that
    // means through rozidi and the relay.
    Socket connection(FamilyOf(server), SOCK_STREAM);
    socklen_t length;
    sockaddr_storage address = SocketAddress(server, FarHostServers::kTcpEchoPort, length);
    ASSERT_EQ(0, connect(connection.fd(), reinterpret_cast<sockaddr *>(&address), length))
        << strerror(errno);
    sockaddr_storage peer = {};
    socklen_t peer_length = sizeof(peer);
    ASSERT_EQ(0, getpeername(connection.fd(), reinterpret_cast<sockaddr *>(&peer), &peer_length));
    // The relay must be invisible to the application. getpeername must show the far server's own
    // address and port, not the relay or tunnel address.
    EXPECT_EQ(server, AddressText(peer));
    EXPECT_EQ(FarHostServers::kTcpEchoPort, PortOf(peer));

    std::string sent(size, '\0');
    // The seed is the size, so each size always sends the same bytes and a failing run repeats
    // exactly.
    std::mt19937 random(static_cast<unsigned>(size));
    for (char &byte : sent) {
        byte = static_cast<char>(random());
    }
    // Sending runs on its own thread while this thread reads the echo. For 1 MiB, writing
    // everything before reading would fill the send and receive buffers on both sides and stall
    // both ends.
    std::thread writer([&] {
        size_t done = 0;
        while (done < sent.size()) {
            const ssize_t count =
                send(connection.fd(), sent.data() + done, sent.size() - done, MSG_NOSIGNAL);
            // On an error or zero return the writer stops without shutdown. The reader then ends
            // only when its 5 s receive timeout fails recv, and the size check below reports the
            // shortfall.
            if (count <= 0) {
                return;
            }
            done += static_cast<size_t>(count);
        }
        // SHUT_WR sends FIN once all bytes are queued. The echo server then ends its side, so the
        // reader's recv returns 0 after the last echoed byte.
        shutdown(connection.fd(), SHUT_WR);
    });
    std::string received;
    char buffer[65536];
    for (;;) {
        const ssize_t count = recv(connection.fd(), buffer, sizeof(buffer), 0);
        // 0 means the server closed after echoing everything. A negative value means the 5 s
        // timeout ran out or the connection broke.
        if (count <= 0) {
            break;
        }
        received.append(buffer, static_cast<size_t>(count));
    }
    writer.join();
    EXPECT_EQ(sent.size(), received.size());
    // EXPECT_TRUE is used rather than EXPECT_EQ so a mismatch of up to a megabyte is not printed
    // whole.
    EXPECT_TRUE(sent == received) << "echoed bytes differ";
}

// SHA-256 over a stream, fed piece by piece.
class StreamDigest {
public:
    // Wraps an OpenSSL message-digest context set up for SHA-256; the destructor frees it. bytes_
    // counts everything added, so two streams must match in length as well as hash.
    StreamDigest() : context_(EVP_MD_CTX_new())
    {
        EVP_DigestInit_ex(context_, EVP_sha256(), nullptr);
    }
    ~StreamDigest() { EVP_MD_CTX_free(context_); }
    StreamDigest(const StreamDigest &) = delete;
    StreamDigest &operator=(const StreamDigest &) = delete;
    void Add(const char *data, size_t size)
    {
        EVP_DigestUpdate(context_, data, size);
        bytes_ += size;
    }
    std::string Finish()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(context_, digest, &size);
        // Returns the byte count in decimal followed by the raw digest bytes. The result is only
        // compared for equality, never printed. Finalizing ends the context, so each object is
        // finished once.
        return std::to_string(bytes_) + " bytes, " +
               std::string(reinterpret_cast<char *>(digest), size);
    }

private:
    EVP_MD_CTX *context_;
    size_t bytes_ = 0;
};

// Sends size pseudo-random bytes through the far host's echo server while
// reading the echo; what came back must hash the same as what went out.
void ExpectBulkEcho(const std::string &server, size_t size)
{
    Socket connection(FamilyOf(server), SOCK_STREAM);
    socklen_t length;
    sockaddr_storage address = SocketAddress(server, FarHostServers::kTcpEchoPort, length);
    ASSERT_EQ(0, connect(connection.fd(), reinterpret_cast<sockaddr *>(&address), length))
        << strerror(errno);
    StreamDigest sent;
    std::thread writer([&] {
        // Deterministic data from a 64-bit generator seeded with the size. Each round refills 8192
        // words (64 KiB), and the last round is cut to what is left. kBulkBytes, 256 MiB, is
        // exactly 4096 rounds.
        std::mt19937_64 random(size);
        std::vector<uint64_t> chunk(8192);
        size_t done = 0;
        while (done < size) {
            for (uint64_t &word : chunk) {
                word = random();
            }
            const size_t count = std::min(size - done, chunk.size() * sizeof(uint64_t));
            const char *data = reinterpret_cast<const char *>(chunk.data());
            // A chunk is hashed before it is sent. If send fails partway, the sent digest still
            // covers the whole chunk while the echo lacks it, so the comparison fails.
            sent.Add(data, count);
            for (size_t at = 0; at < count;) {
                const ssize_t written = send(connection.fd(), data + at, count - at, MSG_NOSIGNAL);
                if (written <= 0) {
                    return;
                }
                at += static_cast<size_t>(written);
            }
            done += count;
        }
        shutdown(connection.fd(), SHUT_WR);
    });
    StreamDigest received;
    // A 256 KiB receive buffer, so each recv can take in several large segments' worth at once.
    std::vector<char> buffer(1 << 18);
    for (;;) {
        const ssize_t count = recv(connection.fd(), buffer.data(), buffer.size(), 0);
        if (count <= 0) {
            break;
        }
        received.Add(buffer.data(), static_cast<size_t>(count));
    }
    writer.join();
    // Both digests carry their byte counts, so a short echo fails even when every byte that did
    // arrive matched.
    EXPECT_TRUE(sent.Finish() == received.Finish()) << "the echo differs from what was sent";
}

// Whether the kernel runs an interface of this host with TCP segmentation
// offload, as ethtool would report it.
bool InterfaceHasTso(const char *name)
{
    // Asks the kernel through SIOCETHTOOL with ETHTOOL_GTSO, using any datagram socket as the
    // handle. A missing interface or a failed ioctl yields false. Because request is zeroed,
    // strncpy with IFNAMSIZ - 1 always leaves the name terminated.
    Socket socket(AF_INET, SOCK_DGRAM);
    ethtool_value value = {};
    value.cmd = ETHTOOL_GTSO;
    ifreq request = {};
    strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    request.ifr_data = reinterpret_cast<char *>(&value);
    return ioctl(socket.fd(), SIOCETHTOOL, &request) == 0 && value.data != 0;
}

// Transmit totals of one interface, as two fields of /proc/net/dev.
struct TxCounters {
    uint64_t bytes = 0;
    uint64_t packets = 0;
};

// What the interface has handed to tunshim so far, from this network
// namespace's /proc/net/dev: each large segment counts as one packet.
TxCounters TransmitCounters(const std::string &name)
{
    // Each interface line reads "name: " and then eight receive columns followed by the transmit
    // columns. The two header lines have no ':' and are skipped.
    std::ifstream in("/proc/net/dev");
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || line.find(name + ":") == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(colon + 1));
        uint64_t value[10] = {};
        for (uint64_t &field : value) {
            fields >> field;
        }
        // Fields 8 and 9 (counting from 0 after the colon) are transmit bytes and transmit
        // packets. For example, the line "rozidi: 10 2 0 0 0 0 0 0 5000 4 ..." gives {5000, 4}.
        return {value[8], value[9]}; // behind the eight receive fields
    }
    // Zeros when no line names the interface. The bulk test's ASSERT_GT on packets then fails
    // rather than dividing by zero.
    return {};
}

// One datagram and one reply, bounded by Socket's 5 s receive timeout. The reply must repeat the
// probe and come from the server's own address and UDP echo port, not from the relay.
void ExpectUdpEcho(const std::string &server)
{
    Socket socket(FamilyOf(server), SOCK_DGRAM);
    socklen_t length;
    sockaddr_storage address = SocketAddress(server, FarHostServers::kUdpEchoPort, length);
    const std::string probe = "udp through the tunnel to " + server;
    ASSERT_EQ(static_cast<ssize_t>(probe.size()),
              sendto(socket.fd(), probe.data(), probe.size(), 0,
                     reinterpret_cast<sockaddr *>(&address), length));
    char buffer[2048];
    sockaddr_storage from = {};
    socklen_t from_length = sizeof(from);
    const ssize_t count = recvfrom(socket.fd(), buffer, sizeof(buffer), 0,
                                   reinterpret_cast<sockaddr *>(&from), &from_length);
    ASSERT_GT(count, 0) << "no answer: " << strerror(errno);
    EXPECT_EQ(probe, std::string(buffer, static_cast<size_t>(count)));
    EXPECT_EQ(server, AddressText(from));
    EXPECT_EQ(FarHostServers::kUdpEchoPort, PortOf(from));
}

// An ICMP or ICMPv6 echo request to server; the answer must come from server.
void ExpectEchoReply(const std::string &server)
{
    // Raw ICMP sockets need the privileges the bed runs with; the ASSERT on fd reports a refusal.
    // The identifier is the low 16 bits of the pid, and the reply filter below matches it.
    const bool v6 = FamilyOf(server) == AF_INET6;
    const int protocol = v6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
    Socket socket(v6 ? AF_INET6 : AF_INET, SOCK_RAW, protocol);
    ASSERT_GE(socket.fd(), 0) << strerror(errno);
    const uint16_t id = static_cast<uint16_t>(getpid());
    // Echo request type (8 for ICMP, 128 for ICMPv6), code 0, a zero checksum field, the
    // identifier, sequence 1, then eight payload bytes.
    uint8_t request[16] = {static_cast<uint8_t>(v6 ? 128 : 8),
                           0,
                           0,
                           0,
                           static_cast<uint8_t>(id >> 8),
                           static_cast<uint8_t>(id),
                           0,
                           1,
                           'h',
                           'x',
                           '-',
                           'e',
                           'c',
                           'h',
                           'o',
                           '!'};
    if (!v6) { // the kernel fills in the ICMPv6 checksum itself
        // The IPv4 checksum is the ones' complement of the message's sum, taken while the checksum
        // field is still zero, and stored into bytes 2 and 3.
        const uint16_t check = htons(
            static_cast<uint16_t>(~TunPacketProcess::PartChecksum(0, request, sizeof(request))));
        memcpy(request + 2, &check, sizeof(check));
    }
    socklen_t length;
    sockaddr_storage address = SocketAddress(server, 0, length);
    ASSERT_EQ(static_cast<ssize_t>(sizeof(request)),
              sendto(socket.fd(), request, sizeof(request), 0,
                     reinterpret_cast<sockaddr *>(&address), length));
    // The socket sees every ICMP packet of its protocol on the host, so replies are filtered until
    // one matches or 5 s pass. Each recvfrom is also bounded by Socket's timeout, and a timeout
    // fails the ASSERT inside the loop.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        uint8_t reply[2048];
        sockaddr_storage from = {};
        socklen_t from_length = sizeof(from);
        const ssize_t count = recvfrom(socket.fd(), reply, sizeof(reply), 0,
                                       reinterpret_cast<sockaddr *>(&from), &from_length);
        ASSERT_GT(count, 0) << "no echo reply: " << strerror(errno);
        // The header length is the low nibble of the first byte in 32-bit words. For example, 0x45
        // gives 5 × 4 = 20 bytes to skip.
        const size_t offset =
            v6 ? 0 : (reply[0] & 0x0F) * 4u; // IPv4 raw reads include the IP header
        const uint8_t *icmp = reply + offset;
        // A match needs the reply type (0 or 129) and bytes 4 onward equal to the request's:
        // identifier, sequence and payload. Bytes 0 to 3 are left out because the type and
        // checksum differ in a reply.
        if (static_cast<size_t>(count) < offset + sizeof(request) || icmp[0] != (v6 ? 129 : 0) ||
            memcmp(icmp + 4, request + 4, sizeof(request) - 4) != 0) {
            continue; // our own request, or somebody else's traffic
        }
        // The reply must come from the server itself, not the relay.
        EXPECT_EQ(server, AddressText(from));
        return;
    }
    FAIL() << "no echo reply from " << server;
}

// Fixture shared by every test here. The far host's echo servers and the relay start once per
// suite and stay up across tests. Each test gets its own working folder, stop semaphore, client
// process and tunshim process.
class TunshimBed : public ::testing::Test {
protected:
    // Outside the bed, nothing starts and suite_ready_ stays false; SetUp skips each test before
    // reading it. The && chain stops at the first failure, so the relay is not started when the
    // servers failed, and it counts as ready only after printing its ready line.
    static void SetUpTestSuite()
    {
        if (!test_bed::Inside()) {
            return;
        }
        far_servers_ = std::make_unique<FarHostServers>();
        relay_ = std::make_unique<ChildProcess>();
        suite_ready_ = far_servers_->Start(Value("HX_FAR_NS"),
                                           {Value("HX_SERVER_ADDR"), Value("HX_SERVER_ADDR6")}) &&
                       relay_->Start(HX_RELAY_PATH, {"tunnel-relay", "-ip", kTunnelAddr, "-ipv6",
                                                     kTunnelAddr6, "-port", kRelayPort,
                                                     "-egress-dev", Value("HX_EGRESS_DEV")}) &&
                       relay_->WaitForOutput("tunnel-relay ready", 5s);
    }
    // The relay goes first, then the servers it forwards to.
    static void TearDownTestSuite()
    {
        relay_.reset();
        far_servers_.reset();
    }

    void SetUp() override
    {
        if (!test_bed::Inside()) {
            GTEST_SKIP() << test_bed::kNotInsideMessage;
        }
        // relay_ always exists here, because SetUpTestSuite creates it whenever the bed is
        // present.
        ASSERT_TRUE(suite_ready_) << "far host servers or relay did not start: "
                                  << relay_->errors();
        // A bed with a resolver manager keeps the file the manager wrote.
        if (Value("HX_TESTBED_RESOLVER").empty()) {
            // Resets the resolver file to the known content before every test, so one test's
            // leftovers do not change what the next one compares.
            WriteFile(kResolverFile, kOriginalResolver);
        }
        // mkdtemp replaces the X's in place, so pattern then holds the new folder's path. That
        // folder becomes tunshim's working directory and holds the resolver backup.
        char pattern[] = "/run/hx-testbed/work-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        work_dir_ = pattern;
        // Removes a semaphore an aborted earlier run may have left. Otherwise CreateSemaphore's
        // O_EXCL would fail, and tunshim would find an old one.
        sem_unlink(kStopSemaphore);
    }

    void TearDown() override
    {
        // The tunshim process object is released before the client's.
        tunshim_.reset();
        client_.reset();
        if (semaphore_ != SEM_FAILED) {
            sem_close(semaphore_);
        }
        if (test_bed::Inside()) {
            sem_unlink(kStopSemaphore);
            for (const char *family : {"-4", "-6"}) {
                // Flushes protocol-99 routes from table local in both families, so pinned routes a
                // failed test left behind cannot show up in the next test's PinnedRoutes checks.
                Ip({family, "route", "flush", "table", "local", "proto", "99"});
            }
        }
    }

    void CreateSemaphore()
    {
        // O_CREAT | O_EXCL with value 0: this fails if the name already exists, which SetUp's
        // unlink rules out. The first handle is closed and the semaphore reopened by name without
        // O_CREAT; the second ASSERT checks that this plain open of the existing name works.
        semaphore_ = sem_open(kStopSemaphore, O_CREAT | O_EXCL, 0600, 0);
        ASSERT_NE(SEM_FAILED, semaphore_) << strerror(errno);
        sem_close(semaphore_);
        semaphore_ = sem_open(kStopSemaphore, 0);
        ASSERT_NE(SEM_FAILED, semaphore_);
    }

    // Raises the value from 0 to 1. Tunshim taking it back to 0 is what the stop tests read
    // afterwards through SemaphoreValue.
    void PostSemaphore() { ASSERT_EQ(0, sem_post(semaphore_)); }

    // Returns -1 when sem_getvalue fails, which can never equal the expected 0.
    int SemaphoreValue()
    {
        int value = -1;
        sem_getvalue(semaphore_, &value);
        return value;
    }

    // A program file carrying the client's name, as tunshim watches for it.
    void StartClient()
    {
        // A symlink to /bin/sleep under the client's name inside the work folder. Run with argv[0]
        // set to that path, the process carries the name for 600 s, longer than any test.
        // Resetting client_ is how a test ends it.
        const std::string program = work_dir_ + "/" + kClientProcess;
        // symlink fails on an existing name, so a link already present is reused.
        if (!PathExists(program)) {
            ASSERT_EQ(0, symlink("/bin/sleep", program.c_str())) << strerror(errno);
        }
        client_ = std::make_unique<ChildProcess>();
        ASSERT_TRUE(client_->Start(program, {program, "600"}));
    }

    void StartTunshim(std::vector<std::string> options, bool offload = true)
    {
        if (!offload) {
            // The switch goes after all the other options.
            options.insert(options.end(), {"-offload", "off"});
        }
        std::vector<std::string> argv = {"tunshim"};
        argv.insert(argv.end(), options.begin(), options.end());
        tunshim_ = std::make_unique<ChildProcess>();
        // Runs with work_dir_ as the current directory; the resolver backup is expected there (see
        // the first test's lstat).
        ASSERT_TRUE(tunshim_->Start(HX_TUNSHIM_PATH, argv, work_dir_));
    }

    // The extra routes are the last change tunshim makes before it waits.
    void WaitUntilRouted()
    {
        // Both server addresses must route through rozidi. Routing is the last step tunshim takes,
        // so after this the interface, pinned routes and resolver changes are all in place.
        const bool routed = test_bed::WaitUntil(
            [] {
                return RouteUtilLinux::GetBestInterface(Value("HX_SERVER_ADDR")) == "rozidi" &&
                       RouteUtilLinux::GetBestInterface(Value("HX_SERVER_ADDR6")) == "rozidi";
            },
            5s);
        ASSERT_TRUE(routed) << "tunshim output: " << tunshim_->output() << tunshim_->errors();
    }

    // Empty while tunshim still runs after timeout. A timeout of 0 ms just checks whether it has
    // already exited.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout)
    {
        return tunshim_->Wait(timeout);
    }

    // The next line tunshim writes once it runs, telling the path it took.
    bool WaitForPathLine()
    {
        // Output arrives asynchronously, so the path line is waited for before any test compares
        // the whole output.
        return test_bed::WaitUntil(
            [this] { return tunshim_->output().find("tun path: ") != std::string::npos; }, 5s);
    }

    // Routes with protocol 99 in table local, IPv4 then IPv6. An empty string means no host is
    // pinned.
    static std::string PinnedRoutes()
    {
        return Ip({"route", "show", "table", "local", "proto", "99"}) +
               Ip({"-6", "route", "show", "table", "local", "proto", "99"});
    }

    void ExpectEverythingUndone()
    {
        // Neither the interface, nor a protocol-99 route in table local or in the main table, nor
        // a changed resolver byte may remain.
        EXPECT_EQ(std::string::npos, Ip({"-o", "link", "show"}).find("rozidi"));
        EXPECT_EQ("", PinnedRoutes());
        EXPECT_EQ("", Ip({"route", "show", "proto", "99"}) +
                          Ip({"-6", "route", "show", "proto", "99"}));
        EXPECT_EQ(kOriginalResolver, ReadFile(kResolverFile));
    }

    // Static so that one set of servers and one relay serves every test in the suite; they are
    // freed in TearDownTestSuite.
    static std::unique_ptr<FarHostServers> far_servers_;
    static std::unique_ptr<ChildProcess> relay_;
    static bool suite_ready_;

    std::string work_dir_;
    // SEM_FAILED means no semaphore was opened in this test, so TearDown closes nothing.
    sem_t *semaphore_ = SEM_FAILED;
    std::unique_ptr<ChildProcess> client_;
    std::unique_ptr<ChildProcess> tunshim_;
};

std::unique_ptr<FarHostServers> TunshimBed::far_servers_;
std::unique_ptr<ChildProcess> TunshimBed::relay_;
bool TunshimBed::suite_ready_ = false;

} // namespace

// Starts tunshim, checks every host change it makes, stops it by the semaphore, and checks each
// change is gone and the exit and output are as expected.
TEST_F(TunshimBed, ChangesTheHostWhileRunningAndUndoesEverythingAfter)
{
    CreateSemaphore();
    StartClient();
    StartTunshim(StandardOptions());
    WaitUntilRouted();

    const std::string link = Ip({"addr", "show", "dev", "rozidi"});
    EXPECT_NE(std::string::npos, link.find(std::string("inet ") + kTunnelAddr + "/24")) << link;
    // qlen 10000 is the transmit queue length tunshim gives the interface.
    EXPECT_NE(std::string::npos, link.find("qlen 10000")) << link;
    // The IPv6 address is polled for up to 3 s rather than read once with the IPv4 address.
    EXPECT_TRUE(test_bed::WaitUntil(
        [] {
            return Ip({"-6", "addr", "show", "dev", "rozidi"}).find(kTunnelAddr6) !=
                   std::string::npos;
        },
        3s));
    EXPECT_EQ(kRunningResolver, ReadFile(kResolverFile));
    const std::string pinned = PinnedRoutes();
    for (const char *host : {"HX_PINNED_ADDR", "HX_PINNED_ADDR6"}) {
        EXPECT_NE(std::string::npos, pinned.find(Value(host) + " ")) << pinned;
        // Pinned in table local, the host keeps its path although the tunnel covers it.
        EXPECT_EQ(Value("HX_EGRESS_DEV"), RouteUtilLinux::GetBestInterface(Value(host)));
    }
    // The protected networks must be routed into the tunnel, in the main table and with the same
    // protocol 99.
    EXPECT_NE(std::string::npos,
              Ip({"route", "show", "proto", "99"}).find(Value("HX_PROTECTED_NET") + " dev rozidi"));
    EXPECT_NE(std::string::npos, Ip({"-6", "route", "show", "proto", "99"})
                                     .find(Value("HX_PROTECTED_NET6") + " dev rozidi"));

    PostSemaphore();
    const std::optional<int> status = WaitForExit(3s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(0, *status) << tunshim_->errors();
    EXPECT_EQ(kStartedWithOffload, tunshim_->output());
    ExpectEverythingUndone();
    struct stat backup;
    // lstat, not stat, so the checked mode is the backup's own, not that of a file a symlink might
    // point to.
    ASSERT_EQ(0, lstat((work_dir_ + "/resolv.conf.backup").c_str(), &backup));
    // Masking with 07777 drops the file-type bits. A regular file with mode 0100600 gives 0600:
    // readable by its owner alone.
    EXPECT_EQ(0600u, backup.st_mode & 07777);
}

// TCP at sizes of 1 byte, 64 KiB and 1 MiB, then UDP and ICMP echo, for each family. Then two
// simultaneous connections of 512 KiB in different families must each get back only their own
// bytes.
TEST_F(TunshimBed, CarriesTcpUdpAndEchoThroughTheRelay)
{
    CreateSemaphore();
    StartClient();
    StartTunshim(StandardOptions());
    WaitUntilRouted();

    for (const char *server : {"HX_SERVER_ADDR", "HX_SERVER_ADDR6"}) {
        SCOPED_TRACE(Value(server));
        for (size_t size : {1, 1 << 16, 1 << 20}) {
            ExpectTcpEcho(Value(server), size);
        }
        ExpectUdpEcho(Value(server));
        ExpectEchoReply(Value(server));
    }
    // Two connections at once keep apart.
    std::thread other([] { ExpectTcpEcho(Value("HX_SERVER_ADDR6"), 1 << 19); });
    ExpectTcpEcho(Value("HX_SERVER_ADDR"), 1 << 19);
    other.join();

    PostSemaphore();
    // A clean semaphore stop within 3 s with status 0.
    ASSERT_EQ(std::optional<int>(0), WaitForExit(3s));
}

// One data path under test: name becomes the test name suffix, offload chooses whether "-offload
// off" is passed, and started_output is the exact output expected.
struct PathCase {
    const char *name;
    bool offload;
    const char *started_output;
};

// gtest prints parameters through this, so failures show the case name rather than the struct's
// bytes.
void PrintTo(const PathCase &c, std::ostream *os)
{
    *os << c.name;
}

class TunshimPaths : public TunshimBed, public ::testing::WithParamInterface<PathCase> {};

// The kernel does not check partial checksums of packets it delivers locally,
// so this shows the data path and the switch between paths; the frame tests
// show the checksums.
TEST_P(TunshimPaths, BulkTransfersArriveByteIdenticalBothWays)
{
    // Sends 256 MiB each way per family on one path, then uses the interface counters to show
    // which path actually carried the data.
    const PathCase &c = GetParam();
    CreateSemaphore();
    StartClient();
    StartTunshim(StandardOptions(), c.offload);
    WaitUntilRouted();
    // The path line is written once tunshim runs, so it is waited for before the whole output is
    // compared.
    ASSERT_TRUE(WaitForPathLine());
    EXPECT_EQ(c.started_output, tunshim_->output());
    // The kernel agrees, so a silent fallback cannot pass as the offload path.
    EXPECT_EQ(c.offload, InterfaceHasTso("rozidi"));

    // Transmit counters of rozidi count what the host hands to tunshim. With offload on, one large
    // segment counts as one packet.
    const TxCounters before = TransmitCounters("rozidi");
    for (const char *server : {"HX_SERVER_ADDR", "HX_SERVER_ADDR6"}) {
        SCOPED_TRACE(Value(server));
        ExpectBulkEcho(Value(server), kBulkBytes);
    }
    const TxCounters after = TransmitCounters("rozidi");
    // Asserted first, so the mean below never divides by zero.
    ASSERT_GT(after.packets, before.packets);
    // Mean bytes per handed-over packet, ACKs included. For example, 2,000,000 bytes over 100
    // packets gives 20,000, far above any single frame.
    const uint64_t mean = (after.bytes - before.bytes) / (after.packets - before.packets);
    // Large segments pass whole with offloads, and never without.
    constexpr uint64_t kMtu = 1500;
    if (c.offload) {
        EXPECT_GT(mean, kMtu);
    } else {
        EXPECT_LE(mean, kMtu);
    }

    PostSemaphore();
    // 5 s rather than 3 s here, after the much longer transfer.
    ASSERT_EQ(std::optional<int>(0), WaitForExit(5s));
    // Either path must run without any error output.
    EXPECT_EQ("", tunshim_->errors());
}

// Two instances, named Offload and Plain after the cases' name fields.
INSTANTIATE_TEST_SUITE_P(TunshimBed, TunshimPaths,
                         ::testing::Values(PathCase{"Offload", true, kStartedWithOffload},
                                           PathCase{"Plain", false, kStartedPlain}),
                         [](const ::testing::TestParamInfo<PathCase> &info) {
                             return std::string(info.param.name);
                         });

// One way of stopping tunshim. Each case says whether the semaphore exists, whether it was posted
// before the start, whether the client runs, what the test does to stop it, the signal to send,
// and the expected exit status and exact error output.
struct StopCase {
    // kNothing: tunshim must stop by itself. kPostSemaphore, kEndClient and kSignal: the test acts
    // only after tunshim is routed.
    enum Action { kNothing, kPostSemaphore, kEndClient, kSignal };
    const char *name;
    bool semaphore_exists;
    bool posted_before_start;
    bool client_running;
    Action action;
    int signal_number;
    int expected_status;
    const char *expected_errors;
};

void PrintTo(const StopCase &c, std::ostream *os)
{
    *os << c.name;
}

class TunshimStops : public TunshimBed, public ::testing::WithParamInterface<StopCase> {};

// Each case must end within 3 s with its expected status and errors, the same started output, and
// every host change undone.
TEST_P(TunshimStops, AndUndoesEverything)
{
    const StopCase &c = GetParam();
    if (c.semaphore_exists) {
        CreateSemaphore();
    }
    if (c.posted_before_start) {
        PostSemaphore();
    }
    if (c.client_running) {
        StartClient();
    }
    StartTunshim(StandardOptions());
    // Cases with an action first wait for full routing and make sure tunshim has not already
    // exited. kNothing cases skip this, since tunshim may stop before it routes anything.
    if (c.action != StopCase::kNothing) {
        WaitUntilRouted();
        ASSERT_FALSE(WaitForExit(0ms).has_value()) << "stopped before it was told to";
    }
    switch (c.action) {
    case StopCase::kPostSemaphore:
        PostSemaphore();
        break;
    case StopCase::kEndClient:
        // Resetting client_ ends the sleeping client. The client watch then notices that no
        // process of that name is left.
        client_.reset();
        break;
    case StopCase::kSignal:
        ASSERT_TRUE(tunshim_->Signal(c.signal_number));
        break;
    case StopCase::kNothing:
        break;
    }
    // The client watch looks once a second; everything else stops at once.
    const std::optional<int> status = WaitForExit(3s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(c.expected_status, *status);
    EXPECT_EQ(c.expected_errors, tunshim_->errors());
    EXPECT_EQ(kStartedWithOffload, tunshim_->output());
    ExpectEverythingUndone();
    if (c.semaphore_exists) {
        // Never unlinked, and a post is taken only by the one it stopped.
        EXPECT_EQ(0, SemaphoreValue());
        // Opening the semaphore by name still works after the stop, so tunshim left the name in
        // place.
        sem_t *again = sem_open(kStopSemaphore, 0);
        EXPECT_NE(SEM_FAILED, again);
        if (again != SEM_FAILED) {
            sem_close(again);
        }
    }
}

// SemaphoreMissing is the only case expecting status 2 and an error line. Every other case expects
// status 0 and no errors, including a post made before the start and a client that never ran.
INSTANTIATE_TEST_SUITE_P(
    TunshimBed, TunshimStops,
    ::testing::Values(
        StopCase{"SemaphorePosted", true, false, true, StopCase::kPostSemaphore, 0, 0, ""},
        StopCase{"SemaphorePostedBeforeStart", true, true, true, StopCase::kNothing, 0, 0, ""},
        StopCase{"ClientProgramEnds", true, false, true, StopCase::kEndClient, 0, 0, ""},
        StopCase{"ClientProgramNeverRan", true, false, false, StopCase::kNothing, 0, 0, ""},
        StopCase{"SemaphoreMissing", false, false, true, StopCase::kNothing, 0, 2,
                 "open sem failed."},
        StopCase{"Sigterm", true, false, true, StopCase::kSignal, SIGTERM, 0, ""},
        StopCase{"Sigint", true, false, true, StopCase::kSignal, SIGINT, 0, ""},
        StopCase{"Sighup", true, false, true, StopCase::kSignal, SIGHUP, 0, ""}),
    [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

// Creates two conditions before the start: a veth pair already named rozidi, and a stray
// protocol-99 route in table local. Tunshim must exit with status 1 and the error "tun start
// failed -2", remove that route anyway, and leave the resolver file untouched.
TEST_F(TunshimBed, FailedStartStillFlushesPinnedRoutesAndKeepsTheResolver)
{
    // An interface of another kind already holds the name, so the device refuses it.
    Ip({"link", "add", "rozidi", "type", "veth", "peer", "name", "rozidi-peer"});
    ASSERT_NE(std::string::npos, Ip({"-o", "link", "show"}).find("rozidi"));
    // A pinned-style route via the far host, so ExpectEverythingUndone can show that a failed
    // start still flushes table local.
    Ip({"route", "add", "10.201.0.77", "via", Value("HX_FAR_ADDR"), "table", "local", "proto",
        "99"});
    ASSERT_NE("", PinnedRoutes());
    CreateSemaphore();
    StartClient();
    StartTunshim(StandardOptions());

    const std::optional<int> status = WaitForExit(3s);
    // Deleted before the asserts, so a failing ASSERT cannot leave the veth for the next test.
    // Deleting one end of a veth pair removes both.
    Ip({"link", "del", "rozidi"});
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(1, *status);
    EXPECT_EQ("tun start failed -2", tunshim_->errors());
    ExpectEverythingUndone();
}

// Every option value carrying shell syntax, extra route words or line breaks must be refused
// whole: no command runs, no route or pin comes from it, and the valid entries still work.
TEST_F(TunshimBed, InjectedOptionValuesRunNothingAndAddNothing)
{
    const std::string marker = work_dir_ + "/injected";
    // The first entry joins an address to a command by ';', and the second is a command
    // substitution. Only the plain pinned address is valid.
    const std::string host =
        "10.1.1.1;touch " + marker + ",$(touch " + marker + ")," + Value("HX_PINNED_ADDR");
    // "dev lo" and ";touch" make the first two networks invalid. The protected networks after them
    // stay valid, and WaitUntilRouted needs them.
    const std::string extra = "10.9.0.0/16 dev lo,10.9.0.0/16;touch " + marker + "/8," +
                              Value("HX_PROTECTED_NET") + "," + Value("HX_PROTECTED_NET6");
    CreateSemaphore();
    StartClient();
    StartTunshim(
        TunshimOptions(host, extra, "10.201.0.53\nsearch injected.example", "fd21::53 rotate"));
    WaitUntilRouted();

    EXPECT_FALSE(PathExists(marker));
    EXPECT_EQ("", Ip({"route", "show", "10.9.0.0/16"}));
    EXPECT_EQ("", Ip({"route", "show", "table", "local", "10.1.1.1"}));
    const std::string pinned = PinnedRoutes();
    EXPECT_NE(std::string::npos, pinned.find(Value("HX_PINNED_ADDR") + " ")) << pinned;
    // Exactly one line across both families: the IPv4 pinned address. No IPv6 host was given in
    // this list.
    EXPECT_EQ(1, std::count(pinned.begin(), pinned.end(), '\n')) << pinned;
    // No valid server was given, so the file is not touched.
    EXPECT_EQ(kOriginalResolver, ReadFile(kResolverFile));

    PostSemaphore();
    ASSERT_EQ(std::optional<int>(0), WaitForExit(3s));
    // Checked again after the stop, so a command run during teardown would show up too.
    EXPECT_FALSE(PathExists(marker));
    ExpectEverythingUndone();
}

namespace {

// A tmpfs of a few pages in the bed, filled up but for what the test puts there
// first; unmounted with everything bound from it when the object goes.
class FullFolder {
public:
    // The mount point inside the bed. The full-disk tests put the resolver file, its link target
    // or tunshim's working folder here.
    static constexpr const char *kPath = "/run/hx-testbed/full";

    // mkdir's failure on an existing folder is ignored. The tmpfs gets 16 KiB, four 4 KiB pages.
    // mounted_ records whether mount worked, and the test reports errno when it did not.
    FullFolder()
    {
        mkdir(kPath, 0755);
        mounted_ = mount("hx-testbed-full", kPath, "tmpfs", 0, "size=16k,mode=0755") == 0;
    }
    // Bind mounts are detached first, then the tmpfs, then the empty folder is removed. MNT_DETACH
    // lets the unmounts succeed even while something still uses a file there.
    ~FullFolder()
    {
        for (const std::string &target : bound_) {
            umount2(target.c_str(), MNT_DETACH);
        }
        if (mounted_) {
            umount2(kPath, MNT_DETACH);
        }
        rmdir(kPath);
    }
    FullFolder(const FullFolder &) = delete;
    FullFolder &operator=(const FullFolder &) = delete;

    bool mounted() const { return mounted_; }
    std::string File(const char *name) const { return std::string(kPath) + "/" + name; }

    // Takes the rest of the space; false when it could not (the disk is not full).
    bool Fill() const
    {
        const int fd = open(File("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            return false;
        }
        const std::string block(4096, 'f');
        // Each write of up to 4 KiB adds to the file, until a write returns 0 or fails.
        while (write(fd, block.data(), block.size()) > 0) {
        }
        const bool full = errno == ENOSPC;
        close(fd);
        return full;
    }

    bool Bind(const std::string &source, const std::string &target)
    {
        // A bind mount of a single file over another. Only targets actually mounted are recorded,
        // so the destructor unmounts nothing that is not there.
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return false;
        }
        bound_.push_back(target);
        return true;
    }

    // Names of the files in the folder, other than the filler.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(kPath)) {
            const std::string name = entry.path().filename().string();
            if (name != "filler") {
                names.push_back(name);
            }
        }
        return names;
    }

private:
    bool mounted_ = false;
    std::vector<std::string> bound_;
};

// Temporary files of a resolver write, left in the folder.
std::vector<std::string> LeftTemporaries(const char *folder)
{
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".resolv.conf.", 0) == 0) {
            left.push_back(name);
        }
    }
    return left;
}

// One way the resolver file can sit on a full disk, with the start of the error text expected for
// it.
struct FullDiskCase {
    enum Layout {
        kFileBoundFromFullDisk, // as container runtimes do: no rename can replace it
        kLinkIntoFullDisk,      // as resolver managers do: written beside the target
        kBackupOnFullDisk,      // the working folder (the backup's) is full
    };
    const char *name;
    Layout layout;
    // A substring the error output must contain; each layout fails at a different write.
    const char *expected_cause;
};

void PrintTo(const FullDiskCase &c, std::ostream *os)
{
    *os << c.name;
}

class TunshimFullDisk : public TunshimBed, public ::testing::WithParamInterface<FullDiskCase> {
protected:
    // The test body's FullFolder is already gone here. When the resolver file is still the symlink
    // LinkIntoFullDisk made, it points into the unmounted tmpfs, so it is replaced with a regular
    // file holding the host content.
    void TearDown() override
    {
        TunshimBed::TearDown();
        struct stat info;
        if (test_bed::Inside() && lstat(kResolverFile, &info) == 0 && S_ISLNK(info.st_mode)) {
            unlink(kResolverFile);
            WriteFile(kResolverFile, kOriginalResolver);
        }
    }
};

} // namespace

// A full disk must neither empty the resolver file nor leave a backup that would
// empty it later: the start fails, naming the cause, and the file keeps its bytes.
TEST_P(TunshimFullDisk, FailsTheStartAndLeavesTheResolverFileAsItWas)
{
    // Exit status 1 with errors naming the cause and the out-of-space errno, and the resolver file
    // identical. Nothing else may be left: no temporary files, no interface, no pinned routes.
    const FullDiskCase &c = GetParam();
    // Just under a page, so that in place the tunnel's lines need a new one.
    const std::string host = kOriginalResolver + "\n# " + std::string(3900, '-') + "\n";
    FullFolder full;
    ASSERT_TRUE(full.mounted()) << strerror(errno);
    // Tunshim runs in the work folder unless the backup itself must land on the full disk.
    std::string cwd = work_dir_;
    switch (c.layout) {
    case FullDiskCase::kFileBoundFromFullDisk:
        // The file is written into the tmpfs before Fill, so it keeps its page, and is then
        // bind-mounted over /etc/resolv.conf.
        WriteFile(full.File("resolv.conf"), host);
        ASSERT_TRUE(full.Bind(full.File("resolv.conf"), kResolverFile)) << strerror(errno);
        break;
    case FullDiskCase::kLinkIntoFullDisk:
        WriteFile(full.File("resolv.conf"), host);
        // /etc/resolv.conf becomes a symlink to the file in the tmpfs, so whatever is written
        // beside the target lands on the full disk.
        ASSERT_EQ(0, unlink(kResolverFile));
        ASSERT_EQ(0, symlink(full.File("resolv.conf").c_str(), kResolverFile));
        break;
    case FullDiskCase::kBackupOnFullDisk:
        WriteFile(kResolverFile, host);
        // The resolver file stays in /etc with free space; only tunshim's working folder, where
        // the backup goes, is full.
        cwd = FullFolder::kPath;
        break;
    }
    // Filled after the layout is made, so every later write into the tmpfs has no room.
    ASSERT_TRUE(full.Fill());
    ASSERT_EQ(host, ReadFile(kResolverFile));

    CreateSemaphore();
    StartClient();
    // StartTunshim always runs in work_dir_, so the argument list is built here to run in cwd
    // instead.
    std::vector<std::string> argv = {"tunshim"};
    const std::vector<std::string> options = StandardOptions();
    argv.insert(argv.end(), options.begin(), options.end());
    tunshim_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(tunshim_->Start(HX_TUNSHIM_PATH, argv, cwd));

    const std::optional<int> status = WaitForExit(3s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(1, *status);
    const std::string errors = tunshim_->errors();
    EXPECT_NE(std::string::npos, errors.find(c.expected_cause)) << errors;
    EXPECT_NE(std::string::npos, errors.find("No space left on device")) << errors;
    EXPECT_NE(std::string::npos, errors.find("tun start failed -3")) << errors;
    // EXPECT_TRUE, so the nearly 4 KB file is not printed on a mismatch.
    EXPECT_TRUE(host == ReadFile(kResolverFile)) << "the resolver file changed";
    // Both the target's folder and the full folder are checked for temporary files a failed write
    // might leave.
    EXPECT_EQ(std::vector<std::string>{}, LeftTemporaries("/etc"));
    EXPECT_EQ(std::vector<std::string>{}, LeftTemporaries(FullFolder::kPath));
    EXPECT_EQ(std::string::npos, Ip({"-o", "link", "show"}).find("rozidi"));
    EXPECT_EQ("", PinnedRoutes());
}

// FileBoundFromFullDisk fails writing /etc/resolv.conf itself, LinkIntoFullDisk fails writing a
// file in the tmpfs, and BackupOnFullDisk fails before the resolver file is touched, while writing
// the backup.
INSTANTIATE_TEST_SUITE_P(
    TunshimBed, TunshimFullDisk,
    ::testing::Values(FullDiskCase{"FileBoundFromFullDisk", FullDiskCase::kFileBoundFromFullDisk,
                                   "resolver file not changed: write /etc/resolv.conf"},
                      FullDiskCase{"LinkIntoFullDisk", FullDiskCase::kLinkIntoFullDisk,
                                   "resolver file not changed: write /run/hx-testbed/full/."},
                      FullDiskCase{"BackupOnFullDisk", FullDiskCase::kBackupOnFullDisk,
                                   "resolver file not changed: no backup: write "}),
    [](const ::testing::TestParamInfo<FullDiskCase> &info) {
        return std::string(info.param.name);
    });

// A killed tunnel leaves its servers in the file; the next one must not take
// them for the host's, or they would stay after its clean stop.
TEST_F(TunshimBed, TheTunnelAfterAKilledOneGivesBackTheHostsServers)
{
    // The first tunshim dies by SIGKILL with its block still in the resolver file; the test then
    // waits up to 3 s for rozidi to vanish. The second tunshim must find its own block there
    // rather than add a second one, and on its stop must leave only the host's lines.
    CreateSemaphore();
    StartClient();
    StartTunshim(StandardOptions());
    WaitUntilRouted();
    ASSERT_TRUE(tunshim_->Signal(SIGKILL));
    ASSERT_TRUE(WaitForExit(3s).has_value());
    ASSERT_EQ(kRunningResolver, ReadFile(kResolverFile));
    ASSERT_TRUE(test_bed::WaitUntil(
        [] {
            return Ip({"-o", "link", "show"}).find("rozidi") == std::string::npos;
        },
        3s));

    // Same semaphore and client as the first run; the semaphore was never posted.
    StartTunshim(StandardOptions());
    WaitUntilRouted();
    EXPECT_EQ(kRunningResolver, ReadFile(kResolverFile)) << "one block of tunnel servers";
    PostSemaphore();
    ASSERT_EQ(std::optional<int>(0), WaitForExit(3s));
    // The host's lines, each ended by a line feed as the tunnel wrote them.
    EXPECT_EQ(kOriginalResolver + "\n", ReadFile(kResolverFile));
    EXPECT_EQ("", PinnedRoutes());
}

namespace {

// Port of the local socket the forged answer is addressed to.
constexpr uint16_t kVictimPort = 5353;

// Sends datagram from address:port as user uid, from a child process; its exit
// status (0: sent).
int SendAsUser(uid_t uid, const std::string &address, uint16_t port, const std::string &to,
               const Packet &datagram)
{
    // Both addresses are built before fork, so the child only drops its group and user ids, binds
    // and sends. It binds address:port (the relay's port in the caller) and sends to port 9 of to.
    // The child is IPv4 only.
    socklen_t from_length;
    const sockaddr_storage from = SocketAddress(address, port, from_length);
    socklen_t to_length;
    const sockaddr_storage destination = SocketAddress(to, 9, to_length);
    const pid_t child = fork();
    if (child == 0) {
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
            // Status 2: the ids could not be dropped. Status 3: the socket could not be made or
            // bound.
            _exit(2);
        }
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&from), from_length) != 0) {
            _exit(3);
        }
        const ssize_t sent = sendto(fd, datagram.data(), datagram.size(), 0,
                                    reinterpret_cast<const sockaddr *>(&destination), to_length);
        // Status 0 only when the whole datagram went out; otherwise 100 + errno. For example, an
        // errno of 1 gives 101.
        _exit(sent == static_cast<ssize_t>(datagram.size()) ? 0 : 100 + errno);
    }
    int status = 0;
    // -1 when fork or waitpid fails, or the child ended by a signal, so it never equals a child
    // status.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

} // namespace

// Another local user binds the relay's port on an address of the host and sends
// a "DNS answer" wrapped as the relay wraps its packets: it must not reach the
// socket it names, while the relay's own datagrams still come through.
TEST_F(TunshimBed, DropsWrappedPacketsThatDoNotComeFromTheRelay)
{
    // The forged datagram comes from the host's LAN address and the relay's port, holding an IP
    // packet that looks like a tunnel name server's answer to the victim socket. It is tried once
    // as a non-root user and once as root. The relay's own UDP echo must still pass afterwards.
    CreateSemaphore();
    StartClient();
    StartTunshim(StandardOptions());
    WaitUntilRouted();

    // Bound on every address at port 5353, so it would receive the forged answer if tunshim
    // injected it.
    Socket victim(AF_INET, SOCK_DGRAM);
    socklen_t length;
    const sockaddr_storage any = SocketAddress("0.0.0.0", kVictimPort, length);
    ASSERT_EQ(0, bind(victim.fd(), reinterpret_cast<const sockaddr *>(&any), length));
    const timeval short_wait = {1, 0};
    // Each check waits 1 s, so a delivered packet shows up and a dropped one costs only a second.
    setsockopt(victim.fd(), SOL_SOCKET, SO_RCVTIMEO, &short_wait, sizeof(short_wait));
    const std::string forged_text = "forged answer";
    // An IPv4 UDP packet from a tunnel name server's port 53 to the tunnel address and port 5353,
    // with the text as its payload.
    const Packet forged = BuildUdp("10.201.0.53", 53, kTunnelAddr, kVictimPort,
                                   Packet(forged_text.begin(), forged_text.end()));
    const uint16_t relay_port = static_cast<uint16_t>(std::stoi(kRelayPort));
    const struct {
        const char *name;
        uid_t uid;
        std::string address;
    } senders[] = {
        {"another user on the host's LAN address", 65534, Value("HX_CLIENT_ADDR")},
        {"root on the host's LAN address", 0, Value("HX_CLIENT_ADDR")},
    };
    for (const auto &sender : senders) {
        SCOPED_TRACE(sender.name);
        ASSERT_EQ(
            0, SendAsUser(sender.uid, sender.address, relay_port, Value("HX_SERVER_ADDR"), forged));
        char buffer[256];
        const ssize_t count = recv(victim.fd(), buffer, sizeof(buffer), 0);
        // A negative count (the 1 s timeout ran out) means nothing was delivered. Otherwise the
        // delivered bytes are printed.
        EXPECT_LT(count, 0) << "delivered: " << std::string(buffer, count > 0 ? count : 0);
    }
    // After the drops, the relay's real traffic must still reach the far host and come back.
    ExpectUdpEcho(Value("HX_SERVER_ADDR"));

    PostSemaphore();
    ASSERT_EQ(std::optional<int>(0), WaitForExit(3s));
}

namespace {

// More flows than the relay has places for.
constexpr int kFloodFlows = 400;
// Flows start at port 9; in the one-socket case each flow adds one to it.
constexpr uint16_t kFloodPort = 9;
// How many probes a resolver-like retry makes before the flows count as starved.
constexpr int kProbeTries = 5;

// Whether the far host's UDP echo answers one of up to tries probes, a second
// apart.
bool UdpEchoAnswers(const std::string &server, int tries)
{
    // Probes every second with its own 1 s timeout in place of Socket's 5 s. With 5 tries it gives
    // up after about 5 s. A send error just uses up an attempt.
    Socket socket(FamilyOf(server), SOCK_DGRAM);
    const timeval wait = {1, 0};
    setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    socklen_t length;
    const sockaddr_storage address = SocketAddress(server, FarHostServers::kUdpEchoPort, length);
    const std::string probe = "probe after the flood";
    for (int attempt = 0; attempt < tries; ++attempt) {
        sendto(socket.fd(), probe.data(), probe.size(), 0,
               reinterpret_cast<const sockaddr *>(&address), length);
        char buffer[256];
        const ssize_t count = recv(socket.fd(), buffer, sizeof(buffer), 0);
        // A stray datagram with other bytes is not taken as the answer.
        if (count > 0 && std::string(buffer, static_cast<size_t>(count)) == probe) {
            return true;
        }
    }
    return false;
}

// How the 400 flows differ: ManySources uses 400 sockets to one port, OneSourceManyDestinations
// uses one socket sending to 400 ports.
struct FloodCase {
    const char *name;
    bool one_socket; // one source sending to many ports, or many sources
};

void PrintTo(const FloodCase &c, std::ostream *os)
{
    *os << c.name;
}

class TunshimUdpFlood : public TunshimBed, public ::testing::WithParamInterface<FloodCase> {};

} // namespace

// One local user opening UDP flows as fast as it can must not cut the tunnel's
// UDP (DNS above all) for everyone else.
TEST_P(TunshimUdpFlood, LeavesPlacesForOtherFlows)
{
    // Opens kFloodFlows UDP flows to the IPv4 server first, then checks that both families' echo
    // servers still answer within the retries.
    const FloodCase &c = GetParam();
    CreateSemaphore();
    StartClient();
    StartTunshim(StandardOptions());
    WaitUntilRouted();

    // Every socket stays open until the test ends, so the flows' source ports stay bound for the
    // whole flood.
    std::vector<std::unique_ptr<Socket>> sockets;
    for (int flow = 0; flow < kFloodFlows; ++flow) {
        // A new socket for each flow, or only for the first one when one_socket is set.
        if (!c.one_socket || sockets.empty()) {
            sockets.push_back(std::make_unique<Socket>(AF_INET, SOCK_DGRAM));
        }
        socklen_t length;
        const sockaddr_storage address =
            SocketAddress(Value("HX_SERVER_ADDR"),
                          static_cast<uint16_t>(kFloodPort + (c.one_socket ? flow : 0)), length);
        ASSERT_EQ(1, sendto(sockets.back()->fd(), "x", 1, 0,
                            reinterpret_cast<const sockaddr *>(&address), length));
    }
    // Like a resolver, the probe asks again when a datagram was lost in the
    // flood's queues; it must never find every place taken.
    for (const char *server : {"HX_SERVER_ADDR", "HX_SERVER_ADDR6"}) {
        EXPECT_TRUE(UdpEchoAnswers(Value(server), kProbeTries)) << Value(server);
    }

    PostSemaphore();
    ASSERT_EQ(std::optional<int>(0), WaitForExit(3s));
}

INSTANTIATE_TEST_SUITE_P(TunshimBed, TunshimUdpFlood,
                         ::testing::Values(FloodCase{"ManySources", false},
                                           FloodCase{"OneSourceManyDestinations", true}),
                         [](const ::testing::TestParamInfo<FloodCase> &info) {
                             return std::string(info.param.name);
                         });

// A network manager rewrites the file mid-session, once by a rename as most do
// and once in place: the tunnel's servers come back in front each time, and the
// stop leaves the manager's newest file, not the one from the start.
TEST_F(TunshimBed, FileModeKeepsItsServersInFrontOfAManagersRewrites)
{
    // With a resolver manager in the bed, tunshim uses that back end rather than the file, so this
    // test does not apply.
    if (!Value("HX_TESTBED_RESOLVER").empty()) {
        GTEST_SKIP() << "the file back end runs in the bed without a resolver manager";
    }
    CreateSemaphore();
    StartClient();
    StartTunshim(StandardOptions());
    WaitUntilRouted();
    ASSERT_EQ(kRunningResolver, ReadFile(kResolverFile));

    // The same tunnel block kRunningResolver carries; it is expected in front of each rewrite's
    // first nameserver line.
    const std::string block = "# rozidi: tunnel name servers, removed when the tunnel stops\n"
                              "nameserver 10.201.0.53\nnameserver 10.201.0.54\n"
                              "nameserver fd21::53\n# rozidi: end of tunnel name servers\n";
    const struct {
        const char *how;
        std::string content;
        bool by_rename;
    } rewrites[] = {
        {"renamed into place", "# roamed\nnameserver 198.51.100.7\n", true},
        {"written in place", "# roamed again\nsearch home\nnameserver 198.51.100.8\n", false},
    };
    std::string newest;
    for (const auto &rewrite : rewrites) {
        SCOPED_TRACE(rewrite.how);
        if (rewrite.by_rename) {
            // Writing a second file and renaming it over the resolver file replaces its inode, as
            // most managers do. The other rewrite overwrites the same inode.
            WriteFile(std::string(kResolverFile) + ".manager", rewrite.content);
            ASSERT_EQ(0, rename((std::string(kResolverFile) + ".manager").c_str(), kResolverFile));
        } else {
            WriteFile(kResolverFile, rewrite.content);
        }
        const size_t first_server = rewrite.content.find("nameserver");
        const std::string wanted =
            rewrite.content.substr(0, first_server) + block + rewrite.content.substr(first_server);
        EXPECT_TRUE(test_bed::WaitUntil([&] { return ReadFile(kResolverFile) == wanted; }, 3s))
            << ReadFile(kResolverFile);
        newest = rewrite.content;
    }
    PostSemaphore();
    ASSERT_EQ(std::optional<int>(0), WaitForExit(3s)) << tunshim_->errors();
    // The stop removes the block from the newest rewrite instead of restoring the backup taken at
    // the start.
    EXPECT_EQ(newest, ReadFile(kResolverFile));
}

namespace {

constexpr char kProbeName[] = "probe.hx-tunnel.test";
// The address the far host's name server is started with; Lookup must return it, showing the
// lookup went through the tunnel.
constexpr char kProbeAnswer[] = "10.201.0.77";

// What the bed's resolver manager and file show: compared before and after a
// session, every byte.
std::string ManagerState(const std::string &manager)
{
    std::string state;
    std::string output;
    if (manager == "resolved") {
        for (const char *what : {"dns", "domain", "default-route"}) {
            CommandRunner::Run({"resolvectl", what}, &output);
            state += output;
        }
    } else {
        CommandRunner::Run({"resolvconf", "-l"}, &output);
        state += output;
    }
    char target[PATH_MAX] = {};
    // readlink does not terminate the name. Reading at most size - 1 bytes into the zeroed buffer
    // keeps a terminator. A regular file makes readlink fail and adds nothing.
    if (readlink(kResolverFile, target, sizeof(target) - 1) > 0) {
        state += std::string("link to ") + target + "\n";
    }
    return state + ReadFile(kResolverFile);
}

// getent prints an address, then the socket type and name. Everything up to the first space is the
// first IPv4 address. Empty output gives an empty string.
std::string Lookup(const std::string &name)
{
    std::string output;
    CommandRunner::Run({"getent", "ahostsv4", name}, &output);
    return output.substr(0, output.find(' '));
}

// One manager scenario: the bed it needs, the back-end line tunshim must print, whether tunshim is
// killed or stopped, and a function returning the texts that must name the tunnel's server.
struct ManagerCase {
    const char *name;
    const char *manager; // HX_TESTBED_RESOLVER of the bed it needs
    const char *back_end_line;
    bool killed;
    // What the manager shows for the link while the tunnel is up.
    std::vector<std::string> (*link_view)();
};

void PrintTo(const ManagerCase &c, std::ostream *os)
{
    *os << c.name;
}

// resolved's view of the rozidi link, as a single text.
std::vector<std::string> ResolvedLinkView()
{
    std::string output;
    CommandRunner::Run({"resolvectl", "status", "rozidi"}, &output);
    return {output};
}

// openresolv's record for rozidi and the file it generates; both must list the server.
std::vector<std::string> ResolvconfRecordView()
{
    std::string record;
    CommandRunner::Run({"resolvconf", "-l", "rozidi"}, &record);
    return {record, ReadFile(kResolverFile)};
}

class TunshimManagers : public TunshimBed, public ::testing::WithParamInterface<ManagerCase> {};

} // namespace

// The servers go to the manager for the link: names resolve through the
// tunnel's server, the manager lists them, and the host's resolver is as before
// once the tunnel is gone. resolved forgets a link's settings with the link, so
// a SIGKILL leaves nothing; a resolvconf record outlives a killed tunshim until
// the launcher deletes it.
TEST_P(TunshimManagers, HandTheServersToTheManagerForTheLink)
{
    // Skipped unless the bed runs the manager this case needs. The snapshot is taken before the
    // name server and tunshim start, and must come back byte for byte.
    const ManagerCase &c = GetParam();
    if (Value("HX_TESTBED_RESOLVER") != c.manager) {
        GTEST_SKIP() << "needs the bed with " << c.manager << " (HX_TESTBED_RESOLVER=" << c.manager
                     << ")";
    }
    const std::string before = ManagerState(c.manager);
    FarHostDns dns;
    ASSERT_TRUE(dns.Start(Value("HX_FAR_NS"), Value("HX_SERVER_ADDR"), kProbeAnswer));
    CreateSemaphore();
    StartClient();
    // The tunnel's only server is the far host's name server; the IPv6 server list is empty.
    StartTunshim(TunshimOptions(Value("HX_PINNED_ADDR") + "," + Value("HX_PINNED_ADDR6"),
                                Value("HX_PROTECTED_NET") + "," + Value("HX_PROTECTED_NET6"),
                                Value("HX_SERVER_ADDR"), ""));
    WaitUntilRouted();
    EXPECT_NE(std::string::npos, tunshim_->output().find(c.back_end_line)) << tunshim_->output();

    for (const std::string &view : c.link_view()) {
        EXPECT_NE(std::string::npos, view.find(Value("HX_SERVER_ADDR"))) << view;
    }
    // The link must carry the routing-only domain "~." and be the default route, so resolved sends
    // every lookup to the tunnel's server.
    if (std::string(c.manager) == "resolved") {
        const std::string view = ResolvedLinkView()[0];
        EXPECT_NE(std::string::npos, view.find("DNS Domain: ~.")) << view;
        EXPECT_NE(std::string::npos, view.find("+DefaultRoute")) << view;
    }
    EXPECT_EQ(kProbeAnswer, Lookup(kProbeName));
    // At least one query reached the far name server.
    EXPECT_GT(dns.queries(), 0);

    if (c.killed) {
        ASSERT_TRUE(tunshim_->Signal(SIGKILL));
    } else {
        PostSemaphore();
    }
    ASSERT_TRUE(WaitForExit(3s).has_value());
    // After a kill, openresolv still holds the record. The test deletes it the way a launcher
    // would before comparing states.
    if (c.killed && std::string(c.manager) == "openresolv") {
        EXPECT_NE(std::string::npos, ResolvconfRecordView()[0].find(Value("HX_SERVER_ADDR")));
        ASSERT_EQ(0, CommandRunner::Run({"resolvconf", "-d", "rozidi", "-f"}));
    }
    // Polled for up to 3 s, because the managers drop a link's settings asynchronously.
    EXPECT_TRUE(test_bed::WaitUntil([&] { return ManagerState(c.manager) == before; }, 3s))
        << "before:\n"
        << before << "after:\n"
        << ManagerState(c.manager);
}

// Two managers, each stopped cleanly and killed; every case skips on a bed running the other
// manager.
INSTANTIATE_TEST_SUITE_P(
    TunshimBed, TunshimManagers,
    ::testing::Values(ManagerCase{"ResolvedStop", "resolved", "dns back end: resolved (auto)",
                                  false, ResolvedLinkView},
                      ManagerCase{"ResolvedKill", "resolved", "dns back end: resolved (auto)", true,
                                  ResolvedLinkView},
                      ManagerCase{"OpenresolvStop", "openresolv", "dns back end: resolvconf (auto)",
                                  false, ResolvconfRecordView},
                      ManagerCase{"OpenresolvKill", "openresolv", "dns back end: resolvconf (auto)",
                                  true, ResolvconfRecordView}),
    [](const ::testing::TestParamInfo<ManagerCase> &info) { return std::string(info.param.name); });
namespace {

// A second relay port, so this test's relay can run beside the suite's relay on 17000.
constexpr char kGatewayRelayPort[] = "17001";
constexpr char kGatewayPort[] = "47001";
// Runs the gateway inside the far host's network namespace through "ip netns exec".
constexpr char kIpProgram[] = "/usr/sbin/ip";

// A gateway on the far host whose grant lists the IPv4 echo server's TCP
// port and the name server on the same address alone, and the relay of a
// tunnel whose answer named it. Returns the relay's tickets file.
std::string GrantEchoServerThroughGateway(const std::string &folder, ChildProcess *gateway)
{
    // Prepares and starts the gateway, reads its keys, and signs a one-hour grant for two
    // resources: TCP to the IPv4 echo server and UDP 53 on the same address. It then writes a
    // single ticket as a JSON array for the relay. EXPECT is used rather than ASSERT because
    // gtest's ASSERT only works in functions returning void.
    std::string error;
    const std::string gateway_folder = folder + "/gateway";
    const std::string grant_key = folder + "/controller/grant.key";
    EXPECT_TRUE(controller_sim::PrepareGatewayFolder(gateway_folder, Value("HX_FAR_ADDR"),
                                                     grant_key, &error))
        << error;
    EXPECT_TRUE(gateway->Start(kIpProgram, {"ip", "netns", "exec", Value("HX_FAR_NS"),
                                            HX_GATEWAY_PATH, "--dir", gateway_folder, "--listen",
                                            Value("HX_FAR_ADDR") + ":" + kGatewayPort}));
    EXPECT_TRUE(gateway->WaitForOutput("listening on", 5s)) << gateway->errors();

    auto keys = controller_sim::PrivateFolder::Open(gateway_folder, &error);
    std::string knock_public;
    std::string secret_hex;
    hxgate::GatewayTicket ticket;
    EXPECT_TRUE(keys && keys->Read("ca.pem", &ticket.ca_pem, &error) &&
                keys->Read("knock.pub", &knock_public, &error) &&
                keys->Read("knock.secret", &ticket.target.knock_secret, &error) &&
                keys->Read("gateway.secret", &secret_hex, &error))
        << error;
    // The last character of each read value is dropped before the value is used or parsed.
    ticket.target.knock_secret.pop_back();
    secret_hex.pop_back();
    hxgate::GatewayKey secret{};
    EXPECT_TRUE(hxwire::KnockKeyFromHex(secret_hex, &secret));
    EXPECT_TRUE(hxwire::KnockPublicKeyFromPem(knock_public, &ticket.target.knock_public, &error));
    ticket.target.host = Value("HX_FAR_ADDR");
    ticket.target.port = static_cast<uint16_t>(std::stoi(kGatewayPort));
    hxgate::Resource echo;
    EXPECT_TRUE(hxgate::ParseResource(Value("HX_SERVER_ADDR") + ":" +
                                          std::to_string(FarHostServers::kTcpEchoPort) + "/tcp",
                                      &echo, &error));
    hxgate::Resource names;
    EXPECT_TRUE(hxgate::ParseResource(Value("HX_SERVER_ADDR") + ":53/udp", &names, &error));
    hxgate::Grant grant;
    grant.user = "alice";
    grant.session = "session-e2e";
    grant.issued = time(nullptr);
    // Valid for one hour from issue, longer than the test runs.
    grant.expires = grant.issued + 3600;
    grant.resources = {echo, names};
    ticket.resources = grant.resources;
    const hxwire::PkeyPtr signer = hxgate::GrantPrivateKeyFromPem(ReadFile(grant_key), &error);
    EXPECT_TRUE(signer) << error;
    ticket.pass.session = grant.session;
    ticket.pass.grant = hxgate::SignGrant(grant, signer.get());
    // The pass key comes from the gateway's secret and the grant's session, so it matches only
    // this session.
    ticket.pass.key = hxgate::DeriveGatewayKey(secret, grant.session);

    const std::string tickets = folder + "/gateways.json";
    WriteFile(tickets, "[" + hxgate::GatewayTicketJson(ticket) + "]");
    // The tickets file is made readable by its owner alone.
    chmod(tickets.c_str(), 0600);
    return tickets;
}

// True when the connection was reset or closed without an echo.
bool RefusedWithoutEcho(const std::string &server)
{
    Socket connection(FamilyOf(server), SOCK_STREAM);
    socklen_t length;
    sockaddr_storage address = SocketAddress(server, FarHostServers::kTcpEchoPort, length);
    if (connect(connection.fd(), reinterpret_cast<sockaddr *>(&address), length) != 0) {
        return true;
    }
    send(connection.fd(), "x", 1, MSG_NOSIGNAL);
    timeval wait = {5, 0};
    setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    char echo = 0;
    return recv(connection.fd(), &echo, 1, 0) <= 0 && errno != EAGAIN;
}

// Runs its own relay pointed at the gateway ticket. Granted flows must pass and be logged. Flows
// outside the grant must be refused and logged: TCP over IPv6 and UDP to the echo port. Name
// lookups must resolve through the gateway, and each query's flow must end once it is answered.
TEST_F(TunshimBed, SendsFlowsThroughTheGatewayAndResetsThoseOutsideTheGrant)
{
    ChildProcess gateway;
    const std::string tickets = GrantEchoServerThroughGateway(work_dir_, &gateway);
    ChildProcess relay;
    ASSERT_TRUE(relay.Start(HX_RELAY_PATH, {"tunnel-relay", "-ip", kTunnelAddr, "-ipv6",
                                            kTunnelAddr6, "-port", kGatewayRelayPort, "-egress-dev",
                                            Value("HX_EGRESS_DEV"), "-gateways", tickets}));
    ASSERT_TRUE(relay.WaitForOutput("tunnel-relay ready", 5s)) << relay.errors();
    FarHostDns dns;
    ASSERT_TRUE(dns.Start(Value("HX_FAR_NS"), Value("HX_SERVER_ADDR"), kProbeAnswer));
    // The tunnel's name server is the one behind the gateway.
    std::vector<std::string> options = TunshimOptions(
        Value("HX_PINNED_ADDR") + "," + Value("HX_PINNED_ADDR6"),
        Value("HX_PROTECTED_NET") + "," + Value("HX_PROTECTED_NET6"), Value("HX_SERVER_ADDR"), "");
    *(std::find(options.begin(), options.end(), "-port") + 1) = kGatewayRelayPort;
    CreateSemaphore();
    StartClient();
    StartTunshim(options);
    WaitUntilRouted();

    // A 1 MiB echo through the granted TCP resource. The gateway then logs "granted".
    ExpectTcpEcho(Value("HX_SERVER_ADDR"), 1 << 20);
    EXPECT_TRUE(test_bed::WaitUntil(
        [&] { return gateway.errors().find("granted") != std::string::npos; }, 5s))
        << gateway.errors();
    // The same server's IPv6 address is outside the grant: the gateway
    // refuses and logs it, the relay resets the application's connection.
    EXPECT_TRUE(RefusedWithoutEcho(Value("HX_SERVER_ADDR6")));
    EXPECT_TRUE(test_bed::WaitUntil(
        [&] { return gateway.errors().find("outside the grant") != std::string::npos; }, 5s))
        << gateway.errors();

    // Names resolve through the gateway; a query's flow ends once answered,
    // instead of holding one of the grant's connections until it idles out.
    EXPECT_EQ(kProbeAnswer, Lookup(kProbeName));
    EXPECT_GT(dns.queries(), 0);
    const std::string name_flow = Value("HX_SERVER_ADDR") + ":53 ended";
    EXPECT_TRUE(test_bed::WaitUntil(
        [&] { return gateway.errors().find(name_flow) != std::string::npos; }, 5s))
        << gateway.errors();

    // Datagrams outside the grant are refused there, and must not go around
    // the gateway.
    const std::string echo_flow =
        Value("HX_SERVER_ADDR") + ":" + std::to_string(FarHostServers::kUdpEchoPort) + " refused";
    Socket udp(AF_INET, SOCK_DGRAM);
    socklen_t length;
    sockaddr_storage echo =
        SocketAddress(Value("HX_SERVER_ADDR"), FarHostServers::kUdpEchoPort, length);
    // One byte to the UDP echo port, which the grant does not list.
    ASSERT_EQ(1, sendto(udp.fd(), "u", 1, 0, reinterpret_cast<sockaddr *>(&echo), length));
    pollfd answer{udp.fd(), POLLIN, 0};
    // poll returning 0 means no answer arrived within 1000 ms, so the datagram did not reach the
    // echo server by another path.
    EXPECT_EQ(0, poll(&answer, 1, 1000));
    EXPECT_TRUE(test_bed::WaitUntil(
        [&] { return gateway.errors().find(echo_flow) != std::string::npos; }, 5s))
        << gateway.errors();

    PostSemaphore();
    // A clean stop within 3 s; the relay, gateway and name server stop when their objects go out
    // of scope.
    ASSERT_EQ(std::optional<int>(0), WaitForExit(3s));
}

} // namespace
