// Driver of bench/tunnel_throughput.sh's gateway rows.
//
//   gateway_probe prepare WORKDIR GATEWAY_ADDRESS GATEWAY_PORT RESOURCE...
//       Makes WORKDIR/gateway (the folder tunnel-gateway serves from) and
//       WORKDIR/gateways.json (the relay's tickets file, 0600) with a grant
//       of an hour that lists the resources.
//   gateway_probe setup TICKETS DESTINATION COUNT
//       Opens COUNT flows to DESTINATION through the first gateway as the
//       relay does, each with a knock of its own, and prints the medians in
//       milliseconds: "knock K flow F total T" (flow: TCP, TLS, the grant's
//       check and the onward connection, up to the gateway's answer).
//   gateway_probe echo ADDRESS PORT
//       Sends back what every connection sends, until killed.
//   gateway_probe connect ADDRESS PORT COUNT
//       The median time in milliseconds from connect() to the echo of the
//       first byte, as an application sees a connection's setup.
//   gateway_probe verify ADDRESS PORT MEGABYTES
//       Sends that much pseudo-random data to the echo server while reading
//       the echo, and compares the SHA-256 of both ways; exit status 1 when
//       they differ.
#include "gateway_dialer.h"
#include "gateway_passes.h"
#include "gateway_ticket.h"
#include "json_value.h"
#include "knock_keys.h"
#include "private_folder.h"
#include "unique_fd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A grant's lifetime from its issue time, one hour.
constexpr int kGrantSeconds = 3600;
// This bounds each knock in Setup.
constexpr int kKnockTimeoutMs = 1500;
// This bounds each flow opening in Setup.
constexpr int kFlowTimeoutMs = 5000;
constexpr int kListenBacklog = 128;
// Buffer and block size for echo, verify and the echo server's threads.
constexpr size_t kEchoBufferBytes = 256 * 1024;
constexpr size_t kMegabyte = 1024 * 1024;

// Converts elapsed time to fractional milliseconds.
double Milliseconds(Clock::duration elapsed)
{
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

// An empty list gives 0. An odd count gives the middle value, so {5,1,3} gives 3, and an even
// count averages the two middle values, so {1,2,3,4} gives 2.5.
double Median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Accepts only whole decimal text from 1 to 100000. "12" passes, while "12x", "" and "0" are
// rejected with a message. It serves COUNT and MEGABYTES alike.
bool ParseCount(const char *text, int *count)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 100000) {
        std::cerr << "gateway_probe: not a count: \"" << text << "\"\n";
        return false;
    }
    *count = static_cast<int>(value);
    return true;
}

// Reads the whole file. The result reflects in's state, which is false when the file could not be
// opened.
bool ReadText(const std::string &path, std::string *text)
{
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    *text = content.str();
    return static_cast<bool>(in);
}

