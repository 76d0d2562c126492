/*
 * Plays one lesson item at a time: it reads the item's text, gives the parts to the video, class
 * and picture views, and drives the shared play engine. A .json item or a bare media only leaves
 * its URL in m_strPendingMedia, and onTick opens it once an engine exists; a .pbv item and a
 * "play" command open theirs at once. LoadState fills the same pending members, which the
 * following OpenFile or PlayMedia uses up. Close stops the engine and chooses the page to return
 * to by m_bFromLesson and the state of the class list.
 */
#include "score/lesson/CViewDavaPlay.h"

#include "catalogue/BVJsonText.h"
#include "catalogue/IDavaPages.h"
#include "score/lesson/BVLessonState.h"
#include "score/lesson/CViewDavaPlaySubs.h"
#include "score/lesson/CViewDavaPlayVideo.h"

#include "engine/player/BVEngnOps.h"
#include "engine/player/BVMediaInfo.h"
#include "foundation/BVLog.h"
#include "foundation/BVSqlText.h"
#include "foundation/BVUtilFile.h"
#include "foundation/BVUtilText.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseFile.h"
#include "foundation/CMd5Hash.h"
#include "gui/CPlayEngn.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/CViewBttn.h"
#include "gui/widgets/content/BVContentRead.h"
#include "media/net/CDownHttpLib.h"

#include <cctype>
#include <cstdlib>

namespace {

bool Contains(const std::string& str, const char* szPart)
{
    return str.find(szPart) != std::string::npos;
}

}  // namespace

CViewBase* BVCreateDavaPlay(CViewInst* pInst)
{
    return new CViewDavaPlay(pInst);
}

CViewDavaPlay::CViewDavaPlay(CViewInst* pInst) : CViewDavaBase(pInst), m_pItemDoc(new CDornJson)
{
    m_nKind = BV_VIEW_PAGE;
}

CViewDavaPlay::~CViewDavaPlay() = default;

bool CViewDavaPlay::IsRelative(const std::string& strName)
{
    return strName.find(':') == std::string::npos && (strName.empty() || strName[0] != '/');
}

// The HTTP base wins over the local view base whenever it is set; JoinContent follows the same
// order.
std::string CViewDavaPlay::ContentBase() const
{
    if (m_pInst == nullptr)
        return std::string();
    return !m_pInst->m_strHttpBase.empty() ? m_pInst->m_strHttpBase : m_pInst->m_strViewBase;
}

// The base is put in front without a separator, so it must end in one itself. Joining a name that
// is already absolute changes nothing, which lets callers pass finished URLs through here again.
std::string CViewDavaPlay::JoinContent(CViewInst* pInst, const std::string& strName)
{
    if (pInst == nullptr || !IsRelative(strName))
        return strName;
    return (!pInst->m_strHttpBase.empty() ? pInst->m_strHttpBase : pInst->m_strViewBase) + strName;
}

// Maps a name to a file in the thumb folder by the MD5 of the whole name, so equal file names from
// different folders do not collide and slashes in the name never reach the path.
std::string CViewDavaPlay::PictureCache(CViewInst* pInst, const std::string& strName)
{
    CMd5Hash md5;
    std::string strPath = (pInst != nullptr ? pInst->m_strThumbFolder : std::string()) + md5.GetHexText(strName.c_str());
    const size_t nDot = strName.rfind('.');
    if (nDot == std::string::npos)
        return strPath;
    const std::string strExt = strName.substr(nDot + 1);
    // The extension is kept only with one to eight letters or digits. "a/b.png" ends in ".png",
    // while "x.php?id=1" has "php?id=1" after the dot, fails on the question mark and gets the
    // hash alone.
    bool bSafe = !strExt.empty() && strExt.size() <= 8;
    for (char c : strExt)
        bSafe = bSafe && std::isalnum(static_cast<unsigned char>(c));
    return bSafe ? strPath + "." + strExt : strPath;
}

