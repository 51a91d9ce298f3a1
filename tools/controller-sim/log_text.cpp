#include "log_text.h"

#include "json_value.h"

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
                if (std::strcmp(child->string, secret) == 0 && child->valuestring[0] != '\0') {
                    cJSON_SetValuestring(child, "***");
                }
            }
        }
        Redact(child);
    }
}

} // namespace

std::string RedactForLog(const std::string &text)
{
    hxwire::JsonPtr root = hxwire::ParseJson(text);
    if (!root || (!cJSON_IsObject(root.get()) && !cJSON_IsArray(root.get()))) {
        return "<" + std::to_string(text.size()) + " bytes>";
    }
    Redact(root.get());
    return hxwire::PrintJson(root.get());
}

} // namespace controller_sim
