#ifndef HXGLOBAL_H
#define HXGLOBAL_H

#include <QString>

// Fixed texts that go into every login and into the start-up log line.
constexpr const char kHXClientVersion[] = "3.8.1.0219";
constexpr const char kHXClientOs[] = "linux";

// The per-user folder where the client keeps configuration, logs, dumps,
// logos and the analytics staging file: Documents + "/QRVSDP Files".
QString HXDataFolder();

#endif // HXGLOBAL_H
