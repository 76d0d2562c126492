/*
 * Reads JSON and INI text into a tree of CJsonNode, lets callers search and change it, and writes
 * it back as JSON. A node keeps its entries as compact slots until something needs real items;
 * SideOf then converts them once, and lookup maps are built beside the items on demand. The child
 * list owns the nodes in it, and the child map owns just those the list lacks. Parsed strings stay
 * in their escaped form under raw flags, so writing returns them unchanged. CDornJson holds the
 * root, and loading or parsing new text replaces it, which ends all pointers into the old tree.
 */
#include "foundation/CDornJson.h"

#include "foundation/CBaseFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <charconv>
#include <mutex>
#include <unordered_set>

namespace {

// Blanks of the scanner: below 0x21 except NUL, and bytes from 0x80 up.
inline bool IsBlank(unsigned char c)
{
    // Counting bytes from 0x80 up as blanks also skips a UTF-8 byte order mark (EF BB BF) before
    // the first bracket. Text inside quotes is not affected, since ScanString walks it without
    // this test.
    return c != 0 && (c < 0x21 || c >= 0x80);
}

// Closing quote of a string starting at s, or end. A quote after an odd run
// of backslashes is escaped.
const char* ScanString(const char* s, const char* end)
{
    const char* q = s;
    while (q < end) {
        if (*q == '\\') {
            // A backslash takes the next character with it, so in a\"b" the scan passes the first
            // quote and stops at the second. A backslash in the last place moves q past end; the
            // loop then stops and the answer is still end.
            q += 2;
            continue;
        }
        if (*q == '"')
            return q;
        ++q;
    }
    return end;
}

bool Equals(const std::string& a, const char* b)
{
    return b != nullptr && a == b;
}

}  // namespace

// ---------------------------------------------------------------- CJsonItem

int CJsonItem::ToInt() const
{
    if (m_strValue.empty())
        return 0;
    // strtoll stops at the first character that is no digit, so "12px" gives 12 and "true" gives
    // 0. Values outside int are held at its limits instead of wrapping: "3000000000" gives
    // 2147483647.
    long long v = strtoll(m_strValue.c_str(), nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return (int)v;
}

// ------------------------------------------------------------- CJsonItemRef

CJsonItemRef::CJsonItemRef(CJsonNode* node, const char* name)
    : m_strName(name != nullptr ? name : ""), m_pNode(node)
{
}

// Sets the first item of this name, or adds a string item when there is none. An existing item
// keeps its type, so a number is still written without quotes. Its raw flag is cleared because the
// new text is plain and has to be escaped on writing.
CJsonItemRef& CJsonItemRef::operator=(const char* text)
{
    const char* value = text != nullptr ? text : "";
    CJsonItem* item = m_pNode->FindItem(m_strName.c_str());
    if (item != nullptr) {
        auto& map = m_pNode->ValueMap();  // built before the member changes
        item->m_strValue = value;
        item->m_bRawValue = false;
        map[m_strName] = value;
    } else {
        m_pNode->SetItem(m_strName.c_str(), value);
    }
    return *this;
}

CJsonItemRef& CJsonItemRef::operator=(int value)
{
    // Goes through the text form, so a new item made this way is a string and is written in
    // quotes; AddItemInt makes a number.
    return *this = std::to_string(value).c_str();
}

std::string CJsonItemRef::ToString() const
{
    return m_pNode->GetString(m_strName.c_str());
}

// ------------------------------------------------------------- CJsonNodeRef

CJsonNodeRef::CJsonNodeRef(CJsonNode* node, const char* name)
    : m_strName(name != nullptr ? name : ""), m_pNode(node)
{
}

// Puts child under this name and takes ownership of it; null changes nothing. A child that hangs
// under another parent is detached there first, otherwise both parents would free it.
CJsonNodeRef& CJsonNodeRef::operator=(CJsonNode* child)
{
    if (child == nullptr)
        return *this;
    if (child->m_pParent != nullptr && child->m_pParent != m_pNode)
        child->m_pParent->Detach(child);
    auto& map = m_pNode->ChildMap();
    auto it = map.find(m_strName);
    CJsonNode* old = it != map.end() ? it->second : nullptr;
    auto& list = m_pNode->m_lstChild;
    // A child this node already lists is not pushed again, since ClearChildren would then delete
    // it twice. It just gets this name as a further map entry.
    bool listed = old == child || std::find(list.begin(), list.end(), child) != list.end();
    if (!listed) {
        // Unnamed children (array elements, nodes added without a name) are
        // no child named "": only the map can name a child so.
        bool named = false;
        if (!m_strName.empty()) {
            for (CJsonNode* c : list) {
                if (c->m_strName == m_strName) {
                    named = true;
                    break;
                }
            }
        } else {
            named = old != nullptr && std::find(list.begin(), list.end(), old) != list.end();
        }
        // When the list already has a child of this name, the new one is held by the map alone:
        // Get answers the new child, while the list keeps and owns the old one.
        if (!named)
            list.push_back(child);
    }
    if (old != nullptr && old != child && std::find(list.begin(), list.end(), old) == list.end()) {
        // A node held only by the map would be lost when replaced.
        old->m_pParent = nullptr;
        // The parent link is cleared first, so the destructor of the old node does not call back
        // into Detach and erase the map entry in use here.
        delete old;
    }
    map[m_strName] = child;
    child->m_pParent = m_pNode;
    return *this;
}

CJsonNode* CJsonNodeRef::Get() const
{
    auto& map = m_pNode->ChildMap();
    auto it = map.find(m_strName);
    return it != map.end() ? it->second : nullptr;
}

// ----------------------------------------------------------------- CJsonKey

namespace {

// Registered names, never freed. Read without the lock: an entry is written
// once, before its id is handed out.
std::mutex g_mtxKeys;  // guards registering
std::atomic<const std::string*> g_apKeys[CJsonKey::kMaxKeys];
std::atomic<uint32_t> g_nKeys{0};

const std::string& KeyName(uint32_t id)
{
    // The acquire pairs with the release store in the CJsonKey constructor, so a thread that was
    // handed an id also sees the finished string. kNone is not an index and must not get here.
    return *g_apKeys[id].load(std::memory_order_acquire);
}

}  // namespace

// Gives equal names the same id by searching the table before adding to it. The search is linear
// and runs under the lock, so a key is better built once and kept than built for each entry added.
// With the table full the key keeps its own text and the id kNone, and entries under it are stored
// as items.
CJsonKey::CJsonKey(const char* name)
    : m_nId(kNone)
{
    std::string text(name != nullptr ? name : "");
    std::lock_guard<std::mutex> lk(g_mtxKeys);
    uint32_t count = g_nKeys.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < count; ++i) {
        if (KeyName(i) == text) {
            m_nId = i;
            return;
        }
    }
    if (count >= kMaxKeys) {
        m_strFallback = text;
        return;
    }
    // The string is stored before the count grows and before the id leaves the constructor, so no
    // id refers to an empty table entry.
    g_apKeys[count].store(new std::string(text), std::memory_order_release);
    g_nKeys.store(count + 1, std::memory_order_release);
    m_nId = count;
}

