/*
 * Loads the audio tracks of a score and mixes them into one 48000 Hz stereo stream. SetJsonData
 * queues a task per entry, OnData turns each answer into a track, and onTick finishes or gives up
 * the load. Play starts a mixer thread whose MixLoop calls MixOnce: decode, resample, sum, stretch
 * to the page's speed, add metronome clicks, write to the renderer. Tracks, clicks and output are
 * shared under the recursive m_mtxMix. A generation counter ties each answer to the load that
 * asked for it.
 */
#include "score/sound/CViewDavaAudio.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "engine/audio/CAudioRndSdl.h"
#include "engine/audio/CFFMpegResample.h"
#include "engine/audio/TDStretch.h"
#include "foundation/BVLog.h"
#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseClock.h"
#include "foundation/CBaseFile.h"
#include "foundation/CBaseObject.h"
#include "foundation/CMd5Hash.h"
#include "gui/core/CViewInst.h"
#include "score/page/CViewDavaImage.h"
#include "media/net/BVDownData.h"
#include "media/net/CDownHttpMng.h"
#include "media/net/CDownHttpWeb.h"
#include "score/page/CDavaScore.h"
#include "score/page/CViewDavaMain.h"

namespace {

// What a download task carries of its "audio" entry, in the task's user bytes.
struct EntryCopy
{
    // Compared with m_nLoadGen when the answer comes; a difference means the load was replaced or
    // given up.
    uint32_t nGen;
    int32_t nType;
    int32_t nVol;   // kNoVol when the entry has none
    int32_t nPlay;  // 0: not mixed at first
};
// The struct is copied in and out with memcpy, so it must stay plain data without pointers or
// strings that need a constructor.
static_assert(sizeof(EntryCopy) == sizeof(BVDownTask::szUser), "entry copy fills the user bytes");
constexpr int32_t kNoVol = INT32_MIN;

bool StartsWith(const std::string& s, const char* p)
{
    return s.compare(0, strlen(p), p) == 0;
}

int16_t Saturate(int32_t v)
{
    // Sums are limited instead of wrapped: 30000 + 10000 gives 32767, where a plain cast would
    // give -25536 and a loud crack.
    return (int16_t)std::clamp(v, -32768, 32767);
}

// Only a regular file is a local copy (a folder of that name is not).
bool IsFile(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void MakeParent(const std::string& strPath)
{
    size_t n = strPath.find_last_of('/');
    // A bare file name or a file right under the root needs no folder made.
    if (n != std::string::npos && n > 0)
        MakeDirs(strPath.substr(0, n + 1).c_str());
}

void SleepMsOnce(int nMs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
}

// The score page as the mixer reads it. The page's members belong to the GUI
// thread: Refresh copies what the mixer thread reads into atomics.
class PageLink : public IDavaAudioPage
{
public:
    explicit PageLink(CViewDavaMain* pPage) : m_pPage(pPage) { Refresh(); }
    void Refresh() override
    {
        m_fSpeed = m_pPage->m_fSpeed;
        m_bBeat = m_pPage->m_aFlag[kFlagBeat] != 0;
        m_nLoopEnd = m_pPage->m_nLoopEnd;
        m_llLoopEndTime = m_pPage->m_nLoopEndTime;
    }
    float GetSpeed() override { return m_fSpeed.load(); }
    bool IsBeatOn() override { return m_bBeat.load(); }
    // This and the two length getters read the page directly. SetJsonData calls them and keeps
    // copies under m_mtxMix, and the mixer thread uses those copies.
    std::vector<int32_t> GetBarStarts() override { return m_pPage->m_lstBarStart; }
    int32_t GetBeatLength() override { return m_pPage->m_nBeatLength; }
    int32_t GetBarLength() override { return m_pPage->m_nBarLength; }
    int32_t GetLoopEndBar() override { return m_nLoopEnd.load(); }
    int64_t GetLoopEndTime() override { return m_llLoopEndTime.load(); }
    int32_t SeekAll(int64_t llMs, int32_t nKeep) override { return m_pPage->SeekAll(llMs, nKeep); }
    void ScrollImageTo(int64_t llMs) override
    {
        if (CViewDavaImage* pImage = m_pPage->Image())
            pImage->Seek(llMs);
    }
    // The main view keeps no resume position for the score page yet.
    int64_t GetResumePosition() override { return 0; }
    void ClearResumePosition() override {}
    void ShowDownloadWait(bool bShow) override
    {
        if (CViewBase* p = m_pPage->FindView("viewTextDownload"))
            p->SetVisible(bShow ? 1 : 0);
    }

private:
    CViewDavaMain* m_pPage;
    std::atomic<float> m_fSpeed{1.0f};
    std::atomic<bool> m_bBeat{false};
    std::atomic<int32_t> m_nLoopEnd{-1};
    std::atomic<int64_t> m_llLoopEndTime{0};
};

}  // namespace

void CViewDavaAudio::Register()
{
    CViewDavaMain::RegisterChild(CViewDavaMain::kAudioName,
                                 [](CViewInst* pInst) -> CViewBase* { return new CViewDavaAudio(pInst); });
}

CViewDavaAudio::CViewDavaAudio(CViewInst* pInst) : CViewDavaBase(pInst)
{
    // A sample frame is therefore 4 bytes (two 16-bit values). The byte counts in MixOnce and the
    // target frame in OpenOutput rely on this format and must change with it.
    m_sFormat.m_nSampleRate = 48000;
    m_sFormat.m_nChannels = 2;
    m_sFormat.m_nBitsPerSample = 16;
}

CViewDavaAudio::~CViewDavaAudio()
{
    // No answer may arrive at a mixer that is going.
    if (CDownHttpMng* pMng = DownMng())
        pMng->RemoveTasks(this);
    // An answer still on its way now fails the generation check in OnData.
    m_nLoadGen++;
    m_bStop = 1;
    m_cvWake.notify_all();
    // Joined before m_mtxMix is taken: the mixer thread needs that lock to finish its pass, so
    // holding it here would deadlock.
    if (m_thMix.joinable())
        m_thMix.join();
    std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
    // MixLoop frees the output when it ends; this call covers a view whose mixer thread was never
    // started, and does nothing harmful the second time.
    FreeOutput();
    m_lstTracks.clear();
}

int32_t CViewDavaAudio::GetTickMsNow()
{
    return GetTickMs();
}

// The clock is handed to the renderer when that is created, so it has to be set before the first
// Play.
void CViewDavaAudio::SetPage(IDavaAudioPage* pPage, CBaseClock* pClock)
{
    m_pPage = pPage;
    m_pScoreClock = pClock;
}

CDownHttpMng* CViewDavaAudio::DownMng() const
{
    CViewInst* pInst = m_pInst ? m_pInst : CViewInst::GetInst();
    if (pInst && pInst->m_pDownMng)
        return pInst->m_pDownMng;
    return CViewInst::GetDownMng();
}

int32_t CViewDavaAudio::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    // A page given through SetPage wins; otherwise the link is built once from the main view that
    // owns this one.
    if (!m_pPage)
        if (auto* pMain = dynamic_cast<CViewDavaMain*>(m_pScorePage)) {
            m_pPageLink = std::make_unique<PageLink>(pMain);
            m_pPage = m_pPageLink.get();
        }
    return CViewBase::CreateFromJson(pParent, pNode);
}

