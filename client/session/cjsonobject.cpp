/*
 * Wraps cJSON trees as JSON values: each CJsonObject holds a shared_ptr to a whole tree and a
 * pointer to its own node inside it, so copies and sub-object views share one tree. Reads go
 * through Member or Element to the Read helpers, which check the cJSON type before touching the
 * value. Each Add and Replace first builds a detached cJSON item with NewItem or CopyOf.
 * AddMember, AppendElement, ReplaceMember or ReplaceElement then takes that item, calls Writable
 * to get a node this object owns alone, and deletes the item whenever the change is refused, so
 * the item never leaks.
 */
#include "cjsonobject.h"

#include <atomic>
#include <cjson/cJSON.h>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

const char kParseError[] = "prase json string error at ";

// A null root, from a failed parse or allocation, stays a null pointer, so the object reads as
// empty; otherwise the last owner frees the whole tree with cJSON_Delete.
std::shared_ptr<cJSON> Own(cJSON *root)
{
    if (!root) {
        return nullptr;
    }
    return std::shared_ptr<cJSON>(root, cJSON_Delete);
}

bool ReadString(const cJSON *item, std::string &value)
{
    if (!cJSON_IsString(item) || !item->valuestring) {
        return false;
    }
    value = item->valuestring;
    return true;
}

bool ReadInt(const cJSON *item, int32_t &value)
{
    if (!cJSON_IsNumber(item)) {
        return false;
    }
    // A number is an integer only if finite, whole and within int32: 3.0 gives 3, while 3.5,
    // 2147483648 and NaN fail and leave value as it was.
    const double number = item->valuedouble;
    if (!std::isfinite(number) || std::trunc(number) != number ||
        number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    value = static_cast<int32_t>(number);
    return true;
}

bool ReadBool(const cJSON *item, bool &value)
{
    if (!cJSON_IsBool(item)) {
        return false;
    }
    value = cJSON_IsTrue(item);
    return true;
}

bool ReadDouble(const cJSON *item, double &value)
{
    if (!cJSON_IsNumber(item)) {
        return false;
    }
    // Any number qualifies here, whole ones too, so 3 reads as 3.0.
    value = item->valuedouble;
    return true;
}

bool IsContainer(const cJSON *item)
{
    return cJSON_IsObject(item) || cJSON_IsArray(item);
}

cJSON *NewItem(const std::string &value)
{
    return cJSON_CreateString(value.c_str());
}
cJSON *NewItem(const char *value)
{
    // A null pointer becomes JSON null rather than a string.
    return value ? cJSON_CreateString(value) : cJSON_CreateNull();
}
cJSON *NewItem(int32_t value)
{
    return cJSON_CreateNumber(value);
}
cJSON *NewItem(bool value)
{
    return cJSON_CreateBool(value);
}
cJSON *NewItem(double value)
{
    return cJSON_CreateNumber(value);
}

// A CJsonObject value is copied before the target changes, so adding an
// object to itself or to one of its own views is safe.
cJSON *CopyOf(const cJSON *node)
{
    return node ? cJSON_Duplicate(node, true) : cJSON_CreateObject();
}

std::string Print(const cJSON *node, bool formatted)
{
    // The null node of the empty object prints as "{}"; a failed print yields an empty string.
    if (!node) {
        return "{}";
    }
    char *text = formatted ? cJSON_Print(node) : cJSON_PrintUnformatted(node);
    if (!text) {
        return std::string();
    }
    std::string result(text);
    cJSON_free(text);
    return result;
}

} // namespace

CJsonObject::CJsonObject() = default;

CJsonObject::CJsonObject(const std::string &text)
{
    Parse(text);
}

CJsonObject::CJsonObject(std::shared_ptr<cJSON> tree, cJSON *node)
    : tree_(std::move(tree)), node_(node)
{
}

CJsonObject CJsonObject::NewArray()
{
    // If allocation fails, tree and node are both null and the result is the empty object rather
    // than an array.
    std::shared_ptr<cJSON> tree = Own(cJSON_CreateArray());
    cJSON *node = tree.get();
    return CJsonObject(std::move(tree), node);
}

bool CJsonObject::Parse(const std::string &text)
{
    // Clearing first means a failure leaves the empty object and a success drops any earlier error
    // text.
    tree_.reset();
    node_ = nullptr;
    error_.clear();

    const char *end = nullptr;
    std::shared_ptr<cJSON> tree = Own(cJSON_ParseWithOpts(text.c_str(), &end, true));
    // cJSON stops at an embedded zero byte; whatever follows it is not JSON.
    const size_t stop = end ? static_cast<size_t>(end - text.c_str()) : 0;
    // Trailing text already fails inside cJSON; the size check adds the zero-byte case, e.g. "{}",
    // a zero byte and "x" give stop 2 against size 4, and the error ends with those last two
    // bytes. std::min keeps substr inside the text.
    if (!tree || stop != text.size()) {
        error_ = kParseError + text.substr(std::min(stop, text.size()));
        return false;
    }
    tree_ = std::move(tree);
    node_ = tree_.get();
    return true;
}

