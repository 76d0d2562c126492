/*
 * Registers the login page and answers its questions from the current main view. MainMade binds
 * the view to one global host and MainGone clears the pointer under the same mutex; the host
 * itself stays set and then answers empty strings or 0.
 */
#include "app/main/BVLoginWiring.h"

#include "app/main/BVPageRegistry.h"
#include "app/report/CRegPlayer.h"
#include "app/main/CViewMain.h"
#include "catalogue/BVLoginHost.h"
#include "catalogue/CViewDavaLogin.h"

#include <mutex>

namespace {

class CMainLoginHost : public IBVLoginHost
{
public:
    std::string AccountName() override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_pMain != nullptr ? m_pMain->m_strAccount : std::string();
    }
    std::string DeviceOs() override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_pMain != nullptr && m_pMain->m_pRegPlayer != nullptr ? m_pMain->m_pRegPlayer->m_strDevice
                                                                       : std::string();
    }
    int32_t SaveStatusNow() override
    {
        // The lock is held during the save, so the view cannot be unbound midway. The mutex is not
        // recursive: SaveStatusNow must not call back into this host on the same thread.
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_pMain != nullptr ? m_pMain->SaveStatusNow() : 0;
    }

    std::mutex m_mtx;  // guards m_pMain against the main view going
    CViewMain* m_pMain = nullptr;
};

CMainLoginHost g_host;

// Once per main view creation: the page creator and the login host.
void MainMade(CViewMainBase* pBase)
{
    if (!BVHasPage(CViewDavaLogin::kPageKey))
        BVRegisterPage(CViewDavaLogin::kPageKey, BVCreateDavaLogin, BV_PAGE_HIDDEN);
    {
        std::lock_guard<std::mutex> lock(g_host.m_mtx);
        // Null if the view is not a CViewMain; the host then answers as if no view were bound.
        g_host.m_pMain = dynamic_cast<CViewMain*>(pBase);
    }
    BVSetLoginHost(&g_host);
}

// The main view goes: the host answers nothing any more.
void MainGone(CViewMainBase* pBase)
{
    std::lock_guard<std::mutex> lock(g_host.m_mtx);
    // An older view that goes late leaves a newer binding alone.
    if (g_host.m_pMain != nullptr && g_host.m_pMain == pBase)
        g_host.m_pMain = nullptr;
}

}  // namespace

void BVRegisterLoginPage()
{
    BVAddMainHooks(MainMade, MainGone);
}
