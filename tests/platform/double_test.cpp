// The test double of the platform library: what tests of the session rely on.
#include "platformsdk_double.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace sdk = platformsdk_double;

// Filled in by Record on whichever thread delivers the event, so a test can check the code, text
// and user pointer, and compare the thread with EventThreadId.
struct Received {
    int code = -1;
    std::string text;
    void *user = nullptr;
    std::thread::id thread;
};

// Returns 7 rather than 0 so the test can see that DeliverEventAndWait hands back the callback's
// own return value.
int Record(int code, const char *text, void *user)
{
    auto *received = static_cast<Received *>(user);
    *received = Received{code, text, user, std::this_thread::get_id()};
    return 7;
}

class DoubleTest : public ::testing::Test {
protected:
    // Resetting on both sides keeps each test's counts, such as exactly five recorded calls, from
    // being thrown off by calls, codes or a callback left behind by the previous test.
    void SetUp() override { sdk::Reset(); }
    void TearDown() override { sdk::Reset(); }
};

TEST_F(DoubleTest, RecordsEveryCallWithItsArguments)
{
    EXPECT_EQ(0, QRVSDPInit("/data", 3));
    EXPECT_EQ(0, QRVSDPLogin(2, "login text"));
    EXPECT_EQ(0, QRVSDPSendRequest(11, nullptr));
    EXPECT_EQ(0, QRVSDPSendRequest(19, "captcha text"));
    EXPECT_EQ(0, QRVSDPLogout());
    const auto calls = sdk::Calls();
    // Index 2 is the first SendRequest, whose null text is recorded as has_text false rather than
    // as an empty string.
    ASSERT_EQ(5u, calls.size());
    EXPECT_EQ("QRVSDPInit", calls[0].function);
    EXPECT_EQ("/data", calls[0].text);
    EXPECT_EQ(3, calls[0].number);
    EXPECT_EQ(2, calls[1].number);
    EXPECT_EQ("login text", calls[1].text);
    EXPECT_FALSE(calls[2].has_text);
    EXPECT_EQ(11, calls[2].number);
    // CallsOf keeps call order, so requests[1] is the second SendRequest, the one with code 19.
    const auto requests = sdk::CallsOf("QRVSDPSendRequest");
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("captcha text", requests[1].text);
    // A zero timeout still succeeds because Logout is already recorded; Fini is never called here,
    // so the 10 ms wait fails.
    EXPECT_TRUE(sdk::WaitForCalls("QRVSDPLogout", 1, std::chrono::milliseconds(0)));
    EXPECT_FALSE(sdk::WaitForCalls("QRVSDPFini", 1, std::chrono::milliseconds(10)));
}

TEST_F(DoubleTest, ReturnsTheCodesTheTestSets)
{
    sdk::SetReturnCode("QRVSDPInit", -7);
    sdk::SetReturnCode("QRVSDPDeviceId", 5);
    EXPECT_EQ(-7, QRVSDPInit("/data", 1));
    // Knock has no code set and still returns 0.
    EXPECT_EQ(0, QRVSDPKnock("x"));
    char buffer[QRVSDP_DEVICE_ID_SIZE] = {};
    EXPECT_EQ(5, QRVSDPDeviceId(buffer, sizeof(buffer)));
    // With a nonzero code set, the buffer is left as it was, so its first byte is still zero.
    EXPECT_EQ('\0', buffer[0]);

    sdk::SetReturnCode("QRVSDPDeviceId", 0);
    sdk::SetDeviceId("0123456789abcdef0123456789abcdef0123");
    EXPECT_EQ(0, QRVSDPDeviceId(buffer, sizeof(buffer)));
    EXPECT_STREQ("0123456789abcdef0123456789abcdef0123", buffer);
    char small[8] = {};
    // An 8-byte buffer cannot hold the 36-character id and its terminator, so the call must fail.
    EXPECT_NE(0, QRVSDPDeviceId(small, sizeof(small)));
}

TEST_F(DoubleTest, DeliversEventsInOrderFromItsOwnThreadWithTheUserPointer)
{
    // Before any callback is set, the event is dropped and -1 comes back.
    EXPECT_EQ(-1, sdk::DeliverEventAndWait(3, "dropped: no callback yet"));
    Received received;
    ASSERT_EQ(0, QRVSDPSetEventCallBack(&Record, &received));
    EXPECT_EQ(&received, sdk::CallsOf("QRVSDPSetEventCallBack").at(0).user);

    EXPECT_EQ(7, sdk::DeliverEventAndWait(11, R"({"command":"menu"})"));
    EXPECT_EQ(11, received.code);
    EXPECT_EQ(R"({"command":"menu"})", received.text);
    EXPECT_EQ(&received, received.user);
    EXPECT_EQ(sdk::EventThreadId(), received.thread);
    // The callback must run on the double's own thread, never on the test's thread.
    EXPECT_NE(std::this_thread::get_id(), received.thread);

    for (int code = 0; code < 20; ++code) {
        sdk::DeliverEvent(code, std::to_string(code));
    }
    sdk::WaitUntilDelivered();
    // Twenty events are queued without waiting; once all are delivered, the last one the callback
    // saw is 19.
    EXPECT_EQ(19, received.code);
    EXPECT_EQ("19", received.text);
}

// The session frees itself right after Fini: a callback still running then, or
// one delivered later, would use freed memory.
std::atomic<bool> g_callback_running{false};
std::atomic<int> g_callbacks{0};

// The 200 ms sleep keeps the callback running long enough for Fini to be called while it is still
// inside.
int SlowCallback(int, const char *, void *)
{
    g_callback_running = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ++g_callbacks;
    g_callback_running = false;
    return 0;
}

TEST_F(DoubleTest, FiniWaitsForARunningCallbackAndDeliversNothingAfterwards)
{
    ASSERT_EQ(0, QRVSDPSetEventCallBack(&SlowCallback, nullptr));
    sdk::DeliverEvent(11, "in flight");
    // Spins until the callback has started, so Fini really races a running callback.
    while (!g_callback_running) {
        std::this_thread::yield();
    }
    EXPECT_EQ(0, QRVSDPFini());
    EXPECT_FALSE(g_callback_running);
    EXPECT_EQ(1, g_callbacks);

    // After Fini, a delivery is refused with -1 and the counter stays at 1.
    EXPECT_EQ(-1, sdk::DeliverEventAndWait(11, "after fini"));
    EXPECT_EQ(1, g_callbacks);
}

} // namespace
