/*
 * Turns a stroke across nine dots into a digit string and compares it with the key in the shared
 * context. Draw computes the dot centres and hit squares, onMouseMove collects the centres
 * touched, and onMouseUp passes the path to CheckKey, so a stroke works only after a first Draw.
 * While a key is stored, the close button, its command and Escape are all blocked, and the view
 * closes itself through a different command, BVID_VIEW_CLOSE.
 */
#include "gui/widgets/lists/CViewLocker.h"

#include "gui/core/CViewInst.h"
#include "gui/core/CViewMssg.h"
#include "gui/core/CViewStyle.h"

#include <cmath>
#include <cstring>

namespace {

const BVColor kDotColor{0.8f, 0.8f, 0.8f, 1.0f};

}  // namespace

CViewLocker::CViewLocker(CViewInst* pInst) : CViewOver(pInst)
{
    m_nKind = BV_VIEW_PAGE;
}

bool CViewLocker::HasStoredKey() const
{
    return m_pInst != nullptr && !m_pInst->m_strLockKey.empty();
}

int32_t CViewLocker::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewOver::CreateFromJson(pParent, pNode);
    if (!HasStoredKey()) {
        m_strText = "bvtxt_SetKey";
        return 0;
    }
    // Locked: the only way out is the key.
    for (CViewBase* pClose = FindView(kCloseName); pClose != nullptr && pClose != this; pClose = FindView(kCloseName)) {
        if (pClose->GetParent() == nullptr || pClose->GetParent()->DeleteChild(pClose) != 0)
            break;
    }
    return 0;
}

int32_t CViewLocker::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible() || m_nLayer != nLayer)
        return 0;
    CViewOver::Draw(nA, nB, nLayer);
    const float s = m_fScale;
    BVRect R;
    GetScreenRect(&R, nullptr);
    if (m_pDraw != nullptr) {
        const BVColor clrBorder =
            m_pStyle != nullptr ? m_pStyle->m_clrEntry[CViewStyle::kLockBorder] : BVColor{0.32f, 0.32f, 0.32f, 1};
        m_pDraw->DrawBorder(&R, 1, &clrBorder, 4.0f);
    }
    // Moves the top down before shrinking the rect, so the grid sits lower than the middle of the
    // view and leaves room above.
    R.top = (int32_t)std::floor(R.top + 24 * s);
    CViewUtil::DeflateRect((int32_t)std::floor(36 * s), (int32_t)std::floor(48 * s), &R);
    const int32_t nHalfW = (R.right - R.left) / 2;
    const int32_t nHalfH = (R.bottom - R.top) / 2;
    const int32_t nReach = (int32_t)std::floor(m_nDotSize * s);
    for (int k = 0; k < kDots; ++k) {
        BVPoint& pt = m_ptDot[k];
        // Columns come from k % 3 and rows from k / 3: k = 5 is the right dot of the middle row
        // and carries the digit 6.
        pt.x = R.left + (k % 3) * nHalfW;
        pt.y = R.top + (k / 3) * nHalfH;
        if (m_pDraw != nullptr) {
            m_pDraw->FillCircle((float)pt.x, (float)pt.y, (float)m_nDotSize, &kDotColor);
            BVRect rcDigit;
            const float fHalf = s * (float)(m_nDotSize / 2);
            CViewUtil::SetRect((int32_t)std::floor(pt.x - fHalf), (int32_t)std::floor(pt.y - fHalf), nReach, nReach,
                               &rcDigit);
            const char szDigit[2] = {char('1' + k), 0};
            m_pDraw->DrawText(szDigit, 16, &rcDigit, &m_clrDigit, 34);
        }
        // A square reaching nReach to each side of the centre: with size 24 at scale 1 it is 48
        // wide.
        m_rcHit[k] = BVRect{pt.x - nReach, pt.y - nReach, pt.x + nReach, pt.y + nReach};
    }
    if (!m_lstPath.empty() && m_pDraw != nullptr) {
        // A copy, because the pointer position added below is for display and must not become part
        // of the key.
        std::vector<BVPoint> lstLine = m_lstPath;
        if (m_pMssg != nullptr && m_pMssg->m_bButtonHeld) {
            BVRect T;
            GetScreenRect(&T, &m_rcTitle);
            // The rubber band follows the pointer from the last dot touched.
            if (!CViewUtil::HasPoint(T, m_pMssg->m_nLastX, m_pMssg->m_nLastY))
                lstLine.push_back(BVPoint{m_pMssg->m_nLastX, m_pMssg->m_nLastY});
        }
        m_pDraw->DrawPolyline(lstLine, 2, &kDotColor);
    }
    // Asked for again, as R was shrunk to the dot grid above.
    GetScreenRect(&m_rcScreen, nullptr);
    return 0;
}

