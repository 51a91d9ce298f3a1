#ifndef CONTROLLER_SIM_CONTROLLER_CODES_H
#define CONTROLLER_SIM_CONTROLLER_CODES_H

#include "controller_results.h"

namespace controller_sim {

// Results in the answers' "result".
constexpr int kResultOk = controller_results::kSuccess;
constexpr int kResultAccepted = controller_results::kPassed;
constexpr int kResultRefused = 101;
constexpr int kResultBadRequest = 400;
constexpr int kResultNotLoggedIn = 401;

// Login steps of event 0; step 2 carries the login's outcome.
constexpr int kStepLoggedIn = 2;
// Reported after a successful login, so that the client can light its last
// stage ("登录成功") as well.
constexpr int kStepComplete = 3;

// Login failures reported as negative results of the last login step.
constexpr int kLoginBadParameters = -100;
constexpr int kLoginBadPassword = -101;
constexpr int kLoginCaptchaMissing = -102;
constexpr int kLoginCaptchaWrong = -103;
constexpr int kLoginExternalRefused = -104;
constexpr int kLoginBadDevice = -105;
constexpr int kLoginTooManyAttempts = -106;

// States of a QR code in "authorityresultV2".
constexpr int kQrStateScanned = 1;
constexpr int kQrStateConfirmed = 2;
constexpr int kQrStateExpired = 3;

} // namespace controller_sim

#endif
