// The program's JSON document: a tree of object/array nodes and text members.
// Values stay text as written (numbers, true, false, null keep their exact
// source text); readers convert. Parsed text is kept raw and written back
// unchanged; text set from plain strings is escaped when written.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#define BV_JSON_STRING  1
#define BV_JSON_NUMBER  2
#define BV_JSON_BOOL    4
#define BV_JSON_OBJECT  16
#define BV_JSON_ARRAY   32

// Deepest nesting below the outer bracket that the scanner accepts is 2049.
constexpr int kJsonMaxDepth = 2048;

class CJsonNode;

// A scalar member: name (empty inside arrays), value text, type 1/2/4.
class CJsonItem
{
public:
    CJsonItem() = default;
    CJsonItem(const std::string& name, const std::string& value, int type)
        : m_strName(name), m_strValue(value), m_nType(type) {}

    // atoi-style: "12abc" 12, "1.5" 1, "abc" 0.
    int ToInt() const;
    static int ToInt(const CJsonItem* item) { return item != nullptr ? item->ToInt() : 0; }
    const std::string& GetName() const { return m_strName; }
    const std::string& GetValue() const { return m_strValue; }
    int GetType() const { return m_nType; }

    std::string m_strName;
    std::string m_strValue;
    int m_nType = BV_JSON_STRING;
    // Text as it stood in parsed source (already JSON-escaped) or plain text.
    bool m_bRawName = false;
    bool m_bRawValue = false;
};

// Proxy for one named member of a node (reads the node's name-to-value map).
class CJsonItemRef
{
public:
    CJsonItemRef(CJsonNode* node, const char* name);
    CJsonItemRef& operator=(const char* text);
    CJsonItemRef& operator=(const std::string& text) { return *this = text.c_str(); }
    // Decimal text; a member created here is a string member.
    CJsonItemRef& operator=(int value);
    std::string ToString() const;

private:
    std::string m_strName;
    CJsonNode* m_pNode;
};

// Proxy for one named child of a node (the node's name-to-child map).
class CJsonNodeRef
{
public:
    CJsonNodeRef(CJsonNode* node, const char* name);
    // Appends child when the node has no child of that name yet; the map
    // entry and child's parent become this node's in every case.
    CJsonNodeRef& operator=(CJsonNode* child);
    CJsonNode* Get() const;

private:
    std::string m_strName;
    CJsonNode* m_pNode;
};

// A member name registered once for the whole program, for documents built in
// bulk (a converted score holds hundreds of thousands of members under a few
// names). Make one per name and keep it; registering is locked, using is not.
class CJsonKey
{
public:
    explicit CJsonKey(const char* name);
    const std::string& Name() const;
    uint32_t Id() const { return m_nId; }
    // More names than this are not registered: members under such a key
    // become plain items.
    static constexpr uint32_t kMaxKeys = 1024;
    static constexpr uint32_t kNone = UINT32_MAX;

private:
    uint32_t m_nId;
    std::string m_strFallback;
};

// An object (16) or array (32) node. Owns its children and members.
//
// Members come in two forms. Those added through the key adders (AddNumber,
// AddFloat, AddText) are kept in the node itself, a few 16-byte slots with
// numbers stored as numbers. Everything else, and the first call that hands
// out a CJsonItem (Items, FindItem, SetItem, AppendItem, the name maps),
// turns the node's members into CJsonItems, kept from then on. Both forms
// read and write the same text.
class CJsonNode
{
public:
    explicit CJsonNode(const char* name = nullptr, int type = BV_JSON_OBJECT);
    ~CJsonNode();
    CJsonNode(const CJsonNode&) = delete;
    CJsonNode& operator=(const CJsonNode&) = delete;

    int ClearChildren();
    int ClearItems();
    int ClearChildMap();

    // position 0 front, -1 (or not below the count) end, n index n.
    CJsonNode* AddChild(const char* name, int type, int position = -1);
    CJsonNode* InsertCopy(const CJsonNode* source, int position = -1);

    // This node when one of its members has the value text; else the first
    // child named name; recursive: the same below, depth first; else the map.
    CJsonNode* FindNode(const char* name, const char* value = nullptr, bool recursive = false);
    // First member with that name (or, with name null, that value).
    CJsonItem* FindItem(const char* name, const char* value = nullptr) const;
    // Map readers: the last value stored under name.
    std::string GetString(const char* name) const;
    float GetFloat(const char* name) const;

    // First member of that name gets value (type kept), else a new string member.
    CJsonItem* SetItem(const char* name, const char* value);
    CJsonItemRef operator[](const char* name) { return CJsonItemRef(this, name); }
    CJsonNodeRef Child(const char* name) { return CJsonNodeRef(this, name); }

    // Takes node out of this node's child list (not freed); fixes the map.
    bool Detach(CJsonNode* node);
    // Appends a member, entered in the map when named.
    CJsonItem* AppendItem(CJsonItem* item);
    // Appends a child node (its parent becomes this node), entered in the
    // map when named.
    void AppendChild(CJsonNode* child);

    // Members without a CJsonItem each, as AddItemInt, AddItemFloat ("%f")
    // and AddItem (plain text) would add them.
    void AddNumber(const CJsonKey& key, int64_t value);
    void AddFloat(const CJsonKey& key, double value);
    void AddText(const CJsonKey& key, const char* text, size_t len);

    const std::string& GetName() const { return m_strName; }
    int GetType() const { return m_nType; }
    bool IsArray() const { return m_nType == BV_JSON_ARRAY; }
    CJsonNode* GetParent() const { return m_pParent; }
    const std::vector<CJsonNode*>& Children() const { return m_lstChild; }
    const std::vector<CJsonItem*>& Items() const { return ItemList(); }
    int ChildCount() const { return (int)m_lstChild.size(); }
    int ItemCount() const;

