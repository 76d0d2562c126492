#include "gui/core/CViewBase.h"

#include "foundation/BVUtilTime.h"
#include "foundation/CBaseFile.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMssg.h"
#include "media/BVDownData.h"
#include "media/CDownHttpMng.h"

#include <algorithm>
#include <cstring>

CViewBase::CViewBase(CViewInst* pInst) : CViewProp(pInst)
{
    m_nSlideWidth = 4;
    if (m_pInst != nullptr) {
        m_pMainView = m_pInst->m_pMainView;
        m_pInst->AddView(this);
    }
}

CViewBase::~CViewBase()
{
    if (m_pInst != nullptr && m_pInst->m_pDownMng != nullptr)
        m_pInst->m_pDownMng->RemoveTasks(this);
    DeleteChildren();
    if (m_pInst != nullptr)
        m_pInst->RemoveView(this);
}

void CViewBase::DeleteChildren()
{
    // Children leave the list before they go, so no walk meets a deleted view.
    while (!m_lstChild.empty()) {
        CViewBase* pChild = m_lstChild.back();
        m_lstChild.pop_back();
        delete pChild;
    }
}

int32_t CViewBase::Layout()
{
    CViewProp::Layout();
    for (CViewBase* pChild : m_lstChild)
        pChild->Layout();
    Invalidate(1, nullptr);
    return 0;
}

bool CViewBase::IsVisible()
{
    if (!CViewProp::IsVisible())
        return false;
    if (m_pParent != nullptr) {
        BVRect rc;
        GetScreenRect(&rc, nullptr);  // lets the parent's AdjustChildRect run
    }
    return true;
}

int32_t CViewBase::GetScreenRect(BVRect* pOut, const BVRect* pSub)
{
    int32_t nRet = CViewProp::GetScreenRect(pOut, pSub);
    if (nRet == 0 && m_pParent != nullptr)
        m_pParent->AdjustChildRect(this, pOut);
    return nRet;
}

int32_t CViewBase::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    m_nCreateTime = uint32_t(GetTickMs());
    m_pParent = pParent;
    m_pNode = pNode;
    if (m_pInst != nullptr) {
        m_pMssg = m_pInst->m_pMssg;
        m_pDraw = m_pInst->m_pDraw;
        m_fScale = m_pInst->m_fScale;
    }
    if (pParent != nullptr && !m_bOwnLayer)
        m_nLayer = pParent->m_nLayer;
    m_pPropParent = pParent;
    if (pNode == nullptr)
        return 0;
    m_strName = pNode->GetName();
    if (m_strViewId.empty())
        m_strViewId = m_strName;
    Layout();
    return 0;
}

int32_t CViewBase::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible())
        return 0;
    for (CViewBase* pChild : m_lstChild)
        pChild->Draw(nA, nB, nLayer);
    return 0;
}

int32_t CViewBase::DispatchInput(int32_t nKey, int32_t nValue)
{
    if (m_bVisible != 1 || m_bDisabled)
        return BV_ERR_NOTHANDLED;
    const BVInputEvent* pEv = m_pMssg != nullptr ? m_pMssg->GetEvent(0, 0) : nullptr;
    if (pEv == nullptr)
        return BV_ERR_NOTHANDLED;
    const BVInputEvent ev = *pEv;  // handlers may add events
    bool bPointer = ev.nType < BV_KEY_DOWN;
    if (bPointer && m_pInst != nullptr && m_nLayer == m_pInst->m_nTopLayer && !ContainsPoint(ev.nX, ev.nY))
        return BV_ERR_NOTHANDLED;
    for (size_t i = m_lstChild.size(); i-- > 0;) {
        if (i < m_lstChild.size() && m_lstChild[i]->DispatchInput(nKey, nValue) == 0)
            return 0;
    }
    bool bHit = ContainsPoint(ev.nX, ev.nY);
    switch (ev.nType) {
    case BV_MOUSE_LDOWN:
        return onMouseDown(ev.nX, ev.nY, ev.nExtra, bHit);
    case BV_MOUSE_LUP:
        return onMouseUp(ev.nX, ev.nY, ev.nExtra, bHit);
    case BV_MOUSE_RUP:
        return onRightUp(ev.nX, ev.nY, ev.nExtra, bHit);
    case BV_MOUSE_MOVE:
        return onMouseMove(ev.nX, ev.nY, ev.nExtra, bHit);
    case BV_MOUSE_WHEEL:
        return onMouseWheel(ev.nX, ev.nY, ev.nDelta, bHit);
    case BV_KEY_DOWN:
        return onKeyDown(ev.nKey, ev.nExtra);
    case BV_KEY_UP:
        return onKeyUp(ev.nKey, ev.nExtra);
    case BV_KEY_CHAR:
        return onChar(ev.nKey, ev.nExtra);
    default:
        return 0;  // a right press is swallowed here
    }
}

