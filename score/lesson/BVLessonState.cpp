/*
 * Turns a saved state node into caller-chosen outputs, and carries out a "load" button command by
 * opening a file in a named view. Neither function keeps state of its own. For a read, the caller
 * first points the BVLessonState fields at its own members, and the loop writes straight through
 * them, so a caller that rejects the result must reset those members itself.
 */
#include "score/lesson/BVLessonState.h"

#include "catalogue/BVJsonText.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewBase.h"
#include "gui/widgets/content/BVContentRead.h"

#include <cstdlib>

namespace {

// A state file name: a bare name, nothing that leaves the data folder.
bool IsBareName(const std::string& strName)
{
    return !strName.empty() && strName.find('/') == std::string::npos && strName.find('\\') == std::string::npos &&
           strName.find("..") == std::string::npos;
}

}  // namespace

void ReadLessonState(const CJsonNode* pState, const std::string& strDataFolder, BVLessonState* pOut)
{
    if (pState == nullptr || pOut == nullptr)
        return;
    for (const CJsonItem* pItem : pState->Items()) {
        const std::string& k = pItem->m_strName;
        const std::string v = JsonText(pItem);
        if (k == "show")
            pOut->bShow = atoi(v.c_str()) > 0;
        else if (k == "file")
            pOut->strFile = v;
        else if (k == "posy" && pOut->pScroll != nullptr)
            *pOut->pScroll = atoi(v.c_str());
        else if (k == "play" && pOut->pPlay != nullptr)
            *pOut->pPlay = v;
        else if (k == "seek" && pOut->pSeek != nullptr)
            *pOut->pSeek = strtoll(v.c_str(), nullptr, 10);
        else if (k == "json" && pOut->pContent != nullptr && IsBareName(v))
            *pOut->pContent = ReadContentText(strDataFolder + v);
    }
}

CViewBase* RunLoadCommand(CViewBase* pScope, CViewBase* pSender, const std::string& strCommand)
{
    // With at least seven characters, the search from index 6 and the substr from index 5 stay
    // inside the text.
    if (pScope == nullptr || pSender == nullptr || strCommand.size() < 7)
        return nullptr;
    // The search starts at 6 so that the view name has at least one character. "load list a.json"
    // has its blank at 9, which gives the view "list" and the file "a.json"; without a second
    // blank the rest is the view name and the file is empty.
    const size_t nBlank = strCommand.find(' ', 6);
    const std::string strView = strCommand.substr(5, nBlank == std::string::npos ? std::string::npos : nBlank - 5);
    const std::string strFile = nBlank != std::string::npos ? strCommand.substr(nBlank + 1) : std::string();
    CViewBase* pTarget = pScope->FindView(strView.c_str());
    if (pTarget == nullptr)
        return nullptr;
    pTarget->OpenFile(strFile.c_str(), 0);
    if (CViewBase* pParent = pSender->GetParent()) {
        for (CViewBase* pSibling : pParent->Children()) {
            if (pSibling->m_nKind == BV_VIEW_BTTN)
                pSibling->SetSelected(0);
        }
    }
    pSender->SetSelected(1);
    pSender->SetFocus(1);
    return pTarget;
}