// Names with a dot and a media type other than 1 come back unchanged; the others are replaced by
// the path of a cached copy. The download runs inside this call, so the caller waits for it. When
// it delivers nothing, no file is written, but the cache path is returned all the same.
std::string CViewDavaPlay::ResolveName(const std::string& strName)
{
    if (strName.find('.') != std::string::npos && GetMediaType(strName.c_str()) != 1)
        return strName;
    const std::string strCache = PictureCache(m_pInst, strName);
    if (FileExists(strCache.c_str()))
        return strCache;
    CDownHttpLib down(nullptr, nullptr);
    const std::string strBody = down.Down(JoinContent(m_pInst, strName).c_str());
    if (!strBody.empty())
        CBaseFile::SaveWhole(strCache.c_str(), strBody.data(), int64_t(strBody.size()));
    return strCache;
}

std::string CViewDavaPlay::MediaUrl(const std::string& strMedia)
{
    // A local path stays as it is: an escaped blank would name another file.
    if (!strMedia.empty() && strMedia[0] == '/')
        return ResolveName(strMedia);
    // The name is escaped before the base is added, so the base itself is left as configured. A
    // cache path with a leading slash or a drive passes the join unchanged.
    return JoinContent(m_pInst, ResolveName(UrlEscape(strMedia.c_str())));
}

// Fetched from the instance on demand, because the engine may not exist yet when the player is
// created. Methods call Engine() once as a test and may then use m_pEngn directly.
CPlayEngn* CViewDavaPlay::Engine()
{
    if (m_pEngn == nullptr && m_pInst != nullptr)
        m_pEngn = m_pInst->m_pPlayEngn;
    return m_pEngn;
}

// Asks the engine only while it reports a duration. Before that the last value stays, which each
// open sets to its start position, so a state saved during opening keeps the resume point instead
// of 0.
int64_t CViewDavaPlay::Position()
{
    if (Engine() != nullptr && m_pEngn->GetDuration() > 0)
        m_nLastPos = m_pEngn->GetPosition();
    return m_nLastPos;
}

int32_t CViewDavaPlay::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    m_nCreateTime = uint32_t(GetTickMs());
    m_pVideo = static_cast<CViewDavaPlayVideo*>(AddSubView(pNode, "viewPlayVideo", new CViewDavaPlayVideo(m_pInst)));
    m_pImage = static_cast<CViewDavaPlayImage*>(AddSubView(pNode, "viewPlayImage", new CViewDavaPlayImage(m_pInst)));
    m_pClass = static_cast<CViewDavaPlayClass*>(AddSubView(pNode, "viewPlayClass", new CViewDavaPlayClass(m_pInst)));
    // The player's own back button, if the layout has one, starts hidden.
    if (CViewBase* pBack = FindView(kBackName))
        pBack->SetVisible(0);
    return BV_OK;
}

// Anything that is not a .json file belongs to the picture view, including a bare media, for which
// m_strJsonFile is empty.
CViewBase* CViewDavaPlay::ItemView()
{
    if (Contains(m_strJsonFile, ".json"))
        return m_pClass;
    return m_pImage;
}

// Has three ways to place the children: a turned display, a host-rendered view that fills the work
// area, and the normal layout. In the first two the video takes the main view's rectangle and the
// base class layout is skipped.
int32_t CViewDavaPlay::Layout()
{
    if (m_pClass == nullptr)
        return CViewDavaBase::Layout();
    CViewMainBase* pMain = m_pMainView;
    if (m_pInst != nullptr && m_pInst->m_nRotate != 0 && pMain != nullptr) {
        // A video with m_bRefit set lays itself out, and the rectangles of the player and the
        // video are not reset to the main view's.
        if (m_pVideo != nullptr && m_pVideo->m_bRefit) {
            m_pVideo->Layout();
        } else {
            m_rcView = pMain->m_rcView;
            if (m_pVideo != nullptr) {
                m_pVideo->m_rcView = pMain->m_rcView;
                // The picture size is zeroed together with the new rectangle, as a size worked out
                // for the former one no longer fits. The video's children are laid out one by one,
                // without a call to the video's own Layout.
                m_pVideo->m_nPicWidth = m_pVideo->m_nPicHeight = 0;
                for (CViewBase* pChild : m_pVideo->Children())
                    pChild->Layout();
            }
            // The turned display is the video alone: a content view left from an
            // earlier item would lie over the controls at its unturned size.
            for (CViewBase* pItem : {static_cast<CViewBase*>(m_pClass), static_cast<CViewBase*>(m_pImage)})
                if (pItem != nullptr)
                    pItem->SetVisible(0);
        }
        if (m_pVideo != nullptr)
            m_pVideo->Invalidate(1, nullptr);
        Invalidate(1, nullptr);
        return BV_OK;
    }
    if (m_pInst != nullptr && m_pInst->m_bHostRender && pMain != nullptr && pMain->FillsWorkArea()) {
        if (m_pVideo != nullptr) {
            m_pVideo->m_rcView = pMain->m_rcView;
            m_pVideo->m_nPicWidth = m_pVideo->m_nPicHeight = 0;
            for (CViewBase* pChild : m_pVideo->Children())
                pChild->Layout();
        }
        m_pClass->SetVisible(0);
        return BV_OK;
    }
    // Shown before the base class layout runs, as a turned layout may have hidden this view.
    if (CViewBase* pItem = ItemView())
        pItem->SetVisible(1);
    return CViewDavaBase::Layout();
}