int32_t CViewDavaAudio::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (IsVisible())
        CViewBase::Draw(nA, nB, nLayer);
    return BV_OK;
}

int32_t CViewDavaAudio::DispatchInput(int32_t nKey, int32_t nValue)
{
    CViewBase::DispatchInput(nKey, nValue);
    // The base class sees the input, but its result is dropped so that the input goes on to
    // others.
    return BV_ERR_NOTHANDLED;
}

int32_t CViewDavaAudio::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    return CViewDavaBase::onCommand(pSender, szName, nCode, pPtr, pData);
}

// Accepts a name that can stand as a single file in the download folder. Separators, control
// characters, any ".." and query marks are refused, so "a.mp4?x=1" fails, while bytes above 0x7F
// pass and UTF-8 names are kept.
bool CViewDavaAudio::SafeFileName(const std::string& s)
{
    if (s.empty() || s.size() > 200 || s == "." || s == ".." || s.find("..") != std::string::npos)
        return false;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F || strchr("/\\:?*\"<>|%#", c))
            return false;
    }
    return true;
}

// Maps an address to its place in the download folder: the part after the last slash, or the MD5
// of the whole address when that part is refused. SetJsonData and OnData must get the same path
// for an address, or the kept file is not found again.
std::string CViewDavaAudio::LocalCopy(const std::string& strUrl) const
{
    CViewInst* pInst = m_pInst ? m_pInst : CViewInst::GetInst();
    std::string strFolder = pInst ? pInst->m_strDownFolder : std::string();
    size_t nSlash = strUrl.find_last_of('/');
    std::string strName = nSlash == std::string::npos ? strUrl : strUrl.substr(nSlash + 1);
    if (!SafeFileName(strName)) {
        CMd5Hash md5;
        // The extension keeps the copy out of the file layer's scrambling.
        strName = std::string(md5.GetHexText(strUrl.c_str())) + ".mp4";
    }
    // Joined without a separator, so m_strDownFolder has to end with a slash.
    return strFolder + strName;
}

