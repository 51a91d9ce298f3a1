/*
 * Parses and prints JSON through cJSON and reads typed members of an object. ParseJson accepts a
 * text only when all of it is one document, apart from trailing whitespace. Every typed reader
 * goes through Member, which yields null for a non-object, so a missing key, a wrong kind or a
 * null object all give false. The ...Or variants turn that false into the fallback.
 */
#include "json_value.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace hxwire {

JsonPtr ParseJson(const std::string &text)
{
    if (text.empty() || std::memchr(text.data(), '\0', text.size()) != nullptr) {
        return nullptr;
    }
    const char *end = nullptr;
    // With the null-terminator requirement off, cJSON stops after the first value and reports that
    // spot in `end`.
    JsonPtr root(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, false));
    if (!root) {
        return nullptr;
    }
    // Trailing garbage after the document is refused as well.
    const char *limit = text.data() + text.size();
    while (end != nullptr && end < limit &&
           (*end == ' ' || *end == '\n' || *end == '\r' || *end == '\t')) {
        ++end;
    }
    // Any byte left over other than whitespace frees the tree through JsonPtr: "{} x" fails, while
    // "{}\n" passes.
    if (end != limit) {
        return nullptr;
    }
    return root;
}

std::string PrintJson(const cJSON *item)
{
    char *printed = cJSON_PrintUnformatted(item);
    if (printed == nullptr) {
        return std::string();
    }
    std::string text(printed);
    // The printed text belongs to cJSON's allocator and must go back through cJSON_free.
    cJSON_free(printed);
    return text;
}

static const cJSON *Member(const cJSON *object, const char *key)
{
    if (object == nullptr || !cJSON_IsObject(object)) {
        return nullptr;
    }
    return cJSON_GetObjectItemCaseSensitive(object, key);
}

bool JsonString(const cJSON *object, const char *key, std::string *out)
{
    const cJSON *item = Member(object, key);
    if (!cJSON_IsString(item) || item->valuestring == nullptr) {
        return false;
    }
    *out = item->valuestring;
    return true;
}

bool JsonInt64(const cJSON *object, const char *key, int64_t *out)
{
    const cJSON *item = Member(object, key);
    if (!cJSON_IsNumber(item)) {
        return false;
    }
    const double value = item->valuedouble;
    // Fractions, NaN, infinities and magnitudes beyond 9e15 are refused, so the cast below never
    // overflows.
    if (!std::isfinite(value) || std::floor(value) != value || value < -9.0e15 || value > 9.0e15) {
        return false;
    }
    *out = static_cast<int64_t>(value);
    return true;
}

bool JsonInt(const cJSON *object, const char *key, int *out)
{
    int64_t value = 0;
    // JsonInt64 has already refused non-integers, so only the narrowing to int is left to check.
    if (!JsonInt64(object, key, &value) || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

bool JsonBool(const cJSON *object, const char *key, bool *out)
{
    const cJSON *item = Member(object, key);
    if (!cJSON_IsBool(item)) {
        return false;
    }
    *out = cJSON_IsTrue(item);
    return true;
}

std::string JsonStringOr(const cJSON *object, const char *key, const std::string &fallback)
{
    std::string value = fallback;
    // JsonString writes only on success, so a missing or mistyped key leaves the fallback in
    // place.
    JsonString(object, key, &value);
    return value;
}

int JsonIntOr(const cJSON *object, const char *key, int fallback)
{
    int value = fallback;
    JsonInt(object, key, &value);
    return value;
}

bool JsonBoolOr(const cJSON *object, const char *key, bool fallback)
{
    bool value = fallback;
    JsonBool(object, key, &value);
    return value;
}

} // namespace hxwire