const std::string& CJsonKey::Name() const
{
    return m_nId != kNone ? KeyName(m_nId) : m_strFallback;
}

// ---------------------------------------------------------------- CJsonNode

struct CJsonNode::Maps
{
    std::unordered_map<std::string, CJsonNode*> child;
    std::unordered_map<std::string, std::string> value;
    bool bChild = false;
    bool bValue = false;
};

CJsonNode::CJsonNode(const char* name, int type)
    : m_strName(name != nullptr ? name : ""), m_nType(type)
{
}

// Leaves the parent first, so that neither its list nor its map keeps a dead pointer. Children and
// items go before the maps, because both clearing steps still use them. m_side shares its memory
// with the slots and was built by placement new, so its destructor has to be called by hand.
CJsonNode::~CJsonNode()
{
    if (m_pParent != nullptr)
        m_pParent->Detach(this);
    ClearChildren();
    ClearItems();
    if (m_bSide) {
        delete m_side.maps;
        m_side.~Side();
    }
}

// Gives the value as the text an item would hold, so a slot and an item of the same entry are
// written alike.
void CJsonNode::SlotText(const Slot& slot, std::string& out)
{
    switch (slot.nKind) {
    case Slot::kInt: {
        // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out
        // of room here.
        char digits[24];
        auto res = std::to_chars(digits, digits + sizeof(digits), slot.n);
        out.assign(digits, res.ptr);
        break;
    }
    case Slot::kFloat: {
        // %f writes a double in full: the largest has 309 digits before the point, plus the point,
        // six decimals and a sign, 317 characters in all.
        char text[512];
        if (std::isfinite(slot.d))
            snprintf(text, sizeof(text), "%f", slot.d);
        else
            snprintf(text, sizeof(text), "null");  // JSON has no NaN or infinity
        out = text;
        break;
    }
    // Short text fills sz without a closing NUL, so its length must come from nLen.
    case Slot::kShort: out.assign(slot.sz, slot.nLen); break;
    case Slot::kLong: out = *slot.p; break;
    }
}

void CJsonNode::FreeSlots() const
{
    // Once the node has turned to items, the slot memory holds the Side object and must not be
    // read as slots.
    if (m_bSide)
        return;
    for (int i = 0; i < m_nSlots; ++i) {
        if (m_aSlot[i].nKind == Slot::kLong)
            delete m_aSlot[i].p;
    }
    m_nSlots = 0;
}

// Turns the slots into items on first use and answers the item storage from then on; the node does
// not go back to slots. It is const but changes the node, and lookups come through here, so
// threads sharing a node need a lock even for reading.
CJsonNode::Side& CJsonNode::SideOf() const
{
    if (!m_bSide) {
        // The slots become items, in order; the union then holds the items.
        Slot slots[kSlots];
        const int count = m_nSlots;
        // The slots are copied out before Side is built, because both lie in the same memory and
        // the constructor would overwrite them.
        std::copy(m_aSlot, m_aSlot + count, slots);
        m_nSlots = 0;
        new (&m_side) Side();
        m_bSide = true;
        m_side.items.reserve((size_t)count);
        std::string value;
        for (int i = 0; i < count; ++i) {
            SlotText(slots[i], value);
            m_side.items.push_back(new CJsonItem(KeyName(slots[i].nKey), value, slots[i].nType));
            // The item has its own copy of the text, so the string the slot owned ends here.
            if (slots[i].nKind == Slot::kLong)
                delete slots[i].p;
        }
    }
    return m_side;
}

std::vector<CJsonItem*>& CJsonNode::ItemList() const
{
    return SideOf().items;
}

CJsonNode::Maps& CJsonNode::MakeMaps() const
{
    Side& side = SideOf();
    if (side.maps == nullptr)
        side.maps = new Maps();
    return *side.maps;
}

int CJsonNode::ItemCount() const
{
    return m_bSide ? (int)m_side.items.size() : m_nSlots;
}

// Takes the entry into the next slot, or answers false when the node already uses items, the slots
// are full or the key has no id. The caller then appends an item, which turns the earlier slots
// into items first, so the order of entries stays.
bool CJsonNode::AddSlot(const CJsonKey& key, const Slot& slot)
{
    if (m_bSide || m_nSlots >= kSlots || key.Id() == CJsonKey::kNone)
        return false;
    m_aSlot[m_nSlots] = slot;
    m_aSlot[m_nSlots].nKey = key.Id();
    ++m_nSlots;
    return true;
}

