#ifndef PLATFORMSDK_EVENT_DISPATCHER_H
#define PLATFORMSDK_EVENT_DISPATCHER_H

#include "platformsdk.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platformsdk {

// Delivers events to the registered callback, in order, on a thread of its
// own, so that the network thread never waits for the client's handlers and
// the caller's thread never runs them.
class EventDispatcher {
public:
    EventDispatcher();
    ~EventDispatcher();
    EventDispatcher(const EventDispatcher &) = delete;
    EventDispatcher &operator=(const EventDispatcher &) = delete;

    void SetCallback(QRVSDPEventCallBack callback, void *user);
    void Post(int code, const std::string &text);
    // Discards undelivered events and waits for a callback in progress,
    // unless called from inside a callback.
    void Stop();

private:
    struct Event {
        int code;
        std::string text;
    };
    // Shared with the thread, which may outlive the dispatcher when the
    // library is finalised from inside a callback.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Event> queue;
        QRVSDPEventCallBack callback = nullptr;
        void *user = nullptr;
        bool stopping = false;
    };
    static void Run(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace platformsdk

#endif
