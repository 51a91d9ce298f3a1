/*
 * Runs a queue of events on a worker thread. Post appends under the mutex and wakes the thread;
 * Run takes events in order and calls the callback with the lock released; Stop sets the flag,
 * drops the queue and joins or detaches the thread. All of it lives in the shared State, of which
 * the thread holds its own reference.
 */
#include "event_dispatcher.h"

namespace platformsdk {

EventDispatcher::EventDispatcher()
    : state_(std::make_shared<State>()), thread_(&EventDispatcher::Run, state_)
{
}

EventDispatcher::~EventDispatcher()
{
    Stop();
}

void EventDispatcher::SetCallback(QRVSDPEventCallBack callback, void *user)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->callback = callback;
    state_->user = user;
}

void EventDispatcher::Post(int code, const std::string &text)
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->stopping) {
            return;
        }
        state_->queue.push_back(Event{code, text});
    }
    state_->wake.notify_one();
}

void EventDispatcher::Stop()
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
        state_->queue.clear();
    }
    state_->wake.notify_one();
    if (!thread_.joinable()) {
        return;
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Finalising from inside a callback: the thread ends by itself once
        // the callback returns and finds the stop flag.
        thread_.detach();
    } else {
        thread_.join();
    }
}

void EventDispatcher::Run(std::shared_ptr<State> state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&state] { return state->stopping || !state->queue.empty(); });
        if (state->stopping) {
            return;
        }
        Event event = std::move(state->queue.front());
        state->queue.pop_front();
        // Callback and user are copied under the lock; a SetCallback during a delivery takes
        // effect from the next event.
        const QRVSDPEventCallBack callback = state->callback;
        void *const user = state->user;
        lock.unlock();
        if (callback != nullptr) {
            callback(event.code, event.text.c_str(), user);
        }
        lock.lock();
    }
}

} // namespace platformsdk