// Adds an entry without looking for one of the same name: two calls with one key leave two
// entries, and GetString answers the later. SetItem is the call that replaces.
void CJsonNode::AddNumber(const CJsonKey& key, int64_t value)
{
    Slot slot{};
    slot.nType = BV_JSON_NUMBER;
    slot.nKind = Slot::kInt;
    slot.n = value;
    if (!AddSlot(key, slot)) {
        std::string text;
        SlotText(slot, text);
        AppendItem(new CJsonItem(key.Name(), text, BV_JSON_NUMBER));
    }
}

void CJsonNode::AddFloat(const CJsonKey& key, double value)
{
    Slot slot{};
    slot.nType = BV_JSON_NUMBER;
    slot.nKind = Slot::kFloat;
    slot.d = value;
    if (!AddSlot(key, slot)) {
        std::string text;
        SlotText(slot, text);
        AppendItem(new CJsonItem(key.Name(), text, BV_JSON_NUMBER));
    }
}

// Copies the text, so the caller's buffer may go at once. It has to be plain text, not escaped,
// since slots are escaped on writing. Null counts as empty whatever len says.
void CJsonNode::AddText(const CJsonKey& key, const char* text, size_t len)
{
    if (text == nullptr)
        len = 0;
    Slot slot{};
    slot.nType = BV_JSON_STRING;
    if (len <= sizeof(slot.sz)) {
        slot.nKind = Slot::kShort;
        slot.nLen = (uint8_t)len;
        if (len > 0)
            memcpy(slot.sz, text, len);
        if (AddSlot(key, slot))
            return;
    } else if (!m_bSide && m_nSlots < kSlots && key.Id() != CJsonKey::kNone) {
        // The condition above repeats the tests of AddSlot, so the slot is sure to be taken and
        // the new string gets its owner.
        slot.nKind = Slot::kLong;
        slot.p = new std::string(text, len);
        AddSlot(key, slot);
        return;
    }
    AppendItem(new CJsonItem(key.Name(), std::string(text != nullptr ? text : "", len), BV_JSON_STRING));
}

// Builds the name map from the list on first use; with two children of one name the later one
// wins. Unnamed children are left out. Once built, it must be kept up by every change to the list,
// as AppendChild, InsertAt and Detach do.
std::unordered_map<std::string, CJsonNode*>& CJsonNode::ChildMap()
{
    Maps& maps = MakeMaps();
    if (!maps.bChild) {
        maps.child.clear();
        for (CJsonNode* child : m_lstChild) {
            if (!child->m_strName.empty())
                maps.child[child->m_strName] = child;
        }
        maps.bChild = true;
    }
    return maps.child;
}

// Built from the items on first use, the last of equal names winning. The map holds copies of the
// values, so code that changes m_strValue directly has to change the entry here too, or GetString
// answers the old text.
std::unordered_map<std::string, std::string>& CJsonNode::ValueMap() const
{
    Maps& maps = MakeMaps();
    if (!maps.bValue) {
        maps.value.clear();
        for (const CJsonItem* item : m_side.items) {
            if (!item->m_strName.empty())
                maps.value[item->m_strName] = item->m_strValue;
        }
        maps.bValue = true;
    }
    return maps.value;
}

// Frees all children, those in the list and those held by the map alone. Map entries that point at
// listed children are set to null beforehand: the list is empty by the time ClearChildMap runs, so
// it would take them for its own and delete them again.
int CJsonNode::ClearChildren()
{
    Maps* maps = MapsOf();
    if (maps != nullptr && maps->bChild && !maps->child.empty()) {
        // Entries of listed children go first, whatever name they are under;
        // what stays is held by the map alone and freed by ClearChildMap.
        for (CJsonNode* child : m_lstChild) {
            auto it = maps->child.find(child->m_strName);
            if (it != maps->child.end() && it->second == child)
                it->second = nullptr;
        }
        std::unordered_set<const CJsonNode*> listed;
        for (auto& entry : maps->child) {
            if (entry.second == nullptr)
                continue;
            // The set is filled only when an entry is left over after the first pass, so the usual
            // case, where each child is mapped under its own name, does without it.
            if (listed.empty())
                listed.insert(m_lstChild.begin(), m_lstChild.end());
            if (listed.count(entry.second) != 0)
                entry.second = nullptr;
        }
    }
    for (CJsonNode* child : m_lstChild) {
        // With the parent link still set, the child's destructor would call Detach and erase from
        // the list this loop is walking.
        child->m_pParent = nullptr;
        delete child;
    }
    m_lstChild.clear();
    ClearChildMap();
    return 0;
}

int CJsonNode::ClearItems()
{
    if (!m_bSide) {
        FreeSlots();
        return 0;
    }
    for (CJsonItem* item : m_side.items)
        delete item;
    m_side.items.clear();
    if (m_side.maps != nullptr) {
        m_side.maps->value.clear();
        // The flag must go with the contents; a map marked as built but emptied would hide items
        // added to the list by a later rebuild.
        m_side.maps->bValue = false;
    }
    return 0;
}

int CJsonNode::ClearChildMap()
{
    Maps* maps = MapsOf();
    if (maps == nullptr)
        return 0;
    for (auto& entry : maps->child) {
        CJsonNode* node = entry.second;
        if (node == nullptr)
            continue;
        // Entries are set to null rather than erased, so the loops over the map stay valid until
        // the clear at the end.
        entry.second = nullptr;
        if (std::find(m_lstChild.begin(), m_lstChild.end(), node) != m_lstChild.end()) {
            // Still listed: the list owns it.
            continue;
        }
        // The same node under a second name is freed once.
        for (auto& other : maps->child) {
            if (other.second == node)
                other.second = nullptr;
        }
        node->m_pParent = nullptr;
        delete node;
    }
    maps->child.clear();
    // An empty map is what an empty list implies; with children listed the
    // map stays built (and empty) as callers of ClearChildMap expect.
    maps->bChild = !m_lstChild.empty();
    return 0;
}

