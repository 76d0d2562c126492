/*
 * Fills a table of function pointers that forward to CPlayerMain methods, and creates and deletes
 * the player behind it. Every forwarder takes the player as its first argument, tests it for null
 * and otherwise passes arguments and result through unchanged, so the player's own rules apply
 * from there. BVEngnOps_Create must come before any entry is used, and BVEngnOps_Release ends the
 * life of the handle it stored.
 */
#include "engine/player/BVEngnOps.h"

#include "engine/player/CPlayerMain.h"

namespace {

int32_t SetCallback(CPlayerMain* h, BVNotifyFunc fn, void* pUser)
{
    return h != nullptr ? h->SetCallback(fn, pUser) : BV_ERR_BADARG;
}

int32_t Init(CPlayerMain* h, void* pWindow, int32_t nIgnored, int32_t nWidth, int32_t nHeight, int32_t nFlag)
{
    return h != nullptr ? h->Init(pWindow, nIgnored, nWidth, nHeight, nFlag) : BV_ERR_BADARG;
}

int32_t Open(CPlayerMain* h, const char* szUrl, int32_t nFlag, int64_t llExtra)
{
    return h != nullptr ? h->Open(szUrl, nFlag, llExtra) : BV_ERR_BADARG;
}

int32_t Play(CPlayerMain* h) { return h != nullptr ? h->Play() : BV_ERR_BADARG; }
int32_t Pause(CPlayerMain* h) { return h != nullptr ? h->Pause() : BV_ERR_BADARG; }
int32_t Stop(CPlayerMain* h) { return h != nullptr ? h->Stop() : BV_ERR_BADARG; }
int32_t Lock(CPlayerMain* h, bool bLock) { return h != nullptr ? h->Lock(bLock) : BV_ERR_BADARG; }
int32_t GetStatus(CPlayerMain* h) { return h != nullptr ? h->GetStatus() : 0; }
// The error code is widened to 64 bits, as positions and durations are returned in that width.
int64_t GetDuration(CPlayerMain* h) { return h != nullptr ? h->GetDuration() : int64_t(BV_ERR_BADARG); }
int64_t GetPos(CPlayerMain* h) { return h != nullptr ? h->GetPos() : int64_t(BV_ERR_BADARG); }
int32_t Seek(CPlayerMain* h, int64_t llTarget) { return h != nullptr ? h->Seek(llTarget) : BV_ERR_BADARG; }
int32_t Reserved11(CPlayerMain* h) { return h != nullptr ? h->Reserved11() : BV_ERR_BADARG; }
int32_t SetVolume(CPlayerMain* h, int32_t nVolume) { return h != nullptr ? h->SetVolume(nVolume) : BV_ERR_BADARG; }
int32_t GetVolume(CPlayerMain* h) { return h != nullptr ? h->GetVolume() : BV_ERR_BADARG; }
int32_t CheckActive(CPlayerMain* h) { return h != nullptr ? h->CheckActive() : BV_ERR_BADARG; }
int32_t Reserved19(CPlayerMain* h) { return h != nullptr ? h->Reserved19() : BV_ERR_BADARG; }

int32_t GetParam(CPlayerMain* h, int32_t nId, int32_t nValue, void* pOut)
{
    return h != nullptr ? h->GetParam(nId, nValue, pOut) : BV_ERR_BADARG;
}

int32_t SetParam(CPlayerMain* h, int32_t nId, int32_t nValue, int32_t nValue2, void* pPtr)
{
    return h != nullptr ? h->SetParam(nId, nValue, nValue2, pPtr) : BV_ERR_BADARG;
}

}  // namespace

int32_t BVEngnOps_Create(BVEngnOps* pOps)
{
    if (pOps == nullptr)
        return BV_ERR_BADARG;
    // The addresses are stored one by one, so a new table entry needs its own line here; an
    // unassigned one keeps whatever the host left in it.
    pOps->BVEngn_SetCallback = &SetCallback;
    pOps->BVEngn_Init = &Init;
    pOps->BVEngn_Open = &Open;
    pOps->BVEngn_Play = &Play;
    pOps->BVEngn_Pause = &Pause;
    pOps->BVEngn_Stop = &Stop;
    pOps->BVEngn_Lock = &Lock;
    pOps->BVEngn_GetStatus = &GetStatus;
    pOps->BVEngn_GetDuration = &GetDuration;
    pOps->BVEngn_GetPos = &GetPos;
    pOps->BVEngn_Seek = &Seek;
    pOps->BVEngn_Reserved11 = &Reserved11;
    pOps->BVEngn_SetVolume = &SetVolume;
    pOps->BVEngn_GetVolume = &GetVolume;
    pOps->BVEngn_CheckActive = &CheckActive;
    pOps->BVEngn_Reserved19 = &Reserved19;
    pOps->BVEngn_GetParam = &GetParam;
    pOps->BVEngn_SetParam = &SetParam;
    // A handle already in the table is overwritten without being deleted, so release the table
    // before filling it again.
    CPlayerMain* pPlayer = new CPlayerMain();
    pOps->hPlayer = pPlayer;
    pOps->pInst = pPlayer->GetBaseInst();
    pOps->nVersion = BV_ENGINE_VERSION;
    return BV_OK;
}

int32_t BVEngnOps_Release(BVEngnOps* pOps)
{
    if (pOps == nullptr || pOps->hPlayer == nullptr)
        return BV_ERR_BADARG;
    // pInst came from this player, so it is cleared along with the handle. The function pointers
    // and version stay; the null handle is what makes a second release answer BV_ERR_BADARG.
    delete pOps->hPlayer;
    pOps->hPlayer = nullptr;
    pOps->pInst = nullptr;
    return BV_OK;
}
