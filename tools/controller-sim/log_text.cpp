/*
 * Turns outside text into bounded, single-line log text. RedactForLog parses JSON, masks the
 * values of secret keys at any depth through Redact, prints the result again and hands it to
 * EscapeForLog. EscapeForLog walks the text one sequence at a time with Utf8Length. It keeps
 * printable ASCII and well-formed multi-byte UTF-8 other than C1 controls, and writes every other
 * byte as a \xNN escape.
 */
#include "log_text.h"

#include "json_value.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace controller_sim {
namespace {

void Redact(cJSON *item)
{
    static const char *const kSecrets[] = {"password",   "oldpwd",    "newpwd",    "code",
                                           "captcha",    "token",     "accesskey", "sharedkey",
                                           "refreshkey", "resume_key"};
    cJSON *child = nullptr;
    cJSON_ArrayForEach(child, item)
    {
        if (child->string != nullptr && cJSON_IsString(child)) {
            for (const char *secret : kSecrets) {
                // Only string values under a listed key are masked, at any depth, since Redact
                // recurses into every child; a value that is already empty stays as it is.
                if (std::strcmp(child->string, secret) == 0 && child->valuestring[0] != '\0') {
                    cJSON_SetValuestring(child, "***");
                }
            }
        }
        Redact(child);
    }
}

constexpr size_t kMaxLoggedJson = 512;

// Bytes of the UTF-8 sequence at `at`; 1 for a plain byte and for anything
// that is not a valid sequence (so it gets escaped).
size_t Utf8Length(const std::string &text, size_t at)
{
    const unsigned char first = static_cast<unsigned char>(text[at]);
    size_t length = 1;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
    }
    // A lead byte outside the three ranges, or a sequence cut off by the end of the text, counts
    // as one byte, so the caller escapes it.
    if (length == 1 || at + length > text.size()) {
        return 1;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

// U+0080 to U+009F, which some terminals take as control sequences.
bool IsC1Control(const std::string &text, size_t at)
{
    // This is only reached for sequences that Utf8Length found two or more bytes long, so the
    // second byte exists.
    return static_cast<unsigned char>(text[at]) == 0xC2 &&
           static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

} // namespace

std::string RedactForLog(const std::string &text)
{
    hxwire::JsonPtr root = hxwire::ParseJson(text);
    if (!root || (!cJSON_IsObject(root.get()) && !cJSON_IsArray(root.get()))) {
        // Anything that does not parse, or parses to a scalar, is logged only by its length.
        return "<" + std::to_string(text.size()) + " bytes>";
    }
    Redact(root.get());
    // cJSON escapes control characters; the length still needs a bound.
    return EscapeForLog(hxwire::PrintJson(root.get()), kMaxLoggedJson);
}

std::string EscapeForLog(const std::string &text, size_t max_bytes)
{
    std::string out;
    size_t i = 0;
    // The bound counts input bytes, and a multi-byte sequence that starts before it is copied
    // whole; with max_bytes 64, a three-byte sequence at offset 63 ends the loop at 66.
    for (; i < text.size() && i < max_bytes;) {
        const size_t length = Utf8Length(text, i);
        const unsigned char first = static_cast<unsigned char>(text[i]);
        if (length == 1 && first >= 0x20 && first < 0x7F && first != '\\') {
            out.push_back(text[i]);
        } else if (length > 1 && !IsC1Control(text, i)) {
            out.append(text, i, length);
        } else {
            // Each byte of a rejected sequence becomes four characters, so a backslash reads as
            // \x5c and a newline as \x0a, and the output can be up to four times the input it
            // covers.
            for (size_t j = 0; j < std::max<size_t>(length, 1); ++j) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\x%02x",
                              static_cast<unsigned char>(text[i + j]));
                out += escaped;
            }
        }
        i += std::max<size_t>(length, 1);
    }
    // The size note appears only when input was left out, and it gives the full input length, not
    // the output length.
    if (i < text.size()) {
        out += "...(" + std::to_string(text.size()) + " bytes)";
    }
    return out;
}

} // namespace controller_sim