// Takes ownership of child, which must not hang under another parent: no Detach is done here. A
// built map is updated so that the newest child of a name is the one found; an unbuilt one will
// see it in the list.
void CJsonNode::AppendChild(CJsonNode* child)
{
    if (m_lstChild.empty())
        m_lstChild.reserve(4);
    m_lstChild.push_back(child);
    child->m_pParent = this;
    Maps* maps = MapsOf();
    if (maps != nullptr && maps->bChild && !child->m_strName.empty())
        maps->child[child->m_strName] = child;
}

void CJsonNode::InsertAt(CJsonNode* child, int position)
{
    int count = (int)m_lstChild.size();
    if (position >= 0 && position < count) {
        // A child put before others is still the one its name points at.
        auto& map = ChildMap();
        m_lstChild.insert(m_lstChild.begin() + position, child);
        child->m_pParent = this;
        if (!child->m_strName.empty())
            map[child->m_strName] = child;
    } else {
        AppendChild(child);
    }
}

CJsonNode* CJsonNode::AddChild(const char* name, int type, int position)
{
    // Any type other than array becomes an object, so the new node can always hold entries and is
    // written with brackets.
    CJsonNode* child = new CJsonNode(name, type == BV_JSON_ARRAY ? BV_JSON_ARRAY : BV_JSON_OBJECT);
    InsertAt(child, position);
    return child;
}

namespace {

// Copies items and listed children with their raw flags, so text that was escaped stays so.
// Children held by the map alone are not copied. It recurses once per level of the tree.
CJsonNode* CopyTree(const CJsonNode* source)
{
    CJsonNode* copy = new CJsonNode(source->m_strName.c_str(), source->m_nType);
    copy->m_bRawName = source->m_bRawName;
    for (const CJsonItem* item : source->Items())
        copy->AppendItem(new CJsonItem(*item));
    for (const CJsonNode* child : source->m_lstChild)
        copy->AppendChild(CopyTree(child));
    return copy;
}

}  // namespace

CJsonNode* CJsonNode::InsertCopy(const CJsonNode* source, int position)
{
    if (source == nullptr)
        return nullptr;
    // Built whole before insertion, so copying an ancestor into itself ends.
    CJsonNode* copy = CopyTree(source);
    InsertAt(copy, position);
    return copy;
}

// Looks for a value among this node's own items first and answers this node on a hit, before any
// name is tried. Then come the direct children by name, then each subtree in list order, and last
// the map.
CJsonNode* CJsonNode::FindNode(const char* name, const char* value, bool recursive)
{
    if (value != nullptr) {
        for (const CJsonItem* item : ItemList()) {
            if (item->m_strValue == value)
                return this;
        }
    }
    if (name != nullptr) {
        for (CJsonNode* child : m_lstChild) {
            if (child->m_strName == name)
                return child;
        }
    }
    if (recursive) {
        for (CJsonNode* child : m_lstChild) {
            CJsonNode* hit = child->FindNode(name, value, true);
            if (hit != nullptr)
                return hit;
        }
    }
    // Past the list search only a node held by the map alone can answer,
    // and an unbuilt map holds none.
    Maps* maps = MapsOf();
    if (name == nullptr || maps == nullptr || !maps->bChild)
        return nullptr;
    auto it = maps->child.find(name);
    return it != maps->child.end() ? it->second : nullptr;
}

// A given name decides alone, and value is looked at only when name is null. The first match is
// answered, whereas GetString answers the last of equal names. The item stays owned by the node.
CJsonItem* CJsonNode::FindItem(const char* name, const char* value) const
{
    for (CJsonItem* item : ItemList()) {
        if (name != nullptr) {
            if (item->m_strName == name)
                return item;
        } else if (value != nullptr && item->m_strValue == value) {
            return item;
        }
    }
    return nullptr;
}

namespace {
// Nodes this small answer a lookup faster from the list than by building a map.
const size_t kSmallNode = 8;
}  // namespace

// Finds the value without a copy; name must not be null. The pointer leads into an item or the
// map, so it holds only until the node is next changed.
const std::string* CJsonNode::LookupValue(const char* name) const
{
    Maps* maps = MapsOf();
    const std::vector<CJsonItem*>& items = ItemList();
    // A map that exists is used even for a small node, because SetItem may have put a value there
    // that the list scan would not find first.
    if ((maps == nullptr || !maps->bValue) && items.size() <= kSmallNode) {
        if (*name == 0)
            return nullptr;  // empty names are not in the map
        // Scanning from the back gives the same answer as the map, where the last of equal names
        // wins.
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            if ((*it)->m_strName == name)
                return &(*it)->m_strValue;
        }
        return nullptr;
    }
    auto& map = ValueMap();
    auto it = map.find(name);
    return it != map.end() ? &it->second : nullptr;
}

std::string CJsonNode::GetString(const char* name) const
{
    if (name == nullptr)
        return std::string();
    const std::string* value = LookupValue(name);
    return value != nullptr ? *value : std::string();
}

float CJsonNode::GetFloat(const char* name) const
{
    if (name == nullptr)
        return 0.0f;
    const std::string* value = LookupValue(name);
    if (value == nullptr)
        return 0.0f;
    // strtof reads the leading number, so "1.5s" gives 1.5 and text without a number gives 0, the
    // same as a missing entry.
    return strtof(value->c_str(), nullptr);
}

// Changes the first item of this name or appends a string item. An existing one keeps its type, so
// a number stays a number.
CJsonItem* CJsonNode::SetItem(const char* name, const char* value)
{
    if (name == nullptr)
        return nullptr;
    const char* text = value != nullptr ? value : "";
    CJsonItem* item = FindItem(name);
    if (item != nullptr) {
        auto& map = ValueMap();  // built before the member changes
        item->m_strValue = text;
        item->m_bRawValue = false;
        // Also settles repeated names: with a=1 and a=2, setting a to 9 changes the first item,
        // and the map entry makes GetString answer 9 although the second still holds 2.
        map[item->m_strName] = text;
        return item;
    }
    return AppendItem(new CJsonItem(name, text, BV_JSON_STRING));
}