int32_t CViewDavaAudio::SetJsonData(CJsonNode* pNode)
{
    // A null node keeps the tracks and running loads and just drops the sound already queued.
    if (!pNode) {
        std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
        if (m_pRender)
            m_pRender->Flush();
        return BV_OK;
    }
    CViewDavaBase::SetJsonData(pNode);
    if (m_pPage)
        m_pPage->Refresh();
    // The previous score's loads end here; late answers carry the old generation.
    uint32_t nGen = ++m_nLoadGen;
    CDownHttpMng* pMng = DownMng();
    if (pMng)
        pMng->RemoveTasks(this);
    m_nPending = 0;
    m_bLoadsDone = 0;

    std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
    m_nMusicVol = m_nVoiceVol = m_nGuvolVol = m_nBeatVol = 100;
    m_nBeatLen = m_pPage ? m_pPage->GetBeatLength() : 0;
    m_nBarLen = m_pPage ? m_pPage->GetBarLength() : 0;
    m_lstBars = m_pPage ? m_pPage->GetBarStarts() : std::vector<int32_t>();
    m_sClick0.nOffset = m_sClick1.nOffset = 0;
    // -1 stands for no click yet. Zero would not do, as the first bar starts at 0 and must still
    // click.
    m_llClickBar = m_llClickBeat = -1;
    m_lstTracks.clear();
    m_lstLoadNames.clear();

    CJsonNode* pAudio = nullptr;
    for (CJsonNode* c : pNode->Children())
        if (c->GetName() == "audio") {
            pAudio = c;
            break;
        }
    if (!pAudio) {
        m_pAudio = nullptr;
        return BV_ERR_NOTHANDLED;
    }
    // This reorders the node's own child list, which the loop below follows; entries of equal type
    // keep their document order.
    std::stable_sort(pAudio->m_lstChild.begin(), pAudio->m_lstChild.end(), [](CJsonNode* a, CJsonNode* b) {
        return davascore::ReadInt(a, "type") < davascore::ReadInt(b, "type");
    });
    m_pAudio = pAudio;
    if (pAudio->Children().empty()) {
        m_bEnd = 0;
        m_bFlushPending = 1;
        return BV_OK;
    }
    CViewInst* pInst = m_pInst ? m_pInst : CViewInst::GetInst();
    std::string strBase = pInst ? pInst->m_strHttpBase : std::string();
    bool bDownload = false;
    m_nLoadStart = (uint32_t)Now();
    for (CJsonNode* pEntry : pAudio->Children()) {
        std::string strFile = pEntry->GetString("file");
        // The prefix test also matches https, so a full address is used as it is; anything else is
        // taken as a name below "dava/" on the base address.
        std::string strUrl = StartsWith(strFile, "http") ? strFile : strBase + "dava/" + strFile;
        std::string strLocal = LocalCopy(strUrl);
        auto* pTask = new BVDownTask();
        if (IsFile(strLocal)) {
            // A local path goes through the same queue as a download. OnData tells the two apart
            // by the "http" prefix, and that decides the size check and whether a copy is written.
            pTask->strUrl = strLocal;
        } else {
            pTask->strUrl = strUrl;
            bDownload = true;
        }
        // The target path stays empty: a task whose receiver is gone must not be written anywhere.
        m_lstLoadNames.push_back(pEntry->GetString("name"));
        // A missing "play" counts as 1, and only an explicit 0 mutes the track. A missing "vol"
        // stays distinct from volume 0, so the volume of its type keeps the default of 100.
        EntryCopy e{nGen, davascore::ReadInt(pEntry, "type"),
                    pEntry->FindItem("vol") ? davascore::ReadInt(pEntry, "vol") : kNoVol,
                    (pEntry->FindItem("play") && davascore::ReadInt(pEntry, "play") == 0) ? 0 : 1};
        memcpy(pTask->szUser, &e, sizeof(e));
        // The name does not fit in the user bytes, so the task carries its index instead.
        pTask->nUser = (int32_t)m_lstLoadNames.size() - 1;  // the entry's name in m_lstLoadNames
        pTask->pRecv = this;
        // Counted before queueing, so an answer that arrives while this loop still runs finds
        // itself in the count.
        m_nPending++;
        if (!pMng || pMng->AddTask(pTask, false) != BV_OK) {
            BVLOGW_AT(nullptr, "CViewDavaAudio", "It can't queue audio track %s", strUrl.c_str());
            // A task that was not accepted still belongs to this method; an accepted one is
            // deleted by OnData. The count is taken back too, or the load would never finish.
            delete pTask;
            if (--m_nPending == 0)
                m_bLoadsDone = 1;
        }
    }
    m_bEnd = 0;
    // Sound of the previous score may still be queued in the renderer; the next Play or MixOnce
    // drops it.
    m_bFlushPending = 1;
    if (bDownload && m_pPage && m_nPending.load() > 0)
        m_pPage->ShowDownloadWait(true);
    return BV_OK;
}

