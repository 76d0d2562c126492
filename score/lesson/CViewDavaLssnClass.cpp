/*
 * Adds study records, a drop target and restart state to the container base class, which does the
 * actual loading. Everything that shows a class file passes through OpenFile, which also uses up
 * the pending scroll offset and picks the drop container anew. SaveState writes a state node plus
 * a copy of the shown text, and LoadState reads both back and then calls OpenFile, so the pending
 * values must be set before that call.
 */
#include "score/lesson/CViewDavaLssnClass.h"

#include "catalogue/BVJsonText.h"
#include "catalogue/IDavaPages.h"
#include "gui/widgets/content/BVContentRead.h"
#include "score/lesson/BVLessonState.h"

#include "foundation/BVLog.h"
#include "foundation/CBaseFile.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"

#include <algorithm>
#include <cstdlib>
#include <string>

CViewDavaLssnClass::CViewDavaLssnClass(CViewInst* pInst) : CViewCnnt(pInst)
{
    m_nKind = BV_VIEW_PAGE;
}

int32_t CViewDavaLssnClass::Layout()
{
    CViewCnnt::Layout();
    if (m_pParent != nullptr) {
        // This is the parent's height, since the list's rectangle is measured from the parent's
        // top. A parent from 100 to 700 limits the list's bottom to 600.
        const int32_t nParentBottom = m_pParent->m_rcView.bottom - m_pParent->m_rcView.top;
        m_rcView.bottom = std::min(m_rcView.bottom, nParentBottom);
    }
    return BV_OK;
}

int32_t CViewDavaLssnClass::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (IsVisible() && nLayer == m_nLayer)
        CViewCnnt::Draw(nA, nB, nLayer);
    return BV_OK;
}

int32_t CViewDavaLssnClass::OpenFile(const char* szPath, int32_t nFlag)
{
    // Recorded before the file is read, so an open that fails is recorded too. The flag picks the
    // verb: "open a.json" for a nonzero flag, "play a.json" for 0. A null path leaves no record.
    if (szPath != nullptr) {
        IDavaMainHost* pHost = dynamic_cast<IDavaMainHost*>(m_pMainView);
        if (pHost != nullptr)
            pHost->RecordStudy("", 0, (std::string(nFlag != 0 ? "open " : "play ") + szPath).c_str());
    }
    const int32_t nRet = CViewCnnt::OpenFile(szPath, nFlag);
    // Set after the base class has opened the file, then reset, so a restored offset serves one
    // open and the next file starts at 0.
    m_nScrollY = m_nPendingScroll;
    m_nPendingScroll = 0;
    // Cleared before the early return below, so that no pointer to a child of the former content
    // is left behind.
    m_pDropCnnt = nullptr;
    if (m_lstChild.empty())
        return BV_ERR_NOTHANDLED;
    if (nFlag != 0 && m_lstChild.back()->m_nKind == BV_VIEW_CNNT)
        m_pDropCnnt = dynamic_cast<CViewCnnt*>(m_lstChild.back());
    return nRet;
}

int32_t CViewDavaLssnClass::onDropFile(const char* szPath, int32_t nX, int32_t nY)
{
    if (szPath == nullptr || std::string(szPath).find(".json") == std::string::npos)
        return BV_ERR_NOTHANDLED;
    // A drop on the remembered container replaces only that container's content; anywhere else the
    // whole list opens the file and is laid out anew.
    if (m_pDropCnnt != nullptr && m_pDropCnnt->ContainsScreenPoint(nX, nY)) {
        m_pDropCnnt->OpenFile(szPath, 1);
        m_pDropCnnt->Layout();
    } else {
        OpenFile(szPath, 1);
        Layout();
    }
    return BV_OK;
}

int32_t CViewDavaLssnClass::SaveState(CDornJson* pDoc, CJsonNode* pNode)
{
    if (pDoc == nullptr || pNode == nullptr || !IsVisible())
        return BV_OK;
    CJsonNode* pState = pDoc->AddNode(pNode, kStateNode, BV_JSON_OBJECT);
    if (pState == nullptr)
        return BV_OK;
    if (m_bVisible == 1)
        pDoc->AddItemInt(pState, "show", 1);
    if (!m_strJsonFile.empty())
        pDoc->AddItem(pState, "file", m_strJsonFile.c_str());
    pDoc->AddItemInt(pState, "posy", m_nScrollY);
    // The shown text as the list holds it.
    int nLen = 0;
    // Serialized from the content in memory, so the copy does not depend on the class file being
    // readable at the next start.
    const char* szText = m_jsnContent.GetRoot() != nullptr ? m_jsnContent.Serialize(nullptr, &nLen, false) : nullptr;
    if (szText != nullptr && nLen > 0 && m_pInst != nullptr) {
        pDoc->AddItem(pState, "json", kCopyFile);
        const std::string strCopy = m_pInst->m_strDataFolder + kCopyFile;
        // A failed write is only logged; the state node stays and the method still returns BV_OK.
        if (CBaseFile::SaveWhole(strCopy.c_str(), szText, nLen) < 0)
            BVLOGE_AT(nullptr, "DavaClass", "It write %s failed!", strCopy.c_str());
    }
    return BV_OK;
}

int32_t CViewDavaLssnClass::LoadState(CDornJson*, CJsonNode* pNode)
{
    IDavaMainHost* pHost = dynamic_cast<IDavaMainHost*>(m_pMainView);
    // State comes back only for a known user and only on a quick restart; otherwise the members
    // stay untouched.
    if (m_pInst == nullptr || m_pInst->m_strUserId.empty() || pHost == nullptr || !pHost->IsQuickRestart())
        return BV_OK;
    m_nPendingScroll = 0;
    CJsonNode* pState = pNode != nullptr ? pNode->FindNode(kStateNode) : nullptr;
    if (pState == nullptr)
        return BV_OK;
    BVLessonState state;
    state.pScroll = &m_nPendingScroll;
    state.pContent = &m_strPendingContent;
    ReadLessonState(pState, m_pInst->m_strDataFolder, &state);
    const bool bShow = state.bShow;
    const std::string& strFile = state.strFile;
    // ReadLessonState has already written into the members, so they are reset here; otherwise the
    // next open would find values of a state that was not restored.
    if (!bShow || strFile.empty()) {
        m_strPendingContent.clear();
        m_nPendingScroll = 0;
        return BV_OK;
    }
    OpenFile(strFile.c_str(), 1);
    // The conditional yields a temporary vector, so the loop walks a copy of the child list while
    // SetVisible runs.
    for (CViewBase* pPage : m_pMainView != nullptr ? m_pMainView->Children() : std::vector<CViewBase*>()) {
        if (pPage->m_strName == "viewDavaLssn")
            pPage->SetVisible(1);
    }
    SetVisible(1);
    return BV_OK;
}