// Takes ownership of item and keeps a built map in step. Callers may still set the type
// afterwards, as the map holds only the value.
CJsonItem* CJsonNode::AppendItem(CJsonItem* item)
{
    std::vector<CJsonItem*>& items = ItemList();
    if (items.empty())
        items.reserve(4);
    items.push_back(item);
    Maps* maps = MapsOf();
    if (maps != nullptr && maps->bValue && !item->m_strName.empty())
        maps->value[item->m_strName] = item->m_strValue;
    return item;
}

// Takes node out of list and map without freeing it; the caller owns it afterwards. Answers false
// when this node did not hold it.
bool CJsonNode::Detach(CJsonNode* node)
{
    if (node == nullptr)
        return false;
    auto pos = std::find(m_lstChild.begin(), m_lstChild.end(), node);
    bool found = pos != m_lstChild.end();
    if (found)
        m_lstChild.erase(pos);
    Maps* maps = MapsOf();
    if (maps != nullptr && maps->bChild) {
        auto& map = maps->child;
        auto it = map.find(node->m_strName);
        if (it == map.end() || it->second != node) {
            // Entered under another name through the child proxy.
            it = std::find_if(map.begin(), map.end(),
                              [node](const std::pair<const std::string, CJsonNode*>& e) { return e.second == node; });
        }
        if (it != map.end()) {
            found = true;
            // Point the name at the last remaining child of that name.
            CJsonNode* other = nullptr;
            if (!it->first.empty()) {
                for (CJsonNode* c : m_lstChild) {
                    if (c->m_strName == it->first)
                        other = c;
                }
            }
            if (other != nullptr)
                it->second = other;
            else
                map.erase(it);
        }
    }
    if (found && node->m_pParent == this)
        node->m_pParent = nullptr;
    return found;
}

// ---------------------------------------------------------------- CDornJson

CDornJson::CDornJson()
    : m_pRoot(new CJsonNode())
{
}

CDornJson::~CDornJson()
{
    FreeNode(m_pRoot);
    m_pRoot = nullptr;
}

// Remembers the path, which SaveFile uses when it gets none. The old tree goes before the file is
// opened, so after a failed read the root is a new, empty node. A path of fewer than two
// characters is refused before anything changes.
CJsonNode* CDornJson::LoadFile(const char* path)
{
    if (path == nullptr || strlen(path) < 2)
        return nullptr;
    m_strPath = path;
    FreeNode(m_pRoot);
    m_pRoot = new CJsonNode();
    CBaseFile file(path, true, -1);
    if (file.GetBuff() == nullptr)
        return nullptr;
    // The parser copies every name and value into the tree, so the file buffer may end with this
    // function.
    return Parse(file.GetData(), file.GetBuffSize());
}

// Answers the new root, or null when the text is not one complete document. In that case the old
// tree is gone and the root holds what was read up to the failure. Text shorter than the two
// brackets leaves the old tree in place.
CJsonNode* CDornJson::Parse(const char* text, int len)
{
    if (text == nullptr || len < 2)
        return nullptr;
    FreeNode(m_pRoot);
    m_pRoot = new CJsonNode();
    int n = ParseNode(m_pRoot, text, len);
    return n > 0 ? m_pRoot : nullptr;
}

// Fills node in one pass without recursion: cur is the open node and the parent links lead back
// up. For {"a":1,"b":[2,3]} it adds a=1, opens the array b on the bracket after its name, adds 2
// and 3 without names, returns to the root on ] and answers 16, the index of the last bracket.
// Failures answer -1.
int CDornJson::ParseNode(CJsonNode* node, const char* text, int len)
{
    if (node == nullptr || text == nullptr || len <= 0)
        return -1;
    const char* end = text + len;
    // The text ends at the first NUL within len, so a buffer with a closing NUL counted in its
    // length is read the same way.
    const char* nul = static_cast<const char*>(memchr(text, 0, (size_t)len));
    if (nul != nullptr)
        end = nul;
    const char* p = text;
    while (p < end && IsBlank((unsigned char)*p))
        ++p;
    if (p >= end || (*p != '{' && *p != '['))
        return -1;
    node->m_nType = *p == '{' ? BV_JSON_OBJECT : BV_JSON_ARRAY;
    ++p;
    CJsonNode* cur = node;
    int depth = 0;
    const char* name = nullptr;
    int nameLen = 0;
    while (p < end) {
        while (p < end && IsBlank((unsigned char)*p))
            ++p;
        if (p >= end)
            break;
        char c = *p;
        if (c == '}' || c == ']') {
            if (cur == node || cur->m_pParent == nullptr) {
                // Anything but blanks after the outer bracket is not one document.
                const char* rest = p + 1;
                while (rest < end && IsBlank((unsigned char)*rest))
                    ++rest;
                return rest < end ? -1 : (int)(p - text);
            }
            cur = cur->m_pParent;
            ++p;
            if (p < end && *p == ',')
                ++p;
            --depth;
        } else if (c == '{' || c == '[') {
            // depth counts the nodes open below the outer one. The limit also bounds how deep
            // freeing, copying and writing a parsed tree can recurse, as these go one call deeper
            // per level.
            if (depth > kJsonMaxDepth)
                return -1;
            cur = NewNode(cur, name, nameLen, c == '{' ? BV_JSON_OBJECT : BV_JSON_ARRAY, depth);
            ++depth;
            ++p;
        } else if (c == '"') {
            const char* s = p + 1;
            const char* q = ScanString(s, end);
            // A string without its closing quote runs to the end of the text, so the loop ends and
            // the document is refused.
            p = q < end ? q + 1 : end;
            if (cur->m_nType == BV_JSON_ARRAY) {
                NewItem(cur, nullptr, 0, s, (int)(q - s), BV_JSON_STRING);
                if (p < end && *p == ',')
                    ++p;
                continue;
            }
            // Only the position of the name is kept. If a bracket or a bare value follows, the
            // next round of the loop uses it.
            name = s;
            nameLen = (int)(q - s);
            if (p < end)
                ++p;  // the ':'
            while (p < end && IsBlank((unsigned char)*p))
                ++p;
            if (p < end && *p == '"') {
                const char* vs = p + 1;
                const char* vq = ScanString(vs, end);
                NewItem(cur, name, nameLen, vs, (int)(vq - vs), BV_JSON_STRING);
                p = vq < end ? vq + 1 : end;
                if (p < end && *p == ',')
                    ++p;
            }
        } else {
            // Bare values run to the next comma or closing bracket. Numbers, true, false and null
            // are all kept as their text with the number type, so they are written back without
            // quotes and as they were.
            const char* t = p;
            while (p < end && *p != ',' && *p != '}' && *p != ']')
                ++p;
            const char* te = p;
            // Line breaks and spaces before the closing bracket belong to the layout, so 12 on a
            // line of its own is kept as "12".
            while (te > t && (te[-1] == '\r' || te[-1] == '\n' || te[-1] == ' '))
                --te;
            NewItem(cur, name, nameLen, t, (int)(te - t), BV_JSON_NUMBER);
            if (p < end && *p == ',')
                ++p;
        }
    }
    // The text ended before the outer bracket closed: a cut-off document.
    return -1;
}

