#ifndef TUNSHIM_IP_ADDRESS_H
#define TUNSHIM_IP_ADDRESS_H

#include "route_util_linux.h"

#include <string>

// An address text of the command line as one family, as inet_pton reads it.
inline bool IsIpv4Address(const std::string &text)
{
    return text.find(':') == std::string::npos && RouteUtilLinux::IsIpAddress(text);
}

inline bool IsIpv6Address(const std::string &text)
{
    return text.find(':') != std::string::npos && RouteUtilLinux::IsIpAddress(text);
}

#endif // TUNSHIM_IP_ADDRESS_H