// Takes over the task and deletes it on every path past the null check. A track is opened first,
// then kept on disk if it was downloaded, and joins the mix last, so a body that cannot be read
// leaves no file and no track.
int32_t CViewDavaAudio::OnData(BVDownData* pData)
{
    auto* pTask = pData ? static_cast<BVDownTask*>(pData->pSource) : nullptr;
    if (!pTask)
        return BV_OK;
    EntryCopy e;
    memcpy(&e, pTask->szUser, sizeof(e));
    bool bCurrent = e.nGen == m_nLoadGen.load();
    const std::string& strBody = pTask->strBody;
    bool bHttp = StartsWith(pTask->strUrl, "http");
    if (!bCurrent) {
        BVLOGI_AT(nullptr, "CViewDavaAudio", "It drops the answer for %s of an earlier score", pTask->strUrl.c_str());
    } else if (strBody.empty()) {
        BVLOGW_AT(nullptr, "CViewDavaAudio", "It got no audio track from %s", pTask->strUrl.c_str());
    } else if (bHttp && (int64_t)strBody.size() <= kMinTrackBytes) {
        BVLOGW_AT(nullptr, "CViewDavaAudio", "It got only %d bytes for audio track %s", (int)strBody.size(), pTask->strUrl.c_str());
    } else {
        auto pTrack = std::make_unique<CDavaAudioTrack>();
        pTrack->m_bPlay = e.nPlay == 0 ? 0 : 1;
        pTrack->m_nType = e.nType;
        if (e.nVol != kNoVol)
            pTrack->m_nVol = e.nVol;
        std::string strName;
        {
            // The lock covers just the name lookup. Opening parses the whole body and would
            // otherwise hold up the mixer.
            std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
            if (e.nGen == m_nLoadGen.load() && pTask->nUser >= 0 && pTask->nUser < (int32_t)m_lstLoadNames.size())
                strName = m_lstLoadNames[(size_t)pTask->nUser];
        }
        int32_t rc = pTrack->Open(strName.c_str(), (const uint8_t*)strBody.data(), (int64_t)strBody.size());
        if (rc != BV_OK) {
            // Neither cached nor listed: a track without packets would end every pass at once.
            BVLOGW_AT(nullptr, "CViewDavaAudio", "It can't read the audio track %s: %d", pTask->strUrl.c_str(), rc);
        } else {
            if (bHttp) {
                std::string strLocal = LocalCopy(pTask->strUrl);
                // Written beside the target and renamed when complete, so the IsFile test of a
                // later load does not meet a half-written copy.
                std::string strTemp = strLocal + ".tmp";
                MakeParent(strLocal);
                if (WriteWholeFile(strTemp.c_str(), strBody.data(), (int64_t)strBody.size()) ==
                        (int64_t)strBody.size() &&
                    rename(strTemp.c_str(), strLocal.c_str()) == 0) {
                } else {
                    remove(strTemp.c_str());
                    BVLOGW_AT(nullptr, "CViewDavaAudio", "It can't keep the audio track as %s", strLocal.c_str());
                }
            }
            std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
            // Checked again under the lock, as a new score may have been set while this track was
            // being opened; its list must not receive an old track.
            if (e.nGen == m_nLoadGen.load()) {
                // The mixer reads the volume per type, not per track, so with two entries of one
                // type the later answer sets it for both.
                if (e.nVol != kNoVol) {
                    if (e.nType == 2)
                        m_nMusicVol = e.nVol;
                    else if (e.nType == 3)
                        m_nVoiceVol = e.nVol;
                    else if (e.nType == 4)
                        m_nGuvolVol = e.nVol;
                }
                m_lstTracks.push_back(std::move(pTrack));
            }
        }
    }
    delete pTask;
    // An answer of an earlier load must not lower the count of the current one.
    if (bCurrent && e.nGen == m_nLoadGen.load() && --m_nPending == 0)
        m_bLoadsDone = 1;
    return BV_OK;
}

int32_t CViewDavaAudio::onTick(int32_t nA, int64_t nB)
{
    if (m_pPage)
        m_pPage->Refresh();
    if (IsVisible() && !m_bClicksLoaded) {
        // Set before loading, so a click that cannot be had is not asked for again on each tick.
        m_bClicksLoaded = 1;
        LoadClick(0, "beat0.wav");
        LoadClick(1, "beat1.wav");
    }
    if (m_nPending.load() > 0 && TickDiff(Now(), (int32_t)m_nLoadStart) > kLoadTimeoutMs) {
        // A load that never answers must not hold the page: give it up.
        BVLOGW_AT(nullptr, "CViewDavaAudio", "It gives up %d audio track loads", m_nPending.load());
        // The generation moves on before the tasks are removed, so an answer in between is
        // dropped. Tracks that did arrive stay, and the raised flag sends this load through the
        // same finish as a complete one.
        ++m_nLoadGen;
        if (CDownHttpMng* pMng = DownMng())
            pMng->RemoveTasks(this);
        m_nPending = 0;
        m_bLoadsDone = 1;
    }
    // Reads and clears in one step, so each raised flag is handled once even if OnData sets it
    // from elsewhere.
    if (m_bLoadsDone.exchange(0)) {
        int64_t llResume = m_pPage ? m_pPage->GetResumePosition() : 0;
        if (llResume > 0 && m_pPage) {
            m_pPage->SeekAll(llResume, 0);
            m_pPage->ScrollImageTo(llResume);
            m_pPage->ClearResumePosition();
        }
        if (m_pPage)
            m_pPage->ShowDownloadWait(false);
    } else if (m_nPending.load() > 0 && m_pPage) {
        m_pPage->ShowDownloadWait(true);
    }
    CViewDavaBase::onTick(nA, nB);
    return BV_ERR_NOTHANDLED;
}

