/*
 * Passes the controller's feature switches on to the process-wide crash handler and event tracker
 * instances.
 */
#include "hxfeatureswitches.h"

#include <QString>

#include "core/eventtrack.h"
#include "core/hxbreakpadhander.h"

namespace HXFeatureSwitches {

void UploadCrashDumps(const SysConfig &feature)
{
    HXBreakpadHander::Instance()->UploadDumps(QString::fromStdString(feature.uploaddumpaddr));
}

void SetEventTracking(bool enable, const EventTrackRequest &request)
{
    EventTrack &tracker = EventTrack::Instance();
    tracker.SetEnabled(enable);
    // Turning tracking off does not reach ConfigureSending, so the sending address and headers are
    // left untouched.
    if (!enable) {
        return;
    }
    EventTrack::Headers headers;
    // Each header's key and value is copied in the order the request lists them.
    for (const EventTrackHeader &header : request.headers) {
        headers.emplace_back(header.key, header.value);
    }
    tracker.ConfigureSending(request.url, headers);
}

} // namespace HXFeatureSwitches
