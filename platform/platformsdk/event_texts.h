#ifndef PLATFORMSDK_EVENT_TEXTS_H
#define PLATFORMSDK_EVENT_TEXTS_H

#include <string>

namespace platformsdk {

// Texts of the events that the library makes itself rather than passing on
// from the controller.

// Event 0: {"command":"loginstep","content":{"type":STEP,"result":R,"comment":C}}.
std::string LoginStepText(int step, int result, const std::string &comment);
// The answer header {"command":C,"result":R,"nextcmd":"","comment":TEXT} of
// events 12 to 19.
std::string HeaderText(const std::string &command, int result, const std::string &comment);

} // namespace platformsdk

#endif