int32_t CViewBase::onTick(int32_t nA, int64_t nB)
{
    for (size_t i = m_lstChild.size(); i-- > 0;) {
        if (i < m_lstChild.size() && m_lstChild[i]->onTick(nA, nB) == 0)
            return 0;
    }
    return BV_ERR_NOTHANDLED;
}

int32_t CViewBase::SendCommand(CViewBase*, const char*, int32_t, void*, void*)
{
    return BV_ERR_NOTHANDLED;
}

CViewBase* CViewBase::HitTest(int32_t nX, int32_t nY)
{
    if (!IsVisible())
        return nullptr;
    for (size_t i = m_lstChild.size(); i-- > 0;) {
        CViewBase* pHit = m_lstChild[i]->HitTest(nX, nY);
        if (pHit != nullptr)
            return pHit;
    }
    return ContainsPoint(nX, nY) ? this : nullptr;
}

CViewBase* CViewBase::FindView(const char* szName)
{
    if (szName == nullptr)
        return nullptr;
    if (m_strName == szName)
        return this;
    for (size_t i = m_lstChild.size(); i-- > 0;) {
        if (m_lstChild[i]->m_strName == szName)
            return m_lstChild[i];
    }
    for (size_t i = m_lstChild.size(); i-- > 0;) {
        CViewBase* pFound = m_lstChild[i]->FindView(szName);
        if (pFound != nullptr)
            return pFound;
    }
    return nullptr;
}

CViewBase* CViewBase::GetChild(int32_t nIndex)
{
    return nIndex >= 0 && nIndex < (int32_t)m_lstChild.size() ? m_lstChild[nIndex] : nullptr;
}

int32_t CViewBase::DeleteChild(CViewBase* pChild)
{
    auto it = std::find(m_lstChild.begin(), m_lstChild.end(), pChild);
    if (it == m_lstChild.end())
        return BV_ERR_NOTHANDLED;
    m_lstChild.erase(it);
    delete pChild;
    return 0;
}

int32_t CViewBase::AddChild(CViewBase* pChild)
{
    if (pChild == nullptr || std::find(m_lstChild.begin(), m_lstChild.end(), pChild) != m_lstChild.end())
        return BV_ERR_NOTHANDLED;
    m_lstChild.push_back(pChild);
    return 0;
}

bool CViewBase::ContainsPoint(int32_t nX, int32_t nY)
{
    if (!IsVisible() || (m_pInst != nullptr && m_nLayer < m_pInst->m_nTopLayer))
        return false;
    if (nX == 0 && nY == 0 && m_pMssg != nullptr) {
        nX = m_pMssg->m_nLastX;
        nY = m_pMssg->m_nLastY;
    }
    int32_t nLeft = m_rcView.left, nTop = m_rcView.top;
    for (CViewBase* p = m_pParent; p != nullptr; p = p->m_pParent) {
        nLeft += p->m_rcView.left;
        nTop += p->m_rcView.top;
    }
    int32_t nScrollX = 0, nScrollY = 0;
    GetScrollOffset(&nScrollX, &nScrollY);
    nLeft -= nScrollX;
    nTop -= nScrollY;
    return nX >= nLeft && nX <= nLeft + GetWidth() && nY >= nTop && nY <= nTop + GetHeight();
}

bool CViewBase::IsDescendant(CViewBase* pView)
{
    if (pView == this)
        return true;
    for (CViewBase* pChild : m_lstChild) {
        if (pChild->IsDescendant(pView))
            return true;
    }
    return false;
}

bool CViewBase::IsFocused()
{
    if (m_bFocus != 1 || !IsVisible() || m_pInst == nullptr)
        return false;
    CViewBase* pFocus = m_pInst->m_pFocusView;
    if (std::find(m_lstFocus.begin(), m_lstFocus.end(), pFocus) != m_lstFocus.end())
        return true;
    for (CViewBase* p = this; p != nullptr; p = p->GetParent()) {
        if (p == pFocus)
            return true;
    }
    return false;
}

int32_t CViewBase::SetVisible(int32_t nFlag)
{
    if (nFlag != 0) {
        if (m_bVisible == 0)
            Invalidate(1, nullptr);
        m_bVisible = uint8_t(nFlag);
        m_nShowTime = uint32_t(GetTickMs());
    } else {
        m_bVisible = 0;
    }
    return 0;
}