int32_t CViewDavaPlay::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (!IsVisible() || nLayer != m_nLayer)
        return BV_OK;
    // A finished media starts again from 0. Set at every draw: the facade is
    // often taken first by an open, before the player has drawn.
    if (Engine() != nullptr)
        m_pEngn->m_nCompleteMode = 0;
    // Draws from back to front: the fill, the video, then the other children in list order. The
    // video is left out of the loop, since drawing it again there would cover children already
    // drawn.
    GetScreenRect(&m_rcScreen);
    if (m_pDraw != nullptr && m_bFill)
        m_pDraw->FillRect(&m_rcScreen, &m_clrFill, 0.0f);
    if (m_pVideo != nullptr)
        m_pVideo->Draw(nA, nB, nLayer);
    for (size_t i = 0; i < m_lstChild.size(); ++i) {
        if (m_lstChild[i] != m_pVideo)
            m_lstChild[i]->Draw(nA, nB, nLayer);
    }
    return BV_OK;
}

// Opens the media that OpenJsonItem or PlayMedia left pending. While no engine exists the request
// stays and is tried again on the next tick.
int32_t CViewDavaPlay::onTick(int32_t nA, int64_t nB)
{
    if (!m_strPendingMedia.empty() && Engine() != nullptr) {
        const std::string strMedia = JoinContent(m_pInst, m_strPendingMedia);
        const int64_t nStart = m_nPendingStart;
        // The request is emptied before OpenUrl, so it runs once. The start position goes with it
        // and cannot apply to a later media.
        m_nPendingStart = 0;
        m_strPendingMedia.clear();
        m_pEngn->OpenUrl(strMedia.c_str(), nStart);
        // Position() reports the start until the engine knows a duration.
        m_nLastPos = nStart;
        if (m_pVideo != nullptr)
            m_pVideo->m_bAwaitOpen = 0;
    }
    Position();
    return CViewDavaBase::onTick(nA, nB);
}

int32_t CViewDavaPlay::SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    return onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewDavaPlay::SetVisible(int32_t nFlag)
{
    const bool bWasShown = m_bShownByCall != 0;
    // Keeps what the last call asked for, apart from m_bVisible, so that hiding a player that was
    // not shown does not restore the window size.
    m_bShownByCall = nFlag != 0 ? 1 : 0;
    CViewBase::SetVisible(nFlag);
    IDavaMainHost* pHost = MainHost();
    if (pHost != nullptr) {
        // Only a player that closes gives the window back (not one made hidden).
        if (nFlag == 0 && bWasShown)
            pHost->RestoreWindowSize();
        pHost->SetPlayerShown(m_bVisible != 0);
        // The player fills the window over the page it was opened from; that page
        // stays hidden until Close shows it again.
        CViewBase* pCate = pHost->GetCatePage();
        // The category page is left alone when it is the player's own parent, because hiding it
        // would hide the player with it.
        if (nFlag != 0 && pCate != nullptr && pCate != m_pParent)
            pCate->SetVisible(0);
    }
    return BV_OK;
}

