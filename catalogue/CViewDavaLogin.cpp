/*
 * Runs the login page around three pieces of state: the QR picture, its texture and its uuid.
 * While the code is on show, drawing fetches the picture, turns it into a texture and starts a
 * poll thread. That thread asks the platform about the uuid and leaves a result under m_mtxPoll,
 * which the next tick of the visible page takes, joining the thread before it ends the login or
 * lets drawing fetch a fresh code. Logins that come with a code or an account id skip the picture
 * and meet the QR path in FinishLogin.
 */
#include "catalogue/CViewDavaLogin.h"

#include "catalogue/BVJsonText.h"
#include "catalogue/BVLoginHost.h"
#include "catalogue/CDavaDataRec.h"
#include "catalogue/CViewDavaCate.h"
#include "engine/video/CFFMpegResizeCC.h"
#include "engine/video/CVideoDecFFMpeg.h"
#include "foundation/BVLog.h"
#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilText.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseFile.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMssg.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/CViewBttn.h"
#include "media/net/CDownHttpWeb.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

namespace {

// Render type of a plain RGBA texture.
constexpr int32_t kRenderRgba = 200;

// Linux takes at most 15 characters and refuses a longer name, leaving the old one in place;
// "bvWxLogin" has 9.
void NameThread(const char* szName)
{
    pthread_setname_np(pthread_self(), szName);
}

}  // namespace

// The array needs this definition before C++17, because FetchFailed indexes it at run time.
constexpr int32_t CViewDavaLogin::kRetryMs[];

CViewDavaLogin::CViewDavaLogin(CViewInst* pInst)
    : CViewDavaBase(pInst)
{
    m_nKind = BV_VIEW_PAGE;
}

CViewDavaLogin::~CViewDavaLogin()
{
    // The order matters. The flag is set first, then the notify under m_mtxPoll wakes a pausing
    // thread. Under m_mtxDown the thread has either made its downloader, which is stopped here, or
    // will see the flag before making one.
    m_bStopping = true;
    {
        std::lock_guard<std::mutex> lock(m_mtxPoll);
        m_cvStop.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxDown);
        if (m_pPollDown)
            m_pPollDown->Stop();
    }
    // The thread uses m_pPollDown and m_pWx through plain pointers and without a lock, so both may
    // be freed only after this join.
    if (m_thPoll.joinable())
        m_thPoll.join();
    m_pPollDown.reset();
    m_pWx.reset();
    DropTexture();
}

CViewBase* BVCreateDavaLogin(CViewInst* pInst)
{
    return new CViewDavaLogin(pInst);
}

void CViewDavaLogin::SetHostCallback(BVLoginHostFunc fn, void* pUser)
{
    m_fnHost = fn;
    m_pHostUser = pUser;
}

int32_t CViewDavaLogin::Layout()
{
    // The program draws no title bar of its own, so the page keeps its top.
    return CViewDavaBase::Layout();
}

int32_t CViewDavaLogin::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    // A page description in the document folder replaces the one passed in, but only when the file
    // loads and holds kPageKey; otherwise pNode stays in use. The document is a member, so it
    // outlives this call.
    CJsonNode* pUse = pNode;
    if (m_pInst != nullptr) {
        std::string strOwn = m_pInst->m_strDocFolder + kOwnResource;
        if (FileExists(strOwn.c_str())) {
            CJsonNode* pRoot = m_jsnOwn.LoadFile(strOwn.c_str());
            CJsonNode* pFound = pRoot != nullptr ? pRoot->FindNode(kPageKey) : nullptr;
            if (pFound != nullptr)
                pUse = pFound;
        }
    }
    CViewDavaBase::CreateFromJson(pParent, pUse);
    m_pWx = std::make_unique<CWxUserFunc>(m_pInst);
    // m_nPlatformKind is read here once, so it must be set before the page is created. Any kind
    // but 2 gets the desktop block. Without the block m_pQrBox stays null, which is why its users
    // test it.
    CViewBase* pKind = FindView(m_nPlatformKind == 2 ? "viewBaseLoginAndroid" : "viewBaseLoginPC");
    if (pKind != nullptr) {
        pKind->SetVisible(1);
        m_pQrBox = pKind->FindView("viewTextCode");
    }
    Layout();
    return 0;
}

