#ifndef PLATFORMSDK_SDK_CODES_H
#define PLATFORMSDK_SDK_CODES_H

namespace platformsdk {

// Return codes of the exported functions.
enum ReturnCode : int {
    kReturnOk = 0,
    kReturnNotInitialised = -1,
    kReturnInvalidArgument = -2,
    kReturnAlreadyInitialised = -3,
    kReturnNotConnected = -4,
    kReturnStorageFailed = -5,
};

// Results that the library itself puts into event texts (login steps of
// event 0, the knock answer of event 12, failed requests of event 18, a
// failed tunnel of event 19).
constexpr int kResultKnockAccepted = 100;
constexpr int kResultKnockUnanswered = -10;
constexpr int kResultNoKnockSecret = -11;
constexpr int kResultConnectFailed = -12;
constexpr int kResultNoTrustFile = -13;
constexpr int kResultConnectionLost = -14;
constexpr int kResultProtocolError = -15;
constexpr int kResultNoKnockKey = -16;
// The tunnel could not start (event 19): the launcher's or the library's
// reason is the comment.
constexpr int kResultTunnelFailed = -17;
// A login ended by QRVSDPLogout before it completed; the client ends such a
// login silently.
constexpr int kResultLoginCancelled = static_cast<int>(0xF4010035u);

// Login steps reported by event 0.
constexpr int kStepKnock = 0;
constexpr int kStepConnected = 1;
constexpr int kStepLoggedIn = 2;

} // namespace platformsdk

#endif
