// Lock screen: an overlay with nine numbered dots in a 3 x 3 grid. The
// sequence of dots a stroke touches is the key: drawn twice to set it while
// none is stored, drawn once to unlock. The key lives in the context for
// the run only and is never written anywhere.
#pragma once

#include "gui/widgets/CViewOver.h"
#include "gui/draw/CViewDraw.h"

#include <cstdint>
#include <string>
#include <vector>

class CViewLocker : public CViewOver
{
public:
    explicit CViewLocker(CViewInst* pInst);

    // While a key is stored the overlay has no close button.
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    // Escape does not close it while a key is stored.
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;

    // Evaluates the current path as a key; always 0.
    virtual int32_t CheckKey();

    bool HasStoredKey() const;
    // The digits of the current path (dots by their current centres).
    std::string PathKey() const;

    static constexpr int kDots = 9;

    int32_t m_nDotSize = 24;  // UI pixels
    BVColor m_clrDigit{0.15f, 0.15f, 0.15f, 1.0f};
    BVPoint m_ptDot[kDots];
    BVRect m_rcHit[kDots];
    std::vector<BVPoint> m_lstPath;
    std::string m_strFirst;  // first drawing of a new key, waiting for its repetition
};
