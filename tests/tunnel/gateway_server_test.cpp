// The gateway on loopback, in the test's process: hidden until a session's
// knock, then one flow per TLS connection, each checked against the grant.
#include "certificate_maker.h"
#include "gateway_dialer.h"
#include "gateway_server.h"
#include "knock_keys.h"
#include "test_files.h"
#include "test_http_server.h"
#include "thread_signals.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

using hxgate::FlowAnswer;
using hxgate::FlowProtocol;

// Upper bound for every dial, knock and read here. GatewayTimes also uses it to check that the
// gateway acted well before a client would give up.
constexpr int kTimeoutMs = 3000;
constexpr int64_t kHour = 3600;

hxgate::Destination Loopback(uint16_t port)
{
    hxgate::Destination destination;
    std::string error;
    EXPECT_TRUE(
        hxgate::ParseDestination("127.0.0.1:" + std::to_string(port), &destination, &error));
    return destination;
}

hxgate::Resource ResourceOf(const std::string &text)
{
    hxgate::Resource resource;
    std::string error;
    EXPECT_TRUE(hxgate::ParseResource(text, &resource, &error)) << error;
    return resource;
}

// A UDP server on loopback that sends every datagram back, or only those no
// longer than `longest_echoed`.
class UdpEcho {
public:
    // Binds loopback port 0 so the kernel picks a free port, then reads that port back with
    // getsockname. The serving thread starts only after the bind succeeds, so a throw leaves no
    // thread to join.
    explicit UdpEcho(size_t longest_echoed = SIZE_MAX)
        : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), longest_echoed_(longest_echoed)
    {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(where);
        if (bind(fd_.Get(), reinterpret_cast<sockaddr *>(&where), sizeof(where)) != 0 ||
            getsockname(fd_.Get(), reinterpret_cast<sockaddr *>(&where), &size) != 0) {
            throw std::runtime_error("UDP echo: cannot bind");
        }
        port_ = ntohs(where.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // shutdown lets the recvfrom that Serve is blocked in return zero or less, which ends the loop
    // so that join can finish.
    ~UdpEcho()
    {
        shutdown(fd_.Get(), SHUT_RDWR);
        thread_.join();
    }
    uint16_t Port() const { return port_; }

private:
    // A 65536-byte buffer holds any UDP datagram. Datagrams longer than longest_echoed_ are
    // dropped without reply, which lets a test make the destination lose chosen traffic.
    void Serve()
    {
        char datagram[65536];
        for (;;) {
            sockaddr_in from{};
            socklen_t size = sizeof(from);
            const ssize_t got = recvfrom(fd_.Get(), datagram, sizeof(datagram), 0,
                                         reinterpret_cast<sockaddr *>(&from), &size);
            if (got <= 0) {
                return;
            }
            if (static_cast<size_t>(got) > longest_echoed_) {
                continue;
            }
            sendto(fd_.Get(), datagram, static_cast<size_t>(got), 0,
                   reinterpret_cast<sockaddr *>(&from), size);
        }
    }
    UniqueFd fd_;
    size_t longest_echoed_;
    uint16_t port_ = 0;
    std::thread thread_;
};

class GatewayBed : public ::testing::Test {
protected:
    void SetUp() override
    {
        hxwire::BlockSigpipe();
        controller_sim::ControllerCertificates certificates;
        std::string error;
        ASSERT_TRUE(
            controller_sim::MakeControllerCertificates({"127.0.0.1"}, &certificates, &error))
            << error;
        trust_file_ = folder_.Path() + "/ca.pem";
        hx_test::WriteFile(trust_file_, certificates.ca);
        hxwire::PkeyPtr knock = hxwire::GenerateKnockKeyPair();
        hxgate::GatewayKeys keys;
        keys.certificate_pem = certificates.certificate;
        keys.private_key_pem = certificates.private_key;
        keys.knock_key_pem = hxwire::KnockPrivateKeyPem(knock.get());
        keys.knock_secret = "installation secret";
        // The gateway secret is random in each test. secret_ keeps a copy so that Pass derives the
        // same per-session keys the gateway derives.
        RAND_bytes(keys.gateway_secret.data(), static_cast<int>(keys.gateway_secret.size()));
        keys.controller_public_pem = hxgate::GrantPublicKeyPem(controller_.get());
        secret_ = keys.gateway_secret;

        // The log callback runs on the server's thread, so lines are collected under log_mutex_
        // for LogLine to search.
        server_ =
            std::make_unique<hxgate::GatewayServer>(Settings(), [this](const std::string &line) {
                std::lock_guard<std::mutex> lock(log_mutex_);
                log_.push_back(line);
            });
        // Open must succeed before Run starts, and Port() is read only after Open.
        ASSERT_TRUE(server_->Open(keys, &error)) << error;
        thread_ = std::thread([this] { server_->Run(); });
        target_.host = "127.0.0.1";
        target_.port = server_->Port();
        target_.knock_public = hxwire::KnockPublicKeyOf(knock.get());
        target_.knock_secret = keys.knock_secret;
        context_ = hxgate::MakeGatewayClientContext(trust_file_, &error);
        ASSERT_TRUE(context_) << error;
    }

    void TearDown() override
    {
        // thread_ is joinable only when SetUp got as far as starting the server. An earlier ASSERT
        // failure leaves nothing to stop.
        if (thread_.joinable()) {
            server_->Stop();
            thread_.join();
        }
    }

    // Virtual so that GatewayTimes can shorten waits. SetUp calls it before the server is built,
    // so an override takes effect from the start.
    virtual hxgate::GatewaySettings Settings() const
    {
        hxgate::GatewaySettings settings;
        settings.max_connections_per_grant = kMaxPerGrant;
        return settings;
    }

    // Signs with controller_ unless another signer is given. The grant is issued one second before
    // now, so clock skew plays no part. A negative expires_in gives a grant that has already
    // expired, as the case with -1 uses.
    hxgate::SessionPass Pass(const std::string &user, const std::string &session,
                             const std::vector<std::string> &resources, int64_t expires_in = kHour,
                             EVP_PKEY *signer = nullptr)
    {
        hxgate::Grant grant;
        grant.user = user;
        grant.session = session;
        grant.issued = time(nullptr) - 1;
        grant.expires = time(nullptr) + expires_in;
        for (const std::string &text : resources) {
            grant.resources.push_back(ResourceOf(text));
        }
        hxgate::SessionPass pass;
        pass.session = session;
        pass.grant = hxgate::SignGrant(grant, signer != nullptr ? signer : controller_.get());
        pass.key = hxgate::DeriveGatewayKey(secret_, session);
        return pass;
    }

    std::unique_ptr<hxwire::TlsChannel> Open(const hxgate::SessionPass &pass, FlowProtocol protocol,
                                             uint16_t port, FlowAnswer *answer)
    {
        std::string error;
        return hxgate::OpenFlow(context_.get(), target_, pass, protocol, Loopback(port), kTimeoutMs,
                                answer, &error);
    }

    // The first log line with `fragment`, waiting a moment for the thread
    // that writes it; empty when none came.
    std::string LogLine(const std::string &fragment)
    {
        // Polls every 10 ms for up to 3 s, so a check that no line appears would make its caller
        // wait the full 3 seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        do {
            {
                std::lock_guard<std::mutex> lock(log_mutex_);
                for (const std::string &line : log_) {
                    if (line.find(fragment) != std::string::npos) {
                        return line;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return std::string();
    }

    // Two flows per grant; the tests on bounds and on idle flows open exactly this many.
    static constexpr size_t kMaxPerGrant = 2;
    hx_test::TempFolder folder_;
    std::string trust_file_;
    hxwire::PkeyPtr controller_ = hxgate::GenerateGrantKey();
    hxgate::GatewayKey secret_{};
    std::unique_ptr<hxgate::GatewayServer> server_;
    std::thread thread_;
    hxgate::GatewayTarget target_;
    hxwire::SslCtxPtr context_;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
    // The HTTP destination. RequestCount lets refusal tests show that nothing reached it.
    hx_test::TestHttpServer web_;
};

// Everything the channel gives until its end.
std::string ReadToEnd(hxwire::TlsChannel &channel)
{
    std::string got;
    char chunk[4096];
    for (;;) {
        // Reads until SSL_read ends with anything but WANT_READ, or until a poll sees nothing for
        // kTimeoutMs. Whatever came in is returned either way, such as the single answer byte sent
        // before the gateway closes.
        const int rc = SSL_read(channel.Ssl(), chunk, sizeof(chunk));
        if (rc > 0) {
            got.append(chunk, static_cast<size_t>(rc));
            continue;
        }
        if (SSL_get_error(channel.Ssl(), rc) != SSL_ERROR_WANT_READ) {
            return got;
        }
        pollfd ready{channel.Fd(), POLLIN, 0};
        if (poll(&ready, 1, kTimeoutMs) <= 0) {
            return got;
        }
    }
}

// The datagrams that come back over a UDP flow, until `count` have or the
// wait is over.
std::vector<std::string> ReadDatagrams(hxwire::TlsChannel &channel, size_t count)
{
    // Bytes are buffered across reads because a frame may be split across TLS records.
    // TakeDatagramFrames removes whole frames and keeps the rest, and the 100 ms poll lets the
    // deadline be checked again.
    std::string buffer;
    std::vector<std::string> received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
        char chunk[4096];
        const int rc = SSL_read(channel.Ssl(), chunk, sizeof(chunk));
        if (rc > 0) {
            buffer.append(chunk, static_cast<size_t>(rc));
            EXPECT_TRUE(hxgate::TakeDatagramFrames(&buffer, &received));
            continue;
        }
        if (SSL_get_error(channel.Ssl(), rc) != SSL_ERROR_WANT_READ) {
            break;
        }
        pollfd ready{channel.Fd(), POLLIN, 0};
        poll(&ready, 1, 100);
    }
    return received;
}

// True when a TCP connect from `source` to the gateway got an answer (SYN-ACK
// or reset) within the wait.
bool PortAnswers(const std::string &source, uint16_t port)
{
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd.Get(), reinterpret_cast<sockaddr *>(&from), sizeof(from)) != 0) {
        throw std::runtime_error("cannot bind to " + source);
    }
    // The result is ignored because a nonblocking connect normally reports that it is still in
    // progress; the outcome shows up in poll. A reset also wakes poll, while a silently dropped
    // SYN lets the 500 ms run out.
    connect(fd.Get(), reinterpret_cast<sockaddr *>(&to), sizeof(to));
    pollfd ready{fd.Get(), POLLOUT, 0};
    return poll(&ready, 1, 500) > 0;
}

TEST_F(GatewayBed, PortAnswersOnlySourcesWhoseSessionKnocked)
{
    // Before any knock the port gives no answer at all, not even a reset.
    EXPECT_FALSE(PortAnswers("127.0.0.1", target_.port));
    hxgate::SessionPass pass = Pass("alice", "session-a", {"127.0.0.1"});
    // A knock with another gateway's key for the session proves nothing.
    hxgate::SessionPass wrong = pass;
    // One flipped byte makes the knock's proof fail for this session's key, so the gateway must
    // stay shut and log the refusal.
    wrong.key[0] ^= 1;
    std::string error;
    EXPECT_FALSE(hxgate::KnockGateway(target_, wrong, 600, &error));
    EXPECT_FALSE(PortAnswers("127.0.0.1", target_.port));
    EXPECT_NE(LogLine("refused: no session key"), "");

    ASSERT_TRUE(hxgate::KnockGateway(target_, pass, kTimeoutMs, &error)) << error;
    EXPECT_TRUE(PortAnswers("127.0.0.1", target_.port));
    // A knock opens the port only for the source address it came from.
    EXPECT_FALSE(PortAnswers("127.0.0.2", target_.port)); // another source stays shut out
}

TEST_F(GatewayBed, GrantedFlowCarriesRequestAndAnswer)
{
    // A 200000-byte body spans many TLS records, so the answer must be relayed through many reads.
    web_.SetDefaultReply(hx_test::HttpReply::Status(200, std::string(200000, 'w')));
    const hxgate::SessionPass pass =
        Pass("alice", "session-a", {"127.0.0.1:" + std::to_string(web_.port()) + "/tcp"});
    std::string error;
    ASSERT_TRUE(hxgate::KnockGateway(target_, pass, kTimeoutMs, &error)) << error;
    FlowAnswer answer = FlowAnswer::kBusy;
    auto channel = Open(pass, FlowProtocol::kTcp, web_.port(), &answer);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(
        channel->SendBytes("GET /protected HTTP/1.1\r\nHost: x\r\n\r\n", kTimeoutMs, &error))
        << error;
    const std::string reply = ReadToEnd(*channel);
    EXPECT_EQ(reply.find("HTTP/1.1 200"), 0u);
    EXPECT_NE(reply.find(std::string(200000, 'w')), std::string::npos);
    ASSERT_EQ(web_.RequestCount(), 1u);
    EXPECT_EQ(web_.Requests()[0].target, "/protected");
    EXPECT_NE(LogLine("flow of user alice from 127.0.0.1 to 127.0.0.1:" +
                      std::to_string(web_.port()) + " granted"),
              "");
}

TEST_F(GatewayBed, RefusesFlowsTheGrantDoesNotCover)
{
    const std::string web = "127.0.0.1:" + std::to_string(web_.port());
    const hxwire::PkeyPtr stranger = hxgate::GenerateGrantKey();
    const hxgate::SessionPass knocked = Pass("alice", "session-a", {web + "/tcp"});
    std::string error;
    ASSERT_TRUE(hxgate::KnockGateway(target_, knocked, kTimeoutMs, &error)) << error;
    // Bob's grant shown with the key of Alice's session, which knocked.
    hxgate::SessionPass bobs = Pass("bob", "session-b", {web});
    bobs.key = knocked.key;
    struct Case {
        const char *name;
        hxgate::SessionPass pass;
        FlowProtocol protocol;
        uint16_t port;
        FlowAnswer expected;
        std::string logged;
    } cases[] = {
        {"another port", knocked, FlowProtocol::kTcp, static_cast<uint16_t>(web_.port() + 1),
         FlowAnswer::kOutsideGrant, "refused: outside the grant"},
        {"UDP to a TCP resource", knocked, FlowProtocol::kUdp, web_.port(),
         FlowAnswer::kOutsideGrant, "refused: outside the grant"},
        {"expired grant", Pass("alice", "session-a", {web}, -1), FlowProtocol::kTcp, web_.port(),
         FlowAnswer::kBadGrant, "refused: grant expired"},
        {"grant of another signer", Pass("alice", "session-a", {web}, kHour, stranger.get()),
         FlowProtocol::kTcp, web_.port(), FlowAnswer::kBadGrant,
         "refused: grant not signed by the controller"},
        {"other user's grant", bobs, FlowProtocol::kTcp, web_.port(), FlowAnswer::kBadGrant,
         "user bob from 127.0.0.1 refused: its session did not knock from there"},
    };
    for (const Case &c : cases) {
        // answer starts at kGranted so that each expected refusal has to overwrite it.
        FlowAnswer answer = FlowAnswer::kGranted;
        EXPECT_FALSE(Open(c.pass, c.protocol, c.port, &answer)) << c.name;
        EXPECT_EQ(answer, c.expected) << c.name;
        EXPECT_NE(LogLine(c.logged), "") << c.name;
    }
    // None of the refused flows reached the web server.
    EXPECT_EQ(web_.RequestCount(), 0u);
}

TEST_F(GatewayBed, RefusesAHeaderReplayedOnAnotherConnection)
{
    const hxgate::SessionPass pass =
        Pass("alice", "session-a", {"127.0.0.1:" + std::to_string(web_.port())});
    std::string error;
    ASSERT_TRUE(hxgate::KnockGateway(target_, pass, kTimeoutMs, &error)) << error;
    // The proof is made from keying material exported on the first connection and then sent on the
    // second, whose exported material differs.
    auto first = hxwire::TlsChannel::Connect(context_.get(), "127.0.0.1", target_.port, kTimeoutMs,
                                             -1, 1, &error);
    ASSERT_TRUE(first) << error;
    hxgate::FlowRequest recorded;
    recorded.grant = pass.grant;
    recorded.proof =
        hxgate::MakeFlowProof(pass.key, first->ExportKeyingMaterial(hxgate::kFlowExporterLabel,
                                                                    hxgate::kFlowExporterSize));
    recorded.destination = Loopback(web_.port());
    auto second = hxwire::TlsChannel::Connect(context_.get(), "127.0.0.1", target_.port, kTimeoutMs,
                                              -1, 1, &error);
    ASSERT_TRUE(second) << error;
    ASSERT_TRUE(second->SendBytes(hxgate::EncodeFlowRequest(recorded), kTimeoutMs, &error));
    EXPECT_EQ(ReadToEnd(*second), std::string(1, static_cast<char>(FlowAnswer::kBadGrant)));
    EXPECT_NE(LogLine("refused: proof not made on this connection"), "");
    EXPECT_EQ(web_.RequestCount(), 0u);
}

TEST_F(GatewayBed, EscapesUserNamesInItsLog)
{
    const hxgate::SessionPass pass = Pass("eve\n\x1b[31mforged line", "session-e", {"10.9.9.9"});
    std::string error;
    ASSERT_TRUE(hxgate::KnockGateway(target_, pass, kTimeoutMs, &error)) << error;
    FlowAnswer answer = FlowAnswer::kGranted;
    EXPECT_FALSE(Open(pass, FlowProtocol::kTcp, web_.port(), &answer));
    const std::string line = LogLine("refused: outside the grant");
    ASSERT_NE(line, "");
    EXPECT_NE(line.find("eve"), std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
}

TEST_F(GatewayBed, BoundsTheConnectionsOfOneGrant)
{
    const hxgate::SessionPass pass =
        Pass("alice", "session-a", {"127.0.0.1:" + std::to_string(web_.port())});
    std::string error;
    ASSERT_TRUE(hxgate::KnockGateway(target_, pass, kTimeoutMs, &error)) << error;
    // The held channels stay open, so both of the grant's places are taken when the third flow is
    // asked for.
    std::vector<std::unique_ptr<hxwire::TlsChannel>> held;
    for (size_t i = 0; i < kMaxPerGrant; ++i) {
        FlowAnswer answer = FlowAnswer::kBusy;
        held.push_back(Open(pass, FlowProtocol::kTcp, web_.port(), &answer));
        ASSERT_TRUE(held.back()) << i;
    }
    FlowAnswer answer = FlowAnswer::kGranted;
    EXPECT_FALSE(Open(pass, FlowProtocol::kTcp, web_.port(), &answer));
    EXPECT_EQ(answer, FlowAnswer::kBusy);
    // Another session is not held up by this one.
    const hxgate::SessionPass other =
        Pass("bob", "session-b", {"127.0.0.1:" + std::to_string(web_.port())});
    ASSERT_TRUE(hxgate::KnockGateway(target_, other, kTimeoutMs, &error)) << error;
    // Bob's grant has its own count, so his flow is granted while Alice's places are all taken.
    EXPECT_TRUE(Open(other, FlowProtocol::kTcp, web_.port(), &answer));
}

TEST_F(GatewayBed, CarriesDatagramsAsFrames)
{
    UdpEcho echo;
    const hxgate::SessionPass pass =
        Pass("alice", "session-a", {"127.0.0.1:" + std::to_string(echo.Port()) + "/udp"});
    std::string error;
    ASSERT_TRUE(hxgate::KnockGateway(target_, pass, kTimeoutMs, &error)) << error;
    FlowAnswer answer = FlowAnswer::kBusy;
    auto channel = Open(pass, FlowProtocol::kUdp, echo.Port(), &answer);
    ASSERT_TRUE(channel);
    // Three datagrams of different sizes in one write must come back as three separate frames, in
    // order.
    const std::vector<std::string> sent = {"first query", std::string(1400, 'q'), "last"};
    std::string frames;
    for (const std::string &datagram : sent) {
        hxgate::AppendDatagramFrame(
            &frames, reinterpret_cast<const unsigned char *>(datagram.data()), datagram.size());
    }
    ASSERT_TRUE(channel->SendBytes(frames, kTimeoutMs, &error)) << error;
    EXPECT_EQ(ReadDatagrams(*channel, sent.size()), sent);
}

// A sender that outpaces the gateway's buffer is slowed down, not cut off:
// what the destination could not take is lost, as UDP may, and the flow goes
// on.
TEST_F(GatewayBed, KeepsADatagramFlowThatSendsFasterThanItDrains)
{
    constexpr size_t kBulkSize = 1200;
    constexpr size_t kBulkCount = 4000; // far beyond the gateway's 64 KiB buffer
    // The echo drops every 1200-byte datagram, since its limit is 1199, so only "still there"
    // comes back. Its return shows that the flow outlived about 4000 × 1202 bytes of frames.
    UdpEcho echo(kBulkSize - 1);
    const hxgate::SessionPass pass =
        Pass("alice", "session-a", {"127.0.0.1:" + std::to_string(echo.Port()) + "/udp"});
    std::string error;
    ASSERT_TRUE(hxgate::KnockGateway(target_, pass, kTimeoutMs, &error)) << error;
    FlowAnswer answer = FlowAnswer::kBusy;
    auto channel = Open(pass, FlowProtocol::kUdp, echo.Port(), &answer);
    ASSERT_TRUE(channel);
    const std::string bulk(kBulkSize, 'b');
    std::string frames;
    for (size_t i = 0; i < kBulkCount; ++i) {
        hxgate::AppendDatagramFrame(&frames, reinterpret_cast<const unsigned char *>(bulk.data()),
                                    bulk.size());
    }
    const std::string last = "still there";
    hxgate::AppendDatagramFrame(&frames, reinterpret_cast<const unsigned char *>(last.data()),
                                last.size());
    ASSERT_TRUE(channel->SendBytes(frames, kTimeoutMs, &error)) << error;
    EXPECT_EQ(ReadDatagrams(*channel, 1), std::vector<std::string>{last});
}

// A TCP destination that takes connections but reads nothing.
class DeafListener {
public:
    // A backlog of 1 and no accept: the kernel completes the TCP connection, so the gateway's
    // connect succeeds, but nothing is ever read.
    DeafListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(where);
        if (bind(fd_.Get(), reinterpret_cast<sockaddr *>(&where), sizeof(where)) != 0 ||
            listen(fd_.Get(), 1) != 0 ||
            getsockname(fd_.Get(), reinterpret_cast<sockaddr *>(&where), &size) != 0) {
            throw std::runtime_error("deaf listener: cannot listen");
        }
        port_ = ntohs(where.sin_port);
    }
    uint16_t Port() const { return port_; }

private:
    UniqueFd fd_;
    uint16_t port_ = 0;
};

// A destination that reads nothing stops its sender: the gateway holds a
// buffer of it, not whatever the sender has.
TEST_F(GatewayBed, HoldsNoMoreOfAFlowThanItsBuffer)
{
    // Far beyond what the sockets on the way can hold.
    constexpr size_t kFlood = size_t{64} << 20;
    DeafListener deaf;
    const hxgate::SessionPass pass =
        Pass("alice", "session-a", {"127.0.0.1:" + std::to_string(deaf.Port()) + "/tcp"});
    std::string error;
    ASSERT_TRUE(hxgate::KnockGateway(target_, pass, kTimeoutMs, &error)) << error;
    FlowAnswer answer = FlowAnswer::kBusy;
    auto channel = Open(pass, FlowProtocol::kTcp, deaf.Port(), &answer);
    ASSERT_TRUE(channel);
    // SendBytes must fail to write 64 MiB within kTimeoutMs, showing that the deaf destination's
    // backpressure reaches the sender.
    EXPECT_FALSE(channel->SendBytes(std::string(kFlood, 'f'), kTimeoutMs, &error));
}

// The same gateway with its waits cut short.
class GatewayTimes : public GatewayBed {
protected:
    // 300 ms is well under kTimeoutMs, so the gateway's timeouts can be told apart from the
    // client's.
    static constexpr int kShortMs = 300;
    hxgate::GatewaySettings Settings() const override
    {
        hxgate::GatewaySettings settings = GatewayBed::Settings();
        settings.handshake_ms = kShortMs;
        settings.pump.idle_ms = kShortMs;
        return settings;
    }
};

TEST_F(GatewayTimes, DropsAConnectionThatSendsNoHeader)
{
    const hxgate::SessionPass pass = Pass("alice", "session-a", {"127.0.0.1"});
    std::string error;
    ASSERT_TRUE(hxgate::KnockGateway(target_, pass, kTimeoutMs, &error)) << error;
    auto silent = hxwire::TlsChannel::Connect(context_.get(), "127.0.0.1", target_.port, kTimeoutMs,
                                              -1, 1, &error);
    ASSERT_TRUE(silent) << error;
    const auto start = std::chrono::steady_clock::now();
    // The silent connection must receive the kBadGrant byte and its end once handshake_ms passes,
    // well before the read's own wait.
    EXPECT_EQ(ReadToEnd(*silent), std::string(1, static_cast<char>(FlowAnswer::kBadGrant)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTimeoutMs));
    EXPECT_NE(LogLine("dropped"), "");
}

TEST_F(GatewayTimes, EndsAnIdleFlowAndFreesItsPlace)
{
    // The web server takes the request but never replies, so both flows carry nothing back and
    // time out after idle_ms.
    web_.SetDefaultReply(hx_test::HttpReply::NeverAnswer());
    const hxgate::SessionPass pass =
        Pass("alice", "session-a", {"127.0.0.1:" + std::to_string(web_.port())});
    std::string error;
    ASSERT_TRUE(hxgate::KnockGateway(target_, pass, kTimeoutMs, &error)) << error;
    std::vector<std::unique_ptr<hxwire::TlsChannel>> idle;
    for (size_t i = 0; i < kMaxPerGrant; ++i) {
        FlowAnswer answer = FlowAnswer::kBusy;
        idle.push_back(Open(pass, FlowProtocol::kTcp, web_.port(), &answer));
        ASSERT_TRUE(idle.back());
    }
    for (auto &channel : idle) {
        EXPECT_EQ(ReadToEnd(*channel), "");
    }
    EXPECT_NE(LogLine("ended: idle"), "");
    // Ended flows no longer count against the grant: their place is given
    // back before the connection closes.
    FlowAnswer answer = FlowAnswer::kBusy;
    EXPECT_TRUE(Open(pass, FlowProtocol::kTcp, web_.port(), &answer));
    // A new flow on the same grant is granted right after the idle flows end.
    EXPECT_EQ(answer, FlowAnswer::kGranted);
}

} // namespace
