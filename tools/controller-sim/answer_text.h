#ifndef CONTROLLER_SIM_ANSWER_TEXT_H
#define CONTROLLER_SIM_ANSWER_TEXT_H

#include <chrono>
#include <cjson/cJSON.h>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace controller_sim {

// The answer envelope of the client's records: "command", "result",
// "nextcmd", "comment" and, when given, "content" (a JSON text).
std::string Envelope(const std::string &command, int result, const std::string &nextcmd,
                     const std::string &comment, const std::string &content_json);
// A JSON object of string fields, in the order given.
std::string ObjectText(std::initializer_list<std::pair<const char *, std::string>> fields);
// Each string of a JSON array; other items are skipped.
std::vector<std::string> Strings(const cJSON *array);

// Four letters and digits that people read without confusing 0/O and 1/I.
std::string RandomCaptcha();
// Local time as "YYYY-MM-DD hh:mm:ss".
std::string Timestamp(int64_t unix_time);
bool SameIgnoringCase(const std::string &a, const std::string &b);
// The comment of a guess refused while its back-off lasts.
std::string TooManyAttempts(std::chrono::milliseconds wait);

} // namespace controller_sim

#endif
