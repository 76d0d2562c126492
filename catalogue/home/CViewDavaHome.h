// The score module's home page: once a user is logged in it loads its content
// file ("home/bvResZellHome_v6.json") into child views (the user's book tiles,
// board and score lists, texts and buttons) and runs the command texts of the
// buttons in it.
#pragma once

#include "catalogue/CViewDavaBase.h"
#include "foundation/CDornJson.h"

#include <cstdint>
#include <string>

class CViewDavaHomeBook;

typedef CViewBase* (*BVHomeListCreator)(CViewInst* pInst);

class CViewDavaHome : public CViewDavaBase
{
public:
    explicit CViewDavaHome(CViewInst* pInst);

    int32_t Layout() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    int32_t SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    CViewBase* CreateCustomChild(CJsonNode* pNode) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;

    virtual int32_t LoadContent();
    virtual bool ContainsBook(CJsonNode* pList, CJsonNode* pUserBook);

    // The score lists live in another part of the catalogue: their creators
    // are registered for "viewDavaData" and the "viewDavaBoard" keys.
    static void RegisterListCreators(BVHomeListCreator fnData, BVHomeListCreator fnBoard);

    static constexpr const char* kPageKey = "viewDavaHome";
    static constexpr const char* kContentFile = "home/bvResZellHome_v6.json";
    // A hidden page loads its content this long after its creation.
    static constexpr int32_t kHiddenLoadMs = 5001;

    CDornJson m_jsnContent;
    uint8_t m_bLoaded = 0;
    CViewDavaHomeBook* m_pBookTiles = nullptr;  // a child
    CViewBase* m_pBoardList = nullptr;          // a child

private:
    int32_t RunDava(const std::string& strCmd);
    int32_t ClickNamed(const std::string& strCmd);
    int32_t OpenBookOf(CViewBase* pSender);
};

CViewBase* BVCreateDavaHome(CViewInst* pInst);
