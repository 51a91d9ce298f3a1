#ifndef PLATFORM_WIRE_JSON_VALUE_H
#define PLATFORM_WIRE_JSON_VALUE_H

#include <cjson/cJSON.h>
#include <cstdint>
#include <memory>
#include <string>

namespace hxwire {

struct JsonDeleter {
    void operator()(cJSON *item) const { cJSON_Delete(item); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Parses a whole text; null when it is not JSON. The text may hold NUL bytes,
// which end the document as cJSON sees it, so they are refused up front.
JsonPtr ParseJson(const std::string &text);
// Compact text of an item; empty when printing fails.
std::string PrintJson(const cJSON *item);

// Typed reads that leave the target alone when the key is missing or of
// another kind. Integers must be whole numbers within the int range.
bool JsonString(const cJSON *object, const char *key, std::string *out);
bool JsonInt(const cJSON *object, const char *key, int *out);
bool JsonInt64(const cJSON *object, const char *key, int64_t *out);
bool JsonBool(const cJSON *object, const char *key, bool *out);
// Shorthands that return a default when the key cannot be read.
std::string JsonStringOr(const cJSON *object, const char *key,
                         const std::string &fallback = std::string());
int JsonIntOr(const cJSON *object, const char *key, int fallback);
bool JsonBoolOr(const cJSON *object, const char *key, bool fallback);

} // namespace hxwire

#endif
