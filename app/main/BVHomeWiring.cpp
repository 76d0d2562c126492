/*
 * Registers the home, book, lessons and account pages and lets them reach the current main view
 * through one global host. BVRegisterHomePages only adds two hooks: MainMade registers the pages
 * and binds the host to the new view, MainGone unbinds it. One recursive mutex covers the host and
 * the client facts; calls that need the view give null, an empty string or zero while none is
 * bound.
 */
#include "app/main/BVHomeWiring.h"

#include "app/main/BVPageRegistry.h"
#include "app/main/CViewMain.h"
#include "catalogue/home/BVBookState.h"
#include "catalogue/home/CViewDavaBook.h"
#include "catalogue/home/CViewDavaHome.h"
#include "catalogue/list/CViewDavaListData.h"
#include "catalogue/mine/CViewDavaFeedBack.h"
#include "catalogue/mine/CViewDavaMine.h"
#include "app/report/CRegPlayer.h"
#include "gui/core/CViewInst.h"

#include <mutex>

namespace {

class CMainBookHost : public IDavaBookHost
{
public:
    // Null without a main view or its instance. With an empty user id nothing is filled and the
    // tree is returned as it stands, so its root may be null.
    CDornJson* BookState() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtx);
        if (m_pMain == nullptr || m_pMain->m_pInst == nullptr)
            return nullptr;
        CViewInst* pInst = m_pMain->m_pInst;
        // Filled the first time and again for every other user (after a login).
        if (pInst->m_strUserId != m_strFilledFor || m_pMain->m_jsnBookState.GetRoot() == nullptr) {
            m_strFilledFor = pInst->m_strUserId;
            if (!pInst->m_strUserId.empty() && bvbook::Fill(pInst, &m_pMain->m_jsnBookState))
                ++m_nGen;
        }
        return &m_pMain->m_jsnBookState;
    }
    // Rises by one with each successful fill, so a caller that keeps the last number can tell that
    // the book state was filled anew.
    uint32_t BookStateGeneration() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtx);
        return m_nGen;
    }
    void SetCurrentBook(const std::string& strBook, int32_t nLevel) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtx);
        if (m_pMain != nullptr) {
            m_pMain->m_strCurBook = strBook;
            m_pMain->m_nCurLevel = nLevel;
        }
    }
    std::string CurrentBook() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtx);
        return m_pMain != nullptr ? m_pMain->m_strCurBook : std::string();
    }
    int32_t CurrentLevel() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtx);
        return m_pMain != nullptr ? m_pMain->m_nCurLevel : 0;
    }
    // Recursive, so code run under the lock, such as the fill, may call the host again on the same
    // thread.
    std::recursive_mutex m_mtx;  // guards m_pMain against the main view going
    CViewMain* m_pMain = nullptr;
    // User id of the last fill attempt; cleared when a main view is bound, so the next non-empty
    // id triggers a fill.
    std::string m_strFilledFor;
    uint32_t m_nGen = 0;
};

CMainBookHost g_host;

// Copies the strings under the host's lock; the facts keep their defaults while the main view or
// its m_pRegPlayer is null.
BVClientFacts MainClientFacts()
{
    std::lock_guard<std::recursive_mutex> lock(g_host.m_mtx);
    BVClientFacts facts;
    CRegPlayer* pReg = g_host.m_pMain != nullptr ? g_host.m_pMain->m_pRegPlayer : nullptr;
    if (pReg != nullptr) {
        facts.strDevice = pReg->m_strDevice;
        facts.strScreen = pReg->m_strScreen;
        facts.strSystem = pReg->m_strOs;
    }
    return facts;
}

void MainMade(CViewMainBase* pBase)
{
    CViewMain* pMain = dynamic_cast<CViewMain*>(pBase);
    // For later main views the key is already present, and the creator registered earlier is kept.
    if (!BVHasPage(CViewDavaHome::kPageKey))
        BVRegisterPage(CViewDavaHome::kPageKey, BVCreateDavaHome, BV_PAGE_SHOWN);
    if (!BVHasPage(CViewDavaBook::kPageKey))
        BVRegisterPage(CViewDavaBook::kPageKey, BVCreateDavaBook, BV_PAGE_HIDDEN);
    if (!BVHasPage(CViewDavaTech::kPageKey))
        BVRegisterPage(CViewDavaTech::kPageKey, BVCreateDavaTech, BV_PAGE_HIDDEN);
    if (!BVHasPage(CViewDavaMine::kPageKey))
        BVRegisterPage(CViewDavaMine::kPageKey, BVCreateDavaMine, BV_PAGE_HIDDEN);
    BVSetClientFacts(MainClientFacts);
    CViewDavaHome::RegisterListCreators([](CViewInst* pInst) -> CViewBase* { return new CViewDavaListData(pInst); },
                                        [](CViewInst* pInst) -> CViewBase* { return new CViewDavaListBoard(pInst); });
    {
        // The view is bound before the host is published below, so the first question already
        // meets the new view.
        std::lock_guard<std::recursive_mutex> lock(g_host.m_mtx);
        g_host.m_pMain = pMain;
        g_host.m_strFilledFor.clear();
    }
    BVSetBookHost(&g_host);
}

void MainGone(CViewMainBase* pBase)
{
    std::lock_guard<std::recursive_mutex> lock(g_host.m_mtx);
    // A view that goes after a newer one was bound must not unbind the newer one.
    if (g_host.m_pMain != nullptr && g_host.m_pMain == pBase) {
        g_host.m_pMain = nullptr;
        BVSetBookHost(nullptr);
    }
}

}  // namespace

void BVRegisterHomePages()
{
    BVAddMainHooks(MainMade, MainGone);
}