int Prepare(const std::string &work, const std::string &address, const std::string &port,
            const std::vector<std::string> &resources)
{
    std::string error;
    const std::string folder = work + "/gateway";
    const std::string grant_key = work + "/grant.key";
    // Prints the pending error and yields exit status 1, so each failure below is a single return.
    auto fail = [&error]() {
        std::cerr << "gateway_probe: " << error << "\n";
        return 1;
    };
    // The folder and the grant key at grant_key come from this call. Every file read below is
    // expected to be there.
    if (!controller_sim::PrepareGatewayFolder(folder, address, grant_key, &error)) {
        return fail();
    }
    auto keys = controller_sim::PrivateFolder::Open(folder, &error);
    std::string knock_public;
    std::string secret_hex;
    hxgate::GatewayTicket ticket;
    if (!keys || !keys->Read("ca.pem", &ticket.ca_pem, &error) ||
        !keys->Read("knock.pub", &knock_public, &error) ||
        !keys->Read("knock.secret", &ticket.target.knock_secret, &error) ||
        !keys->Read("gateway.secret", &secret_hex, &error)) {
        return fail();
    }
    // Both files end in a newline that is not part of the value.
    ticket.target.knock_secret.pop_back();
    secret_hex.pop_back();
    hxgate::GatewayKey secret{};
    if (!hxwire::KnockKeyFromHex(secret_hex, &secret) ||
        !hxwire::KnockPublicKeyFromPem(knock_public, &ticket.target.knock_public, &error)) {
        return fail();
    }
    ticket.target.host = address;
    // std::stoi throws on non-numeric port text, which ends the program.
    ticket.target.port = static_cast<uint16_t>(std::stoi(port));
    hxgate::Grant grant;
    grant.user = "bench";
    grant.session = "session-bench";
    grant.issued = time(nullptr);
    grant.expires = grant.issued + kGrantSeconds;
    // Every resource must parse, and the first one that fails stops Prepare with its error. The
    // ticket carries the same list as the grant.
    for (const std::string &text : resources) {
        hxgate::Resource resource;
        if (!hxgate::ParseResource(text, &resource, &error)) {
            return fail();
        }
        grant.resources.push_back(resource);
    }
    ticket.resources = grant.resources;
    std::string signer_pem;
    // The grant is signed with the key kept at the path passed to PrepareGatewayFolder.
    ReadText(grant_key, &signer_pem);
    const hxwire::PkeyPtr signer = hxgate::GrantPrivateKeyFromPem(signer_pem, &error);
    if (!signer) {
        return fail();
    }
    ticket.pass.session = grant.session;
    ticket.pass.grant = hxgate::SignGrant(grant, signer.get());
    // The pass key is derived from the gateway secret and this session, so it must match what the
    // gateway derives for the same session.
    ticket.pass.key = hxgate::DeriveGatewayKey(secret, grant.session);

    const std::string tickets = work + "/gateways.json";
    // Written as a JSON array of one ticket. Setup reads it back as item 0.
    std::ofstream(tickets) << "[" << hxgate::GatewayTicketJson(ticket) << "]";
    // Limits the tickets file to its owner, as the usage text states.
    chmod(tickets.c_str(), 0600);
    // The path goes to stdout for the calling script.
    std::cout << tickets << "\n";
    return 0;
}

int Setup(const std::string &tickets_path, const std::string &destination_text, int count)
{
    std::string error;
    std::string text;
    hxgate::GatewayTicket ticket;
    hxgate::Destination destination;
    // A missing file or text that is not JSON leaves list null. The first array item is the ticket
    // used.
    const hxwire::JsonPtr list = ReadText(tickets_path, &text) ? hxwire::ParseJson(text) : nullptr;
    const cJSON *first = list ? cJSON_GetArrayItem(list.get(), 0) : nullptr;
    if (!first || !hxgate::ReadGatewayTicket(first, &ticket, &error) ||
        !hxgate::ParseDestination(destination_text, &destination, &error)) {
        // When a step failed without setting error, such as a missing file or an empty array, the
        // message falls back to "no ticket".
        std::cerr << "gateway_probe: " << (error.empty() ? tickets_path + ": no ticket" : error)
                  << "\n";
        return 1;
    }
    const hxwire::SslCtxPtr context =
        hxgate::MakeGatewayClientContextFromPem(ticket.ca_pem, &error);
    std::vector<double> knocks;
    std::vector<double> flows;
    std::vector<double> totals;
    // The loop stops early if the context could not be built, or if any knock or flow fails. The
    // count check after the loop catches those short runs.
    for (int i = 0; i < count && context; ++i) {
        const auto start = Clock::now();
        if (!hxgate::KnockGateway(ticket.target, ticket.pass, kKnockTimeoutMs, &error)) {
            break;
        }
        const auto knocked = Clock::now();
        hxgate::FlowAnswer answer = hxgate::FlowAnswer::kBadGrant;
        auto channel =
            hxgate::OpenFlow(context.get(), ticket.target, ticket.pass, hxgate::FlowProtocol::kTcp,
                             destination, kFlowTimeoutMs, &answer, &error);
        if (!channel) {
            break;
        }
        const auto granted = Clock::now();
        // granted was taken before Close, so closing is not timed.
        channel->Close();
        // Medians are taken per column, so the median total can differ from the sum of the
        // medians. Knocks {1,2,9} and flows {9,2,1} have medians 2 and 2, while totals {10,4,10}
        // have a median of 10.
        knocks.push_back(Milliseconds(knocked - start));
        flows.push_back(Milliseconds(granted - knocked));
        totals.push_back(Milliseconds(granted - start));
    }
    // Any early break leaves fewer samples than count, and the last error is printed.
    if (totals.size() != static_cast<size_t>(count)) {
        std::cerr << "gateway_probe: " << error << "\n";
        return 1;
    }
    std::printf("knock %.3f flow %.3f total %.3f\n", Median(knocks), Median(flows), Median(totals));
    return 0;
}