// Fills one click from the local file or, failing that, from the server, and keeps the download
// for next time. The samples are mixed without conversion, so the WAV has to be 48000 Hz, stereo
// and 16-bit to sound right.
int32_t CViewDavaAudio::LoadClick(int32_t nClick, const char* szName)
{
    Click& c = nClick == 0 ? m_sClick0 : m_sClick1;
    CViewInst* pInst = m_pInst ? m_pInst : CViewInst::GetInst();
    std::string strLocal = (pInst ? pInst->m_strDownFolder : std::string()) + szName;
    std::string strBytes;
    {
        CBaseFile f(strLocal.c_str(), true, -1);
        if (f.GetBuff() && f.GetLength() > 0)
            strBytes.assign(f.GetData(), (size_t)f.GetLength());
    }
    if (strBytes.empty() && pInst && !pInst->m_strHttpBase.empty()) {
        CDownHttpWeb down(nullptr, nullptr);
        std::string strUrl = pInst->m_strHttpBase + "dava/" + szName;
        strBytes = down.Down(strUrl.c_str(), nullptr, nullptr);
        if (!strBytes.empty()) {
            MakeParent(strLocal);
            if (CBaseFile::SaveWhole(strLocal.c_str(), strBytes.data(), (int64_t)strBytes.size()) < 0)
                BVLOGW_AT(nullptr, "CViewDavaAudio", "It can't keep the click %s", strLocal.c_str());
        }
    }
    // Taken after the file and network work, so the mixer waits just for the copying of the
    // samples.
    std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
    c.vData.clear();
    c.nLength = 0;
    c.nOffset = 0;
    // A WAV data chunk is the text "data", a 4-byte little-endian length, then the samples.
    // Without a complete chunk header the click stays empty and MixClick adds nothing.
    size_t nAt = strBytes.find("data");
    if (nAt == std::string::npos || nAt + 8 > strBytes.size())
        return BV_OK;
    const auto* p = (const uint8_t*)strBytes.data() + nAt + 4;
    uint32_t nLen = p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
    size_t nAvail = strBytes.size() - (nAt + 8);
    // The stated length is cut to the bytes really present and rounded down to whole 16-bit
    // values: 1001 becomes 1000 bytes, or 500 values.
    nLen = (uint32_t)std::min<size_t>(nLen, nAvail) & ~1u;
    c.vData.resize(nLen / 2);
    memcpy(c.vData.data(), p + 4, nLen);
    c.nLength = (int32_t)nLen;
    return BV_OK;
}

int32_t CViewDavaAudio::Play()
{
    if (m_pPage)
        m_pPage->Refresh();
    std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
    // A lesson video took the device while the score was paused: take it back
    // before the mixer thread runs again.
    if (m_pRender && m_bOutputOk && m_pRender->LostDevice())
        m_bOutputOk = m_pRender->Start() == BV_OK;
    m_bPaused = 0;
    if (!m_thMix.joinable()) {
        // The output is made here, on the caller's thread: the mixer thread makes no
        // virtual call on this view, which its destruction may be tearing down.
        if (!m_pRender) {
            m_pRender.reset(MakeRenderer());
            m_pRender->m_pClock = m_pScoreClock;
        }
        m_bStop = 0;
        // The new thread first needs m_mtxMix in OpenOutput, so it cannot touch the output before
        // this method lets go of the lock.
        m_thMix = std::thread([this] { CViewDavaAudio::MixLoop(); });
    }
    // The flag is left set, so MixOnce flushes once more and clears it.
    if (m_pRender && m_bFlushPending)
        m_pRender->Flush();
    // Without tracks no block brings a time to the clock, so a clock still at zero is moved on
    // here.
    if (m_lstTracks.empty() && m_pScoreClock && m_pScoreClock->GetTime() == 0)
        m_pScoreClock->Sync(1);
    m_bEnd = 0;
    // Wakes a mixer thread that found no usable output; it then tries to open the output again.
    m_cvWake.notify_all();
    return BV_OK;
}

