#ifndef CONTROLLER_RESULTS_H
#define CONTROLLER_RESULTS_H

#include <cstdint>

// The "result" of every controller answer, which the platform library passes
// through untouched. One home for the client that reads it and for the
// controller simulator that writes it.
namespace controller_results {

constexpr int32_t kSuccess = 100;
// Also passes the client's header check; the controller answers some
// requests (captcha, login configuration, token) with it.
constexpr int32_t kPassed = 110;

} // namespace controller_results

#endif // CONTROLLER_RESULTS_H
