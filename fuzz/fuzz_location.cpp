// The public-address lookup's answer comes from a web service over plain
// HTTP: whatever it sends must never crash the client, and the address taken
// from it is always the plain "cip" text of a JSON object.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "hxlocationthread.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QString location = HXLocationThread::ParseLocation(body);
    // The address comes from a JSON string inside the body, so it is never
    // longer than the body itself.
    if (location.size() > body.size()) {
        __builtin_trap();
    }
    return 0;
}
