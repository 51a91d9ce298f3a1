// tunnel-launcher: the root service that starts the tunnel (the relay, then
// tunshim) for the client's platform library, and stops it again.
//
//   tunnel-launcher (--allow-user USER | --allow-group GROUP)... [--socket PATH]
//                   [--state-dir DIR] [--tunshim PATH] [--relay PATH] [--egress-dev IFACE]
//
// Only the users named, and members of the groups named, are served; others
// are kept out by the socket's owner and mode (root and the first group named,
// 0660; or the one user named, 0600) and refused by their peer credentials. tunshim and the relay
// default to the programs beside this one. Prints "tunnel-launcher ready" once it listens; SIGTERM,
// SIGINT or SIGHUP stop the tunnel and the launcher.
#include "launcher_server.h"

#include "unique_fd.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kDefaultRunFolder[] = "/run/qrvsdp-tunnel";
constexpr char kSocketName[] = "/launcher.sock";
constexpr char kTunshimName[] = "tunshim";
constexpr char kRelayName[] = "tunnel-relay";
constexpr int kUsageStatus = 2;

struct Options {
    std::string socket = std::string(kDefaultRunFolder) + kSocketName;
    LauncherSetup setup;
    PeerPolicy policy;
    SocketAccess access;
};

void Usage()
{
    fprintf(stderr, "usage: tunnel-launcher (--allow-user USER | --allow-group GROUP)... "
                    "[--socket PATH] [--state-dir DIR] [--tunshim PATH] [--relay PATH] "
                    "[--egress-dev IFACE]\n");
}

std::string ProgramFolder()
{
    char path[PATH_MAX] = {};
    const ssize_t size = readlink("/proc/self/exe", path, sizeof(path) - 1);
    const std::string self = size > 0 ? std::string(path, static_cast<size_t>(size)) : "";
    return self.substr(0, self.rfind('/'));
}

bool ParseOptions(int argc, char *argv[], Options *options, std::string *error)
{
    options->setup.state_dir = kDefaultRunFolder;
    const std::string folder = ProgramFolder();
    options->setup.tunshim = folder + "/" + kTunshimName;
    options->setup.relay = folder + "/" + kRelayName;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            *error = name + " needs a value";
            return false;
        }
        const std::string value = argv[i + 1];
        if (name == "--allow-user") {
            if (!options->policy.AllowUser(value, error)) {
                return false;
            }
        } else if (name == "--allow-group") {
            if (!options->policy.AllowGroup(value, error)) {
                return false;
            }
        } else if (name == "--socket") {
            options->socket = value;
        } else if (name == "--state-dir") {
            options->setup.state_dir = value;
        } else if (name == "--tunshim") {
            options->setup.tunshim = value;
        } else if (name == "--relay") {
            options->setup.relay = value;
        } else if (name == "--egress-dev") {
            options->setup.egress_dev = value;
        } else {
            *error = "unknown option " + name;
            return false;
        }
    }
    if (options->policy.Empty()) {
        *error = "name the allowed users or groups";
        return false;
    }
    return options->policy.Access(&options->access, error);
}

// What root runs or writes into must not be changeable by anyone else.
bool OwnedByRootOnly(const std::string &path, bool folder, std::string *error)
{
    struct stat info {};
    if (path.empty() || path.front() != '/' || lstat(path.c_str(), &info) < 0) {
        *error = path + " is not an absolute path of an existing file";
        return false;
    }
    const bool kind_ok = folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
    if (!kind_ok || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        (!folder && (info.st_mode & S_IXUSR) == 0)) {
        *error = path + (folder ? " must be a folder" : " must be a program") +
                 " of root that nobody else may write";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        fprintf(stderr, "tunnel-launcher: %s\n", error.c_str());
        Usage();
        return kUsageStatus;
    }
    if (geteuid() != 0) {
        fprintf(stderr, "tunnel-launcher: must run as root\n");
        return 1;
    }
    if (!OwnedByRootOnly(options.setup.tunshim, false, &error) ||
        !OwnedByRootOnly(options.setup.relay, false, &error) ||
        !OwnedByRootOnly(options.setup.state_dir, true, &error)) {
        fprintf(stderr, "tunnel-launcher: %s\n", error.c_str());
        return 1;
    }
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) {
        sigaddset(&handled, signal_number);
    }
    if (sigprocmask(SIG_BLOCK, &handled, nullptr) < 0) {
        perror("tunnel-launcher: sigprocmask");
        return 1;
    }
    const UniqueFd signals(signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals.Valid()) {
        perror("tunnel-launcher: signalfd");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);

    LauncherServer server(std::move(options.setup), std::move(options.policy));
    if (!server.Open(options.socket, options.access, &error)) {
        fprintf(stderr, "tunnel-launcher: %s\n", error.c_str());
        return 1;
    }
    printf("tunnel-launcher ready\n");
    fflush(stdout);
    server.Run(signals.Get());
    return 0;
}
