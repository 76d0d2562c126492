/*
 * Builds a page from a description fetched over HTTP instead of the node its parent passes in.
 * CreateFromJson checks the file name, downloads the text, parses it into the member document and
 * hands the first child to the base class. The page's buttons come back through onCommand, told
 * apart by the sender's name.
 */
#include "app/update/CViewDavaUpgrade.h"

#include "app/update/CViewDavaDownProg.h"
#include "app/main/CViewMain.h"
#include "foundation/BVLog.h"
#include "gui/core/CViewInst.h"
#include "media/net/CDownHttpLib.h"

namespace {

constexpr const char* kTag = "DavaUpgrade";
constexpr int kAttempts = 3;

}  // namespace

CViewDavaUpgrade::CViewDavaUpgrade(CViewInst* pInst) : CViewBase(pInst)
{
}

int32_t CViewDavaUpgrade::CreateFromJson(CViewBase* pParent, CJsonNode*)
{
    // The name is checked before it is joined to the base address, so a refused one causes no
    // request.
    if (m_pInst == nullptr || !BVSafeServerName(m_pInst->m_strUpgradeFile)) {
        BVLOGW_AT(nullptr, kTag, "Upgrade page name refused: %s",
                  m_pInst != nullptr ? m_pInst->m_strUpgradeFile.c_str() : "");
        return BV_ERR_FAILED;
    }
    std::string strUrl = m_pInst->m_strHttpBase + m_pInst->m_strUpgradeFile;
    std::string strText;
    CDownHttpLib down(nullptr, nullptr);
    // An empty answer is asked for again, three requests at most; the first text that arrives ends
    // the loop.
    for (int i = 0; i < kAttempts && strText.empty(); ++i)
        strText = down.Down(strUrl.c_str());
    CJsonNode* pRoot = strText.empty() ? nullptr : m_jsnPage.Parse(strText.data(), (int)strText.size());
    if (pRoot == nullptr || pRoot->ChildCount() == 0) {
        BVLOGW_AT(nullptr, kTag, "No upgrade page from %s.", strUrl.c_str());
        return BV_ERR_FAILED;
    }
    // The page takes its name from the fetched description, as the caller's node is ignored.
    m_strName = pRoot->Children()[0]->GetName();
    CViewBase::CreateFromJson(pParent, pRoot->Children()[0]);
    return 0;
}

int32_t CViewDavaUpgrade::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (nLayer != m_nLayer || !IsVisible())
        return 0;
    return CViewBase::Draw(nA, nB, nLayer);
}

int32_t CViewDavaUpgrade::onCommand(CViewBase* pSender, const char*, int32_t, void*, void*)
{
    std::string strName = pSender != nullptr ? pSender->m_strName : std::string();
    if (strName == "viewBttnExit") {
        CViewMain* pMain = dynamic_cast<CViewMain*>(m_pMainView);
        if (pMain != nullptr)
            pMain->m_bQuit = 1;
    } else if (strName == "viewBttnClose") {
        SetVisible(0);
    }
    return 0;
}
