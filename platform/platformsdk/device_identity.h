#ifndef PLATFORMSDK_DEVICE_IDENTITY_H
#define PLATFORMSDK_DEVICE_IDENTITY_H

#include <string>

namespace platformsdk {

// A device identifier: 1 to 36 characters of letters, digits and "-".
bool IsValidDeviceId(const std::string &id);

// Reads the identifier kept in the file, or makes a new random one (UUID
// form) and writes it atomically. A file with anything but a valid
// identifier is replaced, since the identifier is of no use otherwise.
bool LoadOrCreateDeviceId(const std::string &path, std::string *id, std::string *error);

} // namespace platformsdk

#endif
