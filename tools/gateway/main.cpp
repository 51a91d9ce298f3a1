// tunnel-gateway: the hidden gateway in front of a protected network.
//
//   tunnel-gateway --dir FOLDER [--listen ADDRESS:PORT] [--idle-seconds N]
//                  [--max-per-grant N]
//
// FOLDER is a private folder (owner-only) with what the controller made for
// this gateway: cert.pem (chain, leaf first) and key.pem for TLS, knock.key
// (X25519) and knock.secret for the knock, gateway.secret (64 hex digits) from
// which session keys are derived, controller.pub (Ed25519) that grants are
// checked with. Prints "listening on ADDRESS:PORT" once ready; logs to
// standard error; SIGINT or SIGTERM stop it.
#include "gateway_server.h"
#include "private_folder.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>

namespace {

struct Options {
    std::string folder;
    hxgate::GatewaySettings settings;
};

bool ParseCount(const char *text, int minimum, int *value)
{
    char *end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < minimum || parsed > 1000000) {
        return false;
    }
    *value = static_cast<int>(parsed);
    return true;
}

bool ParseListen(const std::string &text, hxgate::GatewaySettings *settings)
{
    const size_t colon = text.rfind(':');
    int port = 0;
    if (colon == std::string::npos || !ParseCount(text.c_str() + colon + 1, 0, &port) ||
        port > 65535) {
        return false;
    }
    settings->address = text.substr(0, colon);
    settings->port = port;
    return true;
}

bool ParseOptions(int argc, char **argv, Options *options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char *value = argv[i + 1];
        int number = 0;
        bool good = true;
        if (name == "--dir") {
            options->folder = value;
        } else if (name == "--listen") {
            good = ParseListen(value, &options->settings);
        } else if (name == "--idle-seconds" && (good = ParseCount(value, 1, &number))) {
            options->settings.pump.idle_ms = number * 1000;
        } else if (name == "--max-per-grant" && (good = ParseCount(value, 1, &number))) {
            options->settings.max_connections_per_grant = static_cast<size_t>(number);
        } else if (good) {
            std::cerr << "tunnel-gateway: unknown option \"" << name << "\"\n";
            return false;
        }
        if (!good) {
            std::cerr << "tunnel-gateway: bad value for " << name << ": \"" << value << "\"\n";
            return false;
        }
    }
    if (argc % 2 == 0 || options->folder.empty()) {
        std::cerr << "usage: tunnel-gateway --dir FOLDER [--listen ADDRESS:PORT] "
                     "[--idle-seconds N] [--max-per-grant N]\n";
        return false;
    }
    return true;
}

bool LoadKeys(const std::string &path, hxgate::GatewayKeys *keys, std::string *error)
{
    auto folder = controller_sim::PrivateFolder::Open(path, error);
    std::string secret_hex;
    if (!folder || !folder->Read("cert.pem", &keys->certificate_pem, error) ||
        !folder->Read("key.pem", &keys->private_key_pem, error) ||
        !folder->Read("knock.key", &keys->knock_key_pem, error) ||
        !folder->Read("knock.secret", &keys->knock_secret, error) ||
        !folder->Read("gateway.secret", &secret_hex, error) ||
        !folder->Read("controller.pub", &keys->controller_public_pem, error)) {
        return false;
    }
    while (!keys->knock_secret.empty() && keys->knock_secret.back() == '\n') {
        keys->knock_secret.pop_back();
    }
    while (!secret_hex.empty() && secret_hex.back() == '\n') {
        secret_hex.pop_back();
    }
    if (!hxwire::KnockKeyFromHex(secret_hex, &keys->gateway_secret)) {
        *error = "gateway.secret is not 64 hex digits";
        return false;
    }
    return true;
}

void LogLine(const std::string &line)
{
    char stamp[32] = {};
    const time_t now = time(nullptr);
    tm parts{};
    gmtime_r(&now, &parts);
    strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &parts);
    std::fprintf(stderr, "%s %s\n", stamp, line.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        return 2;
    }
    hxgate::GatewayKeys keys;
    std::string error;
    if (!LoadKeys(options.folder, &keys, &error)) {
        std::cerr << "tunnel-gateway: " << error << "\n";
        return 1;
    }
    // Signals are taken by a thread of their own, which stops the loop.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    hxgate::GatewayServer server(options.settings, LogLine);
    if (!server.Open(keys, &error)) {
        std::cerr << "tunnel-gateway: " << error << "\n";
        return 1;
    }
    std::cout << "listening on " << options.settings.address << ":" << server.Port() << std::endl;
    std::thread waiter([&server, &signals] {
        int taken = 0;
        do {
            sigwait(&signals, &taken);
        } while (taken == SIGPIPE);
        server.Stop();
    });
    server.Run();
    LogLine("stopped");
    // The waiter is still in sigwait when the loop ended on its own.
    waiter.detach();
    return 0;
}
