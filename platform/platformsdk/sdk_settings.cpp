/*
 * Parses "name = value" settings text into SdkSettings, all or nothing. It works on a copy and
 * writes it back only when every line passes, so a file with a mistake leaves the settings read
 * earlier unchanged. Two tables drive the parse: kFields gives whole-number settings with
 * inclusive ranges, and kTextFields gives text settings that must be socket paths. A '#' starts a
 * comment, blank lines are skipped, and a later line for the same name overrides an earlier one.
 */
#include "sdk_settings.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <sys/un.h>

namespace platformsdk {
namespace {

struct Field {
    const char *name;
    // This is a pointer to member, so one loop can set whichever int field the matching entry
    // names.
    int SdkSettings::*member;
    long minimum;
    long maximum;
};

const Field kFields[] = {
    {"knock_timeout_ms", &SdkSettings::knock_timeout_ms, 10, 60000},
    {"knock_attempts", &SdkSettings::knock_attempts, 1, 10},
    {"connect_timeout_ms", &SdkSettings::connect_timeout_ms, 10, 120000},
    {"request_timeout_ms", &SdkSettings::request_timeout_ms, 10, 300000},
    {"reconnect_interval_ms", &SdkSettings::reconnect_interval_ms, 0, 3600000},
    {"reconnect_attempts", &SdkSettings::reconnect_attempts, 0, 1000},
    {"keepalive_interval_ms", &SdkSettings::keepalive_interval_ms, 10, 3600000},
    {"default_port", &SdkSettings::default_port, 1, 65535},
    {"launcher_timeout_ms", &SdkSettings::launcher_timeout_ms, 10, 600000},
};

struct TextField {
    const char *name;
    std::string SdkSettings::*member;
};

const TextField kTextFields[] = {
    {"tunnel_launcher", &SdkSettings::tunnel_launcher},
};

// sockaddr_un's path holds 108 bytes with its terminating zero.
constexpr size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

bool UsableSocketPath(const std::string &path)
{
    // The path must be absolute, must fit in sun_path, and must contain no control bytes;
    // "run/x.sock" fails because it does not start with '/'.
    if (path.empty() || path.front() != '/' || path.size() > kMaxSocketPath) {
        return false;
    }
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

std::string Trim(const std::string &text)
{
    const char *blanks = " \t\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    // For example, "  a b \t" gives first 2 and last 4, so substr(2, 3) yields "a b".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

bool ParseSdkSettings(const std::string &text, SdkSettings *settings, std::string *error)
{
    SdkSettings parsed = *settings;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string where = "line " + std::to_string(number) + ": ";
        const auto hash = line.find('#');
        // Everything after the first '#' is dropped, so no value can contain '#'.
        line = Trim(hash == std::string::npos ? line : line.substr(0, hash));
        if (line.empty()) {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            *error = where + "expected name = value";
            return false;
        }
        const std::string name = Trim(line.substr(0, equals));
        // Only the first '=' splits the line, so any later '=' characters stay in the value.
        const std::string value = Trim(line.substr(equals + 1));
        const TextField *text_field = nullptr;
        for (const TextField &candidate : kTextFields) {
            if (name == candidate.name) {
                text_field = &candidate;
            }
        }
        if (text_field != nullptr) {
            // Every text field is checked as a Unix socket path before it is accepted.
            if (!UsableSocketPath(value)) {
                *error = where + name + " must be an absolute path of at most " +
                         std::to_string(kMaxSocketPath) + " bytes";
                return false;
            }
            parsed.*(text_field->member) = value;
            continue;
        }
        const Field *field = nullptr;
        for (const Field &candidate : kFields) {
            if (name == candidate.name) {
                field = &candidate;
            }
        }
        if (field == nullptr) {
            *error = where + "unknown setting \"" + name + "\"";
            return false;
        }
        errno = 0;
        char *end = nullptr;
        // The check on end rejects trailing text, so "500ms" fails at 'm'. Overflow sets errno to
        // ERANGE, and the table ranges reject values such as knock_attempts = 11.
        const long number_value = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || errno != 0 || number_value < field->minimum ||
            number_value > field->maximum) {
            *error = where + name + " must be a whole number from " +
                     std::to_string(field->minimum) + " to " + std::to_string(field->maximum);
            return false;
        }
        // Every table maximum fits in int, so the cast keeps the value.
        parsed.*(field->member) = static_cast<int>(number_value);
    }
    *settings = parsed;
    return true;
}

} // namespace platformsdk
