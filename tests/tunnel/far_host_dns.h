#ifndef TESTS_TUNNEL_FAR_HOST_DNS_H
#define TESTS_TUNNEL_FAR_HOST_DNS_H

#include "unique_fd.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// A name server on the test bed's far host that answers every IPv4 address
// query with one fixed address and every other query with no records, and
// counts the queries it saw: a name that resolves to that address was
// answered here, through whatever path reaches the far host.
class FarHostDns {
public:
    FarHostDns() = default;
    ~FarHostDns();
    FarHostDns(const FarHostDns &) = delete;
    FarHostDns &operator=(const FarHostDns &) = delete;

    // Listens on address port 53 in network namespace netns (a name under
    // /run/netns). False when the socket could not be opened.
    bool Start(const std::string &netns, const std::string &address, const std::string &answer);
    int queries() const { return queries_; }

private:
    void Loop();

    UniqueFd socket_;
    UniqueFd stop_;
    uint8_t answer_[4] = {};
    std::atomic<int> queries_{0};
    std::thread loop_;
};

#endif // TESTS_TUNNEL_FAR_HOST_DNS_H
