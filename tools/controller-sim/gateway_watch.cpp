/*
 * Runs a background thread that knocks at each probed gateway in turn, then waits for the interval
 * or for shutdown. It reports a gateway's index whenever its up state differs from the last one
 * seen. The first answer for an index is always reported, because nothing is known before it. The
 * destructor sets the stop flag under the mutex, wakes the thread and joins it.
 */
#include "gateway_watch.h"

namespace controller_sim {

GatewayWatch::GatewayWatch(std::vector<GatewayProbe> probes, Report report,
                           std::chrono::milliseconds interval)
    : probes_(std::move(probes)), report_(std::move(report)), interval_(interval)
{
    // The thread starts only after every member is initialised, since `Run` uses them at once.
    thread_ = std::thread(&GatewayWatch::Run, this);
}

GatewayWatch::~GatewayWatch()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void GatewayWatch::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        for (const GatewayProbe &probe : probes_) {
            // The lock is released during the knock, which may take up to `kKnockTimeoutMs`, so
            // the destructor can set `stopping_` without waiting for it.
            lock.unlock();
            std::string error;
            const bool up = hxgate::KnockGateway(probe.target, probe.pass, kKnockTimeoutMs, &error);
            lock.lock();
            // Checked after each knock, so shutdown does not wait for the rest of the round.
            if (stopping_) {
                return;
            }
            const auto known = known_.find(probe.index);
            if (known == known_.end() || known->second != up) {
                known_[probe.index] = up;
                // The report is called with the mutex held.
                report_(probe.index, up);
            }
        }
        wake_.wait_for(lock, interval_, [this] { return stopping_; });
    }
}

} // namespace controller_sim
