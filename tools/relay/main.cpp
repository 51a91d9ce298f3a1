// tunnel-relay: the local relay that tunshim hands its flows to, for tests and
// benchmarks on one machine.
//
//   tunnel-relay -ip ADDR -port PORT [-ipv6 ADDR6] [-egress-dev IFACE] [-reply-to ADDR]
//                [-gateways FILE]
//
// -ip/-ipv6/-port are the values tunshim gets. -egress-dev is the interface the
// onward connections leave by (so that they do not re-enter the tunnel);
// -reply-to is an address routed into the tunnel, where packets that are put
// back are sent (default: the -ip address with a last octet of 1). -gateways
// names the launcher's private file of gateway tickets (the tunnel answer's
// real gateways): TCP flows and UDP datagrams then go through a gateway,
// never straight on, and a refused TCP flow resets the application's
// connection. The keys in it
// never appear on the command line, which every user can read.
// Prints "tunnel-relay ready" once every socket is bound; stops on SIGTERM or SIGINT.
#include "relay_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

bool ParseArguments(int argc, char *argv[], RelayConfig &config)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const char *name = argv[i];
        const char *value = argv[i + 1];
        if (strcmp(name, "-ip") == 0) {
            config.ip = value;
        } else if (strcmp(name, "-ipv6") == 0) {
            config.ipv6 = value;
        } else if (strcmp(name, "-port") == 0) {
            const long port = strtol(value, nullptr, 10);
            if (port <= 0 || port > 65535) {
                return false;
            }
            config.port = static_cast<uint16_t>(port);
        } else if (strcmp(name, "-egress-dev") == 0) {
            config.egress_dev = value;
        } else if (strcmp(name, "-reply-to") == 0) {
            config.reply_to = value;
        } else if (strcmp(name, "-gateways") == 0) {
            config.gateways = value;
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !config.ip.empty() && config.port != 0;
}

} // namespace

int main(int argc, char *argv[])
{
    RelayConfig config;
    if (!ParseArguments(argc, argv, config)) {
        fprintf(stderr, "usage: tunnel-relay -ip ADDR -port PORT [-ipv6 ADDR6] "
                        "[-egress-dev IFACE] [-reply-to ADDR] [-gateways FILE]\n");
        return 2;
    }
    // A peer that resets while bytes are being spliced to it must not end the relay.
    signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr) != 0) {
        perror("pthread_sigmask");
        return 1;
    }
    const int stop_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
    if (stop_fd < 0) {
        perror("signalfd");
        return 1;
    }
    RelayServer server(config);
    if (!server.Open()) {
        close(stop_fd);
        return 1;
    }
    printf("tunnel-relay ready\n");
    fflush(stdout);
    server.Run(stop_fd);
    close(stop_fd);
    return 0;
}