// Checks the text and parses it into a new document before any member changes, so a broken file
// leaves the current item in place. The media itself is not opened here but left pending for
// onTick.
int32_t CViewDavaPlay::OpenJsonItem(const std::string& strLocation, const std::string& strText)
{
    // A cut-off text would parse to part of an item.
    if (!IsWholeJson(strText.data(), strText.size()))
        return BV_ERR_NOTHANDLED;
    auto pDoc = std::make_unique<CDornJson>();
    CJsonNode* pRoot = pDoc->Parse(strText.c_str(), int(strText.size()));
    if (pRoot == nullptr || pRoot->ChildCount() == 0)
        return BV_ERR_NOTHANDLED;
    CJsonNode* pItem = pRoot->Children()[0];
    std::string strMedia = JsonText(pItem->FindItem("mediaFile"));
    // A media already pending, such as one restored by LoadState, wins over the item's own
    // "mediaFile". Only the item's name goes through MediaUrl.
    if (!m_strPendingMedia.empty())
        strMedia = m_strPendingMedia;
    else if (!strMedia.empty())
        m_strPendingMedia = MediaUrl(strMedia);
    // The former document is released here, and the video's m_pTrackNames pointed into it. SetItem
    // and the new track names must therefore follow at once. pItem stays valid, because the move
    // passes on the pointer and not the document.
    m_pItemDoc = std::move(pDoc);
    m_strContent = strText;
    if (m_pVideo != nullptr) {
        m_pVideo->SetItem(pItem);
        m_pVideo->m_pTrackNames = pItem->FindNode("audioTrack");
        m_pVideo->m_bAwaitOpen = m_strPendingMedia.empty() ? 0 : 1;
    }
    if (m_pClass != nullptr) {
        m_pClass->LoadItem(strLocation, strText);
        // The restored offset is set after LoadItem and then reset, so the next item starts at the
        // top.
        m_pClass->m_nScrollY = m_nPendingScroll;
        m_nPendingScroll = 0;
        m_pClass->SetVisible(1);
    }
    if (m_pImage != nullptr)
        m_pImage->SetVisible(0);
    return BV_OK;
}

// Reads an INI-style item and opens its media at once, unlike the .json way. It needs a
// "MediaFile" section and a media name from that section or from a pending request; without them
// nothing is changed.
int32_t CViewDavaPlay::OpenPbvItem(const std::string& strText)
{
    auto pDoc = std::make_unique<CDornJson>();
    CJsonNode* pRoot = pDoc->ParseIni(strText.c_str());
    if (pRoot == nullptr || pRoot->ChildCount() == 0)
        return BV_ERR_NOTHANDLED;
    CJsonNode* pMedia = pRoot->FindNode("MediaFile");
    if (pMedia == nullptr)
        return BV_ERR_NOTHANDLED;
    std::string strMedia = pMedia->GetString("MediaFile");
    if (!m_strPendingMedia.empty())
        strMedia = m_strPendingMedia;
    if (strMedia.empty())
        return BV_ERR_NOTHANDLED;
    m_pItemDoc = std::move(pDoc);
    m_strContent = strText;
    // A pending media is already a URL; a name of the file is made one here.
    const std::string strUrl = m_strPendingMedia.empty() ? MediaUrl(strMedia) : JoinContent(m_pInst, strMedia);
    // Cleared after the URL is built from it; left in place, onTick would open the same media a
    // second time.
    m_strPendingMedia.clear();
    IDavaMainHost* pHost = MainHost();
    const int64_t nStart = pHost != nullptr ? pHost->GetResumePos() : 0;
    if (Engine() != nullptr)
        m_pEngn->OpenUrl(strUrl.c_str(), nStart);
    m_nLastPos = nStart;
    if (m_pVideo != nullptr) {
        m_pVideo->SetItem(pMedia);
        m_pVideo->m_pTrackNames = nullptr;
    }
    // The resume position is used up by this open, so the next item does not start in its middle.
    if (pHost != nullptr)
        pHost->SetResumePos(0);
    // A "MusicScore" section puts the picture view in front with the score; without one the class
    // view is shown.
    CJsonNode* pScore = pRoot->FindNode("MusicScore");
    if (m_pClass != nullptr)
        m_pClass->SetVisible(pScore == nullptr ? 1 : 0);
    if (m_pImage != nullptr) {
        m_pImage->SetVisible(pScore != nullptr ? 1 : 0);
        if (pScore != nullptr)
            m_pImage->SetScore(pScore);
    }
    return BV_OK;
}