CJsonNode* CDornJson::NewNode(CJsonNode* parent, const char* name, int nameLen, int type, int depth)
{
    (void)depth;
    CJsonNode* node = new CJsonNode(nullptr, type);
    // A name left over from an earlier entry may be passed for an array element, so it is dropped
    // there. Kept names are marked raw, as they still carry the escapes of the text.
    if (nameLen > 0 && name != nullptr && parent->m_nType != BV_JSON_ARRAY) {
        node->m_strName.assign(name, (size_t)nameLen);
        node->m_bRawName = true;
    }
    parent->AppendChild(node);
    return node;
}

// Stores the text between the quotes as it stands, marked raw: a value a\nb keeps its backslash,
// GetString answers it so, and UnescapeText decodes it. Names are dropped inside arrays, as in
// NewNode.
CJsonItem* CDornJson::NewItem(CJsonNode* node, const char* name, int nameLen, const char* value,
                              int valueLen, int type)
{
    CJsonItem* item = new CJsonItem();
    item->m_nType = type;
    item->m_bRawName = true;
    item->m_bRawValue = true;
    if (nameLen > 0 && name != nullptr && node->m_nType != BV_JSON_ARRAY)
        item->m_strName.assign(name, (size_t)nameLen);
    if (valueLen > 0 && value != nullptr)
        item->m_strValue.assign(value, (size_t)valueLen);
    return node->AppendItem(item);
}

// Cuts spaces at the front and spaces, CR and LF at the end, so "  a b \r" gives "a b". Tabs stay.
std::string CDornJson::TrimLine(const std::string& text)
{
    size_t b = 0;
    while (b < text.size() && text[b] == ' ')
        ++b;
    size_t e = text.size();
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\r' || text[e - 1] == '\n'))
        --e;
    return text.substr(b, e - b);
}

// Adds sections and their entries to the present root without clearing it, so several texts can be
// merged. Lines before the first header and lines without '=' are ignored. A key that comes again
// in a section replaces its value.
CJsonNode* CDornJson::ParseIni(const char* text)
{
    if (text == nullptr)
        return m_pRoot;
    CJsonNode* section = nullptr;
    const char* p = text;
    while (*p != 0) {
        const char* nl = strchr(p, '\n');
        size_t n = nl != nullptr ? (size_t)(nl - p) : strlen(p);
        std::string line(p, n);
        p += n;
        if (*p == '\n')
            ++p;
        // The shortest useful lines, such as k=v or [a], have three characters.
        if (line.size() < 3)
            continue;
        if (line[0] == '[') {
            size_t close = line.rfind(']');
            // Anything after the last ']' is ignored, and a header without one takes the rest of
            // the line as its name.
            std::string name = close != std::string::npos && close > 0 ? line.substr(1, close - 1)
                                                                       : line.substr(1);
            // A repeated header continues the section it names.
            section = nullptr;
            for (CJsonNode* c : m_pRoot->m_lstChild) {
                if (c->m_strName == name) {
                    section = c;
                    break;
                }
            }
            if (section == nullptr) {
                section = new CJsonNode(name.c_str());
                // Assigning to the child proxy hands the new section over to the root, which frees
                // it from then on.
                m_pRoot->Child(name.c_str()) = section;
            }
            continue;
        }
        if (section == nullptr)
            continue;
        // The first '=' splits the line, so a value may contain more of them: u=a=b gives the key
        // u and the value a=b.
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = TrimLine(line.substr(0, eq));
        std::string value = TrimLine(line.substr(eq + 1));
        (*section)[key.c_str()] = value.c_str();
    }
    return m_pRoot;
}

// Starts at the root when node is null. With neither a name nor a value there is nothing to look
// for.
CJsonNode* CDornJson::FindNode(CJsonNode* node, const char* name, const char* value, bool recursive)
{
    if (name == nullptr && value == nullptr)
        return nullptr;
    return FindNodeCore(node != nullptr ? node : m_pRoot, name, value, recursive);
}

// Unlike CJsonNode::FindNode, the start node itself matches by name, and nodes held only by a
// child map are not found. Own name and values are tried first, then direct children, then the
// subtrees in list order.
CJsonNode* CDornJson::FindNodeCore(CJsonNode* node, const char* name, const char* value, bool recursive)
{
    if (node == nullptr)
        return nullptr;
    if (Equals(node->m_strName, name))
        return node;
    if (value != nullptr) {
        for (const CJsonItem* item : node->Items()) {
            if (item->m_strValue == value)
                return node;
        }
    }
    if (name != nullptr) {
        for (CJsonNode* child : node->m_lstChild) {
            if (child->m_strName == name)
                return child;
        }
    }
    if (recursive) {
        for (CJsonNode* child : node->m_lstChild) {
            CJsonNode* hit = FindNodeCore(child, name, value, true);
            if (hit != nullptr)
                return hit;
        }
    }
    return nullptr;
}