bool CJsonObject::IsObject() const
{
    return !node_ || cJSON_IsObject(node_);
}

bool CJsonObject::IsArray() const
{
    return cJSON_IsArray(node_);
}

bool CJsonObject::IsEmpty() const
{
    // A scalar view, as ForEachItem passes, has no child either and so also reports empty.
    return !node_ || !node_->child;
}

const cJSON *CJsonObject::Member(const std::string &key) const
{
    if (!cJSON_IsObject(node_)) {
        return nullptr;
    }
    // Keys match case-sensitively; an array or scalar node has no members.
    return cJSON_GetObjectItemCaseSensitive(node_, key.c_str());
}

const cJSON *CJsonObject::Element(int index) const
{
    if (!cJSON_IsArray(node_) || index < 0) {
        return nullptr;
    }
    // cJSON_GetArrayItem walks the list, so this costs O(index); an index past the end gives null.
    return cJSON_GetArrayItem(node_, index);
}

// The view holds its own reference to tree_, so its node stays valid after the object it came from
// is gone or has moved to a copy of its own.
CJsonObject CJsonObject::View(const cJSON *node) const
{
    // Views never write to the shared tree: Writable() copies first.
    return CJsonObject(tree_, const_cast<cJSON *>(node));
}

bool CJsonObject::Get(const std::string &key, std::string &value) const
{
    return ReadString(Member(key), value);
}

bool CJsonObject::Get(const std::string &key, int32_t &value) const
{
    return ReadInt(Member(key), value);
}

bool CJsonObject::Get(const std::string &key, bool &value) const
{
    return ReadBool(Member(key), value);
}

bool CJsonObject::Get(const std::string &key, double &value) const
{
    return ReadDouble(Member(key), value);
}

bool CJsonObject::Get(const std::string &key, CJsonObject &value) const
{
    const cJSON *member = Member(key);
    if (!IsContainer(member)) {
        return false;
    }
    // Assigning a fresh view also clears any error text the target held.
    value = View(member);
    return true;
}

bool CJsonObject::Get(int index, std::string &value) const
{
    return ReadString(Element(index), value);
}

bool CJsonObject::Get(int index, int32_t &value) const
{
    return ReadInt(Element(index), value);
}

bool CJsonObject::Get(int index, bool &value) const
{
    return ReadBool(Element(index), value);
}

bool CJsonObject::Get(int index, double &value) const
{
    return ReadDouble(Element(index), value);
}

bool CJsonObject::Get(int index, CJsonObject &value) const
{
    const cJSON *element = Element(index);
    if (!IsContainer(element)) {
        return false;
    }
    value = View(element);
    return true;
}

int CJsonObject::GetArraySize() const
{
    return cJSON_IsArray(node_) ? cJSON_GetArraySize(node_) : 0;
}

bool CJsonObject::Get(std::string &value) const
{
    // Works on the node itself, so an object or array node fails every one of these reads.
    return ReadString(node_, value);
}

bool CJsonObject::Get(int32_t &value) const
{
    return ReadInt(node_, value);
}

bool CJsonObject::Get(bool &value) const
{
    return ReadBool(node_, value);
}

bool CJsonObject::Get(double &value) const
{
    return ReadDouble(node_, value);
}

void CJsonObject::ForEachItem(const std::function<void(const CJsonObject &item)> &visit) const
{
    if (!cJSON_IsArray(node_)) {
        return;
    }
    // Follows the sibling links directly, one step per element, instead of Get(index), which would
    // restart from the head each time.
    for (const cJSON *element = node_->child; element; element = element->next) {
        visit(View(element));
    }
}

// Three cases: the empty object gets a new tree holding an empty object; a tree shared with copies
// or views is replaced by a deep copy of node_ alone, so a view that writes becomes the root of
// its own tree and its parent never sees the change; a sole owner changes in place.
cJSON *CJsonObject::Writable()
{
    if (!node_) {
        tree_ = Own(cJSON_CreateObject());
    } else if (tree_.use_count() > 1) {
        tree_ = Own(cJSON_Duplicate(node_, true));
    } else {
        // Pairs with the release of the last other owner, whose reads of the
        // tree must be complete before this object changes it.
        std::atomic_thread_fence(std::memory_order_acquire);
        return node_;
    }
    node_ = tree_.get();
    return node_;
}

bool CJsonObject::AddMember(const std::string &key, cJSON *item)
{
    // Allowed on the empty object or an object; a key already present is refused. Writable runs
    // before the key check, so a refused duplicate still leaves this object on a private copy.
    cJSON *node = item && (!node_ || cJSON_IsObject(node_)) ? Writable() : nullptr;
    if (!node || cJSON_GetObjectItemCaseSensitive(node, key.c_str()) ||
        !cJSON_AddItemToObject(node, key.c_str(), item)) {
        cJSON_Delete(item);
        return false;
    }
    return true;
}

