/*
 * Builds the pieces of the controller's answers: the JSON envelope, objects of string fields, a
 * random captcha, a local timestamp, a comparison that ignores case and the back-off comment. Each
 * function stands alone and keeps no state.
 */
#include "answer_text.h"

#include "json_value.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <openssl/rand.h>
#include <stdexcept>

namespace controller_sim {

std::string Envelope(const std::string &command, int result, const std::string &nextcmd,
                     const std::string &comment, const std::string &content_json)
{
    hxwire::JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "command", command.c_str());
    cJSON_AddNumberToObject(root.get(), "result", result);
    cJSON_AddStringToObject(root.get(), "nextcmd", nextcmd.c_str());
    cJSON_AddStringToObject(root.get(), "comment", comment.c_str());
    // An empty content, or one that does not parse as JSON, leaves the "content" field out instead
    // of failing the whole answer.
    if (!content_json.empty()) {
        if (cJSON *content = cJSON_Parse(content_json.c_str())) {
            cJSON_AddItemToObject(root.get(), "content", content);
        }
    }
    return hxwire::PrintJson(root.get());
}

std::string ObjectText(std::initializer_list<std::pair<const char *, std::string>> fields)
{
    hxwire::JsonPtr object(cJSON_CreateObject());
    for (const auto &field : fields) {
        cJSON_AddStringToObject(object.get(), field.first, field.second.c_str());
    }
    return hxwire::PrintJson(object.get());
}

std::vector<std::string> Strings(const cJSON *array)
{
    std::vector<std::string> values;
    const cJSON *item = nullptr;
    if (cJSON_IsArray(array)) {
        cJSON_ArrayForEach(item, array)
        {
            if (cJSON_IsString(item)) {
                values.emplace_back(item->valuestring);
            }
        }
    }
    return values;
}

std::string RandomCaptcha()
{
    // There are 32 symbols, so each random byte (0 to 255) maps onto them evenly. For example,
    // byte 200 gives index 200 % 32 = 8.
    static const char kLetters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    unsigned char raw[4];
    // Without random bytes no captcha is made at all; the caller gets an exception instead of a
    // fixed text.
    if (RAND_bytes(raw, sizeof(raw)) != 1) {
        throw std::runtime_error("no random bytes");
    }
    std::string text;
    for (unsigned char c : raw) {
        text.push_back(kLetters[c % (sizeof(kLetters) - 1)]);
    }
    return text;
}

std::string Timestamp(int64_t unix_time)
{
    const std::time_t when = static_cast<std::time_t>(unix_time);
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

bool SameIgnoringCase(const std::string &a, const std::string &b)
{
    // The sizes are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string TooManyAttempts(std::chrono::milliseconds wait)
{
    // The wait is rounded up to whole seconds: 1 ms still reads 1 second, and 1001 ms reads 2.
    const long long seconds = (wait.count() + 999) / 1000;
    return "尝试次数过多，请 " + std::to_string(seconds) + " 秒后再试";
}

} // namespace controller_sim
