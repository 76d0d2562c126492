/*
 * Runs the feeders of one open as a group: Open makes one CPlayMedia per part of the URL, and
 * stop, seek and close then go to each of them. Speeds are summed, while audio-track questions
 * take the first usable answer. OnFlags works the other way round and turns a change of flags into
 * reset packets for the player. The list grows in Open and is emptied only in the destructor, so
 * the feeders still exist after Stop and Close.
 */
#include "engine/player/CMediaEngn.h"

#include <algorithm>

#include "engine/player/CPlayMedia.h"
#include "engine/player/CPlayerBase.h"
#include "foundation/CBaseInst.h"
#include "foundation/CPlayStatus.h"
#include "media/containers/BVPacket.h"

CMediaEngn::CMediaEngn(CBaseInst* pInst, CPlayerBase* pPlayer) : CBaseObject(pInst), m_pPlayer(pPlayer)
{
    SetName("CMediaEngn");
}

CMediaEngn::~CMediaEngn()
{
    // All feeders are told to stop before the first delete, which waits for a thread; the others
    // can wind down meanwhile.
    for (CPlayMedia* p : m_vMedia)
        p->Stop();
    for (CPlayMedia* p : m_vMedia)
        delete p;
    m_vMedia.clear();
}

// The result holds at least one part, since an empty string gives one empty part. "a||b" is cut at
// 1 and 2 and gives "a", "" and "b".
std::vector<std::string> CMediaEngn::SplitParts(const std::string& strUrl)
{
    std::vector<std::string> vParts;
    size_t nFrom = 0;
    for (;;) {
        size_t n = strUrl.find('|', nFrom);
        if (n == std::string::npos) {
            vParts.push_back(strUrl.substr(nFrom));
            break;
        }
        vParts.push_back(strUrl.substr(nFrom, n - nFrom));
        nFrom = n + 1;
    }
    return vParts;
}

int32_t CMediaEngn::Open(const char* szUrl, int64_t llStatusStart, int64_t llStart)
{
    // With the old flags forgotten, the next non-zero flags count as a change in OnFlags.
    m_uLastFlags = 0;
    std::vector<std::string> vParts = SplitParts(szUrl != nullptr ? szUrl : "");
    if (CPlayStatus* pStatus = m_pBaseInst->GetPlayStatus())
        pStatus->m_nPartsOpening = vParts.size() > 1 ? int32_t(vParts.size()) : 0;
    for (const std::string& strPart : vParts) {
        CPlayMedia* pMedia = new CPlayMedia(m_pBaseInst, m_pPlayer, this);
        // Listed before it opens, so that HasFeeder already knows it during the open.
        m_vMedia.push_back(pMedia);
        pMedia->Open(strPart.c_str(), llStatusStart, llStart);
    }
    return BV_OK;
}

int32_t CMediaEngn::Seek()
{
    for (CPlayMedia* p : m_vMedia)
        p->SetSeekDone(false);
    return BV_OK;
}

int32_t CMediaEngn::CheckSeekDone()
{
    // One unfinished feeder keeps the whole seek pending; m_bSeeking falls only when all are done,
    // or when there are none.
    for (CPlayMedia* p : m_vMedia) {
        if (!p->IsSeekDone())
            return BV_ERR_STATE;
    }
    m_pBaseInst->m_bSeeking = false;
    return BV_OK;
}

int32_t CMediaEngn::Stop()
{
    for (CPlayMedia* p : m_vMedia)
        p->Stop();
    return BV_OK;
}

void CMediaEngn::Close()
{
    for (CPlayMedia* p : m_vMedia)
        p->Stop();
    for (CPlayMedia* p : m_vMedia)
        p->Close();
}

bool CMediaEngn::IsClosed()
{
    return std::all_of(m_vMedia.begin(), m_vMedia.end(), [](CPlayMedia* p) { return p->IsClosed(); });
}

bool CMediaEngn::HasFeeder(const void* pFeeder) const
{
    // Compares addresses only and never looks into pFeeder.
    return pFeeder != nullptr && std::find(m_vMedia.begin(), m_vMedia.end(), pFeeder) != m_vMedia.end();
}

uint32_t CMediaEngn::GetDownSpeed(int32_t nWindowMs)
{
    uint32_t nSum = 0;
    for (CPlayMedia* p : m_vMedia)
        nSum += p->GetDownSpeed(nWindowMs);
    return nSum;
}

int32_t CMediaEngn::GetAudioTrackCount()
{
    // Counts are not added up: for a video link and an audio link, the 0 of the first is passed
    // over and the second answers.
    for (CPlayMedia* p : m_vMedia) {
        int32_t n = p->GetAudioTrackCount();
        if (n > 0)
            return n;
    }
    return 0;
}

int32_t CMediaEngn::GetKnownAudioTracks() const
{
    for (CPlayMedia* p : m_vMedia) {
        int32_t n = p->GetKnownAudioTracks();
        if (n > 0)
            return n;
    }
    return 0;
}

int32_t CMediaEngn::GetAudioTrack()
{
    for (CPlayMedia* p : m_vMedia) {
        int32_t n = p->GetAudioTrack();
        if (n >= 0)
            return n;
    }
    // The fallback looks the same as a feeder that answers track 0.
    return 0;
}

int32_t CMediaEngn::SelectAudioTrack(int32_t nIndex)
{
    // The index goes unchanged to each feeder until one accepts it.
    for (CPlayMedia* p : m_vMedia) {
        if (p->SelectAudioTrack(nIndex) == BV_OK)
            return BV_OK;
    }
    return BV_ERR_FAILED;
}

int32_t CMediaEngn::QueryReserved()
{
    for (CPlayMedia* p : m_vMedia)
        p->QueryReserved();
    return BV_ERR_NOTHANDLED;
}

int32_t CMediaEngn::PrepareStop()
{
    for (CPlayMedia* p : m_vMedia)
        p->PrepareStop();
    return BV_ERR_NOTHANDLED;
}

int32_t CMediaEngn::OnFlags(uint32_t uFlags, int64_t llTime, void* pOwner)
{
    // Only a change counts: the second feeder of a media must not wipe what
    // the first one has already announced. It also waits until the reset of
    // the first is through, so that its streams are counted after it.
    std::lock_guard<BVMutex> lk(m_mtxFlags);
    // The exchange stores flags without a reset too, so reset, other flags, reset passes on two
    // resets, but the same reset flags twice in a row only one.
    if (m_uLastFlags.exchange(uFlags) == uFlags)
        return BV_OK;
    if ((uFlags & BV_PKT_RESET) == 0)
        return BV_OK;
    bool bRefused = false;
    for (int32_t nType : {BV_STREAM_VIDEO, BV_STREAM_AUDIO}) {
        BVPacket pkt;
        pkt.m_uFlags = BV_PKT_RESET;
        pkt.m_llPts = llTime;
        pkt.m_nStreamType = nType;
        pkt.m_pOwner = pOwner;
        bRefused = m_pPlayer->OnPacket(&pkt) == BV_ERR_EOS;
    }
    // An engine that a newer open replaced leaves the record to that open.
    if (!bRefused)
        m_pBaseInst->GetPlayStatus()->Reset(true);
    return BV_OK;
}
