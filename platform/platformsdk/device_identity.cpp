#include "device_identity.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <openssl/rand.h>
#include <sstream>
#include <unistd.h>

namespace platformsdk {
namespace {

constexpr size_t kMaxDeviceId = 36;

bool MakeUuid(std::string *id)
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
        return false;
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < sizeof(bytes); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    *id = text;
    return true;
}

bool WriteAtomically(const std::string &path, const std::string &content, std::string *error)
{
    const std::string temporary = path + ".tmp";
    FILE *file = std::fopen(temporary.c_str(), "we");
    if (file == nullptr) {
        *error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    const bool synced = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !synced || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot store " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

bool IsValidDeviceId(const std::string &id)
{
    if (id.empty() || id.size() > kMaxDeviceId) {
        return false;
    }
    for (char c : id) {
        const bool allowed =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

bool LoadOrCreateDeviceId(const std::string &path, std::string *id, std::string *error)
{
    std::ifstream in(path);
    if (in) {
        std::string stored;
        std::getline(in, stored);
        if (IsValidDeviceId(stored)) {
            *id = stored;
            return true;
        }
    }
    std::string created;
    if (!MakeUuid(&created)) {
        *error = "no random bytes for a device identifier";
        return false;
    }
    if (!WriteAtomically(path, created + "\n", error)) {
        return false;
    }
    *id = created;
    return true;
}

} // namespace platformsdk
