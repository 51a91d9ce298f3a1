#ifndef CONTROLLER_SIM_LOG_TEXT_H
#define CONTROLLER_SIM_LOG_TEXT_H

#include <string>

namespace controller_sim {

// Copy of a JSON text with the values of secret keys (passwords, codes,
// tokens, keys) replaced, for logs. Texts that are not JSON give their size.
std::string RedactForLog(const std::string &text);

} // namespace controller_sim

#endif