// Opens an item by name, or the current one again when the path is null. The text comes from the
// first source that applies: content restored by LoadState, a file of that name in the document
// folder, then the name under the view base. An empty text ends the open with BV_ERR_NOTHANDLED,
// but m_strJsonFile already holds the new name by then.
int32_t CViewDavaPlay::OpenFile(const char* szPath, int32_t)
{
    // A new item: a play request of the one before is not its media.
    if (szPath != nullptr) {
        m_strJsonFile = szPath;
        m_strLastPlay.clear();
    }
    const std::string strPath = m_strJsonFile;
    IDavaMainHost* pHost = MainHost();
    // Items started by a lesson button are not recorded here.
    if (!m_bFromLesson && pHost != nullptr)
        pHost->RecordStudy("", 0, ("play " + strPath).c_str());
    const std::string strLocation =
        IsRelative(strPath) && m_pInst != nullptr ? m_pInst->m_strViewBase + strPath : strPath;
    std::string strText;
    if (!m_strPendingContent.empty()) {
        // The swap empties the restored text, so it stands in for one open only.
        strText.swap(m_strPendingContent);
    } else {
        const std::string strLocal = m_pInst != nullptr ? m_pInst->m_strDocFolder + strPath : strPath;
        if (IsRelative(strPath) && FileExists(strLocal.c_str()))
            strText = ReadContentText(strLocal);
        else if (!strLocation.empty())
            strText = ReadContentText(strLocation);
    }
    if (strText.empty())
        return BV_ERR_NOTHANDLED;
    int32_t nRet = BV_OK;
    if (Contains(strPath, ".json"))
        nRet = OpenJsonItem(strLocation, strText);
    else if (Contains(strPath, ".pbv"))
        nRet = OpenPbvItem(strText);
    if (nRet != BV_OK)
        return nRet;
    // The volume goes to 0 after a successful open; the play button and a "play" command set it to
    // 100.
    if (Engine() != nullptr)
        m_pEngn->SetVolume(0);
    return BV_OK;
}

// Takes a media without an item. It only stores the request, which onTick opens, and turns a
// portrait display by 270.
int32_t CViewDavaPlay::PlayMedia(const char* szMedia)
{
    m_strPendingMedia = szMedia != nullptr ? szMedia : "";
    m_bSingleMedia = 1;
    // Kept as a play request so that a quick restart reopens it; a bare media
    // has no item of its own.
    m_strLastPlay = "play " + m_strPendingMedia;
    m_strJsonFile.clear();
    m_strContent.clear();
    if (m_pMainView != nullptr && m_pMainView->IsPortrait())
        Rotate(270);
    return BV_OK;
}

void CViewDavaPlay::Rotate(int32_t nRotate)
{
    if (m_pInst == nullptr || m_pMainView == nullptr)
        return;
    // Set before the layout, because this view's Layout reads m_nRotate to choose its way.
    m_pInst->m_nRotate = nRotate;
    BVRect& rc = m_pMainView->m_rcView;
    // The sides are swapped on each call, whatever the angle, so a call must always change between
    // upright and turned. A 1080 by 1920 view becomes 1920 by 1080, and Rotate(0) swaps it back.
    const int32_t nWidth = rc.right - rc.left, nHeight = rc.bottom - rc.top;
    rc.right = rc.left + nHeight;
    rc.bottom = rc.top + nWidth;
    m_pMainView->Layout();
}

// Stops the engine and hides the player first, then shows the page to return to, so the player's
// SetVisible has finished with the window and the category page before that page appears.
int32_t CViewDavaPlay::Close()
{
    if (Engine() != nullptr)
        m_pEngn->Stop();
    if (m_pVideo != nullptr)
        m_pVideo->m_nPicWidth = m_pVideo->m_nPicHeight = 0;
    SetVisible(0);
    // Back to the page the item came from: the lesson page for its buttons and
    // for items dropped on its class list, else the category page shown before.
    CViewBase* pLesson = FindPage(kLessonPage);
    CViewBase* pList = pLesson != nullptr ? pLesson->FindView("viewLessonClass") : nullptr;
    // Items started by a lesson button return to the lesson page, and so do others while the class
    // list is visible and holds a file. In all other cases the lesson page is hidden and the
    // host's category page is shown.
    const bool bToLesson =
        m_bFromLesson || (pList != nullptr && pList->GetVisible() && !pList->m_strJsonFile.empty());
    if (pLesson != nullptr)
        pLesson->SetVisible(bToLesson ? 1 : 0);
    IDavaMainHost* pHost = MainHost();
    if (!bToLesson && pHost != nullptr && pHost->GetCatePage() != nullptr)
        pHost->GetCatePage()->SetVisible(1);
    return BV_OK;
}

