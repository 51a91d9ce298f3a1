/*
 * Pins down StringUtil's split overloads and replace through their expected outputs. A text
 * delimiter drops empty parts, a single character keeps them, and the one-argument form cuts at
 * blanks and tabs.
 */
#include "string_util.h"

#include <gtest/gtest.h>

using Parts = std::vector<std::string>;

// Leading, trailing and repeated delimiters give no parts, and "::" is matched as a whole. An
// empty text or an empty delimiter gives no parts at all.
TEST(StringUtil, SplitByTextDropsEmptyParts)
{
    const struct {
        std::string text;
        std::string delim;
        Parts parts;
    } cases[] = {
        {"a,,b", ",", {"a", "b"}},
        {",a,b,", ",", {"a", "b"}},
        {"10.0.0.0/8", "/", {"10.0.0.0", "8"}},
        {"a::b::", "::", {"a", "b"}},
        {"abc", ",", {"abc"}},
        {",,,", ",", {}},
        {"", ",", {}},
        {"abc", "", {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.parts, StringUtil::split(c.text, c.delim)) << '"' << c.text << '"';
    }
}

// Every empty field is kept, so n commas always give n+1 parts, and even "" gives one empty part.
TEST(StringUtil, SplitByCharacterKeepsEmptyParts)
{
    const struct {
        std::string text;
        Parts parts;
    } cases[] = {
        {"", {""}},        {",a", {"", "a"}},
        {"a,", {"a", ""}}, {"8.8.8.8,,1.1.1.1", {"8.8.8.8", "", "1.1.1.1"}},
        {"abc", {"abc"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.parts, StringUtil::split(c.text, ',')) << '"' << c.text << '"';
    }
}

// Runs of blanks and tabs collapse and the edges are trimmed. A newline is no separator, so "a\nb"
// stays one word.
TEST(StringUtil, SplitIntoWordsAtBlanksAndTabs)
{
    EXPECT_EQ((Parts{"10.0.0.1", "via", "192.168.1.1", "dev", "eth0"}),
              StringUtil::split("10.0.0.1 via\t192.168.1.1  dev eth0 "));
    EXPECT_EQ((Parts{"a\nb"}), StringUtil::split(" \ta\nb\t"));
    EXPECT_EQ(Parts{}, StringUtil::split(" \t "));
}

TEST(StringUtil, ReplaceChangesTheFirstOccurrenceOnly)
{
    // The first match of "a-a" starts at index 0, so only that span becomes "a-X" and the trailing
    // "-a" is kept, giving "a-X-a".
    EXPECT_EQ("a-X-a", StringUtil::replace("a-a-a", "a-a", "a-X"));
    EXPECT_EQ("fd00::1", StringUtil::replace("fd00::5", "5", "1"));
    // An absent pattern is expected to give an empty string, not the input unchanged.
    EXPECT_EQ("", StringUtil::replace("abc", "x", "y"));
}