int32_t CViewDavaAudio::Pause()
{
    std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
    m_bPaused = 1;
    return BV_OK;
}

int32_t CViewDavaAudio::Seek(int64_t llMs, int32_t nKeepQueued)
{
    {
        std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
        if (m_lstTracks.empty())
            return BV_ERR_NOTHANDLED;
    }
    // Seek leaves the mixer paused and the caller has to call Play to go on. Without tracks it
    // returns above and changes nothing.
    Pause();
    std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
    for (auto& t : m_lstTracks)
        t->Seek(llMs);
    // A caller that keeps the queue hears the old sound to its end before the new position.
    if (!nKeepQueued) {
        if (m_pRender)
            m_pRender->Flush();
        if (m_pStretch)
            m_pStretch->clearInput();
    }
    m_sClick0.nOffset = m_sClick1.nOffset = 0;
    // Forgotten so that the bar or beat at the new position clicks even if it was the last one to
    // click.
    m_llClickBar = m_llClickBeat = -1;
    m_bEnd = 0;
    return BV_OK;
}

// Mutes all tracks, then turns on the first track of each wanted type. Modes 0 to 2 are the type
// itself; modes 3 and 4 take up to three types and skip negative ones, so mode 3 with 2, 4, -1
// plays types 2 and 4. Another mode leaves all muted. Muted tracks keep advancing, so a switch in
// mid-play stays in time.
int32_t CViewDavaAudio::SelectTracks(int32_t nMode, int32_t nType1, int32_t nType2, int32_t nType3)
{
    std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
    for (auto& t : m_lstTracks)
        t->m_bPlay = 0;
    auto playFirst = [this](int32_t nType) {
        for (auto& t : m_lstTracks)
            if (t->m_nType == nType) {
                t->m_bPlay = 1;
                return;
            }
    };
    if (nMode >= 0 && nMode <= 2) {
        playFirst(nMode);
    } else if (nMode == 3 || nMode == 4) {
        for (int32_t nType : {nType1, nType2, nType3})
            if (nType >= 0)
                playFirst(nType);
    }
    return BV_OK;
}

bool CViewDavaAudio::HasTrackType(int32_t nType)
{
    std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
    for (auto& t : m_lstTracks)
        if (t->m_nType == nType)
            return true;
    return false;
}

CAudioRndBase* CViewDavaAudio::MakeRenderer()
{
    auto* p = new CAudioRndSdl(nullptr);
    // Its own device beside a lesson video's where the driver gives two;
    // where it gives one, the two hand it over.
    p->SetExclusive(false);
    return p;
}

// Runs on the mixer thread at its start and after each wake from a failed output. Parts that
// already exist are kept, so repeating it is cheap.
int32_t CViewDavaAudio::OpenOutput()
{
    std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
    m_bOutputTried = 1;
    if (!m_pRender) {
        m_pRender.reset(MakeRenderer());
        m_pRender->m_pClock = m_pScoreClock;
    }
    m_bOutputOk = m_pRender->Open(&m_sFormat) == BV_OK;
    if (m_bOutputOk)
        m_pRender->Start();
    else
        BVLOGW_AT(nullptr, "CViewDavaAudio", "The score's audio output can't open");
    if (m_vMix.empty())
        m_vMix.assign(kMixBytes / 2, 0);
    m_sBlock = BVAudioBlock();
    if (!m_pTarget) {
        m_pTarget = av_frame_alloc();
        m_pTarget->nb_samples = kTargetSamples;
        m_pTarget->sample_rate = 48000;
        m_pTarget->format = AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&m_pTarget->ch_layout, 2);
        // On failure the frame is freed and its pointer becomes null, which makes the check below
        // report the failure and keeps MixOnce idle.
        if (av_frame_get_buffer(m_pTarget, 32) < 0)
            av_frame_free(&m_pTarget);
    }
    return m_bOutputOk && m_pTarget ? BV_OK : BV_ERR_FAILED;
}

// The caller must hold m_mtxMix, as MixOnce uses all of these.
void CViewDavaAudio::FreeOutput()
{
    m_pRender.reset();
    if (m_pTarget)
        av_frame_free(&m_pTarget);
    m_vMix.clear();
    m_vMix.shrink_to_fit();
    m_pStretch.reset();
    m_vStretch.clear();
    m_nStretchCap = 0;
}

