#ifndef CONTROLLER_SIM_LOG_TEXT_H
#define CONTROLLER_SIM_LOG_TEXT_H

#include <string>

namespace controller_sim {

// Copy of a JSON text with the values of secret keys (passwords, codes,
// tokens, keys) replaced, for logs. Texts that are not JSON give their size.
// Long texts are cut to a few hundred bytes.
std::string RedactForLog(const std::string &text);

// A text from outside (a user name, an address text) made safe for one log
// line: control characters, invalid UTF-8 and backslashes are written as
// escapes, and anything beyond `max_bytes` is cut, with the full size noted.
std::string EscapeForLog(const std::string &text, size_t max_bytes = 64);

} // namespace controller_sim

#endif