// Looks in one node only, the root when node is null.
CJsonItem* CDornJson::GetItem(CJsonNode* node, const char* name)
{
    if (name == nullptr)
        return nullptr;
    return (node != nullptr ? node : m_pRoot)->FindItem(name);
}

// Searches depth first, so an item of node itself wins over one further down. Unlike GetItem, a
// null node finds nothing.
CJsonItem* CDornJson::FindItem(CJsonNode* node, const char* name, bool recursive)
{
    if (node == nullptr || name == nullptr)
        return nullptr;
    CJsonItem* item = node->FindItem(name);
    if (item != nullptr || !recursive)
        return item;
    for (CJsonNode* child : node->m_lstChild) {
        item = FindItem(child, name, true);
        if (item != nullptr)
            return item;
    }
    return nullptr;
}

void CDornJson::EscapeText(std::string& out, const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += (char)c;
            }
        }
    }
}

std::string CDornJson::UnescapeText(const std::string& raw)
{
    std::string out;
    out.reserve(raw.size());
    auto hex4 = [&](size_t i, uint32_t& v) {
        if (i + 4 > raw.size())
            return false;
        v = 0;
        for (size_t k = i; k < i + 4; ++k) {
            char h = raw[k];
            int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                  : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (d < 0)
                return false;
            v = v * 16 + (uint32_t)d;
        }
        return true;
    };
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c != '\\' || i + 1 >= raw.size()) {
            out += c;
            continue;
        }
        char e = raw[++i];
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
            uint32_t cp = 0;
            if (!hex4(i + 1, cp)) {
                out += "\\u";
                break;
            }
            // i stood on the 'u' and now stands on the last hex digit; the loop's own step moves
            // past it.
            i += 4;
            uint32_t lo = 0;
            if (cp >= 0xD800 && cp < 0xDC00 && i + 2 < raw.size() && raw[i + 1] == '\\' &&
                raw[i + 2] == 'u' && hex4(i + 3, lo) && lo >= 0xDC00 && lo < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                i += 6;
            }
            if (cp < 0x80) {
                out += (char)cp;
            } else if (cp < 0x800) {
                out += (char)(0xC0 | (cp >> 6));
                out += (char)(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                out += (char)(0xE0 | (cp >> 12));
                out += (char)(0x80 | ((cp >> 6) & 0x3F));
                out += (char)(0x80 | (cp & 0x3F));
            } else {
                out += (char)(0xF0 | (cp >> 18));
                out += (char)(0x80 | ((cp >> 12) & 0x3F));
                out += (char)(0x80 | ((cp >> 6) & 0x3F));
                out += (char)(0x80 | (cp & 0x3F));
            }
            break;
        }
        default: out += e; break;  // \" \\ \/ and unknown escapes
        }
    }
    return out;
}

void CDornJson::Indent(int depth)
{
    if (depth > 0)
        m_strOutput.append((size_t)depth * 4, ' ');
}

namespace {

void WriteText(std::string& out, const std::string& text, bool raw)
{
    out += '"';
    // Raw text already carries its escapes; escaping it again would double every backslash.
    if (raw)
        out += text;
    else
        CDornJson::EscapeText(out, text);
    out += '"';
}

}  // namespace

// Appends node with its name, items and children to m_strOutput. Items come before children
// whatever their order in the text was: {"a":{},"b":1} is written as {"b":1,"a":{}}. m_nDepth is
// the indent level and is back at its old value when a node is finished.
void CDornJson::WriteNode(CJsonNode* node, bool top)
{
    // Inside arrays names are not written; inside objects every entry has one.
    const bool inArray = node->m_pParent != nullptr && node->m_pParent->m_nType == BV_JSON_ARRAY;
    const bool named = !node->m_strName.empty() && !inArray;
    // A child of an object gets its name even when that is empty, since an object entry without
    // one would not be JSON.
    if (named || (!top && !inArray && node->m_pParent != nullptr)) {
        if (m_bPretty)
            Indent(m_nDepth);
        WriteText(m_strOutput, node->m_strName, node->m_bRawName);
        m_strOutput += ':';
    }
    if (node->m_nType != BV_JSON_OBJECT && node->m_nType != BV_JSON_ARRAY)
        return;
    const bool isArray = node->m_nType == BV_JSON_ARRAY;
    if (m_bPretty)
        m_strOutput += ' ';
    m_strOutput += isArray ? '[' : '{';
    if (m_bPretty) {
        m_strOutput += '\n';
        ++m_nDepth;
    }
    const size_t items = (size_t)node->ItemCount();
    const bool hasChildren = !node->m_lstChild.empty();
    std::string slotValue;
    for (size_t i = 0; i < items; ++i) {
        // Slots are written from their numbers, without turning them into items.
        const std::string* name;
        const std::string* value;
        bool rawName = false, rawValue = false;
        int type;
        if (node->m_bSide) {
            const CJsonItem* item = node->m_side.items[i];
            name = &item->m_strName;
            value = &item->m_strValue;
            rawName = item->m_bRawName;
            rawValue = item->m_bRawValue;
            type = item->m_nType;
        } else {
            const CJsonNode::Slot& slot = node->m_aSlot[i];
            name = &KeyName(slot.nKey);
            // slotValue is reused for every slot, so value holds only until the next round.
            CJsonNode::SlotText(slot, slotValue);
            value = &slotValue;
            type = slot.nType;
        }
        if (m_bPretty)
            Indent(m_nDepth);
        if (!isArray) {
            WriteText(m_strOutput, *name, rawName);
            m_strOutput += ':';
            if (m_bPretty)
                m_strOutput += ' ';
        }
        // Text is quoted, a flag is false only for the value "0", and an empty value of another
        // type becomes null, because nothing after the colon would not be JSON.
        if (type & BV_JSON_STRING)
            WriteText(m_strOutput, *value, rawValue);
        else if (type & BV_JSON_BOOL)
            m_strOutput += *value == "0" ? "false" : "true";
        else if (value->empty())
            m_strOutput += "null";
        else
            m_strOutput += *value;
        if (i + 1 < items || hasChildren)
            m_strOutput += ',';
        if (m_bPretty)
            m_strOutput += '\n';
    }
    for (CJsonNode* child : node->m_lstChild)
        WriteNode(child);
    // The closing bracket stands one level above the entries: an object child of the root has its
    // entries at 8 spaces and its bracket at 4.
    if (m_bPretty && m_nDepth > 1)
        Indent(m_nDepth - 1);
    m_strOutput += isArray ? ']' : '}';
    // Each child writes the comma after itself unless it is the last in its parent's list. The top
    // node writes none, as its siblings are not part of the output.
    if (!top && node->m_pParent != nullptr && !node->m_pParent->m_lstChild.empty() &&
        node->m_pParent->m_lstChild.back() != node)
        m_strOutput += ',';
    if (m_bPretty) {
        int was = m_nDepth--;
        if (was > 1)
            m_strOutput += '\n';
    }
}