int32_t CViewBase::SetEnabled(int32_t nFlag)
{
    m_bDisabled = nFlag == 0 ? 1 : 0;
    return 0;
}

int32_t CViewBase::Invalidate(int32_t nFlag, CViewBase* pStop)
{
    m_bRedraw = uint8_t(nFlag);
    if (pStop == nullptr)
        return 0;
    for (CViewBase* p = m_pParent; p != nullptr; p = p->m_pParent) {
        p->Invalidate(1, nullptr);
        if (p->m_pParent == pStop)
            break;
    }
    return 0;
}

CViewBase* CViewBase::SetFocus(int32_t nFlag)
{
    if (nFlag != 0 && !IsVisible())
        return nullptr;
    m_bFocus = uint8_t(nFlag);
    if (nFlag != 0) {
        if (m_pInst != nullptr)
            m_pInst->SetFocusView(this);
    } else {
        m_bNavigate = 0;
    }
    m_bRedraw = 1;
    return this;
}

int32_t CViewBase::onNavigate(int32_t, int32_t)
{
    return BV_ERR_NOTHANDLED;
}

int32_t CViewBase::SetListener(CViewBase* pListener)
{
    m_pListener = pListener;
    return 0;
}

int32_t CViewBase::SetRect(int32_t nX, int32_t nY, int32_t nWidth, int32_t nHeight)
{
    if (nWidth <= 0)
        nWidth = m_rcView.right - m_rcView.left;
    if (nHeight <= 0)
        nHeight = m_rcView.bottom - m_rcView.top;
    return CViewUtil::SetRect(nX, nY, nWidth, nHeight, &m_rcView);
}

int32_t CViewBase::GetScrollOffset(int32_t* pX, int32_t* pY)
{
    if (m_pParent == nullptr || pX == nullptr || pY == nullptr)
        return 0;
    int32_t nX = 0, nY = 0;
    m_pParent->GetScrollOffset(&nX, &nY);
    *pX = m_pParent->m_nScrollX + nX;
    *pY = m_pParent->m_nScrollY + nY;
    return 0;
}

int32_t CViewBase::AdjustChildRect(CViewBase*, BVRect*)
{
    return 0;
}

int32_t CViewBase::OnData(BVDownData* pData)
{
    BVDownTask* pTask = pData != nullptr ? static_cast<BVDownTask*>(pData->pSource) : nullptr;
    if (pTask == nullptr)
        return 0;
    if (!pTask->strBody.empty() && !pTask->strPath.empty())
        CBaseFile::SaveWhole(pTask->strPath.c_str(), pTask->strBody.data(), (int64_t)pTask->strBody.size());
    delete pTask;
    return 0;
}

int32_t CViewBase::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    if (m_pListener != nullptr && pSender == m_pListener)
        return m_pListener->onCommand(pSender, szName, nCode, pPtr, pData);
    if (m_pParent != nullptr)
        return m_pParent->onCommand(pSender, szName, nCode, pPtr, pData);
    return 0;
}

int32_t CViewBase::onMouseDown(int32_t, int32_t, int32_t, bool) { return BV_ERR_NOTHANDLED; }
int32_t CViewBase::onMouseMove(int32_t, int32_t, int32_t, bool) { return BV_ERR_NOTHANDLED; }
int32_t CViewBase::onMouseUp(int32_t, int32_t, int32_t, bool) { return BV_ERR_NOTHANDLED; }
int32_t CViewBase::onRightUp(int32_t, int32_t, int32_t, bool) { return BV_ERR_NOTHANDLED; }
int32_t CViewBase::onMouseWheel(int32_t, int32_t, int32_t, bool) { return BV_ERR_NOTHANDLED; }
int32_t CViewBase::onKeyDown(uint32_t, int32_t) { return BV_ERR_NOTHANDLED; }
int32_t CViewBase::onKeyUp(uint32_t, int32_t) { return BV_ERR_NOTHANDLED; }
int32_t CViewBase::onChar(uint32_t, int32_t) { return BV_ERR_NOTHANDLED; }

int32_t CViewBase::LoadState(CDornJson* pDoc, CJsonNode* pNode)
{
    for (CViewBase* pChild : m_lstChild)
        pChild->LoadState(pDoc, pNode);
    return 0;
}

int32_t CViewBase::SaveState(CDornJson* pDoc, CJsonNode* pNode)
{
    for (CViewBase* pChild : m_lstChild)
        pChild->SaveState(pDoc, pNode);
    return 0;
}

int32_t CViewBase::Click(int32_t)
{
    return BV_ERR_NOTHANDLED;
}
