#ifndef CONTROLLER_SIM_RANDOM_HEX_H
#define CONTROLLER_SIM_RANDOM_HEX_H

#include <cstddef>
#include <string>

namespace controller_sim {

// bytes random bytes from the system's generator, as lower-case hex digits.
// Throws std::runtime_error when no random bytes can be had.
std::string RandomHex(size_t bytes);

} // namespace controller_sim

#endif
