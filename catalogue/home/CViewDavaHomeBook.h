// The home page's grid of the user's books: one tile per book, chosen from the
// book-state document; a click opens the book's level in the lesson page and
// records the study.
#pragma once

#include "gui/widgets/content/CViewCnnt.h"

#include <cstdint>

class CViewDavaBookItem;

class CViewDavaHomeBook : public CViewCnnt
{
public:
    explicit CViewDavaHomeBook(CViewInst* pInst);

    int32_t Layout() override;
    int32_t GetScreenRect(BVRect* pOut, const BVRect* pSub = nullptr) override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;

    virtual int32_t BuildTiles();
    virtual int32_t ArrangeTiles();
    virtual int32_t OpenBook(CViewDavaBookItem* pTile);
};