// Carries out a "play" or "load" text from a button. The text is kept in m_strLastPlay first, from
// where SaveState writes it if it contains ".mp4"; other verbs are kept but do nothing.
int32_t CViewDavaPlay::RunCommand(CViewBase* pSender, const char* szText)
{
    const std::string strText = szText != nullptr ? szText : "";
    m_strLastPlay = strText;
    if (strText.compare(0, 4, "play") == 0) {
        if (m_pVideo != nullptr)
            m_pVideo->SetItem(nullptr);
        if (Engine() != nullptr)
            m_pEngn->Stop();
        // The media name starts after "play ", at index 5. A shorter text gives an empty name
        // instead of a substr beyond the end.
        const std::string strMedia = MediaUrl(strText.size() > 5 ? strText.substr(5) : std::string());
        IDavaMainHost* pHost = MainHost();
        const int64_t nStart = pHost != nullptr ? pHost->GetResumePos() : 0;
        BVLOGI_AT(nullptr, kTag, "File:  %s    % 8lld  ================", strMedia.c_str(), (long long)nStart);
        // m_pEngn is tested directly, as the Engine() call above has already fetched it.
        if (m_pEngn != nullptr) {
            m_pEngn->OpenUrl(strMedia.c_str(), nStart);
            m_pEngn->SetVolume(100);
        }
        m_nLastPos = nStart;
        if (pHost != nullptr)
            pHost->SetResumePos(0);
    } else if (strText.compare(0, 4, "load") == 0) {
        // The view is searched inside the class view only, and the layout runs only if a view of
        // that name was found.
        if (RunLoadCommand(m_pClass, pSender, strText) != nullptr) {
            m_pClass->Layout();
            m_pClass->Invalidate(1, nullptr);
        }
    }
    return BV_OK;
}