// The category bar is switched the opposite way, so the login page and the bar are not on show
// together after this call.
int32_t CViewDavaLogin::SetVisible(int32_t nFlag)
{
    CViewDavaBase::SetVisible(nFlag);
    if (CViewBase* pCate = FindPage(kCatePage))
        pCate->SetVisible(nFlag ? 0 : 1);
    if (nFlag)
        BVLOGI_AT(nullptr, kTag, "show view: %d", 1);
    return 0;
}

void CViewDavaLogin::ShowChild(const char* szName, bool bShow)
{
    if (CViewBase* pView = FindView(szName))
        pView->SetVisible(bShow ? 1 : 0);
}

void CViewDavaLogin::CallHost(int32_t nCode)
{
    if (m_fnHost != nullptr)
        m_fnHost(m_pHostUser, nCode, 0, 0, nullptr);
}

// The account name comes from the login host and stays empty without one. Without an instance
// there is no database address, so nothing is written.
void CViewDavaLogin::PostUsage(const char* szName)
{
    std::string strAccount;
    if (IBVLoginHost* pHost = BVGetLoginHost())
        strAccount = pHost->AccountName();
    CDornJson jsn;
    CJsonNode* pRec = jsn.GetRoot();
    jsn.AddItem(pRec, "user", strAccount.c_str());
    jsn.AddItem(pRec, "name", szName);
    jsn.AddItem(pRec, "ver", m_pInst != nullptr ? m_pInst->m_strVersion.c_str() : "");
    jsn.AddItem(pRec, "os", m_pInst != nullptr ? m_pInst->m_strOsName.c_str() : "");
    if (m_pInst != nullptr)
        CDavaDataRec(m_pInst->m_strDbBase, m_pInst->m_pDownMng).Write("wx_login", pRec, "", false, false);
}

// Returns 0 once the terms are agreed to. Otherwise it shows the hint, notes the time for onTick
// to hide it after kHintMs, and returns a nonzero code on which onCommand drops the button press.
int32_t CViewDavaLogin::CheckAgreed()
{
    if (m_bAgreed)
        return 0;
    ShowChild("viewTextAgreed", true);
    m_nHintShownAt = GetTickMs();
    // 0 stands for "not shown".
    if (m_nHintShownAt == 0)
        m_nHintShownAt = 1;
    return BV_ERR_NOTHANDLED;
}

int32_t CViewDavaLogin::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    const std::string strCmd = szName != nullptr ? szName : "";
    if (strCmd == "viewBttnScanCode") {
        // Posted before the terms are checked, so a press that is then held back by the hint is
        // counted too.
        PostUsage("Scan");
        if (CheckAgreed() != 0)
            return 0;
        // A second press hides the code again. Only flags and the box change here; Draw makes or
        // drops the texture to match. The picture itself is kept, so showing the code again needs
        // no new fetch while its poll is still open.
        m_bQrShown = !m_bQrShown;
        if (m_bQrShown)
            m_nQrShownAt = GetTickMs();
        if (m_pQrBox != nullptr)
            m_pQrBox->SetVisible(m_bQrShown ? 1 : 0);
    } else if (strCmd == "viewBttnIconWeixin" || strCmd == "viewBttnIconApple" || strCmd == "viewBttnIconHuawei") {
        if (strCmd == "viewBttnIconWeixin")
            PostUsage("Bttn");
        if (CheckAgreed() != 0)
            return 0;
        m_bQrShown = false;
        CallHost(strCmd == "viewBttnIconWeixin" ? BV_HOST_WXAPP
                                                : strCmd == "viewBttnIconApple" ? BV_HOST_APPLE : BV_HOST_HUAWEI);
    } else if (strCmd == "viewBttnAgreed") {
        m_bAgreed = !m_bAgreed;
        ShowChild("viewTextAgreed", false);
    } else if (strCmd == "viewBttnUserService") {
        // One button covers the links to both texts, so the last pointer position picks one. With
        // a right edge of 1080, x = 500 opens the first text and x = 540 the second.
        BVRect rc;
        GetScreenRect(&rc, nullptr);
        int32_t nX = m_pInst != nullptr && m_pInst->m_pMssg != nullptr ? m_pInst->m_pMssg->m_nLastX : 0;
        ShowChild(nX < rc.right / 2 ? "viewCnntText001" : "viewCnntText002", true);
        ShowChild("viewBttnTextClose", true);
    } else if (strCmd == "viewBttnTextClose") {
        ShowChild("viewCnntText001", false);
        ShowChild("viewCnntText002", false);
        ShowChild("viewBttnTextClose", false);
        // The host hears of the closing only when ShowTermsText opened the text, not when the user
        // did so on this page.
        if (m_bTermsFromOutside)
            CallHost(BV_HOST_TERMSCLOSED);
        m_bTermsFromOutside = false;
    } else {
        return CViewDavaBase::onCommand(pSender, szName, nCode, pPtr, pData);
    }
    return 0;
}

