#include "app/main/BVLoginWiring.h"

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
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_pMain != nullptr ? m_pMain->SaveStatusNow() : 0;
    }

    std::mutex m_mtx;  // guards m_pMain against the main view going
    CViewMain* m_pMain = nullptr;
};

CMainLoginHost g_host;

}  // namespace

void BVRegisterLoginPage(CViewMain* pMain)
{
    if (!BVHasPage(CViewDavaLogin::kPageKey))
        BVRegisterPage(CViewDavaLogin::kPageKey, BVCreateDavaLogin, BV_PAGE_HIDDEN);
    {
        std::lock_guard<std::mutex> lock(g_host.m_mtx);
        g_host.m_pMain = pMain;
    }
    BVSetLoginHost(&g_host);
}

void BVUnregisterLoginPage(CViewMain* pMain)
{
    std::lock_guard<std::mutex> lock(g_host.m_mtx);
    if (g_host.m_pMain == pMain)
        g_host.m_pMain = nullptr;
}
