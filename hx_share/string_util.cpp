/*
 * Three split overloads and one single-match replace, each a stateless static function that scans
 * the text with std::string::find or character by character and returns new strings without
 * touching the input.
 */
#include "string_util.h"

std::vector<std::string> StringUtil::split(const std::string &text, const std::string &delim)
{
    std::vector<std::string> parts;
    if (text.empty() || delim.empty()) {
        return parts;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t match = text.find(delim, pos);
        const size_t end = match == std::string::npos ? text.size() : match;
        if (end > pos) {
            parts.push_back(text.substr(pos, end - pos));
        }
        if (match == std::string::npos) {
            break;
        }
        // Skipping the whole delimiter means overlapping matches are not found: "aaa" split on
        // "aa" gives only "a".
        pos = match + delim.size();
    }
    return parts;
}

std::vector<std::string> StringUtil::split(const std::string &text, char delim)
{
    std::vector<std::string> parts;
    size_t pos = 0;
    for (size_t match = text.find(delim); match != std::string::npos;
         match = text.find(delim, pos)) {
        parts.push_back(text.substr(pos, match - pos));
        pos = match + 1;
    }
    // The tail is always pushed, so "a,,b," on ',' gives "a", "", "b", "" and an empty text gives
    // one empty part.
    parts.push_back(text.substr(pos));
    return parts;
}

std::vector<std::string> StringUtil::split(const std::string &text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        // Only blanks and tabs separate words; newlines and other whitespace stay inside a word.
        if (c == ' ' || c == '\t') {
            if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

std::string StringUtil::replace(const std::string &text, const std::string &search,
                                const std::string &replacement)
{
    // An empty search matches at position 0, so the replacement is inserted at the front.
    const size_t match = text.find(search);
    if (match == std::string::npos) {
        return std::string();
    }
    std::string result = text;
    // Only the first match is replaced: "a.b.c" with "." to "-" gives "a-b.c".
    result.replace(match, search.size(), replacement);
    return result;
}
