// Blocks of score tiles that the catalogue pages place in their resources:
// a data view (fixed files or a query on the catalogue), a board (a daily
// random sample of the scores its record selects) and a class list (the
// entries of one class type). Tiles are plain views made from a template
// node; boards and class lists lay them out in a grid that adapts its columns
// to the width and keep their answers in daily caches.
#pragma once

#include "foundation/CDornJson.h"
#include "gui/widgets/content/CViewCnnt.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class CViewDavaList;

class CViewDavaListData : public CViewCnnt
{
public:
    explicit CViewDavaListData(CViewInst* pInst);

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;

    static constexpr const char* kDefaultTemplate = "viewDavaDataItem";

    CDornJson m_jsnDoc;
    uint8_t m_bBuilt = 0;

protected:
    void Build();
};

class CViewDavaCnntList : public CViewCnnt
{
public:
    explicit CViewDavaCnntList(CViewInst* pInst);

    int32_t Layout() override;
    int32_t GetScreenRect(BVRect* pOut, const BVRect* pSub = nullptr) override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;

    virtual int32_t ListHook() { return BV_OK; }
    virtual int32_t GridLayout();

protected:
    bool PointerInside(int32_t nX, int32_t nY);
    // Deletes every tile.
    void ClearTiles();
    // The score-list window and the home page laid out again after new tiles.
    void RelayoutPages(bool bHome);

    // What boards and class lists share; their state is passed in, as this
    // class keeps none. A block loads at the first tick that finds it shown,
    // and rebuilds its tiles at the tick after an answer asked for it.
    void TickBlock(uint8_t& bLoaded, std::atomic<uint8_t>& bRebuild, const std::function<void()>& load,
                   const std::function<void()>& build);
    // Opens a block's daily cache: the node's member szMember names the block
    // (strName) and the cache is the data folder's szPrefix + name file; the
    // tiles are built from a cache that exists. BV_ERR_NOTHANDLED when the
    // block names nothing; otherwise BV_OK, with bAsk set unless the cache is fresh.
    int32_t OpenBlockCache(const char* szMember, const char* szPrefix, std::string& strName,
                           std::string& strCachePath, const std::function<void()>& build, bool& bAsk);
};

class CViewDavaListBoard : public CViewDavaCnntList
{
public:
    explicit CViewDavaListBoard(CViewInst* pInst);
    ~CViewDavaListBoard() override;

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    int32_t OnData(BVDownData* pData) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;

    virtual int32_t LoadBoard();
    virtual int32_t OnBoardData(const std::string& strAnswer);
    virtual int32_t OnListData(const std::string& strAnswer);
    virtual int32_t BuildItems();

    static constexpr const char* kBoardMember = "viewDataDavaBoard";

    CDornJson m_jsnDoc;
    uint8_t m_bLoaded = 0;
    std::atomic<uint8_t> m_bRebuild{0};
    std::atomic<int32_t> m_nShowCount{5};
    std::string m_strBoard;
    std::string m_strCachePath;
};

class CViewDavaListClass : public CViewDavaCnntList
{
public:
    explicit CViewDavaListClass(CViewInst* pInst);
    ~CViewDavaListClass() override;

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    int32_t OnData(BVDownData* pData) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;

    virtual int32_t LoadClass();
    virtual int32_t OnClassData(const std::string& strAnswer);
    virtual int32_t BuildItems();

    static constexpr const char* kClassMember = "viewDataDavaClassType";

    CDornJson m_jsnDoc;
    uint8_t m_bLoaded = 0;
    std::atomic<uint8_t> m_bRebuild{0};
    std::string m_strClassType;
    std::string m_strCachePath;
};

// The home page's data views and boards are these classes.
void BVRegisterDavaTiles();

// The score list of the score-list window, found from any view of the main view; null when none.
CViewDavaList* DavaFindScoreList(CViewBase* pView);
