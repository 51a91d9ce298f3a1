/*
 * Test double of the platform library. Each exported function records a Call into one process-wide
 * Double and returns the code the test set for that function. Events queued by the test are handed
 * to the registered callback on the double's own thread, one at a time in queue order. Each event
 * carries a ticket so that DeliverEventAndWait can collect that event's result. One mutex guards
 * the calls, codes, queue and callback. The changed_ condition wakes waiters on new calls,
 * deliveries and the end of a callback, and wake_ wakes the event thread.
 */
#include "platformsdk_double.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace platformsdk_double {
namespace {

// Reset restores this identifier, and QRVSDPDeviceId copies it out until a test sets another.
constexpr char kDefaultDeviceId[] = "0d0b1e00-0000-4000-8000-000000000001";
// Returned by QRVSDPDeviceId when the buffer is null or too small.
constexpr int kInvalidArgument = -2;

class Double {
public:
    // The instance is built on first use, which also starts the event thread, and destroyed at
    // program exit.
    static Double &Instance()
    {
        static Double instance;
        return instance;
    }

    // Setting stopping_ under the lock and notifying wake_ lets Run return even with events still
    // queued; those events are never delivered.
    ~Double()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    int Record(Call call)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (call.function == "QRVSDPSetEventCallBack") {
            callback_ = call.callback;
            user_ = call.user;
        }
        if (call.function == "QRVSDPFini") {
            // As with the real library, no callback runs once Fini has returned:
            // the session is freed right after it.
            callback_ = nullptr;
            user_ = nullptr;
            // The event thread itself must not wait here. If a callback calls Fini, delivering_ is
            // still true, and the wait would never end.
            if (std::this_thread::get_id() != thread_.get_id()) {
                // callback_ is already cleared, so Run picks up null for later events; this wait
                // covers only the callback already running.
                changed_.wait(lock, [this] { return !delivering_; });
            }
        }
        // The code is looked up before the call is moved into calls_, because the move may empty
        // call.function.
        const auto code = codes_.find(call.function);
        calls_.push_back(std::move(call));
        // This wakes WaitForCalls, which recounts that function's calls on every wake.
        changed_.notify_all();
        return code == codes_.end() ? 0 : code->second;
    }

    std::vector<Call> Calls(const std::string *function)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Call> found;
        for (const Call &call : calls_) {
            if (function == nullptr || call.function == *function) {
                found.push_back(call);
            }
        }
        return found;
    }

    bool WaitForCalls(const std::string &function, size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The count covers every call since the last Reset. With one call already made, a count of
        // 2 waits for just one more.
        return changed_.wait_for(lock, timeout, [&] {
            size_t made = 0;
            for (const Call &call : calls_) {
                made += call.function == function ? 1 : 0;
            }
            return made >= count;
        });
    }

    void SetReturnCode(const std::string &function, int code)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        codes_[function] = code;
    }

    void SetDeviceId(const std::string &id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        device_id_ = id;
    }

    std::string DeviceId()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return device_id_;
    }

    // Returns the ticket of the queued event.
    uint64_t Queue(int code, const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Tickets start at 1 and rise by one per event. Because delivery is in order, delivered_
        // >= ticket means that event has run.
        queue_.push_back(Event{code, text, ++queued_});
        wake_.notify_all();
        return queued_;
    }

    int WaitFor(uint64_t ticket)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return delivered_ >= ticket; });
        const auto result = results_.find(ticket);
        const int value = result == results_.end() ? -1 : result->second;
        // Only waited-for tickets are erased here; results of events queued by DeliverEvent stay
        // until Reset.
        results_.erase(ticket);
        return value;
    }

    void WaitUntilDelivered()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return delivered_ >= queued_; });
    }

    std::thread::id ThreadId() const { return thread_.get_id(); }

    void Reset()
    {
        // Queued events finish with the old callback before the state is cleared. queued_ and
        // delivered_ are kept, so tickets keep rising across resets.
        WaitUntilDelivered();
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
        codes_.clear();
        results_.clear();
        callback_ = nullptr;
        user_ = nullptr;
        device_id_ = kDefaultDeviceId;
    }

