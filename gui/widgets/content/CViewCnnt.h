// Scrolling container: renders its children into a texture of its own and
// shows the band at the scroll offset; content may come from a JSON file of
// its own (documents folder, else the view-resource host) and children may be
// laid out in a grid. Base of list, lesson and catalogue views.
#pragma once

#include "foundation/CDornJson.h"
#include "gui/core/CViewBase.h"
#include "gui/core/CViewMssg.h"

#include <cstdint>
#include <vector>

class CViewCnnt : public CViewBase
{
public:
    explicit CViewCnnt(CViewInst* pInst);

    int32_t Layout() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t DispatchInput(int32_t nKey, int32_t nValue) override;
    // Also asks the parent with the same flag.
    int32_t Invalidate(int32_t nFlag, CViewBase* pStop) override;
    int32_t UpdateExtent(uint8_t bMove, uint8_t bGrow) override;
    // szPath replaces the content path; nFlag set: the content node re-creates
    // the container itself, else it only gives the children.
    int32_t OpenFile(const char* szPath, int32_t nFlag = 1) override;
    int32_t SaveContent(int32_t nFlag) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseWheel(int32_t nX, int32_t nY, int32_t nDelta, bool bHit) override;

    virtual int32_t ReadGridProps(CJsonNode* pNode);

    // Whether the whole content is inside the view (nothing to scroll).
    bool ContentFits() { return GetHeight() >= m_nContentHeight && GetWidth() >= m_nContentWidth; }

    // Wheel step before the UI scale.
    static constexpr int32_t kCnntWheelStep = 48;
    // A drag stays a press until it leaves this square around the press point.
    static constexpr int32_t kDragSlop = 6;
    // The layout value of a grid.
    static constexpr int32_t kLayoutGrid = 3;
    // Content files that open containers with content files of their own: a
    // file that names itself would otherwise recurse without end.
    static constexpr int32_t kMaxNesting = 8;

    CDornJson m_jsnContent;
    CMouseSimulator m_mouseSim;
    BVRect m_rcContent;
    int32_t m_nChildWidth = 0, m_nChildHeight = 0, m_nChildSpace = 0;
    uint8_t m_bDragging = 0;
    uint8_t m_bVertFling = 0;
    std::vector<BVMouseSample> m_lstFling;  // left for subclasses

protected:
    // Content rect and content size from the visible children.
    void MeasureContent();
    void PlaceGrid();
    void InvalidateAll();
};
