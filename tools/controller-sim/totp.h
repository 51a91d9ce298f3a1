#ifndef CONTROLLER_SIM_TOTP_H
#define CONTROLLER_SIM_TOTP_H

#include <cstdint>
#include <string>

namespace controller_sim {

enum class TotpHash { kSha1, kSha256, kSha512 };

// RFC 4648 base32 (upper or lower case, "=" padding and blanks ignored).
// False for any other character.
bool DecodeBase32(const std::string &text, std::string *bytes);

// RFC 6238 time-based one-time password of `digits` digits for the key at the
// given unix time, with steps of `step_seconds` counted from 0.
std::string Totp(const std::string &key, int64_t unix_time, TotpHash hash = TotpHash::kSha1,
                 int digits = 6, int step_seconds = 30);

// True when the code matches the step of `unix_time` or one step either side
// (clock drift between the phone and the controller).
bool VerifyTotp(const std::string &key, const std::string &code, int64_t unix_time);
// The time step the code belongs to (that of `unix_time` or one either
// side), or -1 when it matches none.
int64_t MatchTotpStep(const std::string &key, const std::string &code, int64_t unix_time);

} // namespace controller_sim

#endif