// Writes node, or the whole tree for null. The answered text belongs to m_strOutput and lasts
// until the next Serialize or the end of this object.
const char* CDornJson::Serialize(CJsonNode* node, int* len, bool pretty)
{
    m_bPretty = pretty;
    CJsonNode* target = node != nullptr ? node : m_pRoot;
    m_pCurrent = target;
    m_strOutput.clear();
    m_nDepth = 0;
    // A named node below the root is written as one complete object.
    const bool wrap = !target->m_strName.empty() &&
                      !(target->m_pParent != nullptr && target->m_pParent->m_nType == BV_JSON_ARRAY);
    // A name needs an object around it, so a node "a" comes out as {"a":{...}}. Array elements are
    // written without their name and need no such wrapping.
    if (wrap) {
        m_strOutput += '{';
        if (pretty) {
            m_strOutput += '\n';
            m_nDepth = 1;
        }
    }
    WriteNode(target, true);
    if (wrap)
        m_strOutput += pretty ? "\n}" : "}";
    if (len != nullptr)
        *len = (int)m_strOutput.size();
    return m_strOutput.c_str();
}

int CDornJson::RemoveNode(CJsonNode* node)
{
    if (node == nullptr)
        return -1;
    // The root is emptied rather than freed, because the other methods use m_pRoot without testing
    // it.
    if (node == m_pRoot)
        return Clear();
    if (node->m_pParent != nullptr)
        node->m_pParent->Detach(node);
    FreeNode(node);
    return 1;
}

int CDornJson::Clear()
{
    if (m_pRoot == nullptr)
        return 0;
    // The root node stays with its name and type; pointers to its children and items end here.
    m_pRoot->ClearChildren();
    m_pRoot->ClearItems();
    return 1;
}

// Writes the whole tree to path, or for null to the path of the last LoadFile. Answers the bytes
// written, or -1 when there is no usable path or writing fails.
int CDornJson::SaveFile(const char* path, bool pretty)
{
    const char* target = path != nullptr ? path : m_strPath.c_str();
    if (target == nullptr || strlen(target) < 2)
        return -1;
    std::string where(target);  // a copy: target may point into m_strPath
    int len = 0;
    const char* text = Serialize(nullptr, &len, pretty);
    if (CBaseFile::SaveWhole(where.c_str(), text, len) < 0)
        return -1;
    return len;
}

CJsonNode* CDornJson::AddNode(CJsonNode* node, const char* name, int type)
{
    return (node != nullptr ? node : m_pRoot)->AddChild(name, type, -1);
}

// Appends without replacing an entry of the same name. The text is taken as plain and escaped on
// writing, so raw parser text should pass through UnescapeText first.
CJsonItem* CDornJson::AddItem(CJsonNode* node, const char* name, const char* value)
{
    CJsonNode* target = node != nullptr ? node : m_pRoot;
    return target->AppendItem(new CJsonItem(name != nullptr ? name : "", value != nullptr ? value : "",
                                            BV_JSON_STRING));
}

CJsonItem* CDornJson::AddItemInt(CJsonNode* node, const char* name, int value)
{
    CJsonItem* item = AddItem(node, name, std::to_string(value).c_str());
    // Set after the fact, the type alone decides that the text is written without quotes.
    item->m_nType = BV_JSON_NUMBER;
    return item;
}

CJsonItem* CDornJson::AddItemFloat(CJsonNode* node, const char* name, double value)
{
    // Has the same size and format as the kFloat case of SlotText, so both ways of adding a double
    // give the same text.
    char text[512];
    if (std::isfinite(value))
        snprintf(text, sizeof(text), "%f", value);
    else
        snprintf(text, sizeof(text), "null");  // JSON has no NaN or infinity
    CJsonItem* item = AddItem(node, name, text);
    item->m_nType = BV_JSON_NUMBER;
    return item;
}

CJsonItem* CDornJson::AddItemInt64(CJsonNode* node, const char* name, int64_t value)
{
    CJsonItem* item = AddItem(node, name, std::to_string((long long)value).c_str());
    item->m_nType = BV_JSON_NUMBER;
    return item;
}

void CDornJson::FreeNode(CJsonNode* node)
{
    if (node == nullptr)
        return;
    // Detaching before the delete keeps the parent from freeing the node a second time.
    if (node->m_pParent != nullptr)
        node->m_pParent->Detach(node);
    delete node;
}
