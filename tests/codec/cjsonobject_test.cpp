/*
 * Tests CJsonObject's typed reads, array and object access, parse failures, building, editing and
 * copying. Each typed Get must write its target only when the stored value has the matching kind.
 * The tests therefore preset targets to sentinels such as "untouched" and -42 and check that the
 * sentinels survive a mismatch. Later tests check three more rules: a failed parse resets the
 * object to {} and names the unparsed rest, Add, Replace and Delete refuse the wrong container, a
 * missing key or a duplicate, and copies and sub-objects never see each other's changes.
 */
#include "cjsonobject.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// One object holding each case the reads probe: an integral double, a fraction, a number above 32
// bits, a number written as text, null, a nested object and a mixed array.
const char kSample[] = R"({
    "text": "网关-1", "whole": 7, "wholeFloat": 2.0, "fraction": 1.5, "negative": -3,
    "huge": 3000000000, "yes": true, "no": false, "nothing": null,
    "numberText": "12", "object": {"inner": "x"}, "array": [1, "two", false, {"k": "v"}]
})";

enum class Kind { String, Int, Bool, Double, Object };

// One read: the key, which Get overload to call, whether it should succeed, and the target printed
// afterwards.
struct GetCase {
    const char *key;
    Kind kind;
    bool found;
    std::string value; // printed form of what was read
};

// Presets a target of the chosen kind to a sentinel, calls Get, and prints the target. A failed
// read therefore shows up as the sentinel, while found receives Get's result.
std::string ReadAs(const CJsonObject &json, const GetCase &c, bool &found)
{
    switch (c.kind) {
    case Kind::String: {
        std::string value = "untouched";
        found = json.Get(c.key, value);
        return value;
    }
    case Kind::Int: {
        int32_t value = -42;
        found = json.Get(c.key, value);
        return std::to_string(value);
    }
    case Kind::Bool: {
        bool value = true;
        found = json.Get(c.key, value);
        return value ? "true" : "false";
    }
    case Kind::Double: {
        double value = -42;
        found = json.Get(c.key, value);
        return std::to_string(value);
    }
    case Kind::Object: {
        CJsonObject value("{\"untouched\":1}");
        found = json.Get(c.key, value);
        return value.ToString();
    }
    }
    // Only reachable if a Kind value is added without its own case above.
    return std::string();
}

} // namespace

TEST(CJsonObject, TypedGetReadsOnlyItsOwnKindAndOtherwiseLeavesTheTargetAlone)
{
    const CJsonObject json(kSample);
    ASSERT_EQ("", json.GetErrMsg());

    // A failed read expects the sentinel back: -42 for ints, "untouched" for strings, true for
    // bools and {"untouched":1} for objects. The value 3000000000 is above the int32 maximum of
    // 2147483647, which is why "huge" cannot be read as an int.
    const GetCase cases[] = {
        {"text", Kind::String, true, "网关-1"},
        {"numberText", Kind::Int, false, "-42"},     // a string is not a number
        {"whole", Kind::String, false, "untouched"}, // nor a number a string
        {"whole", Kind::Int, true, "7"},
        {"negative", Kind::Int, true, "-3"},
        {"wholeFloat", Kind::Int, true, "2"},  // no fraction: still an integer
        {"fraction", Kind::Int, false, "-42"}, // never truncated
        {"huge", Kind::Int, false, "-42"},     // does not fit 32 bits
        {"fraction", Kind::Double, true, "1.500000"},
        {"whole", Kind::Double, true, "7.000000"},
        {"yes", Kind::Bool, true, "true"},
        {"no", Kind::Bool, true, "false"},
        {"whole", Kind::Bool, false, "true"}, // 7 is not a bool
        {"nothing", Kind::String, false, "untouched"},
        {"missing", Kind::String, false, "untouched"},
        {"Text", Kind::String, false, "untouched"}, // keys match exactly
        {"object", Kind::Object, true, "{\"inner\":\"x\"}"},
        {"array", Kind::Object, true, "[1,\"two\",false,{\"k\":\"v\"}]"},
        {"text", Kind::Object, false, "{\"untouched\":1}"},
    };
    for (const GetCase &c : cases) {
        // Starts at the opposite of the expectation, so a Get that never wrote found would fail
        // the check.
        bool found = !c.found;
        const std::string value = ReadAs(json, c, found);
        EXPECT_EQ(c.found, found) << c.key;
        EXPECT_EQ(c.value, value) << c.key;
    }
}

