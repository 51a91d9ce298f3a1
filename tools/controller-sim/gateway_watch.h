#ifndef CONTROLLER_SIM_GATEWAY_WATCH_H
#define CONTROLLER_SIM_GATEWAY_WATCH_H

#include "gateway_passes.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace controller_sim {

// Knocks at each real gateway every few seconds, on a thread of its own, and
// reports a gateway whose answers start or stop: the up and down states the
// client shows come from the gateways themselves, not from the scenario.
// The first round reports every gateway.
class GatewayWatch {
public:
    using Report = std::function<void(size_t index, bool up)>;
    static constexpr std::chrono::milliseconds kInterval{2000};
    static constexpr int kKnockTimeoutMs = 1000;

    GatewayWatch(std::vector<GatewayProbe> probes, Report report,
                 std::chrono::milliseconds interval = kInterval);
    ~GatewayWatch();
    GatewayWatch(const GatewayWatch &) = delete;
    GatewayWatch &operator=(const GatewayWatch &) = delete;

private:
    void Run();

    std::vector<GatewayProbe> probes_;
    Report report_;
    std::chrono::milliseconds interval_;
    std::map<size_t, bool> known_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace controller_sim

#endif
