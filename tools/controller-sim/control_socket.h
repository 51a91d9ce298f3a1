#ifndef CONTROLLER_SIM_CONTROL_SOCKET_H
#define CONTROLLER_SIM_CONTROL_SOCKET_H

#include "unique_fd.h"

#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <vector>

namespace controller_sim {

// The control socket: a Unix socket (mode 0600) taking one JSON command per
// line and answering one JSON line each. It runs on the server's loop and
// never blocks it: clients are non-blocking, answers wait in a bounded
// buffer, and a client that stops reading is no longer read from, then
// dropped when its answers pile up.
class ControlSocket {
public:
    using Handler = std::function<std::string(const std::string &line)>;
    static constexpr size_t kMaxClients = 16;
    static constexpr size_t kMaxLine = 64 * 1024;
    static constexpr size_t kMaxPending = 1024 * 1024;

    ~ControlSocket();

    bool Open(const std::string &path, std::string *error);
    bool IsOpen() const { return listener_.Valid(); }
    // Adds the descriptors to watch; Serve then handles the ready ones,
    // starting at `first` in the same set.
    void Prepare(std::vector<pollfd> *fds) const;
    void Serve(const std::vector<pollfd> &fds, size_t first, const Handler &handler);

private:
    struct Client {
        UniqueFd fd;
        std::string in;
        std::string out;
    };

    void Accept();
    // False when the client is to be dropped.
    bool Read(Client &client, const Handler &handler);
    bool Flush(Client &client);

    UniqueFd listener_;
    std::string path_;
    std::map<int, Client> clients_;
};

} // namespace controller_sim

#endif