int32_t CViewLocker::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    // Only the button's command is swallowed. BVID_VIEW_CLOSE, which CheckKey sends after a
    // correct stroke, still gets through.
    if (HasStoredKey() && szName != nullptr && std::strcmp(szName, "BVID_BTN_CLOSE") == 0)
        return 0;
    return CViewOver::onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewLocker::onMouseDown(int32_t nX, int32_t nY, int32_t, bool bHit)
{
    if (!bHit)
        return BV_ERR_NOTHANDLED;
    BVRect T;
    GetScreenRect(&T, &m_rcTitle);
    // A press on the title moves the window and keeps the present path; a press elsewhere starts a
    // new stroke.
    if (nX >= T.left && nX <= T.right && nY >= T.top && nY <= T.top + m_rcTitle.Height()) {
        m_bDragging = 1;
        return 0;
    }
    m_bDragging = 0;
    m_lstPath.clear();
    return 0;
}

int32_t CViewLocker::onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit)
{
    // Comes before the hit test, so a drag goes on when the pointer leaves the view.
    if (m_bDragging) {
        CViewOver::onMouseMove(nX, nY, nValue, bHit);
        return 0;
    }
    if (!bHit)
        return BV_ERR_NOTHANDLED;
    if (m_pMssg == nullptr || !m_pMssg->m_bButtonHeld)
        return 0;
    for (int k = 0; k < kDots; ++k) {
        if (!CViewUtil::HasPoint(m_rcHit[k], nX, nY))
            continue;
        const BVPoint& pt = m_ptDot[k];
        // Compares with the last point only: resting on a dot adds it once, but coming back to it
        // later adds it again, so a stroke over 1, 2 and 1 gives "121".
        if (m_lstPath.empty() || m_lstPath.back().x != pt.x || m_lstPath.back().y != pt.y)
            m_lstPath.push_back(pt);
        Invalidate(1, nullptr);
        break;
    }
    return 0;
}

int32_t CViewLocker::onMouseUp(int32_t, int32_t, int32_t, bool bHit)
{
    // The end of a window drag is not a stroke and must not reach CheckKey.
    if (m_bDragging) {
        m_bDragging = 0;
        m_rcDragStart = BVRect{};
        return 0;
    }
    if (!bHit)
        return BV_ERR_NOTHANDLED;
    CheckKey();
    return 0;
}

int32_t CViewLocker::onKeyUp(uint32_t nKey, int32_t nExtra)
{
    if (nKey == BV_VK_ESCAPE && HasStoredKey() && IsVisible())
        return 0;
    return CViewOver::onKeyUp(nKey, nExtra);
}

// Maps each stored centre back to its digit by exact comparison. A point that equals no present
// centre, as after the dots have moved, adds no digit.
std::string CViewLocker::PathKey() const
{
    std::string strKey;
    for (const BVPoint& pt : m_lstPath) {
        for (int k = 0; k < kDots; ++k) {
            if (m_ptDot[k].x == pt.x && m_ptDot[k].y == pt.y) {
                strKey += char('1' + k);
                break;
            }
        }
    }
    return strKey;
}

int32_t CViewLocker::CheckKey()
{
    if (m_pInst == nullptr)
        return 0;
    const std::string strKey = PathKey();
    // A reference into the context, so the assignment further down stores the new key there.
    std::string& strStored = m_pInst->m_strLockKey;
    // With a key stored, one stroke decides. After a wrong one the path stays visible until the
    // next press clears it.
    if (!strStored.empty()) {
        if (strKey == strStored) {
            m_pInst->m_bUnlocked = 1;
            onCommand(this, "BVID_VIEW_CLOSE", 1, nullptr, nullptr);
        } else {
            m_pInst->m_bUnlocked = 0;
            m_strText = "bvtxt_ErrorKey";
        }
        return 0;
    }
    // Setting a key takes two strokes: "123" is kept and asked for again, a second "123" stores
    // it, and "124" drops both, so the user starts over.
    if (m_strFirst.empty()) {
        m_strFirst = strKey;
        m_strText = "bvtxt_RepeatKey";
        m_lstPath.clear();
        return 0;
    }
    if (strKey == m_strFirst) {
        strStored = strKey;
        m_pInst->m_bUnlocked = 1;
        m_strFirst.clear();
        // Sent last, with the key stored and m_strFirst cleared, so no member is used after the
        // view has been told to close.
        onCommand(this, "BVID_VIEW_CLOSE", 1, nullptr, nullptr);
    } else {
        m_pInst->m_bUnlocked = 0;
        m_strText = "bvtxt_ErrorKey";
        m_strFirst.clear();
    }
    return 0;
}
