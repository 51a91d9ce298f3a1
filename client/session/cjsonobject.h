#ifndef CJSONOBJECT_H
#define CJSONOBJECT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct cJSON;

// A JSON object or array over cJSON, with strict typed reads: a read succeeds
// only when the key (or index) exists and its value is of the asked kind, and
// otherwise leaves the target untouched. Integers and floating-point numbers
// are distinct kinds for reading an integer: a number with a non-zero fraction,
// or one outside the 32-bit range, is not an integer. A number is never read as
// a string, nor 0/1 as a bool.
//
// Copies are cheap: a sub-object read by Get shares the parsed tree with its
// parent, and any change first gives the changed object a tree of its own, so
// each CJsonObject behaves as an independent value. Like any value type, one
// object must not be used from two threads at once; copies may be.
class CJsonObject {
public:
    // An empty object ("{}").
    CJsonObject();
    // Parses text; on failure the object is empty and GetErrMsg() says where.
    explicit CJsonObject(const std::string &text);
    // An empty array ("[]"), to be filled with the appending Add.
    static CJsonObject NewArray();

    // Replaces the content with the parsed text; the whole text must be one
    // JSON value (white space around it is allowed). On failure the object
    // becomes empty and the error text is "prase json string error at "
    // followed by the rest of the input from where parsing stopped.
    bool Parse(const std::string &text);
    const std::string &GetErrMsg() const { return error_; }

    // True also for the empty object and after a failed parse.
    bool IsObject() const;
    bool IsArray() const;
    // True for an object without members and an array without elements.
    bool IsEmpty() const;

    // Reads a member of an object.
    bool Get(const std::string &key, std::string &value) const;
    bool Get(const std::string &key, int32_t &value) const;
    bool Get(const std::string &key, bool &value) const;
    bool Get(const std::string &key, double &value) const;
    // An object or array member; the target then shares this tree.
    bool Get(const std::string &key, CJsonObject &value) const;

    // Reads an element of an array. Access by index walks the array from its
    // start; use ForEachItem() to visit every element.
    bool Get(int index, std::string &value) const;
    bool Get(int index, int32_t &value) const;
    bool Get(int index, bool &value) const;
    bool Get(int index, double &value) const;
    bool Get(int index, CJsonObject &value) const;

    // Number of elements of an array; 0 for an object.
    int GetArraySize() const;
    // Calls visit with each element of an array in order, each sharing this
    // tree; nothing for an object. An element that is not an object or an
    // array is read with the Get overloads without key or index.
    void ForEachItem(const std::function<void(const CJsonObject &item)> &visit) const;

    // Reads this value itself, for the elements that ForEachItem visits.
    bool Get(std::string &value) const;
    bool Get(int32_t &value) const;
    bool Get(bool &value) const;
    bool Get(double &value) const;

    // Adds a member at the end of an object; false when this is an array or
    // the key is already present. A CJsonObject value is copied in.
    bool Add(const std::string &key, const std::string &value);
    bool Add(const std::string &key, const char *value);
    bool Add(const std::string &key, int32_t value);
    bool Add(const std::string &key, bool value);
    bool Add(const std::string &key, double value);
    bool Add(const std::string &key, const CJsonObject &value);

    // Appends an element to an array; false when this is not an array.
    bool Add(const std::string &value);
    bool Add(const char *value);
    bool Add(int32_t value);
    bool Add(bool value);
    bool Add(double value);
    bool Add(const CJsonObject &value);

    // Replaces the value of an existing member, keeping its place.
    bool Replace(const std::string &key, const std::string &value);
    bool Replace(const std::string &key, const char *value);
    bool Replace(const std::string &key, int32_t value);
    bool Replace(const std::string &key, bool value);
    bool Replace(const std::string &key, double value);
    bool Replace(const std::string &key, const CJsonObject &value);

    // Replaces an existing element of an array.
    bool Replace(int index, const std::string &value);
    bool Replace(int index, const char *value);
    bool Replace(int index, int32_t value);
    bool Replace(int index, bool value);
    bool Replace(int index, double value);
    bool Replace(int index, const CJsonObject &value);

    // Removes a member or an element; false when there is none.
    bool Delete(const std::string &key);
    bool Delete(int index);

    // Compact text, and indented text for people. Non-ASCII UTF-8 is written as is.
    std::string ToString() const;
    std::string ToFormattedString() const;

private:
    CJsonObject(std::shared_ptr<cJSON> tree, cJSON *node);

    const cJSON *Member(const std::string &key) const;
    const cJSON *Element(int index) const;
    CJsonObject View(const cJSON *node) const;
    cJSON *Writable();
    bool AddMember(const std::string &key, cJSON *item);
    bool AppendElement(cJSON *item);
    bool ReplaceMember(const std::string &key, cJSON *item);
    bool ReplaceElement(int index, cJSON *item);

    // The tree that holds this value; shared with copies and sub-object views.
    std::shared_ptr<cJSON> tree_;
    // This value inside tree_; null for the empty object.
    cJSON *node_ = nullptr;
    std::string error_;
};

#endif // CJSONOBJECT_H
