// What a client sends the simulated controller: a frame message on a logged-in
// connection, and control commands on the control socket.
#include "controller.h"
#include "scenario.h"
#include "wire_message.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class NullOutbox : public controller_sim::Outbox {
public:
    void Send(uint64_t, const hxwire::WireMessage &) override {}
    void Close(uint64_t) override {}
};

controller_sim::Controller &TheController()
{
    static NullOutbox outbox;
    static controller_sim::Controller *controller = [] {
        controller_sim::Scenario scenario;
        std::string error;
        controller_sim::LoadScenario(
            R"({"controller": {"knock_secret": "s", "external_codes": {"c": "u"}},
                "users": [{"user": "u", "password": "p", "otp_secret": "GEZDGNBV", "device_binding": true},
                          {"user": "w", "password": "p"}],
                "devices": [{"user": "u", "entityid": "d", "bind": true}],
                "resources": [{"resid": "r", "issso": true, "link": "http://x"}],
                "visible_resources": [{"resid": "v", "status": "2"}],
                "gateways": [{"gwhost": "g"}], "pushes": {"menu": {"menus": []}}})",
            "", &scenario, &error);
        return new controller_sim::Controller(scenario, &outbox, [](const std::string &) {});
    }();
    return *controller;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    controller_sim::Controller &controller = TheController();
    const std::string input(reinterpret_cast<const char *>(data), size);
    static uint64_t connection = 0;
    ++connection;
    controller.OnConnect(connection,
                         controller_sim::ConnectionFacts{"127.0.0.1", {}, std::string()});
    // Every other input arrives on a logged-in connection, the rest on a
    // fresh one.
    if (connection % 2 == 0) {
        hxwire::WireMessage login;
        login.op = hxwire::op::kLogin;
        login.device = "d";
        login.param = R"({"command":"loginparam","content":{"user":"w","password":"p"}})";
        controller.OnMessage(connection, login);
    }
    hxwire::WireMessage message;
    std::string error;
    if (hxwire::ParseWireMessage(input, &message, &error)) {
        controller.OnMessage(connection, message);
    }
    controller.Control(input);
    controller.OnDisconnect(connection);
    // Lost sessions and QR codes would pile up across inputs otherwise.
    controller.Tick(controller_sim::Controller::Clock::now() + std::chrono::hours(24 * 365));
    return 0;
}
