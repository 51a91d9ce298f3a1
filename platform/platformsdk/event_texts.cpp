/*
 * Builds the JSON event texts handed to the callback, printed through hxwire::PrintJson.
 */
#include "event_texts.h"

#include "json_value.h"

namespace platformsdk {

std::string LoginStepText(int step, int result, const std::string &comment)
{
    // Gives an object with "command" set to "loginstep" and a "content" object holding type,
    // result and comment.
    hxwire::JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "command", "loginstep");
    cJSON *content = cJSON_AddObjectToObject(root.get(), "content");
    cJSON_AddNumberToObject(content, "type", step);
    cJSON_AddNumberToObject(content, "result", result);
    cJSON_AddStringToObject(content, "comment", comment.c_str());
    return hxwire::PrintJson(root.get());
}

std::string HeaderText(const std::string &command, int result, const std::string &comment)
{
    // Unlike a login step, result and comment sit at the top level, next to an empty "nextcmd".
    hxwire::JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "command", command.c_str());
    cJSON_AddNumberToObject(root.get(), "result", result);
    cJSON_AddStringToObject(root.get(), "nextcmd", "");
    cJSON_AddStringToObject(root.get(), "comment", comment.c_str());
    return hxwire::PrintJson(root.get());
}

} // namespace platformsdk