bool CJsonObject::AppendElement(cJSON *item)
{
    // Only an existing array takes elements; the empty object is not turned into one.
    cJSON *node = item && cJSON_IsArray(node_) ? Writable() : nullptr;
    if (!node || !cJSON_AddItemToArray(node, item)) {
        cJSON_Delete(item);
        return false;
    }
    return true;
}

bool CJsonObject::ReplaceMember(const std::string &key, cJSON *item)
{
    // The member is found before Writable, so a missing key refuses without copying the tree;
    // Member also refuses when this is not an object.
    cJSON *node = item && Member(key) ? Writable() : nullptr;
    if (!node || !cJSON_ReplaceItemInObjectCaseSensitive(node, key.c_str(), item)) {
        cJSON_Delete(item);
        return false;
    }
    return true;
}

bool CJsonObject::ReplaceElement(int index, cJSON *item)
{
    // Element rejects negative and out-of-range indexes before any copy is made.
    cJSON *node = item && Element(index) ? Writable() : nullptr;
    if (!node || !cJSON_ReplaceItemInArray(node, index, item)) {
        cJSON_Delete(item);
        return false;
    }
    return true;
}

bool CJsonObject::Add(const std::string &key, const std::string &value)
{
    return AddMember(key, NewItem(value));
}

bool CJsonObject::Add(const std::string &key, const char *value)
{
    return AddMember(key, NewItem(value));
}

bool CJsonObject::Add(const std::string &key, int32_t value)
{
    return AddMember(key, NewItem(value));
}

bool CJsonObject::Add(const std::string &key, bool value)
{
    return AddMember(key, NewItem(value));
}

bool CJsonObject::Add(const std::string &key, double value)
{
    return AddMember(key, NewItem(value));
}

bool CJsonObject::Add(const std::string &key, const CJsonObject &value)
{
    // CopyOf deep-copies, so later changes to value never show up here; the empty object is added
    // as {}.
    return AddMember(key, CopyOf(value.node_));
}

bool CJsonObject::Add(const std::string &value)
{
    return AppendElement(NewItem(value));
}

bool CJsonObject::Add(const char *value)
{
    return AppendElement(NewItem(value));
}

bool CJsonObject::Add(int32_t value)
{
    return AppendElement(NewItem(value));
}

bool CJsonObject::Add(bool value)
{
    return AppendElement(NewItem(value));
}

bool CJsonObject::Add(double value)
{
    return AppendElement(NewItem(value));
}

bool CJsonObject::Add(const CJsonObject &value)
{
    return AppendElement(CopyOf(value.node_));
}

bool CJsonObject::Replace(const std::string &key, const std::string &value)
{
    return ReplaceMember(key, NewItem(value));
}

bool CJsonObject::Replace(const std::string &key, const char *value)
{
    return ReplaceMember(key, NewItem(value));
}

bool CJsonObject::Replace(const std::string &key, int32_t value)
{
    return ReplaceMember(key, NewItem(value));
}

bool CJsonObject::Replace(const std::string &key, bool value)
{
    return ReplaceMember(key, NewItem(value));
}

bool CJsonObject::Replace(const std::string &key, double value)
{
    return ReplaceMember(key, NewItem(value));
}

bool CJsonObject::Replace(const std::string &key, const CJsonObject &value)
{
    return ReplaceMember(key, CopyOf(value.node_));
}

bool CJsonObject::Replace(int index, const std::string &value)
{
    return ReplaceElement(index, NewItem(value));
}

bool CJsonObject::Replace(int index, const char *value)
{
    return ReplaceElement(index, NewItem(value));
}

bool CJsonObject::Replace(int index, int32_t value)
{
    return ReplaceElement(index, NewItem(value));
}

bool CJsonObject::Replace(int index, bool value)
{
    return ReplaceElement(index, NewItem(value));
}

bool CJsonObject::Replace(int index, double value)
{
    return ReplaceElement(index, NewItem(value));
}

bool CJsonObject::Replace(int index, const CJsonObject &value)
{
    return ReplaceElement(index, CopyOf(value.node_));
}

bool CJsonObject::Delete(const std::string &key)
{
    // Checking first keeps a missing key from copying a shared tree.
    if (!Member(key)) {
        return false;
    }
    cJSON_DeleteItemFromObjectCaseSensitive(Writable(), key.c_str());
    return true;
}

bool CJsonObject::Delete(int index)
{
    if (!Element(index)) {
        return false;
    }
    cJSON_DeleteItemFromArray(Writable(), index);
    return true;
}

std::string CJsonObject::ToString() const
{
    return Print(node_, false);
}

std::string CJsonObject::ToFormattedString() const
{
    return Print(node_, true);
}