// Tries the text as IPv4 first, then IPv6, filling the matching view of the same storage. Returns
// that struct's size, or 0 when it is neither. "::1" fails as IPv4 and fills a sockaddr_in6.
// std::stoi throws on non-numeric port text before the address is looked at.
socklen_t SocketAddress(const std::string &address, const std::string &port,
                        sockaddr_storage *where)
{
    *where = sockaddr_storage{};
    auto *v4 = reinterpret_cast<sockaddr_in *>(where);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(where);
    const auto number = htons(static_cast<uint16_t>(std::stoi(port)));
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = number;
        return sizeof(*v4);
    }
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = number;
        return sizeof(*v6);
    }
    std::cerr << "gateway_probe: not an address: \"" << address << "\"\n";
    return 0;
}

// Repeats over partial sends. MSG_NOSIGNAL turns a write to a closed peer into an error instead of
// SIGPIPE. Any error or a zero-byte send gives false.
bool SendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// Returns an invalid UniqueFd when the address does not parse (socket is skipped), when socket
// fails, or when connect fails. Only the connect failure prints errno here.
UniqueFd ConnectedSocket(const std::string &address, const std::string &port)
{
    sockaddr_storage where{};
    const socklen_t size = SocketAddress(address, port, &where);
    UniqueFd fd(size != 0 ? socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1);
    if (fd.Valid() && connect(fd.Get(), reinterpret_cast<sockaddr *>(&where), size) != 0) {
        std::cerr << "gateway_probe: connect " << address << " " << port << ": "
                  << std::strerror(errno) << "\n";
        return UniqueFd();
    }
    return fd;
}

// Lowercase, two digits per byte, so {0x0a, 0xff} gives "0aff". three holds the two digits plus
// snprintf's terminator.
std::string HexOf(const unsigned char *bytes, size_t size)
{
    std::string hex;
    char two[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof(two), "%02x", bytes[i]);
        hex += two;
    }
    return hex;
}