int32_t CViewDavaPlay::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    const std::string strSender = pSender != nullptr ? pSender->m_strName : std::string();
    // Stamps the video's time of last use; the branches for play, position, speed and track end
    // with it.
    auto touch = [this] {
        if (m_pVideo != nullptr)
            m_pVideo->m_nLastUse = uint32_t(GetTickMs());
    };
    if (strSender == kBackName) {
        // On a turned display the back button first turns upright and keeps the item open; only a
        // bare media is closed by the same press.
        if (m_pInst != nullptr && m_pInst->m_nRotate != 0) {
            Rotate(0);
            if (!m_bSingleMedia)
                return BV_OK;
        }
        m_bSingleMedia = 0;
        Close();
        return BV_OK;
    }
    if (strSender == "viewBttnRotate") {
        // The button hides itself for the time the display is turned; the lesson page's back
        // handling shows it again.
        pSender->SetVisible(0);
        Rotate(270);
        return BV_OK;
    }
    // Only the play button two levels below the video view pauses and resumes. A button of the
    // same name elsewhere goes on to the command handling below.
    if (strSender == "viewBttnPlay" && m_pVideo != nullptr && pSender->GetParent() != nullptr &&
        pSender->GetParent()->GetParent() == m_pVideo) {
        if (Engine() != nullptr) {
            if (m_pEngn->IsPaused())
                m_pEngn->Play();
            else
                m_pEngn->Pause();
            m_pEngn->SetVolume(100);
        }
        touch();
        return BV_OK;
    }
    if (strSender == "viewSliderPos") {
        // The slider sends the new position in nCode, which goes to the engine unchanged.
        if (Engine() != nullptr)
            m_pEngn->Seek(nCode);
        touch();
        return BV_OK;
    }
    if (strSender == "viewBttnPlayFast") {
        // The state before this click: a button with a second command has
        // already turned to its other picture while the click is sent.
        CViewBttn* pBttn = dynamic_cast<CViewBttn*>(pSender);
        bool bFirst = true;
        if (pBttn != nullptr)
            bFirst = pBttn->m_strSubCommand.empty() ? pBttn->m_nState == 1 : pBttn->m_nState == 0;
        // Switches between kSlowSpeed and normal speed. The engine receives the address of the
        // member, not of a local value.
        m_fSpeed = bFirst ? kSlowSpeed : 1.0f;
        if (Engine() != nullptr)
            m_pEngn->SetParam(BV_PARAM_SPEED, 0, 0, &m_fSpeed);
        touch();
        return BV_OK;
    }
    if (strSender.find("viewBttnTrack") != std::string::npos) {
        const char cLast = strSender.back();
        // The last character of the name picks the track, counted from 1 in the name and from 0 in
        // the engine: "viewBttnTrack3" selects track 2. Any other last character changes no track.
        if (cLast >= '1' && cLast <= '9') {
            if (Engine() != nullptr)
                m_pEngn->SetParam(BV_PARAM_AUDIOTRACK, cLast - '1', 0, nullptr);
            if (m_pVideo != nullptr && m_pVideo->m_pAudioBar != nullptr) {
                // All buttons of the audio bar are deselected first, so the sender ends as the
                // only selected one.
                for (CViewBase* pChild : m_pVideo->m_pAudioBar->Children())
                    pChild->SetSelected(0);
            }
            pSender->SetSelected(1);
        }
        touch();
        return BV_OK;
    }
    CViewBttn* pBttn = pSender != nullptr && pSender->m_nKind == BV_VIEW_BTTN ? dynamic_cast<CViewBttn*>(pSender)
                                                                              : nullptr;
    if (pBttn != nullptr) {
        const std::string strCmd = pBttn->m_strCommand;
        // A button without a command ends here and is not passed to the base class.
        if (strCmd.empty())
            return BV_OK;
        if (strCmd.compare(0, 4, "dava") == 0) {
            if (m_pParent != nullptr)
                m_pParent->SetVisible(0);
            if (IDavaMainHost* pHost = MainHost())
                pHost->OpenRequest(strCmd.c_str());
        } else if (strCmd.compare(0, 4, "book") == 0 || strCmd.compare(0, 4, "code") == 0) {
            // "book" and "code" commands go to the home page with the original sender and
            // arguments, so that page reads the command from the button itself.
            if (CViewBase* pHome = FindPage("viewDavaHome"))
                pHome->SendCommand(pSender, szName, nCode, pPtr, pData);
        } else {
            RunCommand(pSender, strCmd.c_str());
        }
        return BV_OK;
    }
    return CViewDavaBase::onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewDavaPlay::onDropFile(const char* szPath, int32_t nX, int32_t nY)
{
    const std::string strPath = szPath != nullptr ? szPath : "";
    if (!Contains(strPath, ".json"))
        return BV_ERR_NOTHANDLED;
    if (Engine() != nullptr)
        m_pEngn->Stop();
    CViewBase* pLast = m_pClass != nullptr && m_pClass->GetChildCount() > 0
                           ? m_pClass->GetChild(m_pClass->GetChildCount() - 1)
                           : nullptr;
    // A drop on the class view's last container fills just that container and keeps the current
    // item; anywhere else the file becomes the new item. The engine has been stopped in both
    // cases.
    if (pLast != nullptr && pLast->m_nKind == BV_VIEW_CNNT && pLast->ContainsScreenPoint(nX, nY)) {
        pLast->OpenFile(strPath.c_str(), 0);
        m_pClass->Layout();
    } else {
        OpenFile(strPath.c_str(), 1);
        Layout();
    }
    return BV_OK;
}

int32_t CViewDavaPlay::onKeyUp(uint32_t nKey, int32_t nExtra)
{
    // For an item started by a lesson button the key is not used here, which leaves it to the
    // lesson page's own Back.
    if (nKey == BV_VK_BACK && IsVisible() && !m_bFromLesson) {
        // Close shows the page the item came from (the category page unless a class list).
        Close();
        return BV_OK;
    }
    return CViewBase::onKeyUp(nKey, nExtra);
}

