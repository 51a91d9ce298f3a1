#ifndef PLATFORMSDK_DOUBLE_H
#define PLATFORMSDK_DOUBLE_H

// Control of the platform library's test double. The double implements every
// function of platformsdk.h: it records each call with its arguments, returns
// the code the test set for that function (0 by default) and delivers the
// events the test asks for from a thread of its own, like the real library.

#include "platformsdk.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace platformsdk_double {

struct Call {
    std::string function;  // e.g. "QRVSDPSendRequest"
    int number = 0;        // the int argument: log level, login type, request kind or buffer size
    bool has_text = false; // false when the function takes no text or was given null
    std::string text;      // the text argument (data folder, login text, request text), copied
    QRVSDPEventCallBack callback = nullptr; // QRVSDPSetEventCallBack only
    void *user = nullptr;                   // QRVSDPSetEventCallBack only
};

// Every call so far, in order; or those of one function.
std::vector<Call> Calls();
std::vector<Call> CallsOf(const std::string &function);
// Waits until at least `count` calls of the function were made.
bool WaitForCalls(const std::string &function, size_t count, std::chrono::milliseconds timeout);

// The code a function returns from now on ("QRVSDPInit", ...).
void SetReturnCode(const std::string &function, int code);
// The identifier QRVSDPDeviceId copies out (when its return code is 0).
void SetDeviceId(const std::string &id);

// Queues an event for the registered callback and returns at once. Events
// are delivered in order on the double's event thread, with the registered
// user pointer; without a registered callback they are dropped.
void DeliverEvent(int code, const std::string &text);
// Delivers an event and waits for the callback; returns its result, or -1
// when no callback is registered.
int DeliverEventAndWait(int code, const std::string &text);
// Waits until every queued event has been handed to the callback.
void WaitUntilDelivered();
// The thread that runs callbacks.
std::thread::id EventThreadId();

// Forgets calls, return codes, the callback and the device identifier.
void Reset();

} // namespace platformsdk_double

#endif