    // The name maps, built on first use (a parse builds none). Until then
    // each map is what the lists imply: every non-empty name points at the
    // last child, or holds the value of the last member, under that name.
    std::unordered_map<std::string, CJsonNode*>& ChildMap();
    std::unordered_map<std::string, std::string>& ValueMap() const;

    std::string m_strName;
    std::vector<CJsonNode*> m_lstChild;
    CJsonNode* m_pParent = nullptr;
    int m_nType = BV_JSON_OBJECT;
    bool m_bRawName = false;

private:
    // A member kept in the node: a registered name, the type, and the value
    // as a number or as text (up to 8 bytes inline, longer on the heap).
    struct Slot
    {
        enum Kind : uint8_t { kInt, kFloat, kShort, kLong };
        uint32_t nKey;
        uint8_t nType;
        Kind nKind;
        uint8_t nLen;  // of inline text
        union {
            int64_t n;
            double d;
            char sz[8];
            std::string* p;
        };
    };
    // Members as CJsonItems, and the name maps once asked for.
    struct Maps;
    struct Side
    {
        std::vector<CJsonItem*> items;
        Maps* maps = nullptr;
    };
    // A score's note has three members, its bar four. (Four also keeps the node
    // out of the allocator's smallest bins, which a freed document of many
    // nodes would crowd: parsing after freeing a large one slowed by half.)
    static constexpr int kSlots = 4;

    void InsertAt(CJsonNode* child, int position);
    // The value the map holds (or would hold) under name, or null.
    const std::string* LookupValue(const char* name) const;
    // The members as CJsonItems (slots are turned into items first).
    std::vector<CJsonItem*>& ItemList() const;
    Side& SideOf() const;
    Maps* MapsOf() const { return m_bSide ? m_side.maps : nullptr; }
    Maps& MakeMaps() const;
    bool AddSlot(const CJsonKey& key, const Slot& slot);
    static void SlotText(const Slot& slot, std::string& out);
    void FreeSlots() const;
    friend class CJsonNodeRef;
    friend class CDornJson;

    mutable uint8_t m_nSlots = 0;
    mutable bool m_bSide = false;
    // The slots until the members are items; then the items (no allocation
    // of their own: most parsed nodes have members).
    union {
        mutable Slot m_aSlot[kSlots];
        mutable Side m_side;
    };
};

class CDornJson
{
public:
    CDornJson();
    virtual ~CDornJson();
    CDornJson(const CDornJson&) = delete;
    CDornJson& operator=(const CDornJson&) = delete;

    // Root, or null for a null/short path, a file that does not open, or text
    // that is not JSON. Reads through CBaseFile (scramble rule of the path).
    virtual CJsonNode* LoadFile(const char* path);
    // Root or null (null text or len < 2: nothing changes).
    virtual CJsonNode* Parse(const char* text, int len);
    // Adds the sections of INI text to the root.
    virtual CJsonNode* ParseIni(const char* text);
    // Null node: the root.
    virtual CJsonNode* FindNode(CJsonNode* node, const char* name, const char* value = nullptr,
                                bool recursive = false);
    virtual CJsonItem* GetItem(CJsonNode* node, const char* name);
    // Text owned by the document until the next serialisation.
    virtual const char* Serialize(CJsonNode* node, int* len, bool pretty);
    virtual int RemoveNode(CJsonNode* node);
    virtual int Clear();
    // Atomic write (path.tmp, rename): text length, or -1 when the path is
    // missing/short or the write failed (the previous file is kept).
    virtual int SaveFile(const char* path, bool pretty);
    virtual CJsonNode* AddNode(CJsonNode* node, const char* name, int type);
    virtual CJsonItem* AddItem(CJsonNode* node, const char* name, const char* value);
    virtual CJsonItem* AddItemInt(CJsonNode* node, const char* name, int value);
    virtual CJsonItem* AddItemFloat(CJsonNode* node, const char* name, double value);
    virtual CJsonItem* AddItemInt64(CJsonNode* node, const char* name, int64_t value);

    CJsonNode* GetRoot() const { return m_pRoot; }
    const std::string& GetPath() const { return m_strPath; }

    // Bytes consumed, or -1 (not '{'/'[' first, or nested too deep).
    virtual int ParseNode(CJsonNode* node, const char* text, int len);
    virtual CJsonNode* NewNode(CJsonNode* parent, const char* name, int nameLen, int type, int depth);
    virtual CJsonItem* NewItem(CJsonNode* node, const char* name, int nameLen, const char* value,
                               int valueLen, int type);
    virtual CJsonNode* FindNodeCore(CJsonNode* node, const char* name, const char* value,
                                    bool recursive);
    virtual CJsonItem* FindItem(CJsonNode* node, const char* name, bool recursive);
    virtual void WriteNode(CJsonNode* node, bool top = false);
    virtual void FreeNode(CJsonNode* node);
    // Without leading spaces and trailing CR, LF and spaces; tabs stay.
    static std::string TrimLine(const std::string& text);

    // JSON string escape (quote, backslash, control characters) and its inverse.
    static void EscapeText(std::string& out, const std::string& text);
    static std::string UnescapeText(const std::string& raw);

protected:
    std::string m_strPath;
    int m_nDepth = 0;
    bool m_bPretty = false;
    CJsonNode* m_pRoot = nullptr;
    CJsonNode* m_pCurrent = nullptr;
    std::string m_strOutput;

    void Indent(int depth);
};
