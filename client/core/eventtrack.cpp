/*
 * Wraps one HXAnalytics queue for the whole client. Init loads the staging file and records the
 * start event; ConfigureSending points the queue at a collector and starts the sending thread
 * once. Shutdown records stop, wakes and joins that thread, and writes the staging file.
 * trackMutex_ guards options and reconfiguration, while waitMutex_ and wake_ only pace the sender
 * so that shutdown can cut its wait short.
 */
#include "eventtrack.h"

#include <QFile>

#include "base/hxsignalstack.h"
#include "hxglobal.h"

EventTrack &EventTrack::Instance()
{
    static EventTrack instance;
    return instance;
}

EventTrack::EventTrack(std::chrono::milliseconds sendInterval) : sendInterval_(sendInterval) {}

EventTrack::~EventTrack()
{
    Shutdown();
}

HXAnalytics::Options EventTrack::OptionsFor(const std::string &serverUrl) const
{
    HXAnalytics::Options options;
    options.stagingFile = stagingFile_;
    options.serverUrl = serverUrl;
    options.distinctId = distinctId_;
    options.isLoginId = false;
    options.maxStaged = kMaxQueued;
    options.headers = headers_;
    return options;
}

void EventTrack::Init(const std::string &distinctId, const std::string &serverUrl,
                      const Headers &headers)
{
    {
        std::lock_guard<std::mutex> lock(trackMutex_);
        distinctId_ = distinctId;
        stagingFile_ = (HXDataFolder() + QStringLiteral("/staging_file")).toUtf8().toStdString();
        headers_ = headers;
        analytics_.Init(OptionsFor(serverUrl));
    }
    // Called after the lock is released: Track takes trackMutex_ itself, and std::mutex is not
    // recursive.
    Track(HXEvent::kStart);
}

void EventTrack::ConfigureSending(const std::string &serverUrl, const Headers &headers)
{
    std::lock_guard<std::mutex> lock(trackMutex_);
    headers_ = headers;
    // Close writes the current queue to the staging file; the Init that follows does not load it
    // again, because the library loads only once.
    analytics_.Close();
    analytics_.Init(OptionsFor(serverUrl));
    // An empty address only reconfigures. The thread is started once, and later addresses reach it
    // through the analytics options.
    if (!serverUrl.empty() && !sender_.joinable()) {
        sender_ = std::thread(&EventTrack::SendLoop, this);
    }
}

void EventTrack::SetEnabled(bool enabled)
{
    enabled_ = enabled;
}

void EventTrack::Track(const std::string &event)
{
    if (!enabled_) {
        return;
    }
    std::lock_guard<std::mutex> lock(trackMutex_);
    analytics_.Track(event);
}

void EventTrack::Track(const std::string &event, const std::string &value)
{
    if (!enabled_) {
        return;
    }
    std::lock_guard<std::mutex> lock(trackMutex_);
    analytics_.Track(event, {{event, value}});
}

void EventTrack::SendLoop()
{
    const HXSignalStack signalStack;
    // The flush sends outside trackMutex_: a slow collector must never hold up
    // the GUI thread's Track calls. The analytics queue has its own lock.
    const auto cancelled = [this] { return stop_.load(); };
    analytics_.Flush(cancelled);
    std::unique_lock<std::mutex> lock(waitMutex_);
    while (!stop_) {
        // wait_for returns true only when stop_ is set; on a timeout it returns false and the loop
        // flushes once per sendInterval_.
        if (wake_.wait_for(lock, sendInterval_, [this] { return stop_.load(); })) {
            break; // woken by shutdown: no flush
        }
        lock.unlock();
        analytics_.Flush(cancelled);
        lock.lock();
    }
}

void EventTrack::Shutdown()
{
    // Tracked before the sender stops and Close runs, so "stop" is queued and ends up in the
    // staging file.
    Track(HXEvent::kStop);
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (sender_.joinable()) {
        sender_.join();
    }
    std::lock_guard<std::mutex> lock(trackMutex_);
    analytics_.Close();
}
