#include "far_host_dns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

namespace {

const uint16_t kDnsPort = 53;
const size_t kHeaderSize = 12;
const uint16_t kTypeA = 1;
const uint32_t kAnswerTtl = 60;

// A socket belongs to the namespace it was made in: a thread that enters the
// far host makes it, and the test's threads keep their own namespace.
int OpenInNamespace(const std::string &netns, const std::string &address)
{
    int fd = -1;
    std::thread opener([&] {
        const UniqueFd ns(open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC));
        if (!ns.Valid() || setns(ns.Get(), CLONE_NEWNET) < 0) {
            return;
        }
        UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_port = htons(kDnsPort);
        if (!sock.Valid() || inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
            bind(sock.Get(), reinterpret_cast<sockaddr *>(&local), sizeof(local)) < 0) {
            return;
        }
        fd = sock.Release();
    });
    opener.join();
    return fd;
}

void Append16(std::string &out, uint16_t value)
{
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xff);
}

// The query's header and question, flagged as an answer, with one A record for
// an A question (a pointer to the question's name) and none otherwise.
std::string Answer(const uint8_t *query, size_t size, const uint8_t address[4])
{
    size_t end = kHeaderSize;
    while (end < size && query[end] != 0) {
        end += query[end] + 1u;
    }
    end += 1 + 4; // the root label, type and class
    if (size < kHeaderSize || end > size) {
        return std::string();
    }
    const uint16_t type = static_cast<uint16_t>(query[end - 4] << 8 | query[end - 3]);
    std::string reply(reinterpret_cast<const char *>(query), end);
    reply[2] = static_cast<char>(0x84 | (query[2] & 0x01)); // answer, authoritative, RD kept
    reply[3] = static_cast<char>(0x80);                     // recursion available, no error
    reply[6] = 0;
    reply[7] = type == kTypeA ? 1 : 0;
    reply.replace(8, 4, 4, '\0'); // no authority or additional records
    if (type == kTypeA) {
        Append16(reply, 0xc000 | kHeaderSize);
        Append16(reply, kTypeA);
        Append16(reply, 1); // class IN
        Append16(reply, static_cast<uint16_t>(kAnswerTtl >> 16));
        Append16(reply, static_cast<uint16_t>(kAnswerTtl & 0xffff));
        Append16(reply, 4);
        reply.append(reinterpret_cast<const char *>(address), 4);
    }
    return reply;
}

} // namespace

FarHostDns::~FarHostDns()
{
    if (loop_.joinable()) {
        const uint64_t one = 1;
        if (write(stop_.Get(), &one, sizeof(one)) == sizeof(one)) {
            loop_.join();
        } else {
            loop_.detach();
        }
    }
}

bool FarHostDns::Start(const std::string &netns, const std::string &address,
                       const std::string &answer)
{
    socket_.Reset(OpenInNamespace(netns, address));
    stop_.Reset(eventfd(0, EFD_CLOEXEC));
    if (!socket_.Valid() || !stop_.Valid() || inet_pton(AF_INET, answer.c_str(), answer_) != 1) {
        return false;
    }
    loop_ = std::thread(&FarHostDns::Loop, this);
    return true;
}

void FarHostDns::Loop()
{
    uint8_t query[512];
    for (;;) {
        pollfd fds[2] = {{socket_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || fds[1].revents != 0) {
            return;
        }
        sockaddr_storage from = {};
        socklen_t from_size = sizeof(from);
        const ssize_t size = recvfrom(socket_.Get(), query, sizeof(query), 0,
                                      reinterpret_cast<sockaddr *>(&from), &from_size);
        if (size <= 0) {
            continue;
        }
        ++queries_;
        const std::string reply = Answer(query, static_cast<size_t>(size), answer_);
        if (!reply.empty()) {
            sendto(socket_.Get(), reply.data(), reply.size(), 0,
                   reinterpret_cast<sockaddr *>(&from), from_size);
        }
    }
}
