// controller-sim: serves the controller protocol of platform/PROTOCOL.md on
// a local address, driven by a scenario file.
#include "certificate_maker.h"
#include "controller_server.h"
#include "platformsdk.h"
#include "scenario.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: controller-sim --scenario FILE [options]\n"
    "  --listen ADDR          IPv4 address to serve (default: the scenario's, else 127.0.0.1)\n"
    "  --port N               port for knocks (UDP) and sessions (TCP); 0 picks a free one\n"
    "  --cert FILE --key FILE controller certificate chain and key (PEM)\n"
    "  --tls-dir DIR          use DIR/cert.pem and DIR/key.pem, making DIR/ca.pem, cert.pem\n"
    "                         and key.pem first when they are missing\n"
    "  --install-client DATA  copy DIR/ca.pem and the scenario's knock secret into the\n"
    "                         client data folder DATA/platform/ (needs --tls-dir)\n"
    "  --control PATH         Unix socket for control commands (JSON lines)\n"
    "  --port-file FILE       write the port in use to FILE once listening\n";

std::mutex g_log_mutex;

void Log(const std::string &line)
{
    char stamp[16];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof(stamp), "%H:%M:%S", &local);
    std::lock_guard<std::mutex> lock(g_log_mutex);
    std::fprintf(stderr, "[controller-sim %s] %s\n", stamp, line.c_str());
}

bool Exists(const std::string &path)
{
    return access(path.c_str(), R_OK) == 0;
}

bool CopyFile(const std::string &from, const std::string &to, mode_t mode)
{
    std::ifstream in(from, std::ios::binary);
    const mode_t previous = umask(static_cast<mode_t>(~mode & 0777));
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    umask(previous);
    out << in.rdbuf();
    return in && out.good() && chmod(to.c_str(), mode) == 0;
}

bool WriteText(const std::string &path, const std::string &text, mode_t mode)
{
    const mode_t previous = umask(static_cast<mode_t>(~mode & 0777));
    std::ofstream out(path, std::ios::trunc);
    umask(previous);
    out << text;
    return out.good() && chmod(path.c_str(), mode) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string scenario_path, tls_dir, install_folder, port_file;
    controller_sim::ServerOptions options;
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
            const long port = std::strtol(value.c_str(), &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "--port must be 0 to 65535\n");
                return 2;
            }
            options.port = static_cast<int>(port);
        } else if (name == "--cert") {
            options.certificate = value;
        } else if (name == "--key") {
            options.private_key = value;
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
    const std::string listen = options.listen.empty() ? scenario.controller.listen : options.listen;
    if (!tls_dir.empty()) {
        if (!HXPathUtil::mkdirs(tls_dir)) {
            Log("cannot create " + tls_dir);
            return 1;
        }
        if (!Exists(tls_dir + "/cert.pem") || !Exists(tls_dir + "/key.pem") ||
            !Exists(tls_dir + "/ca.pem")) {
            if (!controller_sim::MakeControllerCertificates(tls_dir, {listen}, &error)) {
                Log(error);
                return 1;
            }
            Log("made a test authority and certificate for " + listen + " in " + tls_dir);
        }
        options.certificate = tls_dir + "/cert.pem";
        options.private_key = tls_dir + "/key.pem";
    }
    if (!install_folder.empty()) {
        const std::string folder = install_folder + "/platform";
        if (tls_dir.empty() || scenario.controller.knock_secret.empty() ||
            !HXPathUtil::mkdirs(folder) ||
            !CopyFile(tls_dir + "/ca.pem", folder + "/controller-ca.pem", 0644) ||
            !WriteText(folder + "/knock.secret", scenario.controller.knock_secret + "\n", 0600)) {
            Log("cannot install the trust file and knock secret into " + folder +
                " (needs --tls-dir and a knock_secret in the scenario)");
            return 1;
        }
        Log("client data folder prepared: " + folder);
    }

    // Signals are taken by sigwait below; every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    controller_sim::ControllerServer server(std::move(scenario), Log);
    if (!server.Start(options, &error)) {
        Log("cannot start: " + error);
        return 1;
    }
    if (!port_file.empty() && !WriteText(port_file, std::to_string(server.Port()) + "\n", 0644)) {
        Log("cannot write " + port_file);
        return 1;
    }
    sigdelset(&signals, SIGPIPE);
    int received = 0;
    sigwait(&signals, &received);
    Log(std::string("stopping on ") + strsignal(received));
    server.Stop();
    return 0;
}