// SHA-256 as the bytes go by.
class Digest {
public:
    // The context is owned by the unique_ptr with EVP_MD_CTX_free as its deleter, and it is set up
    // for SHA-256 at once.
    Digest() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
    }
    void Add(const char *data, size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
    // Hex finalizes the digest, so it belongs after the last Add and is called once.
    std::string Hex()
    {
        unsigned char sum[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), sum, &length);
        return HexOf(sum, length);
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

int Verify(const std::string &address, const std::string &port, int megabytes)
{
    UniqueFd fd = ConnectedSocket(address, port);
    if (!fd.Valid()) {
        return 1;
    }
    // total is megabytes times one MiB. With 256 KiB blocks that is exactly four blocks per
    // megabyte.
    const size_t total = static_cast<size_t>(megabytes) * kMegabyte;
    Digest sent_digest;
    // Random blocks: a path that dropped or repeated one would still match
    // on a repeating pattern.
    std::thread sender([&fd, &sent_digest, total]() {
        // Sending runs on its own thread while this thread reads the echo. Sending everything
        // before reading would let the echo server's send buffer fill and both sides stall.
        std::vector<char> block(kEchoBufferBytes);
        for (size_t sent = 0; sent < total; sent += block.size()) {
            RAND_bytes(reinterpret_cast<unsigned char *>(block.data()),
                       static_cast<int>(block.size()));
            sent_digest.Add(block.data(), block.size());
            if (!SendAll(fd.Get(), block.data(), block.size())) {
                break;
            }
        }
        // Half-closing the write side gives the echo server end of input. Its thread then stops
        // and closes, which ends the read loop below.
        shutdown(fd.Get(), SHUT_WR);
    });
    Digest echo_digest;
    std::vector<char> buffer(kEchoBufferBytes);
    size_t received = 0;
    ssize_t got = 0;
    while ((got = recv(fd.Get(), buffer.data(), buffer.size(), 0)) > 0) {
        echo_digest.Add(buffer.data(), static_cast<size_t>(got));
        received += static_cast<size_t>(got);
    }
    sender.join();
    const std::string sent_hex = sent_digest.Hex();
    const std::string echo_hex = echo_digest.Hex();
    // The result matches only when both the byte count and the two digests agree.
    const bool same = received == total && sent_hex == echo_hex;
    std::printf("%s %zu bytes sha256 %s%s\n", same ? "identical" : "DIFFERENT", received,
                echo_hex.c_str(), same ? "" : (" sent " + sent_hex).c_str());
    return same ? 0 : 1;
}

int Echo(const std::string &address, const std::string &port)
{
    sockaddr_storage where{};
    const socklen_t size = SocketAddress(address, port, &where);
    UniqueFd listener(socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    // SO_REUSEADDR lets a new run bind the port while sockets from an earlier run are still in
    // TIME_WAIT.
    setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (size == 0 || bind(listener.Get(), reinterpret_cast<sockaddr *>(&where), size) != 0 ||
        listen(listener.Get(), kListenBacklog) != 0) {
        std::cerr << "gateway_probe: echo: " << std::strerror(errno) << "\n";
        return 1;
    }
    // std::endl flushes, so a script watching stdout knows the port is bound before it connects.
    std::cout << "listening" << std::endl;
    for (;;) {
        // Failed accepts are retried. The loop never returns, so the process runs until it is
        // killed.
        UniqueFd peer(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer.Valid()) {
            continue;
        }
        // Each connection moves its UniqueFd into a detached thread. That thread echoes until recv
        // gives 0 or an error or a send fails, then closes when fd is destroyed.
        std::thread(
            [](UniqueFd fd) {
                std::vector<char> buffer(kEchoBufferBytes);
                ssize_t got = 0;
                while ((got = recv(fd.Get(), buffer.data(), buffer.size(), 0)) > 0 &&
                       SendAll(fd.Get(), buffer.data(), static_cast<size_t>(got))) {
                }
            },
            std::move(peer))
            .detach();
    }
}

// Each sample is connect plus a one-byte send and its one-byte echo. TCP_NODELAY keeps Nagle from
// holding the single byte. Any failure exits with 1.
int Connect(const std::string &address, const std::string &port, int count)
{
    std::vector<double> setups;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        UniqueFd fd = ConnectedSocket(address, port);
        const int one = 1;
        char byte = 'x';
        if (!fd.Valid() || setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0 ||
            !SendAll(fd.Get(), &byte, 1) || recv(fd.Get(), &byte, 1, 0) != 1) {
            std::cerr << "gateway_probe: no echo from " << address << " " << port << "\n";
            return 1;
        }
        // The socket closes when fd is destroyed at the end of the iteration, after the sample is
        // taken.
        setups.push_back(Milliseconds(Clock::now() - start));
    }
    std::printf("%.3f\n", Median(setups));
    return 0;
}

} // namespace

// Dispatches on the first argument and an exact argument count, and prepare needs at least one
// resource. Counts are parsed from argv[4], which is args[3]. A usage error or a bad count returns
// 2.
int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    int count = 0;
    if (args.size() >= 5 && args[0] == "prepare") {
        return Prepare(args[1], args[2], args[3], {args.begin() + 4, args.end()});
    }
    if (args.size() == 4 && args[0] == "setup") {
        return ParseCount(argv[4], &count) ? Setup(args[1], args[2], count) : 2;
    }
    if (args.size() == 3 && args[0] == "echo") {
        return Echo(args[1], args[2]);
    }
    if (args.size() == 4 && args[0] == "verify") {
        return ParseCount(argv[4], &count) ? Verify(args[1], args[2], count) : 2;
    }
    if (args.size() == 4 && args[0] == "connect") {
        return ParseCount(argv[4], &count) ? Connect(args[1], args[2], count) : 2;
    }
    std::cerr << "usage: gateway_probe prepare WORKDIR ADDRESS PORT RESOURCE... |\n"
                 "       gateway_probe setup TICKETS DESTINATION COUNT |\n"
                 "       gateway_probe echo ADDRESS PORT |\n"
                 "       gateway_probe connect ADDRESS PORT COUNT |\n"
                 "       gateway_probe verify ADDRESS PORT MEGABYTES\n";
    return 2;
}