private:
    struct Event {
        int code;
        std::string text;
        uint64_t ticket;
    };

    // thread_ is declared last, so every other member is initialised before Run starts using them.
    Double() : thread_(&Double::Run, this) {}

    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            Event event = std::move(queue_.front());
            queue_.pop_front();
            // Callback and user are copied under the lock, and the lock is dropped for the call. A
            // callback can then call the library's functions, which take the same mutex.
            const QRVSDPEventCallBack callback = callback_;
            void *const user = user_;
            // delivering_ tells Fini that a callback is running while the lock is released.
            delivering_ = true;
            lock.unlock();
            const int result =
                callback != nullptr ? callback(event.code, event.text.c_str(), user) : -1;
            lock.lock();
            delivering_ = false;
            results_[event.ticket] = result;
            // The result is stored before delivered_ moves and waiters are notified, so WaitFor
            // always finds its entry; without a callback that entry is -1.
            delivered_ = event.ticket;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    std::map<std::string, int> codes_;
    std::map<uint64_t, int> results_;
    std::deque<Event> queue_;
    uint64_t queued_ = 0;
    uint64_t delivered_ = 0;
    QRVSDPEventCallBack callback_ = nullptr;
    void *user_ = nullptr;
    std::string device_id_ = kDefaultDeviceId;
    bool delivering_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

Call MakeCall(const char *function, int number, const char *text)
{
    Call call;
    call.function = function;
    call.number = number;
    // has_text tells a null text from an empty one, since both are stored as an empty string.
    call.has_text = text != nullptr;
    call.text = text != nullptr ? text : "";
    return call;
}

} // namespace

std::vector<Call> Calls()
{
    return Double::Instance().Calls(nullptr);
}

std::vector<Call> CallsOf(const std::string &function)
{
    return Double::Instance().Calls(&function);
}

bool WaitForCalls(const std::string &function, size_t count, std::chrono::milliseconds timeout)
{
    return Double::Instance().WaitForCalls(function, count, timeout);
}

void SetReturnCode(const std::string &function, int code)
{
    Double::Instance().SetReturnCode(function, code);
}

void SetDeviceId(const std::string &id)
{
    Double::Instance().SetDeviceId(id);
}

void DeliverEvent(int code, const std::string &text)
{
    Double::Instance().Queue(code, text);
}

int DeliverEventAndWait(int code, const std::string &text)
{
    Double &instance = Double::Instance();
    return instance.WaitFor(instance.Queue(code, text));
}

void WaitUntilDelivered()
{
    Double::Instance().WaitUntilDelivered();
}

std::thread::id EventThreadId()
{
    return Double::Instance().ThreadId();
}

void Reset()
{
    Double::Instance().Reset();
}

} // namespace platformsdk_double

using platformsdk_double::Call;
using platformsdk_double::Double;
using platformsdk_double::kInvalidArgument;
using platformsdk_double::MakeCall;

int QRVSDPInit(const char *data_path, int log_level)
{
    return Double::Instance().Record(MakeCall("QRVSDPInit", log_level, data_path));
}

int QRVSDPSetEventCallBack(QRVSDPEventCallBack callback, void *user)
{
    Call call = MakeCall("QRVSDPSetEventCallBack", 0, nullptr);
    call.callback = callback;
    call.user = user;
    return Double::Instance().Record(std::move(call));
}

int QRVSDPKnock(const char *login_param)
{
    return Double::Instance().Record(MakeCall("QRVSDPKnock", 0, login_param));
}

int QRVSDPLogin(int login_type, const char *login_param)
{
    return Double::Instance().Record(MakeCall("QRVSDPLogin", login_type, login_param));
}

int QRVSDPLogout(void)
{
    return Double::Instance().Record(MakeCall("QRVSDPLogout", 0, nullptr));
}

int QRVSDPSendRequest(int kind, const char *text)
{
    return Double::Instance().Record(MakeCall("QRVSDPSendRequest", kind, text));
}

int QRVSDPDeviceId(char *buffer, int size)
{
    Double &instance = Double::Instance();
    // The call is recorded with the size, and a nonzero code set by the test is returned without
    // any copy.
    const int code = instance.Record(MakeCall("QRVSDPDeviceId", size, nullptr));
    if (code != 0) {
        return code;
    }
    const std::string id = instance.DeviceId();
    // The buffer must hold the identifier and its terminating NUL; an identifier of 10 characters
    // needs a size of at least 11.
    if (buffer == nullptr || size <= 0 || static_cast<size_t>(size) < id.size() + 1) {
        return kInvalidArgument;
    }
    std::memcpy(buffer, id.c_str(), id.size() + 1);
    return 0;
}

int QRVSDPFini(void)
{
    return Double::Instance().Record(MakeCall("QRVSDPFini", 0, nullptr));
}
