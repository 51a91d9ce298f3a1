#ifndef HXFEATURESWITCHES_H
#define HXFEATURESWITCHES_H

#include "session/hxprotocolrecords.h"

// What the controller's feature switches turn on in the client outside any
// window. The login window reacts to them because it lives for the whole run.
namespace HXFeatureSwitches {

// Uploads the crash dumps kept from earlier runs to the address the
// controller's feature record names.
void UploadCrashDumps(const SysConfig &feature);

// Switches the sending of tracked events; when on, to the address and with
// the headers of the controller's request.
void SetEventTracking(bool enable, const EventTrackRequest &request);

} // namespace HXFeatureSwitches

#endif // HXFEATURESWITCHES_H