TEST(CJsonObject, ArraysAreReadByIndexAndObjectsOnlyByKey)
{
    const CJsonObject json(kSample);
    CJsonObject array;
    // The array is read with the object overload of Get, which accepts any array or object value.
    ASSERT_TRUE(json.Get("array", array));
    EXPECT_TRUE(array.IsArray());
    EXPECT_EQ(4, array.GetArraySize());
    EXPECT_EQ(0, json.GetArraySize()); // an object has no elements

    int32_t number = 0;
    std::string text;
    bool flag = true;
    CJsonObject element;
    EXPECT_TRUE(array.Get(0, number));
    EXPECT_EQ(1, number);
    EXPECT_TRUE(array.Get(1, text));
    EXPECT_EQ("two", text);
    EXPECT_TRUE(array.Get(2, flag));
    EXPECT_FALSE(flag);
    ASSERT_TRUE(array.Get(3, element));
    EXPECT_TRUE(element.Get("k", text));
    EXPECT_EQ("v", text);

    // Element 1 holds "two", so an int read fails. Index 4 is one past the last of the 4 elements,
    // and -1 is refused rather than counted from the end.
    EXPECT_FALSE(array.Get(1, number));
    EXPECT_FALSE(array.Get(4, number));
    EXPECT_FALSE(array.Get(-1, number));
    EXPECT_FALSE(array.Get("k", text)); // no key lookups in an array
    EXPECT_FALSE(json.Get(0, text));    // nor index lookups in an object

    std::vector<std::string> items;
    array.ForEachItem([&items](const CJsonObject &item) { items.push_back(item.ToString()); });
    EXPECT_EQ((std::vector<std::string>{"1", "\"two\"", "false", "{\"k\":\"v\"}"}), items);
    std::vector<std::string> texts;
    array.ForEachItem([&texts](const CJsonObject &item) {
        std::string text = "-";
        // Get with no key reads the element itself. Only element 1 is a string, so the other three
        // keep "-".
        item.Get(text); // elements read as themselves, by the same kind rules
        texts.push_back(text);
    });
    EXPECT_EQ((std::vector<std::string>{"-", "two", "-", "-"}), texts);
    // Iterating an object visits nothing; a single call would fail the test.
    json.ForEachItem([](const CJsonObject &) { ADD_FAILURE() << "an object has no elements"; });
}

TEST(CJsonObject, FailedParseLeavesAnEmptyObjectAndSaysWhere)
{
    // Each case pairs bad input with the text the error quotes from where parsing stopped. The
    // last case is a complete 7-byte object followed by a NUL and another object, 15 bytes in all.
    // The error must quote the 8 bytes from the NUL on, so parsing has to use the string's full
    // length and reject what follows the first object.
    const struct {
        std::string text;
        std::string rest;
    } cases[] = {
        {"", ""},
        {"{\"a\":1", ""},
        {"{\"a\":}", "}"},
        {"{\"a\":1} trailing", "trailing"},
        {"<html>502 Bad Gateway</html>", "<html>502 Bad Gateway</html>"},
        {std::string("{\"a\":1}\0{\"b\":2}", 15), std::string("\0{\"b\":2}", 8)},
    };
    for (const auto &c : cases) {
        // Starts with a member, so the test sees a failed Parse drop old content and not only
        // refuse new content.
        CJsonObject json("{\"old\":1}");
        EXPECT_FALSE(json.Parse(c.text)) << c.text;
        EXPECT_EQ("prase json string error at " + c.rest, json.GetErrMsg()) << c.text;
        EXPECT_EQ("{}", json.ToString());
        int32_t value = 5;
        EXPECT_FALSE(json.Get("old", value));
        EXPECT_FALSE(json.Get("a", value));
    }

    CJsonObject json;
    // Leading and trailing white space is accepted, and a successful Parse leaves the error
    // message empty.
    EXPECT_TRUE(json.Parse(" \n{\"a\":1}\n "));
    EXPECT_EQ("", json.GetErrMsg());
}

