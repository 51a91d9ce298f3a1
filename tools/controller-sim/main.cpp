// controller-sim: serves the controller protocol of platform/PROTOCOL.md on
// a local address, driven by a scenario file.
#include "controller_server.h"
#include "gateway_watch.h"
#include "scenario.h"
#include "tls_folder.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Printed to stdout for --help and to stderr with usage errors; every option except --help takes
// exactly one value.
const char kUsage[] =
    "usage: controller-sim --scenario FILE [options]\n"
    "  --listen ADDR          IPv4 address to serve (default: the scenario's, else 127.0.0.1)\n"
    "  --port N               port for knocks (UDP) and sessions (TCP); 0 picks a free one\n"
    "  --cert FILE --key FILE controller certificate chain and key (PEM)\n"
    "  --knock-key FILE       X25519 private key (PEM) that knocks are sealed to\n"
    "  --tls-dir DIR          a private folder (made owner-only when missing) with ca.pem,\n"
    "                         cert.pem, key.pem, knock.key and knock.pub, made when missing\n"
    "  --install-client DATA  copy DIR/ca.pem, DIR/knock.pub and the scenario's knock secret\n"
    "                         into the client data folder DATA/platform/ (needs --tls-dir)\n"
    "  --control PATH         Unix socket for control commands (JSON lines)\n"
    "  --port-file FILE       write the port in use to FILE once listening\n";

// Log is handed to the server and the gateway watch as a callback and may run on several threads;
// the lock keeps each line whole.
std::mutex g_log_mutex;

void Log(const std::string &line)
{
    // "HH:MM:SS" needs 8 characters plus the terminating NUL, well inside 16.
    char stamp[16];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The reentrant localtime_r fills the caller's own struct, so threads logging at the same time
    // do not share a result buffer.
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof(stamp), "%H:%M:%S", &local);
    std::lock_guard<std::mutex> lock(g_log_mutex);
    std::fprintf(stderr, "[controller-sim %s] %s\n", stamp, line.c_str());
}

bool ReadFile(const std::string &path, std::string *text)
{
    // Returns false when the file cannot be opened; otherwise the whole content is read in one go,
    // and an empty file gives empty text and true.
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    *text = content.str();
    return static_cast<bool>(in);
}

bool WritePortFile(const std::string &path, int port)
{
    // The umask is 022 only around the open, so a newly made port file gets mode 0644 whatever the
    // process umask is, and the previous mask is restored at once.
    const mode_t previous = umask(022);
    std::ofstream out(path, std::ios::trunc);
    umask(previous);
    out << port << "\n";
    return out.good();
}

} // namespace

int main(int argc, char **argv)
{
    std::string scenario_path, tls_dir, install_folder, port_file;
    controller_sim::ServerOptions options;
    // Options may come in any order; a repeated option overwrites the earlier value, and for
    // --cert, --key and --knock-key the later file's content replaces the earlier one.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n%s", name.c_str(), kUsage);
            return 2;
        }
        const std::string value = argv[++i];
        if (name == "--scenario") {
            scenario_path = value;
        } else if (name == "--listen") {
            options.listen = value;
        } else if (name == "--port") {
            char *end = nullptr;
            // Base-10 parse: "8080" gives 8080, while "80x" is refused because end stops at 'x'
            // instead of the terminating NUL; 0 asks the server for a free port.
            const long port = std::strtol(value.c_str(), &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "--port must be 0 to 65535\n");
                return 2;
            }
            options.port = static_cast<int>(port);
        } else if (name == "--cert" || name == "--key" || name == "--knock-key") {
            // Chooses which key field the file's PEM text goes into, by option name.
            std::string *text = name == "--cert"  ? &options.keys.certificate
                                : name == "--key" ? &options.keys.private_key
                                                  : &options.keys.knock_key;
            if (!ReadFile(value, text)) {
                std::fprintf(stderr, "cannot read %s\n", value.c_str());
                return 2;
            }
        } else if (name == "--tls-dir") {
            tls_dir = value;
        } else if (name == "--install-client") {
            install_folder = value;
        } else if (name == "--control") {
            options.control_path = value;
        } else if (name == "--port-file") {
            port_file = value;
        } else {
            std::fprintf(stderr, "unknown option %s\n%s", name.c_str(), kUsage);
            return 2;
        }
    }
    // The scenario is the only required option; exit status 2 marks usage errors and 1 marks
    // failures after parsing.
    if (scenario_path.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    controller_sim::Scenario scenario;
    std::string error;
    if (!controller_sim::LoadScenarioFile(scenario_path, &scenario, &error)) {
        Log("scenario refused: " + error);
        return 1;
    }
    // --listen wins over the scenario's address, and this chosen address is the one the TLS
    // folder's certificate is prepared for.
    const std::string listen = options.listen.empty() ? scenario.controller.listen : options.listen;
    if (!tls_dir.empty()) {
        bool made = false;
        // Fills options.keys from the folder; made reports whether files had to be created, which
        // is only logged.
        if (!controller_sim::PrepareTlsFolder(tls_dir, listen, &options.keys, &made, &error)) {
            Log("--tls-dir refused: " + error);
            return 1;
        }
        if (made) {
            Log("made a test authority, certificate and knock key for " + listen + " in " +
                tls_dir);
        }
    }
    // Runs after the TLS step, so keys taken from --tls-dir are the ones installed into the client
    // folder.
    if (!install_folder.empty()) {
        if (!controller_sim::InstallClient(options.keys, scenario.controller.knock_secret,
                                           install_folder, &error)) {
            Log("cannot prepare the client data folder " + install_folder + ": " + error);
            return 1;
        }
        Log("client data folder prepared: " + install_folder + "/platform");
    }

    // Signals are taken by sigwait below; every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGPIPE);
    // SIGPIPE is blocked too, so a write to a peer that has gone fails with an error instead of
    // ending the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Loaded before the scenario is moved into the server, because the passes are read from it.
    const std::unique_ptr<controller_sim::GatewayPasses> passes =
        controller_sim::GatewayPasses::Load(scenario, &error);
    if (!passes) {
        Log("scenario refused: " + error);
        return 1;
    }
    // The scenario is moved here and must not be used afterwards.
    controller_sim::ControllerServer server(std::move(scenario), Log);
    if (!server.Start(options, &error)) {
        Log("cannot start: " + error);
        return 1;
    }
    // Written only after Start, so with --port 0 the file holds the port actually picked.
    if (!port_file.empty() && !WritePortFile(port_file, server.Port())) {
        Log("cannot write " + port_file);
        return 1;
    }
    // Real gateways report their own state, passed on as the control
    // socket's "gateway" command would.
    auto watch = std::make_unique<controller_sim::GatewayWatch>(
        passes->Probes(), [&server](size_t index, bool up) {
            // Each change of a gateway's state is logged and sent as a control command text such
            // as {"cmd":"gateway","index":2,"up":false}.
            Log("gateway " + std::to_string(index) + (up ? " answers: up" : " is silent: down"));
            server.Control(R"({"cmd":"gateway","index":)" + std::to_string(index) + R"(,"up":)" +
                           (up ? "true" : "false") + "}");
        });
    // SIGPIPE leaves only the wait set; the thread mask still blocks it, so sigwait returns for
    // SIGINT or SIGTERM alone.
    sigdelset(&signals, SIGPIPE);
    int received = 0;
    sigwait(&signals, &received);
    Log(std::string("stopping on ") + strsignal(received));
    // The watch is destroyed before the server stops, because its callback calls server.Control.
    watch.reset();
    server.Stop();
    return 0;
}
