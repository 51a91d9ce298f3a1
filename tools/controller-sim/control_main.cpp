// controller-sim-control: sends one control command to a running simulator and
// prints its answer, so that demos and scripts need no other socket tool.
//
//   controller-sim-control SOCKET 'JSON'
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "unique_fd.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: controller-sim-control SOCKET 'JSON'\n", stderr);
        return 2;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof(address.sun_path)) {
        std::fprintf(stderr, "controller-sim-control: socket path too long: %s\n", argv[1]);
        return 2;
    }
    std::strcpy(address.sun_path, argv[1]);
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid() ||
        connect(fd.Get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        std::perror("controller-sim-control: connect");
        return 1;
    }
    const std::string line = std::string(argv[2]) + "\n";
    if (write(fd.Get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        std::perror("controller-sim-control: write");
        return 1;
    }
    std::string answer;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd.Get(), buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        answer.append(buffer, static_cast<size_t>(got));
        if (answer.find('\n') != std::string::npos) {
            break;
        }
    }
    std::fputs(answer.c_str(), stdout);
    return answer.find("\"ok\":true") != std::string::npos ? 0 : 1;
}