TEST(CJsonObject, BuildsCompactTextInInsertionOrder)
{
    CJsonObject inner;
    EXPECT_TRUE(inner.Add("ipaddr", "203.0.113.7"));
    CJsonObject list = CJsonObject::NewArray();
    EXPECT_TRUE(list.Add("a"));
    EXPECT_TRUE(list.Add(2));
    EXPECT_TRUE(list.Add(inner));

    CJsonObject json;
    EXPECT_TRUE(json.Add("name", std::string("张三")));
    EXPECT_TRUE(json.Add("port", 443));
    EXPECT_TRUE(json.Add("ratio", 0.25));
    EXPECT_TRUE(json.Add("on", true));
    EXPECT_TRUE(json.Add("location", inner));
    EXPECT_TRUE(json.Add("list", list));
    EXPECT_TRUE(json.Add("empty", CJsonObject::NewArray()));
    EXPECT_TRUE(json.Add("quote", "a\"b\\c\n"));

    // Each refused Add leaves its object unchanged, as the expected text below shows.
    EXPECT_FALSE(json.Add("port", 80)); // no duplicate keys
    EXPECT_FALSE(json.Add("element"));  // appending needs an array
    EXPECT_FALSE(list.Add("key", 1));   // and members need an object

    const std::string expected =
        R"({"name":"张三","port":443,"ratio":0.25,"on":true,"location":{"ipaddr":"203.0.113.7"},)"
        R"("list":["a",2,{"ipaddr":"203.0.113.7"}],"empty":[],"quote":"a\"b\\c\n"})";
    EXPECT_EQ(expected, json.ToString());
    // Formatted output parses back to the same compact text, so the two printers agree on content.
    EXPECT_EQ(expected, CJsonObject(json.ToFormattedString()).ToString());
    EXPECT_EQ("{}", CJsonObject().ToString());
}

TEST(CJsonObject, ReplaceAndDeleteKeepTheOtherMembersInPlace)
{
    CJsonObject json(R"({"a":1,"b":"x","c":[1,2,3]})");
    EXPECT_TRUE(json.Replace("b", false));
    EXPECT_FALSE(json.Replace("missing", 1));
    CJsonObject array;
    ASSERT_TRUE(json.Get("c", array));
    // [1,2,3] becomes [1,"two",3]. Index 3 is one past the end, so Replace fails there. Delete(0)
    // then leaves ["two",3].
    EXPECT_TRUE(array.Replace(1, "two"));
    EXPECT_FALSE(array.Replace(3, 4));
    EXPECT_TRUE(array.Delete(0));
    EXPECT_FALSE(array.Delete(5));
    // array is a value of its own, not a view into json, so the edits only reach member "c" when
    // it is written back with Replace.
    EXPECT_TRUE(json.Replace("c", array));
    EXPECT_TRUE(json.Delete("a"));
    EXPECT_FALSE(json.Delete("a"));
    EXPECT_EQ(R"({"b":false,"c":["two",3]})", json.ToString());
}

// Sub-objects share the parsed tree; a change must never show through another value.
TEST(CJsonObject, CopiesAndSubObjectsBehaveAsIndependentValues)
{
    CJsonObject parent(R"({"content":{"a":1},"keep":true})");
    CJsonObject content;
    ASSERT_TRUE(parent.Get("content", content));
    // Copied before any change, so content, copy and parent all start from the same parsed tree.
    CJsonObject copy = parent;

    EXPECT_TRUE(content.Add("b", 2));
    EXPECT_TRUE(copy.Delete("keep"));
    EXPECT_TRUE(parent.Replace("keep", false));

    EXPECT_EQ(R"({"a":1,"b":2})", content.ToString());
    EXPECT_EQ(R"({"content":{"a":1}})", copy.ToString());
    EXPECT_EQ(R"({"content":{"a":1},"keep":false})", parent.ToString());

    // A view that outlives its parent keeps its part of the tree.
    CJsonObject survivor;
    {
        const CJsonObject temporary(R"({"inner":{"x":"y"}})");
        // temporary is destroyed at the closing brace, and survivor must remain usable afterwards.
        temporary.Get("inner", survivor);
    }
    EXPECT_TRUE(survivor.Add("z", 1));
    EXPECT_EQ(R"({"x":"y","z":1})", survivor.ToString());

    // Adding an object to itself copies it first.
    CJsonObject self(R"({"a":1})");
    // The added member holds the object as it was before the Add, not a reference to the object
    // being changed.
    EXPECT_TRUE(self.Add("self", self));
    EXPECT_EQ(R"({"a":1,"self":{"a":1}})", self.ToString());
}