int32_t CViewDavaAudio::MixLoop()
{
    SetThreadName("doZiri_Audio");
    CViewDavaAudio::OpenOutput();
    while (!m_bStop) {
        if (m_bPaused) {
            SleepMsOnce(2);
            continue;
        }
        // The device went to another output while this one played: nothing
        // is heard until the next Play takes it back.
        {
            std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
            if (m_bOutputOk && m_pRender && m_pRender->LostDevice())
                m_bOutputOk = 0;
        }
        if (!m_bOutputOk || !m_pTarget) {
            // Nothing can be heard: wait for the next Play or the end instead of spinning.
            std::unique_lock<std::recursive_mutex> lk(m_mtxMix);
            // Setting the pause flag makes the wait last until Play clears it or the view stops.
            // The wait releases one level of the recursive lock, so this thread must not hold it
            // already.
            m_bPaused = 1;
            m_cvWake.wait(lk, [this] { return m_bStop || !m_bPaused; });
            if (!m_bStop)
                CViewDavaAudio::OpenOutput();
            continue;
        }
        // Slept without the lock, which gives Play, Pause and Seek a chance to get in between two
        // blocks.
        SleepMsOnce(1);
        MixOnce();
    }
    std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
    FreeOutput();
    CAudioRndSdl::ReleaseThreadState();
    return BV_OK;
}

// Adds the next piece of a click and moves its offset, so a long click spans several blocks.
// Offsets are bytes and samples are 16-bit: with length 10000, offset 8192 and room for 2048
// values, 904 values are added and the offset ends at 10000. The volume is a percentage.
void CViewDavaAudio::MixClick(Click& c, int16_t* pOut, int32_t nValues)
{
    int32_t nVol = m_nBeatVol.load(std::memory_order_relaxed);
    int32_t nFrom = c.nOffset / 2;
    int32_t n = std::min((c.nLength - c.nOffset) / 2, nValues);
    for (int32_t i = 0; i < n; ++i)
        pOut[i] = Saturate(pOut[i] + (nVol * c.vData[(size_t)(nFrom + i)]) / 100);
    c.nOffset += 2 * std::max(n, 0);
}