int32_t CViewDavaPlay::SaveState(CDornJson* pDoc, CJsonNode* pNode)
{
    // A player opened from a lesson button writes no state of its own.
    if (pDoc == nullptr || pNode == nullptr || !IsVisible() || m_bFromLesson)
        return BV_OK;
    CJsonNode* pState = pDoc->AddNode(pNode, kStateNode, BV_JSON_OBJECT);
    if (pState == nullptr)
        return BV_OK;
    pDoc->AddItemInt(pState, "show", m_bVisible != 0 ? 1 : 0);
    pDoc->AddItemInt(pState, "posy", m_pClass != nullptr ? m_pClass->m_nScrollY : 0);
    if (!m_strJsonFile.empty())
        pDoc->AddItem(pState, "file", m_strJsonFile.c_str());
    if (!m_strLastPlay.empty() && Contains(m_strLastPlay, ".mp4"))
        pDoc->AddItem(pState, "play", m_strLastPlay.c_str());
    // Goes through Position(), so a media that has not reported a duration yet is saved with its
    // start position.
    pDoc->AddItemInt64(pState, "seek", Position());
    // The item's text is written beside the state, and the "json" member carries just the bare
    // file name, the form ReadLessonState accepts.
    if (!m_strContent.empty() && m_pInst != nullptr) {
        pDoc->AddItem(pState, "json", kCopyFile);
        const std::string strCopy = m_pInst->m_strDataFolder + kCopyFile;
        if (CBaseFile::SaveWhole(strCopy.c_str(), m_strContent.data(), int64_t(m_strContent.size())) < 0)
            BVLOGE_AT(nullptr, kTag, "It write %s failed!", strCopy.c_str());
    }
    return CViewBase::SaveState(pDoc, pNode);
}

// Brings back the item or bare media of the last run, only for a known user on a quick restart.
// ReadLessonState writes into the pending members, then OpenFile or PlayMedia takes them up and
// onTick starts the media at the saved position.
int32_t CViewDavaPlay::LoadState(CDornJson* pDoc, CJsonNode* pNode)
{
    IDavaMainHost* pHost = MainHost();
    if (m_pInst == nullptr || m_pInst->m_strUserId.empty() || pHost == nullptr || !pHost->IsQuickRestart())
        return BV_OK;
    CViewBase::LoadState(pDoc, pNode);
    m_nPendingScroll = 0;
    CJsonNode* pState = pNode != nullptr ? pNode->FindNode(kStateNode) : nullptr;
    if (pState == nullptr)
        return BV_OK;
    BVLessonState state;
    state.pScroll = &m_nPendingScroll;
    state.pContent = &m_strPendingContent;
    state.pPlay = &m_strPendingMedia;
    state.pSeek = &m_nPendingStart;
    ReadLessonState(pState, m_pInst->m_strDataFolder, &state);
    const bool bShow = state.bShow;
    const std::string& strFile = state.strFile;
    // A bare media was saved as shown, without a file, but with a request such as "play a.mp4":
    // longer than five characters with a blank at index 4.
    const bool bBare = bShow && strFile.empty() && m_strPendingMedia.size() > 5 && m_strPendingMedia[4] == ' ';
    if ((bShow && !strFile.empty()) || bBare) {
        // Copied now, because OpenFile clears m_strLastPlay, PlayMedia rewrites it, and the
        // pending text loses its prefix below.
        const std::string strPlay = m_strPendingMedia;
        if (!bBare)
            OpenFile(strFile.c_str(), 0);
        if (CViewBase* pLesson = FindPage(kLessonPage)) {
            // The lesson page must be visible for the player inside it to show; its class list is
            // hidden so that it does not lie beside the player.
            pLesson->SetVisible(1);
            if (CViewBase* pList = pLesson->FindView("viewLessonClass"))
                pList->SetVisible(0);
        }
        if (CViewBase* pCate = FindPage(kCatePage))
            pCate->SetVisible(0);
        SetVisible(1);
        // Turns "play a.mp4" into "a.mp4" before the next tick hands the text to the engine.
        if (m_strPendingMedia.size() > 4 && m_strPendingMedia[4] == ' ')
            m_strPendingMedia.erase(0, 5);
        // A bare media from a video request: no item, the same media again.
        if (bBare) {
            // A bare media runs no OpenFile that would use up the restored text, so it is dropped
            // here.
            m_strPendingContent.clear();
            PlayMedia(m_strPendingMedia.c_str());
        }
        // Put back in its saved form, so another quick restart can write and read the same
        // request.
        m_strLastPlay = strPlay;
    } else {
        // Nothing restored: the saved texts must not stand in for a later open.
        m_strPendingContent.clear();
        m_strPendingMedia.clear();
        m_nPendingStart = 0;
    }
    return BV_OK;
}
