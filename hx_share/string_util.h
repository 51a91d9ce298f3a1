#ifndef HX_SHARE_STRING_UTIL_H
#define HX_SHARE_STRING_UTIL_H

#include <string>
#include <vector>

// Splitting and editing of option values and tool output, shared by tunshim and
// the client.
class StringUtil {
public:
    // Parts between occurrences of delim, empty parts dropped. An empty text or an
    // empty delimiter gives no parts.
    static std::vector<std::string> split(const std::string &text, const std::string &delim);

    // Every part between occurrences of delim, empty ones included: always at
    // least one part, the text after the last delimiter.
    static std::vector<std::string> split(const std::string &text, char delim);

    // Words separated by blanks and tabs, empty words dropped.
    static std::vector<std::string> split(const std::string &text);

    // The text with the first occurrence of search replaced; an empty string when
    // search does not occur.
    static std::string replace(const std::string &text, const std::string &search,
                               const std::string &replacement);

    // Both sides use UTF-8 on Linux, so the text comes back unchanged.
    static std::string Utf8ToGB2312(const std::string &text) { return text; }
    static std::string GB2312ToUtf8(const std::string &text) { return text; }
};

#endif // HX_SHARE_STRING_UTIL_H