int32_t CViewDavaLogin::ShowTermsText(bool bFirst)
{
    ShowChild(bFirst ? "viewCnntText001" : "viewCnntText002", true);
    ShowChild("viewBttnTextClose", true);
    m_bTermsFromOutside = true;
    return 0;
}

// May be called at any time and more than once: the id goes back to 0, which stands for "no
// texture" here and in Draw.
void CViewDavaLogin::DropTexture()
{
    if (m_nQrTexture != 0 && m_pInst != nullptr && m_pInst->m_pDraw != nullptr)
        m_pInst->m_pDraw->DeleteTexture(m_nQrTexture);
    m_nQrTexture = 0;
}

// Brings the texture in line with m_bQrShown: shown with a texture draws it, shown without one
// tries to make it, hidden with one drops it. The texture work is done only in the pass for the
// page's own layer.
int32_t CViewDavaLogin::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible())
        return 0;
    CViewDavaBase::Draw(nA, nB, nLayer);
    if (nLayer != m_nLayer)
        return 0;
    if (m_bQrShown && m_nQrTexture != 0) {
        if (m_pQrBox != nullptr && m_pQrBox->IsVisible() && m_pDraw != nullptr) {
            BVRect rc;
            m_pQrBox->GetScreenRect(&rc, nullptr);
            m_pDraw->DrawTexture(&rc, int32_t(m_nQrTexture), nullptr, nullptr, kRenderRgba, 0.0f);
        }
    } else if (m_bQrShown) {
        // Reached on each such pass until a texture exists, so the retry time kept by FetchFailed
        // is what spaces out the fetches.
        MakeQrTexture();
    } else if (m_nQrTexture != 0) {
        DropTexture();
    }
    return 0;
}

