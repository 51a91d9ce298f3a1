#ifndef HXGATEWAYSUMMARY_H
#define HXGATEWAYSUMMARY_H

#include <QString>

#include "core/hxcontext.h"

// The image the status bar shows for the gateways as a whole: partly
// connected when some are connected and some are not, otherwise all or none
// connected after the first gateway. Empty for an empty list (the image stays).
QString HXGatewaySummaryImage(const HXGatewayCounts &gateways);

#endif // HXGATEWAYSUMMARY_H