// Makes and sends at most one block, holding m_mtxMix throughout. The result tells whether a block
// was sent, the pass has ended or there was nothing to do.
int32_t CViewDavaAudio::MixOnce()
{
    std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
    if (!m_pRender || !m_pTarget || m_vMix.empty())
        return kMixIdle;
    if (m_bFlushPending) {
        m_pRender->Flush();
        m_bFlushPending = 0;
        return kMixIdle;
    }
    // Enough queued sound means waiting; mixing further ahead would delay the effect of volume,
    // speed and track changes.
    if (m_lstTracks.empty() || m_pRender->GetQueued() >= kMaxQueued)
        return kMixIdle;

    int32_t nLoopBar = m_pPage ? m_pPage->GetLoopEndBar() : -1;
    int64_t llLoopEnd = m_pPage ? m_pPage->GetLoopEndTime() : 0;
    int32_t nSamples = 0;  // sample frames of the block
    int16_t* pMix = m_vMix.data();
    memset(pMix, 0, (size_t)kTargetSamples * 4);
    for (auto& t : m_lstTracks) {
        BVAudioFrame* f = t->DecodeNext();
        if (!f) {
            // A null frame from a muted track is normal and the others go on; from a played track
            // at its end it ends the whole pass.
            if (t->IsEnd())
                m_bEnd = 1;
            continue;
        }
        // Loop bar 0 or below means no loop. A frame exactly at the loop end is still mixed and
        // the first one after it ends the pass.
        if (nLoopBar > 0 && f->m_llTime > llLoopEnd) {
            av_frame_free(&f->m_pFrame);
            m_bEnd = 1;
            break;
        }
        m_llMixPos = f->m_llTime;
        // The field is the room on the way in and the number of samples made on the way out, so it
        // is restored before each track.
        m_pTarget->nb_samples = kTargetSamples;
        int32_t rc = t->GetResampler()->Resample(f->m_pFrame, m_pTarget);
        av_frame_free(&f->m_pFrame);
        int32_t n = rc == BV_OK ? std::clamp(m_pTarget->nb_samples, 0, kTargetSamples) : 0;
        if (n == 0)
            continue;
        // Tracks of other rates give a few samples more or less: the block spans the longest.
        nSamples = std::max(nSamples, n);
        const auto* pIn = (const int16_t*)m_pTarget->data[0];
        int32_t nVol = 100;
        if (t->m_nType == 2)
            nVol = m_nMusicVol.load(std::memory_order_relaxed);
        else if (t->m_nType == 3)
            nVol = m_nVoiceVol.load(std::memory_order_relaxed);
        else if (t->m_nType == 4)
            nVol = m_nGuvolVol.load(std::memory_order_relaxed);
        bool bScaled = t->m_nType >= 2 && t->m_nType <= 4;
        // Left and right alternate, hence two values per sample frame. Types 2 to 4 are scaled by
        // percent, so 10000 at volume 80 adds 8000; other types are added at full level.
        for (int32_t i = 0; i < 2 * n; ++i) {
            int32_t v = bScaled ? (pIn[i] * nVol) / 100 : pIn[i];
            pMix[i] = Saturate(pMix[i] + v);
        }
    }
    // The end discards whatever was mixed in this pass, and the flag stays up until Play, Seek or
    // SetJsonData clears it.
    if (m_bEnd || nSamples == 0)
        return m_bEnd ? kMixEnd : kMixIdle;

    m_nMixLen = 4 * nSamples;
    m_sBlock.m_pData = (uint8_t*)pMix;
    m_sBlock.m_nLength = m_nMixLen;
    m_sBlock.m_llTime = m_llMixPos;

    float fSpeed = m_pPage ? m_pPage->GetSpeed() : 1.0f;
    if (fSpeed != 1.0f) {
        if (fSpeed != m_fTempo) {
            m_fTempo = fSpeed;
            // A new speed gets a new stretcher, which also drops input held for the old speed.
            m_pStretch.reset();
        }
        if (!m_pStretch) {
            m_pStretch = std::make_unique<TDStretch>();
            m_pStretch->setParameters(48000, 40, 15, 8);
            m_pStretch->setChannels(2);
            m_pStretch->setTempo(m_fTempo);
            m_nStretchBuilds++;
        }
        if (m_vStretch.empty()) {
            m_vStretch.assign(kStretchBytes / 2, 0);
            m_nStretchCap = kStretchBytes;
        }
        int32_t nOut = m_pStretch->process(pMix, nSamples, m_vStretch.data(), m_nStretchCap);
        int32_t nMore = 0;
        // One call may not empty the stretcher, so it is drained with no new input while room is
        // left. Counts are sample frames: after 500 of them the next output goes to value 1000,
        // with 2000 bytes less room.
        while (nOut * 4 < m_nStretchCap &&
               (nMore = m_pStretch->process(nullptr, 0, m_vStretch.data() + 2 * nOut, m_nStretchCap - nOut * 4)) > 0)
            nOut += nMore;
        // The stretcher may hold input until it has enough for output; this block is then heard
        // with a later one.
        if (nOut <= 0)
            return kMixIdle;
        m_sBlock.m_pData = (uint8_t*)m_vStretch.data();
        m_sBlock.m_nLength = nOut * 4;
    } else if (m_pStretch && m_pStretch->getInputCount() > 0) {
        // Held input of an earlier speed would come back later as stale sound.
        m_pStretch->clearInput();
    }

    if (m_pPage && m_pPage->IsBeatOn() && m_nBeatLen > 0) {
        int64_t t = m_sBlock.m_llTime;
        int64_t b = 0;
        // Finds the last bar starting at or before the block, going down to index 1; before that
        // bar the start is taken as 0. With bars 0, 2000, 4000 and time 2500, b is 2000 and d is
        // 500.
        for (size_t i = m_lstBars.size(); i-- > 1;)
            if (m_lstBars[i] <= t) {
                b = m_lstBars[i];
                break;
            }
        int64_t d = t - b;
        // A window shorter than a block lets a bar or beat start fall between two
        // blocks unheard: it spans at least one block, and each start clicks once.
        int64_t nWindow = std::max<int64_t>(kClickWindowMs + 1, ((int64_t)nSamples * 1000 + 47999) / 48000);
        // Start of the beat the block lies in: with b 2000, d 500 and a beat length of 400 this is
        // 2400. The window above rounds the block's length up, so 1024 samples count as 22 ms.
        int64_t llBeat = b + (d / m_nBeatLen) * m_nBeatLen;
        // Clicks are added after stretching, so they keep their pitch and length at any speed.
        auto* pOut = (int16_t*)m_sBlock.m_pData;
        int32_t nValues = m_sBlock.m_nLength / 2;
        if (d < nWindow && b != m_llClickBar) {
            m_llClickBar = b;
            // A bar start is also a beat start; marking it here keeps the beat click from sounding
            // on top of it.
            m_llClickBeat = b;
            m_sClick0.nOffset = 0;
            MixClick(m_sClick0, pOut, nValues);
        } else if (m_sClick0.nOffset > 0 && m_sClick0.nOffset < m_sClick0.nLength) {
            MixClick(m_sClick0, pOut, nValues);
        } else if (d % m_nBeatLen < nWindow && llBeat != m_llClickBeat) {
            m_llClickBeat = llBeat;
            m_sClick1.nOffset = 0;
            MixClick(m_sClick1, pOut, nValues);
        } else if (m_sClick1.nOffset > 0 && m_sClick1.nOffset < m_sClick1.nLength) {
            MixClick(m_sClick1, pOut, nValues);
        }
    }

    // A full renderer gets the same block again after a short sleep. The destructor sets m_bStop
    // without taking the lock held here, so this wait can still be ended; the unsent block is then
    // given up.
    while (m_pRender->Write(&m_sBlock) == BV_ERR_AGAIN) {
        if (m_bStop || m_bPaused || m_pRender->LostDevice())
            return kMixIdle;
        SleepMsOnce(2);
    }
    return kMixSent;
}