bool CViewDavaLogin::JpegSize(const std::string& strJpeg, int32_t* pWidth, int32_t* pHeight)
{
    // Walks the segments from the start marker to the frame header without decoding anything.
    // After FF D8, a segment FF E0 00 10 has length 16, so i moves from 2 to 20. A frame header
    // with 01 AE at i + 5 gives a height of 430.
    const auto* p = reinterpret_cast<const uint8_t*>(strJpeg.data());
    const size_t n = strJpeg.size();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    size_t i = 2;
    while (i + 4 <= n) {
        if (p[i] != 0xFF)
            return false;
        const uint8_t nMarker = p[i + 1];
        if (nMarker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        // The length counts its own two bytes but not the marker, so less than 2 is malformed and
        // the next marker lies at i + 2 + nLen. The test against n keeps the whole segment inside
        // the data.
        const size_t nLen = size_t(p[i + 2]) << 8 | p[i + 3];
        if (nLen < 2 || i + 2 + nLen > n)
            return false;
        // Start of frame: every SOFn but the huffman, arithmetic and JPEG-extension markers.
        if (nMarker >= 0xC0 && nMarker <= 0xCF && nMarker != 0xC4 && nMarker != 0xC8 && nMarker != 0xCC) {
            // The size fields end at i + 8. With nLen of at least 7 and the segment inside the
            // data, those reads stay in range.
            if (nLen < 7)
                return false;
            *pHeight = int32_t(p[i + 5]) << 8 | p[i + 6];
            *pWidth = int32_t(p[i + 7]) << 8 | p[i + 8];
            return true;
        }
        i += 2 + nLen;
    }
    return false;
}

// Drops the picture so that the next attempt fetches a new one, and sets the earliest time for it.
// Failures in a row wait 2000, 5000 and then 10000 ms; the index stays at 2 from the third on.
void CViewDavaLogin::FetchFailed()
{
    m_strQrPicture.clear();
    const int32_t nIndex = m_nQrFailures < 3 ? m_nQrFailures : 2;
    ++m_nQrFailures;
    m_nQrRetryAt = GetTickMs() + kRetryMs[nIndex];
    ShowChild(kFailView, true);
}

// Works in steps: a picture kept from before or freshly fetched, a size check, decoding,
// conversion to RGBA, upload, and the poll for its uuid. A failed fetch, decode or conversion goes
// through FetchFailed, which shows the failure view; the early returns before the fetch only mean
// "not yet".
int32_t CViewDavaLogin::MakeQrTexture()
{
    if (m_strQrPicture.empty()) {
        if (m_thPoll.joinable())
            return BV_ERR_NOTHANDLED;  // the tick joins the last poll first
        if (m_nQrFailures > 0 && TickDiff(m_nQrRetryAt, GetTickMs()) > 0)
            return BV_ERR_NOTHANDLED;
        if (m_pWx == nullptr)
            return BV_ERR_NOTHANDLED;
        // The facts are copied here, before any poll thread starts, because FetchUser on that
        // thread reads the copy and not the instance.
        m_pWx->TakeFacts();
        m_strQrPicture = m_pWx->GetQrCode(m_strUuid);
        if (m_strQrPicture.empty()) {
            FetchFailed();
            return BV_ERR_NOTHANDLED;
        }
    }
    int32_t nWidth = 0, nHeight = 0;
    AVFrame* pSrc = nullptr;
    // Only a JPEG of a sane size is decoded at all.
    if (m_strQrPicture.size() <= CWxUserFunc::kMaxQrBytes && JpegSize(m_strQrPicture, &nWidth, &nHeight) &&
        nWidth > 0 && nHeight > 0 && nWidth <= CWxUserFunc::kMaxQrSide && nHeight <= CWxUserFunc::kMaxQrSide) {
        CVideoDecFFMpeg dec(nullptr);
        pSrc = dec.DecodePicture(reinterpret_cast<const uint8_t*>(m_strQrPicture.data()),
                                 int32_t(m_strQrPicture.size()), AV_CODEC_ID_MJPEG);
    }
    // The size is tested again on the decoded frame, since the RGBA buffer is allocated from that
    // and not from the header values. av_frame_free accepts a null frame, so one path serves both
    // cases.
    if (pSrc == nullptr || pSrc->width > CWxUserFunc::kMaxQrSide || pSrc->height > CWxUserFunc::kMaxQrSide) {
        av_frame_free(&pSrc);
        BVLOGW_AT(nullptr, kTag, "The QR picture is not a JPEG of up to %d pixels: fetched again later.",
                  CWxUserFunc::kMaxQrSide);
        FetchFailed();
        return BV_ERR_NOTHANDLED;
    }
    // The YUVJ formats are FFmpeg's deprecated names for full-range YUV. The plain format with the
    // range set apart says the same; without the range the samples would count as limited range
    // and the contrast would change.
    switch (pSrc->format) {
    case AV_PIX_FMT_YUVJ420P: pSrc->format = AV_PIX_FMT_YUV420P; pSrc->color_range = AVCOL_RANGE_JPEG; break;
    case AV_PIX_FMT_YUVJ422P: pSrc->format = AV_PIX_FMT_YUV422P; pSrc->color_range = AVCOL_RANGE_JPEG; break;
    case AV_PIX_FMT_YUVJ444P: pSrc->format = AV_PIX_FMT_YUV444P; pSrc->color_range = AVCOL_RANGE_JPEG; break;
    default: break;
    }
    AVFrame* pDst = av_frame_alloc();
    bool bOk = false;
    if (pDst != nullptr) {
        pDst->width = pSrc->width;
        pDst->height = pSrc->height;
        pDst->format = AV_PIX_FMT_RGBA;
        CFFMpegResizeCC cc(nullptr);
        // Rows are aligned to 32 bytes, so a row can be longer than its pixels: 430 pixels take
        // 1720 bytes but the row is 1728. That is why the upload gets linesize[0] as well as the
        // width.
        bOk = av_frame_get_buffer(pDst, 32) == 0 && cc.Convert(pSrc, pDst) == 0;
    }
    if (bOk && m_pDraw != nullptr) {
        m_nQrTexture = m_pDraw->CreateTexture();
        m_pDraw->LoadTexture(m_nQrTexture, pDst->width, pDst->height, pDst->linesize[0], 4, pDst->data[0]);
        m_nQrWidth = pDst->width;
        m_nQrHeight = pDst->height;
    }
    av_frame_free(&pDst);
    av_frame_free(&pSrc);
    if (!bOk) {
        FetchFailed();
        return BV_ERR_NOTHANDLED;
    }
    m_nQrFailures = 0;
    ShowChild(kFailView, false);
    // Assigning to a thread that is still joinable would end the program, so a running or unjoined
    // poll is left alone. This happens when the code was hidden and shown again: the old poll
    // still waits for the same uuid.
    if (!m_thPoll.joinable() && !m_strUuid.empty()) {
        {
            std::lock_guard<std::mutex> lock(m_mtxPoll);
            m_strPollUuid = m_strUuid;
            m_strPollResult.clear();
            m_nPollEnd = PollEnd::None;
        }
        m_thPoll = std::thread([this] { PollProc(); });
    }
    return 0;
}

// The wait returns the value of the predicate, so the negation gives true after a full pause and
// false once m_bStopping is set. The destructor's notify cuts a pause short.
bool CViewDavaLogin::PollPause(int32_t nMs)
{
    std::unique_lock<std::mutex> lock(m_mtxPoll);
    return !m_cvStop.wait_for(lock, std::chrono::milliseconds(nMs), [this] { return m_bStopping.load(); });
}

// Asks the platform in a loop, with a pause before each request, until there is a final answer or
// the page goes. It hands back one result under m_mtxPoll and touches no view; all work on the
// page is left to onTick.
void CViewDavaLogin::PollProc()
{
    NameThread("bvWxLogin");
    static const std::regex kErr("window\\.wx_errcode=(\\d+)");
    static const std::regex kCode("window\\.wx_code='([^']+)'");
    const std::string strBase = CWxUserFunc::PollBase();
    std::string strUuid;
    {
        std::lock_guard<std::mutex> lock(m_mtxPoll);
        strUuid = m_strPollUuid;
    }
    // Callers return right after this, because onTick joins the thread on the UI side as soon as
    // it sees the result.
    auto finish = [this](PollEnd nEnd, const std::string& strResult) {
        std::lock_guard<std::mutex> lock(m_mtxPoll);
        m_nPollEnd = nEnd;
        m_strPollResult = strResult;
    };
    if (strUuid.empty() || !IsHttpUrl(strBase)) {
        finish(PollEnd::Failed, "unknown");
        return;
    }
    CDownHttpWeb* pDown = nullptr;
    for (;;) {
        if (!PollPause(kPollPauseMs))
            return;
        if (pDown == nullptr) {
            // Made once and reused for the later requests. The stop flag is read under the same
            // lock the destructor takes, so no downloader can appear after the destructor has
            // looked for one.
            std::lock_guard<std::mutex> lock(m_mtxDown);
            if (m_bStopping)
                return;
            m_pPollDown = std::make_unique<CDownHttpWeb>(nullptr, nullptr);
            m_pPollDown->SetStopQuery([this] { return m_bStopping.load(); });
            pDown = m_pPollDown.get();
        }
        // The uuid goes in without encoding because GetQrCode and LoadState let only an
        // IsPlainToken text into m_strUuid.
        std::string strUrl = strBase + "/connect/l/qrconnect?uuid=" + strUuid;
        std::string strReply = pDown->Down(strUrl.c_str());
        if (m_bStopping)
            return;
        std::smatch m;
        if (strReply.empty() || !std::regex_search(strReply, m, kErr))
            continue;
        // An answer with wx_errcode=405 and wx_code='abc' gives nErr 405 and strCode "abc". An
        // empty answer, one without a number, a 404, or a 405 without a code leads to another
        // round.
        const int nErr = atoi(m[1].str().c_str());
        if (nErr == 404)
            continue;
        if (nErr == 402 || nErr == 403) {
            finish(PollEnd::Failed, nErr == 402 ? "expire" : "cancel");
            return;
        }
        if (nErr != 405) {
            finish(PollEnd::Failed, "unknown");
            return;
        }
        if (!std::regex_search(strReply, m, kCode))
            continue;
        const std::string strCode = m[1];
        // The requests run without the page's lock, so the UI tick never waits for the network.
        BVWxUser user;
        // The flag true picks the QR application's id and secret, which must match the application
        // the code was issued for. One more attempt follows after a pause, unless the page is
        // going.
        int32_t nRet = m_pWx->FetchUser(strCode, true, user);
        if (nRet != BV_OK && PollPause(kPollPauseMs))
            nRet = m_pWx->FetchUser(strCode, true, user);
        // The window only hides its code: the log says why nobody was logged in.
        if (nRet != BV_OK)
            BVLOGW_AT(nullptr, kTag, "GetUserInfo failed: %08X: the scanned code gave no user.", uint32_t(nRet));
        // Result and user are set under one lock, so the tick cannot see PollEnd::Code before the
        // user that belongs to it.
        std::lock_guard<std::mutex> lock(m_mtxPoll);
        m_nPollEnd = PollEnd::Code;
        m_strPollResult = strCode;
        if (nRet == BV_OK) {
            m_userPending = user;
            m_bUserReady = true;
        }
        return;
    }
}

// Clicks the bar's own button rather than showing the page directly, so the bar runs its normal
// switch between categories.
void CViewDavaLogin::PressHome()
{
    auto* pCate = dynamic_cast<CViewDavaCate*>(FindPage(kCatePage));
    if (pCate != nullptr && pCate->m_pBttnHome != nullptr)
        pCate->m_pBttnHome->Click(0);
}

// A null pUser means the code gave no user: nothing is applied or saved, but the page still closes
// and Home opens. With a user, the instance is filled before the status is saved, and the id is
// kept for LoginWithAccount to compare with.
void CViewDavaLogin::FinishLogin(const BVWxUser* pUser)
{
    if (pUser != nullptr) {
        if (m_pWx != nullptr)
            m_pWx->ApplyUser(*pUser);
        m_strVerifiedId = pUser->strUnionId;
        if (IBVLoginHost* pHost = BVGetLoginHost())
            pHost->SaveStatusNow();
    }
    // Hidden first: the category bar shows again, so its Home button can be pressed.
    SetVisible(0);
    PressHome();
}

int32_t CViewDavaLogin::onTick(int32_t nA, int64_t nB)
{
    int32_t nRet = CViewDavaBase::onTick(nA, nB);
    if (IsVisible()) {
        PollEnd nEnd;
        bool bUser = false;
        BVWxUser user;
        {
            // The result is copied and reset in one step, so it is handled once. While the page is
            // hidden it is not taken, and the thread stays unjoined until the page shows again or
            // is destroyed.
            std::lock_guard<std::mutex> lock(m_mtxPoll);
            nEnd = m_nPollEnd;
            if (nEnd != PollEnd::None) {
                bUser = m_bUserReady;
                user = m_userPending;
                m_bUserReady = false;
                m_nPollEnd = PollEnd::None;
                m_strPollResult.clear();
            }
        }
        if (nEnd != PollEnd::None) {
            // The thread has left its result and ends at once.
            if (m_thPoll.joinable())
                m_thPoll.join();
            // Done for both endings. After a failed poll m_bQrShown is still set, so the next Draw
            // finds neither texture nor picture and fetches a new code.
            m_strQrPicture.clear();
            DropTexture();
            if (nEnd == PollEnd::Code) {
                m_strUuid.clear();
                m_bQrShown = false;
                if (m_pQrBox != nullptr)
                    m_pQrBox->SetVisible(0);
                FinishLogin(bUser ? &user : nullptr);
            }
        }
    }
    if (m_nHintShownAt != 0 && TickSince(m_nHintShownAt) > kHintMs) {
        m_nHintShownAt = 0;
        ShowChild("viewTextAgreed", false);
    }
    return nRet;
}

// Takes a code issued to the other application, not the QR one, hence the flag false. It runs on
// the calling thread, sleeps included, and tries twice. A failure is only logged: the return value
// is 0 either way.
int32_t CViewDavaLogin::LoginWithCode(const char* szCode)
{
    SleepMs(100);
    int32_t nRet = BV_ERR_FAILED;
    BVWxUser user;
    if (m_pWx != nullptr) {
        m_pWx->TakeFacts();
        nRet = m_pWx->FetchUser(szCode != nullptr ? szCode : "", false, user);
        if (nRet != BV_OK) {
            SleepMs(200);
            nRet = m_pWx->FetchUser(szCode != nullptr ? szCode : "", false, user);
        }
    }
    if (nRet != BV_OK) {
        BVLOGI_AT(nullptr, kTag, "GetUserInfo failed: %08X", uint32_t(nRet));
        return 0;
    }
    FinishLogin(&user);
    return 0;
}

int32_t CViewDavaLogin::LoginWithAccount(const char* szId)
{
    const std::string strId = szId != nullptr ? szId : "";
    // The empty id is refused first because m_strVerifiedId starts empty and would otherwise match
    // it.
    if (strId.empty() || strId != m_strVerifiedId || m_pInst == nullptr) {
        BVLOGW_AT(nullptr, kTag, "An account login without a confirmed platform session is refused.");
        return BV_ERR_STATE;
    }
    std::string strAccount, strDevice;
    if (IBVLoginHost* pHost = BVGetLoginHost()) {
        strAccount = pHost->AccountName();
        strDevice = pHost->DeviceOs();
    }
    CDornJson jsn;
    CJsonNode* pRec = jsn.GetRoot();
    jsn.AddItem(pRec, "user", strId.c_str());
    jsn.AddItem(pRec, "userName", "Moxtrail");
    jsn.AddItem(pRec, "deviceID", strAccount.c_str());
    jsn.AddItem(pRec, "deviceOS", strDevice.c_str());
    CDavaDataRec(m_pInst->m_strDbBase, m_pInst->m_pDownMng).Write("user", pRec, "", false, true);
    BVWxUser user;
    user.strUnionId = strId;
    user.strNickName = "Moxtrail";
    user.strIconUrl = CWxUserFunc::DefaultIcon(m_pInst->m_strDbBase);
    FinishLogin(&user);
    return 0;
}

// Reopens the code that was on show before a quick restart. The saved time is a tick: saved at
// 500000, it is restored at 600000 but not at 620001, which is more than kRestoreMs later.
int32_t CViewDavaLogin::LoadState(CDornJson* pDoc, CJsonNode* pNode)
{
    CViewDavaBase::LoadState(pDoc, pNode);
    CJsonNode* pState = pNode != nullptr ? pNode->FindNode("viewLogin") : nullptr;
    if (pState == nullptr || m_pInst == nullptr)
        return 0;
    const int32_t nShow = atoi(JsonText(pState, "show").c_str());
    const int32_t nTime = atoi(JsonText(pState, "time").c_str());
    const std::string strUuid = JsonText(pState, "wxuuid");
    // Only the mobile kind reopens a code that was on show.
    if (nShow <= 0 || m_nPlatformKind == 1 || TickDiff(GetTickMs(), nTime) > kRestoreMs)
        return 0;
    // The stored picture belongs to the saved uuid. With it in place MakeQrTexture skips the fetch
    // and polls for the same code, so a scan already begun can still finish.
    CBaseFile file((m_pInst->m_strDataFolder + "wxcode.jpg").c_str(), true, -1);
    if (file.GetData() != nullptr && file.GetLength() > 0)
        m_strQrPicture.assign(file.GetData(), size_t(file.GetLength()));
    m_strUuid = CWxUserFunc::IsPlainToken(strUuid) ? strUuid : std::string();
    m_bQrShown = true;
    m_bAgreed = true;
    if (auto* pBttn = dynamic_cast<CViewBttn*>(FindView("viewBttnAgreed")))
        pBttn->SetState(0);
    if (m_pQrBox != nullptr)
        m_pQrBox->SetVisible(1);
    SetVisible(1);
    return 0;
}

int32_t CViewDavaLogin::SaveState(CDornJson* pDoc, CJsonNode* pNode)
{
    CViewDavaBase::SaveState(pDoc, pNode);
    if (!IsVisible() || pDoc == nullptr || pNode == nullptr)
        return 0;
    CJsonNode* pState = pNode->FindNode("viewLogin");
    if (pState == nullptr)
        pState = pDoc->AddNode(pNode, "viewLogin", BV_JSON_OBJECT);
    if (pState == nullptr)
        return 0;
    // Room enough for any 32-bit value: the longest has 11 characters, plus the terminator.
    char sz[16];
    snprintf(sz, sizeof(sz), "%d", int(m_bVisible));
    pState->SetItem("show", sz);
    snprintf(sz, sizeof(sz), "%d", m_nQrShownAt);
    pState->SetItem("time", sz);
    if (!m_strUuid.empty())
        pState->SetItem("wxuuid", m_strUuid.c_str());
    return 0;
}
