/*
 * Runs the main window from start to end: it builds the pages from the view resource, draws the
 * frames, shares out ticks, input and commands, shows message boxes and keeps the status file.
 * CreateFromJson sets up drawing and the engine; CreatePages makes the pages, at once or on a
 * later tick if the download view is showing. onTick then offers each turn to one taker after
 * another. ShowMessage notes the open question in m_strMsgId, and onCommand reads it when the
 * answer comes. Exit tears everything down in a fixed order and deletes the context itself.
 */
#include "app/main/CViewMain.h"

#include "app/main/BVPageRegistry.h"
#include "app/main/CPlayInfo.h"
#include "app/report/CRegPlayer.h"
#include "app/update/CViewDavaDownProg.h"
#include "app/link/CViewLink.h"
#include "app/update/CViewDavaUpgrade.h"
#include "app/update/CViewDavaWait.h"

#include "catalogue/CViewDavaCate.h"
#include "catalogue/list/CViewDavaListData.h"
#include "catalogue/list/CViewDavaListWnd.h"
#include "catalogue/CViewDavaLogin.h"
#include "score/lesson/CViewDavaLesson.h"

#include "engine/player/BVEngnOps.h"
#include "foundation/BVLog.h"
#include "foundation/BVSqlText.h"
#include "foundation/BVUtilText.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CBaseFile.h"
#include "foundation/CDornJson.h"
#include "foundation/CMd5Hash.h"
#include "gui/CPlayEngn.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"
#include "gui/core/BVViewDefine.h"
#include "gui/core/CViewMssg.h"
#include "gui/widgets/BVWidgets.h"
#include "gui/widgets/CViewMessage.h"
#include "foundation/BVSettings.h"
#include "foundation/BVUtilFile.h"
#include "media/net/CDownHttpLib.h"
#include "media/net/CDownHttpMng.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>

namespace {

struct PageEntry
{
    BVPageCreator fn = nullptr;
    BVPageShow nShow = BV_PAGE_AS_CREATED;
};

bool FindPage(const std::string& strKey, PageEntry* pOut)
{
    return BVFindPage(strKey, &pOut->fn, &pOut->nShow);
}

// A member as plain text (parsed members keep their JSON escapes).
std::string ItemText(const CJsonItem* pItem)
{
    if (pItem == nullptr)
        return std::string();
    if (pItem->m_bRawValue && (pItem->m_nType & BV_JSON_STRING))
        return CDornJson::UnescapeText(pItem->m_strValue);
    return pItem->m_strValue;
}

// Leading decimal digits; 0 when not a number.
int32_t ItemInt(const CJsonItem* pItem)
{
    return int32_t(strtol(ItemText(pItem).c_str(), nullptr, 10));
}

}  // namespace

CViewMain::CViewMain()
{
    m_nSeekStep = 10000;
}

CViewMain::~CViewMain()
{
    // After an explicit Exit this does nothing, as m_bExited is set and m_pInst is null by then.
    Exit();
}

std::string CViewMain::StatusPath()
{
    return m_pInst != nullptr ? m_pInst->m_strDataFolder + CViewInst::kStatusFile : std::string();
}

// The node passed in is not used: the pages come from the resource tree in the context. Page
// creators are registered first, because FindPage resolves the nodes by name, and the draw object
// and engine stand in the context before a child is built.
int32_t CViewMain::CreateFromJson(CViewBase* pParent, CJsonNode*)
{
    BVRegisterWidgets();
    BVRegisterWaitPage();
    m_bDebug = FileExists((m_pInst->m_strDocFolder + "bvdebug").c_str()) ? 1 : 0;
    BVRegisterDownProg();
    BVRegisterViewLink();
    // A creator registered earlier under one of these three keys is kept, so another part of the
    // program can put its own page in place.
    if (!BVHasPage("viewDavaCate"))
        BVRegisterPage("viewDavaCate", BVCreateDavaCate, BV_PAGE_AS_CREATED);
    if (!BVHasPage("viewDavaMain"))
        BVRegisterPage("viewDavaMain", BVCreateDavaListWnd, BV_PAGE_AS_CREATED);
    if (!BVHasPage("viewDavaLssn"))
        BVRegisterPage("viewDavaLssn", BVCreateDavaLesson, BV_PAGE_HIDDEN);
    BVRegisterDavaTiles();
    // The wiring's pages and hosts for this view.
    BVRunMainMade(this);
    CViewDraw* pDraw = new CViewDraw(m_pInst);
    m_pInst->m_pDraw = pDraw;
    m_pEngn = new CPlayEngn(m_pInst);
    m_pInst->m_pPlayEngn = m_pEngn;

    std::unique_lock<std::recursive_mutex> lock(m_pInst->m_mtxUI);
    CViewBase::CreateFromJson(pParent, nullptr);
    CJsonNode* pRoot = m_pInst->m_jsnView.GetRoot();
    bool bDownNode = false;
    for (CJsonNode* pNode : pRoot != nullptr ? pRoot->Children() : std::vector<CJsonNode*>()) {
        if (pNode->GetName() == "viewMain") {
            ReadProperties(nullptr, pNode);
        } else if (pNode->GetName() == "viewDavaDown") {
            // Set before the page lookup: a resource that names the download view still gets its
            // pages when no creator is registered for it.
            bDownNode = true;
            PageEntry entry;
            if (!FindPage("viewDavaDown", &entry)) {
                BVLOGW_AT(nullptr, kTag, "No view is registered for viewDavaDown: nothing is downloaded.");
                continue;
            }
            m_pDownView = entry.fn(m_pInst);
            m_pDownView->CreateFromJson(this, pNode);
            AddChild(m_pDownView);
        }
    }
    if (pRoot == nullptr || pRoot->ChildCount() == 0)
        BVLOGE_AT(nullptr, kTag, "The view resource did not parse: no pages.");
    else if (!bDownNode)
        BVLOGE_AT(nullptr, kTag, "The view resource has no viewDavaDown: no pages.");
    // Runs before the pages exist, to restore the user and the window's own values; CreatePages
    // calls it again so that the new pages get their state too.
    LoadStatus();
    Layout();
    // The engine's callback lock is taken before the UI mutex when it reports a
    // picture; starting it must not take them the other way round.
    lock.unlock();
    if (m_pEngn->Init() != 0)
        BVLOGE_AT(nullptr, kTag, "The player engine did not start.");
    lock.lock();
    // A resource without the download view is not ours to build pages from.
    if (pRoot == nullptr || !bDownNode)
        m_bPagesMade = 1;
    else if (m_pDownView == nullptr || !m_pDownView->GetVisible())
        CreatePages();
    return 0;
}

int32_t CViewMain::CreatePages()
{
    // Set at the top, so a missing root does not bring onTick back here on each tick.
    m_bPagesMade = 1;
    CJsonNode* pRoot = m_pInst != nullptr ? m_pInst->m_jsnView.GetRoot() : nullptr;
    if (pRoot == nullptr)
        return 0;
    // CreateFromJson calls in with this mutex already held, which works because it is recursive.
    std::lock_guard<std::recursive_mutex> lock(m_pInst->m_mtxUI);
    // Picks the page nodes out of the resource; templates such as viewMessage stay for
    // ShowMessage. The child order follows the resource, not this list.
    static const char* const kKeys[] = {"viewDavaHome", "viewDavaMain", "viewDavaTech", "viewDavaBook",
                                        "viewDavaMine", "viewDavaCate", "viewDavaView", "viewDavaLssn",
                                        "viewDavaWait", "viewDavaLogin"};
    CViewBase* pCate = nullptr;
    std::vector<std::pair<CViewBase*, BVPageShow>> lstMade;
    for (CJsonNode* pNode : pRoot->Children()) {
        const std::string& strKey = pNode->GetName();
        bool bPage = false;
        for (const char* szKey : kKeys)
            bPage = bPage || strKey == szKey;
        if (!bPage)
            continue;
        PageEntry entry;
        if (!FindPage(strKey, &entry)) {
            BVLOGI_AT(nullptr, kTag, "No page is registered for %s: skipped.", strKey.c_str());
            continue;
        }
        CViewBase* pPage = entry.fn(m_pInst);
        if (pPage == nullptr)
            continue;
        pPage->CreateFromJson(this, pNode);
        // The category bar goes last: drawn above the pages, first to take input.
        if (strKey == "viewDavaCate")
            pCate = pPage;
        else
            AddChild(pPage);
        lstMade.push_back({pPage, entry.nShow});
    }
    if (pCate != nullptr)
        AddChild(pCate);
    for (auto& made : lstMade) {
        if (made.second != BV_PAGE_AS_CREATED)
            made.first->SetVisible(made.second == BV_PAGE_SHOWN ? 1 : 0);
    }
    LoadStatus();
    // A saved login skips the login window, which would have chosen the home category: unchosen,
    // the waiting view and the pages shown as created would cover the home page and take its
    // clicks. Another category restored from the status only needs the waiting view gone, and so
    // does a restored lesson page: it hides the bar, whose buttons then take no click, and the
    // waiting view left under it would be all its back button returns to.
    if (!m_pInst->m_strUserId.empty()) {
        // The cast gives null for a missing bar and for another class registered under the key;
        // the waiting view is then hidden directly instead of through the home button.
        auto* pBar = dynamic_cast<CViewDavaCate*>(pCate);
        const bool bHome = m_pCatePage == nullptr || m_pCatePage == FindView("viewDavaHome");
        const bool bClicked =
            bHome && pBar != nullptr && pBar->m_pBttnHome != nullptr && pBar->m_pBttnHome->Click(0) == 0;
        CViewBase* pWait = FindView("viewDavaWait");
        if (!bClicked && pWait != nullptr)
            pWait->SetVisible(0);
        // A resumed player covers the window. The category bar restored its page after the
        // player had (the bar is the last child): that page waits hidden until the player closes.
        if (m_bPlayerShown && m_pCatePage != nullptr && m_pCatePage != FindView("viewDavaLssn"))
            m_pCatePage->SetVisible(0);
    }
    Layout();
    return 0;
}

int32_t CViewMain::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (m_pInst == nullptr)
        return 0;
    // A negative nA is the call to let go of the still picture: its texture is deleted here, and
    // the call counts neither as a drawn frame nor as a reason to start the register player.
    if (nA < 0 && m_nPictureTexture != 0 && m_pInst->m_pDraw != nullptr) {
        m_pInst->m_pDraw->DeleteTexture(m_nPictureTexture);
        m_nPictureTexture = 0;
        m_nPictureSize = 0;
    }
    // A still picture takes the video's place; the flag bits of the video's id stay.
    if (nA >= 0 && ShowPicture() == 0) {
        // Example: nA 0x3005 and picture texture 7 give 7 | 0x3000 = 0x3007. This holds as long as
        // the texture id itself uses none of the 0xF000 bits.
        nA = (int32_t)m_nPictureTexture | (nA & 0xF000);
        nB = m_nPictureSize;
    }
    int32_t nRet = CViewMainBase::Draw(nA, nB, nLayer);
    if (nA >= 0)
        ++m_nDrawn;
    if (nA >= 0 && m_pRegPlayer == nullptr) {
        m_pRegPlayer = new CRegPlayer(m_pInst);
        m_pRegPlayer->Start();
    }
    return nRet;
}

int32_t CViewMain::BeginFrame(int32_t, int64_t)
{
    CViewDraw* pDraw = m_pInst != nullptr ? m_pInst->m_pDraw : nullptr;
    if (pDraw == nullptr)
        return 0;
    // Asked for on each frame, since ReleaseVideo may have called UninitGL since the last one;
    // clearing comes last, once the frame is open.
    pDraw->InitGL();
    pDraw->BeginKeptFrame();
    pDraw->BeginFrame(0, nullptr, nullptr);
    pDraw->Clear(&m_clrFill);
    return 0;
}

int32_t CViewMain::PresentFrame()
{
    CViewDraw* pDraw = m_pInst != nullptr ? m_pInst->m_pDraw : nullptr;
    return pDraw != nullptr ? pDraw->Present(nullptr) : 0;
}

int32_t CViewMain::ReleaseVideo()
{
    // The base class lets go of its video first, before UninitGL takes the GL state away.
    CViewMainBase::ReleaseVideo();
    if (m_pInst != nullptr && m_pInst->m_pDraw != nullptr)
        m_pInst->m_pDraw->UninitGL();
    return 0;
}

// One turn goes to the first taker in a fixed order: download view, page building, login, skipped
// tick, upgrade page, player events, top views, notices, then the base class. A taker that returns
// early keeps the later ones from running, so moving a step changes which one can block the
// others.
int32_t CViewMain::onTick(int32_t nA, int64_t nB)
{
    // Draw counts the frames, so pages, login and notices wait until a first one has been drawn.
    if (m_pInst == nullptr || m_nDrawn == 0)
        return 0;
    if (m_pDownView != nullptr && m_pDownView->GetVisible())
        return m_pDownView->onTick(nA, nB);
    if (!m_bPagesMade) {
        CreatePages();
        return 0;
    }
    // Without a user only the login page runs.
    CViewBase* pLogin = FindView(CViewDavaLogin::kPageKey);
    if (pLogin != nullptr && m_pInst->m_strUserId.empty() && !pLogin->GetVisible()) {
        pLogin->SetVisible(1);
        return 0;
    }
    // A login page that is still open keeps the ticks even when the user is already known.
    if (pLogin != nullptr && (m_pInst->m_strUserId.empty() || pLogin->GetVisible()))
        return pLogin->onTick(nA, nB);
    if (TakeSkipTick())
        return 0;
    if (m_pInst->m_bUpgrade) {
        // Cleared before the page is built, so a failed creation is not tried again on each tick.
        m_pInst->m_bUpgrade = 0;
        CViewDavaUpgrade* pPage = new CViewDavaUpgrade(m_pInst);
        if (pPage->CreateFromJson(this, nullptr) == 0)
            AddChild(pPage);
        else
            delete pPage;
        return 0;
    }
    TickCloseList();
    if (TickPlayerEvents())
        return 0;
    if (TickTopViews(nA, nB))
        return 0;
    // Notices and update offers show as message boxes.
    CPlayInfo* pInfo = m_pRegPlayer != nullptr ? m_pRegPlayer->GetPlayInfo() : nullptr;
    const char* szNotice = nullptr;
    // True with a null name means that the tick is used up but there is nothing to show, for
    // example a notice waiting for an overlay to close.
    if (pInfo != nullptr && pInfo->TickMessage(m_pInst->m_nTopLayer == 0, &szNotice)) {
        if (szNotice != nullptr)
            ShowMessage(szNotice);
        return 0;
    }
    // No view opens the pending request here: it is only cleared.
    m_strPendingRequest.clear();
    return CViewBase::onTick(nA, nB);
}

int32_t CViewMain::OpenRequest(const char* szRequest)
{
    return BVOpenRequest(this, szRequest);
}

namespace {

enum BoxButtons
{
    BOX_OK,
    BOX_YESNO,
};

// How a text of the box table is given.
enum BoxText
{
    TEXT_KEY,      // passed to the box as a text key
    TEXT_LOOKUP,   // looked up in the text table at once
    TEXT_SPECIAL,  // made by ShowMessage itself
};

struct BoxEntry
{
    const char* szId;
    BoxButtons nButtons;
    BoxText nText;
    const char* szText;
};

// The ids do double duty: ShowMessage finds the box by them, and onCommand compares the remembered
// one with BVID_MENU_EXIT, BVID_MSG_OPENFAIL and the two cache ids when the answer arrives. A
// changed id has to change in both places, and an id that is not listed here gets no message box.
const BoxEntry kBoxes[] = {
    {"BVID_MENU_ABOUT", BOX_OK, TEXT_SPECIAL, nullptr},
    {"BVID_MSG_OPENFAIL", BOX_OK, TEXT_KEY, "bvtxt_OpenFailed"},
    {"BVID_MSG_PLAYERROR", BOX_YESNO, TEXT_KEY, "bvtxt_PlayError"},
    {"BVID_MSG_NEWVER", BOX_YESNO, TEXT_KEY, "bvtxt_MsgNewVersion"},
    {"BVID_MSG_NEWVERDONE", BOX_OK, TEXT_KEY, "bvtxt_UpgrateDone"},
    {"BVID_MENU_EXIT", BOX_YESNO, TEXT_KEY, "bvtxt_ConfirmExit"},
    {"BVID_MSG_CONNECTERR", BOX_OK, TEXT_KEY, "bvtxt_ConnectFail"},
    {"BVID_MSG_PLAYPASTE", BOX_YESNO, TEXT_KEY, "bvtxt_PlayCopyLink"},
    {"BVID_MSG_REGFAILED", BOX_OK, TEXT_KEY, "bvtxt_ZellRegFailed"},
    {"BVID_MSG_LOGINFAIL", BOX_OK, TEXT_KEY, "bvtxt_ZellLoginFail"},
    {"showZellWarning", BOX_OK, TEXT_SPECIAL, nullptr},
    {"showZellMessage", BOX_OK, TEXT_SPECIAL, nullptr},
    {"showZellUpdateEngn", BOX_YESNO, TEXT_LOOKUP, "bvtxt_MsgNewVersion"},
    {"bvZellContinuePlay", BOX_YESNO, TEXT_LOOKUP, "bvtxt_ZellContinuePlay"},
    {"viewBttnCacheDelete", BOX_YESNO, TEXT_LOOKUP, "bvtxt_ConfirmDelete"},
    {"viewBttnCacheClear", BOX_YESNO, TEXT_LOOKUP, "bvtxt_ConfirmDelete"},
};

const BoxEntry* FindBox(const std::string& strId)
{
    for (const BoxEntry& box : kBoxes) {
        if (strId == box.szId)
            return &box;
    }
    return nullptr;
}

// The product's web address shown in the About box.
constexpr const char* kProductUrlKey = "product_url";

}  // namespace

// Maps the id to a template of the view resource and builds either the settings popup through the
// page registry or a CViewMessage from kBoxes. The result is 0 whether or not something was shown,
// so callers cannot learn that from it.
int32_t CViewMain::ShowMessage(const char* szMsgId)
{
    if (m_pInst == nullptr || szMsgId == nullptr)
        return 0;
    const std::string strId = szMsgId;
    // Holds the question for onCommand until the box reports BVID_VIEW_CLOSE; a second message
    // replaces the first one's id.
    m_strMsgId = strId;
    const BoxEntry* pBox = FindBox(strId);
    const char* szTemplate = strId == "BVID_BTN_SETTING" || strId == "BVID_MENU_SETTING"     ? "viewZellSetting"
                             : strId == "BVID_BTN_OPENFILE" || strId == "BVID_MENU_OPENFILE" ? "viewMainFile"
                             : pBox != nullptr                                                ? "viewMessage"
                                                                                              : nullptr;
    CJsonNode* pRoot = m_pInst->m_jsnView.GetRoot();
    CJsonNode* pNode = szTemplate != nullptr && pRoot != nullptr ? pRoot->FindNode(szTemplate) : nullptr;
    if (pNode == nullptr)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_pInst->m_mtxUI);
    if (pBox == nullptr) {
        PageEntry entry;
        if (std::string(szTemplate) == "viewZellSetting" && FindPage(szTemplate, &entry)) {
            CViewBase* pPopup = entry.fn(m_pInst);
            if (pPopup != nullptr) {
                pPopup->CreateFromJson(this, pNode);
                AddChild(pPopup);
            }
        }
        return 0;
    }
    CViewMessage* pMsg = new CViewMessage(m_pInst);
    pMsg->CreateFromJson(this, pNode);
    pMsg->m_strViewId = strId;
    AddChild(pMsg);
    CViewDraw* pDraw = m_pInst->m_pDraw;
    auto lookup = [pDraw](const char* szKey) { return pDraw != nullptr ? pDraw->GetText(szKey) : std::string(szKey); };
    std::string strText;
    if (pBox->nText == TEXT_KEY) {
        strText = pBox->szText;
    } else if (pBox->nText == TEXT_LOOKUP) {
        strText = lookup(pBox->szText);
    } else if (strId == "BVID_MENU_ABOUT") {
        pMsg->m_strText = "bvtxt_About";
        const uint32_t nVer = BV_ENGINE_VERSION;
        char szVer[48];
        snprintf(szVer, sizeof(szVer), "V%u.%u.%u.%u", (nVer >> 24) & 0xFF, (nVer >> 16) & 0xFF, (nVer >> 8) & 0xFF,
                 nVer & 0xFF);
        strText = lookup("bvtxt_olvarvideo") + "\n " + GetSetting(kProductUrlKey, "") + "\n " + szVer;
    } else if (strId == "showZellWarning") {
        strText = lookup("bvtxt_ZellWarning1") + "\n" + lookup("bvtxt_ZellWarning2") + "\n" +
                  lookup("bvtxt_ZellWarning3");
    } else {
        // Left for showZellMessage, the one remaining special id; CPlayInfo::TickMessage fills
        // m_strNoticeText when it takes a notice.
        strText = m_strNoticeText;
    }
    if (pBox->nButtons == BOX_OK)
        pMsg->ShowButtons(1, 0, 0, strText.c_str());
    else
        pMsg->ShowButtons(0, 1, 1, strText.c_str());
    pMsg->SetVisible(1);
    Layout();
    return 0;
}

int32_t CViewMain::OpenFileDialog(int32_t, std::string*, std::vector<std::string>*)
{
    ShowMessage("BVID_BTN_OPENFILE");
    return BV_ERR_NOTHANDLED;
}

int32_t CViewMain::OfferPastedLink()
{
    const std::string& s = m_strLinkText;
    // Takes texts starting with "http" and absolute paths: "/a/b.mp4" and a lone "/" pass, "//a"
    // does not. The size is tested before s[1] is read.
    if (s.compare(0, 4, "http") == 0 || (s.size() >= 1 && s[0] == '/' && (s.size() < 2 || s[1] != '/'))) {
        ShowMessage("BVID_MSG_PLAYPASTE");
        return 0;
    }
    return BV_ERR_NOTHANDLED;
}

int32_t CViewMain::CloseTopPage()
{
    if (m_pInst == nullptr)
        return 0;
    // The view on the top layer is tried first; without one, or when the search gives this view
    // itself, the last child is taken, which is drawn above the others. A candidate of another
    // kind than BV_VIEW_PAGE gets no close command.
    int32_t nLayer = m_pInst->m_nTopLayer;
    CViewBase* pTop = nLayer > 0 ? FindByLayer(nLayer) : nullptr;
    if (pTop == this)
        pTop = nullptr;
    if (pTop == nullptr && !m_lstChild.empty())
        pTop = m_lstChild.back();
    if (pTop != nullptr && pTop->m_nKind == BV_VIEW_PAGE)
        pTop->SendCommand(this, "BVID_BTN_CLOSE", 0, nullptr, nullptr);
    return 0;
}

int32_t CViewMain::DispatchInput(int32_t nKey, int32_t nValue)
{
    if (m_pInst == nullptr)
        return BV_ERR_NOTHANDLED;
    if (m_pDownView != nullptr && m_pDownView->GetVisible())
        return m_pDownView->DispatchInput(nKey, nValue);
    const BVInputEvent* pEv = m_pMssg != nullptr ? m_pMssg->GetEvent(0, 0) : nullptr;
    CViewBase* pEdit = m_pInst->m_pActiveEdit;
    // Releasing the left button outside the edit field takes its focus away; the event still goes
    // on to the normal dispatch below.
    if (pEv != nullptr && pEv->nType == BV_MOUSE_LUP && pEdit != nullptr && !pEdit->ContainsScreenPoint(pEv->nX, pEv->nY))
        pEdit->SetFocus(0);
    return CViewMainBase::DispatchInput(nKey, nValue);
}

// The sender's name is looked at first, then the command. Branches that return 0 use the command
// up; the About group and the two cache commands show a box and still pass the command on to the
// base class.
int32_t CViewMain::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    const std::string strName = szName != nullptr ? szName : "";
    const std::string strSender = pSender != nullptr ? pSender->m_strName : std::string();
    if (strSender == "viewBttnPeople" || strSender == "viewBttnPlayMenu")
        ShowMessage(strSender.c_str());
    else if (strSender == "viewBttnSetting")
        ShowMessage("BVID_BTN_SETTING");

    if (strName == "BVID_MENU_ABOUT" || strName == "BVID_MENU_PROP" || strName == "BVID_MSG_REGFAILED" ||
        strName == "BVID_MSG_LOGINFAIL") {
        ShowMessage(szName);
    } else if (strName == "viewBttnCacheClear" || strName == "viewBttnCacheDelete") {
        m_pCacheSender = pSender;
        ShowMessage(szName);
    } else if (strName == "BVID_MENU_OPENFILE" || strName == "BVID_BTN_OPENFILE") {
        if (strName == "BVID_MENU_OPENFILE" && pSender != nullptr && pSender->GetParent() != nullptr)
            CloseOverlay(pSender->GetParent());
        std::string strPath;
        std::vector<std::string> lstPaths;
        OpenFileDialog(0, &strPath, &lstPaths);
        return 0;
    } else if (strName == "BVID_MENU_PASTE") {
        PasteText();
        return 0;
    } else if (strName == "BVID_VIEW_CLOSE") {
        // nCode 1 is the yes answer. Any other answer to the exit or cache question fails the
        // special cases and reaches the last branch, which closes the sender if it is a direct
        // child.
        if (nCode == 1 && m_strMsgId == "BVID_MENU_EXIT") {
            m_pInst->m_bFocusFrozen = 1;
            m_bQuit = 1;
        } else if (m_strMsgId == "BVID_MSG_OPENFAIL") {
            if (m_pEngn != nullptr)
                m_pEngn->Stop();
            // Cleared so that a later close is not taken for the answer to this message and does
            // not stop the engine again.
            m_strMsgId.clear();
        } else if (nCode == 1 && (m_strMsgId == "viewBttnCacheDelete" || m_strMsgId == "viewBttnCacheClear")) {
            // The view may have been deleted while the box was open, so the pointer is checked
            // against the registered views before it is used.
            if (m_pCacheSender != nullptr && m_pInst->IsRegistered(m_pCacheSender))
                m_pCacheSender->SendCommand(this, m_strMsgId.c_str(), 1, pData, nullptr);
        } else if (pSender != nullptr && pSender->GetParent() == this) {
            CloseOverlay(pSender);
        }
        return 0;
    } else if (strName == "BVID_BTN_MENU") {
        return 0;
    }
    return CViewBase::onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewMain::onKeyDown(uint32_t nKey, int32_t nExtra)
{
    CViewBase* pFocus = m_pInst != nullptr ? m_pInst->m_pFocusView : nullptr;
    // The handling below needs a focused view with a parent and no active edit field; in the other
    // cases the base class decides.
    if (m_pInst == nullptr || m_pInst->m_pActiveEdit != nullptr || pFocus == nullptr || pFocus->GetParent() == nullptr)
        return CViewBase::onKeyDown(nKey, nExtra);
    if (nKey == BV_VK_ENTER || nKey == BV_VK_ESCAPE || nKey == 15)
        return 0;  // they act on the release
    if ((nKey == BV_VK_LEFT || nKey == BV_VK_RIGHT) && pFocus->m_nKind == BV_VIEW_SLID)
        return pFocus->SendKeyDown(nKey, nExtra);
    // Relies on the four arrow codes lying side by side, with left the lowest and down the
    // highest. The key counts as handled whatever the parent answers.
    if (nKey >= BV_VK_LEFT && nKey <= BV_VK_DOWN) {
        pFocus->GetParent()->SendKeyDown(nKey, nExtra);
        return 0;
    }
    return CViewBase::onKeyDown(nKey, nExtra);
}

int32_t CViewMain::onKeyUp(uint32_t nKey, int32_t nExtra)
{
    BVLOGI_AT(nullptr, kTag, "onKeyUp  %d   %d", (int)nKey, (int)nExtra);
    if (m_pInst == nullptr)
        return BV_ERR_NOTHANDLED;
    if (nKey == 15) {
        ShowMessage("viewBttnPlayMenu");
        return 0;
    }
    if (m_pInst->m_pActiveEdit != nullptr)
        return BV_ERR_NOTHANDLED;
    if (nKey == BV_VK_BACK) {
        for (size_t i = 0; i < m_lstChild.size(); ++i) {
            if (m_lstChild[i]->SendKeyUp(nKey, nExtra) == 0)
                return 0;
        }
        return BV_ERR_NOTHANDLED;
    }
    CViewBase* pFocus = m_pInst->m_pFocusView;
    if (pFocus == nullptr || pFocus->GetParent() == nullptr) {
        if (nKey == BV_VK_ESCAPE) {
            CloseTopPage();
            return 0;
        }
        return CViewBase::onKeyUp(nKey, nExtra);
    }
    if ((nKey == BV_VK_LEFT || nKey == BV_VK_RIGHT) && pFocus->m_nKind == BV_VIEW_SLID) {
        pFocus->SendKeyUp(nKey, nExtra);
        return 0;
    }
    if (nKey >= BV_VK_LEFT && nKey <= BV_VK_DOWN) {
        CViewBase* pParent = pFocus->GetParent();
        int32_t nRet = pParent->SendKeyUp(nKey, nExtra);
        // An arrow key that the parent does not take goes one level further up, and no higher from
        // here.
        if (nRet != 0 && pParent->GetParent() != nullptr)
            return pParent->GetParent()->SendKeyUp(nKey, nExtra);
        return nRet;
    }
    if (nKey == BV_VK_ENTER)
        return 0;
    if (nKey == BV_VK_ESCAPE) {
        CloseTopPage();
        return 0;
    }
    return CViewBase::onKeyUp(nKey, nExtra);
}

bool CViewMain::IsQuickRestart()
{
    if (m_pInst == nullptr || m_pInst->m_strUserId.empty() || (m_pDownView != nullptr && m_pDownView->GetVisible()))
        return false;
    // Tested ahead of the device kind and the time, so a marked reload counts however long the
    // program was away.
    if (m_bReloadPlay)
        return true;
    if (m_nDeviceKind == 2)
        return false;
    // m_nExitTime is the tick that SaveStatus wrote as exitTime. With 100000 saved, a start at
    // 125000 is quick (25000), one at 130000 is not, as the limit itself is excluded.
    return TickDiff(GetTickMs(), m_nExitTime) < 30000;
}

int32_t CViewMain::FitLandscape()
{
    if (m_pInst == nullptr || m_pInst->m_nRotate == 0 || !IsPortrait())
        return 0;
    // The copy keeps the old width while right is overwritten. A rect 0,0,720,1280 becomes
    // 0,0,1280,720: the sides change places and the top left corner stays.
    BVRect rc = m_rcView;
    m_rcView.right = rc.left + (rc.bottom - rc.top);
    m_rcView.bottom = rc.top + (rc.right - rc.left);
    Layout();
    return 0;
}

// Members found in the file replace this view's values and absent ones leave them alone, so it can
// run twice during the start: once for the window itself and once more after the pages are made.
int32_t CViewMain::LoadStatus()
{
    if (m_pInst == nullptr)
        return 0;
    CDornJson doc;
    std::string strPath = StatusPath();
    CJsonNode* pRoot = doc.LoadFile(strPath.c_str());
    // A first run has no file, but the views still get their state walk (the
    // category bar fills its page table there).
    if (pRoot == nullptr)
        pRoot = doc.Parse("{}", 2);
    for (CJsonNode* pNode : pRoot != nullptr ? pRoot->Children() : std::vector<CJsonNode*>()) {
        if (pNode->GetName() == m_strName) {
            for (const CJsonItem* pItem : pNode->Items()) {
                const std::string& k = pItem->m_strName;
                if (k == "user")
                    m_pInst->m_strUserId = ItemText(pItem);
                else if (k == "name")
                    m_pInst->m_strUserName = ItemText(pItem);
                else if (k == "icon")
                    m_pInst->m_strUserIcon = ItemText(pItem);
                else if (k == "userLevel")
                    m_nUserLevel = ItemInt(pItem);
                else if (k == "userName")
                    m_strAccount = ItemText(pItem);
                else if (k == "userMobl")
                    m_strPhone = ItemText(pItem);
                else if (k == "userPswd")
                    m_strPassword = ItemText(pItem);
                else if (k == "exitTime")
                    m_nExitTime = ItemInt(pItem);
                else if (k == "haveVideo")
                    m_bHaveVideo = ItemInt(pItem) > 0 ? 1 : 0;
                else if (k == "playFile")
                    m_strPendingRequest = ItemText(pItem);
                else if (k == "reloadPlay")
                    m_bReloadPlay = ItemInt(pItem) > 0 ? 1 : 0;
                else if (k == "viewRect" && m_nDeviceKind == 1 && m_bDeveloper) {
                    BVRect rc{0, 0, 0, 0};
                    if (sscanf(ItemText(pItem).c_str(), "%d,%d,%d,%d", &rc.left, &rc.top, &rc.right, &rc.bottom) == 4)
                        m_rcWindow = rc;
                }
            }
        } else if (pNode->GetName() == "viewSetting") {
            const CJsonItem* pItem = pNode->FindItem("hideTime");
            if (pItem != nullptr)
                m_nHideTime = ItemInt(pItem);
        }
    }
    // Without a stored account one is made up: the MD5 hex text of the time and a random number.
    // It lasts beyond this run once SaveStatus has written it as userName; the second load of the
    // same start finds it set and keeps it.
    if (m_strAccount.empty()) {
        std::random_device rd;
        std::string strSeed = MakeTimeName(true, true) + "-" + std::to_string(rd());
        CMd5Hash md5;
        m_strAccount = md5.GetHexText(strSeed.c_str());
    }
    if (pRoot != nullptr)
        LoadState(&doc, pRoot);
    // Only the rect goes: the rest of the state stands.
    if (m_rcWindow.left < 0 || m_rcWindow.top < 0)
        m_rcWindow = BVRect{0, 0, 0, 0};
    return 0;
}

int32_t CViewMain::SaveStatus()
{
    if (m_pInst == nullptr)
        return 0;
    // Without a user nothing is written, unless SaveStatusNow asked for it; it leaves the flag
    // set, so the save in Exit can go through as well.
    if (!m_bForceSave && m_pInst->m_strUserId.empty())
        return 0;
    CDornJson doc;
    CJsonNode* pRoot = doc.Parse("{}", 2);
    if (pRoot == nullptr)
        return 0;
    CJsonNode* pMain = doc.AddNode(pRoot, m_strName.c_str(), BV_JSON_OBJECT);
    auto addText = [&](const char* szKey, const std::string& strValue) {
        if (!strValue.empty())
            doc.AddItem(pMain, szKey, strValue.c_str());
    };
    addText("user", m_pInst->m_strUserId);
    addText("name", m_pInst->m_strUserName);
    addText("icon", m_pInst->m_strUserIcon);
    addText("userName", m_strAccount);
    addText("userMobl", m_strPhone);
    doc.AddItemInt(pMain, "exitTime", GetTickMs());
    doc.AddItemInt(pMain, "haveVideo", m_bHaveVideo ? 1 : 0);
    doc.AddItemInt(pMain, "reloadPlay", m_bReloadPlay ? 1 : 0);
    // A negative rect is not kept; the rest of the state is.
    bool bRect = m_rcWindow.left >= 0 && m_rcWindow.top >= 0;
    if (m_nDeviceKind == 1 && m_bDeveloper && bRect) {
        char szRect[64];
        snprintf(szRect, sizeof(szRect), "%d,%d,%d,%d", m_rcWindow.left, m_rcWindow.top, m_rcWindow.right,
                 m_rcWindow.bottom);
        doc.AddItem(pMain, "viewRect", szRect);
    }
    CJsonNode* pSetting = doc.AddNode(pRoot, "viewSetting", BV_JSON_OBJECT);
    doc.AddItemInt(pSetting, "hideTime", m_nHideTime);
    // The views add their own nodes here, before the text is made; what is added after Serialize
    // would not reach the file.
    SaveState(&doc, pRoot);
    int nLen = 0;
    const char* szText = doc.Serialize(nullptr, &nLen, false);
    if (szText == nullptr || nLen <= 0)
        return 0;
    std::string strPath = StatusPath();
    if (CBaseFile::SaveWhole(strPath.c_str(), szText, nLen) < 0)
        BVLOGE_AT(nullptr, kTag, "It write %s failed!", strPath.c_str());
    return 0;
}

int32_t CViewMain::SaveStatusNow()
{
    m_bForceSave = 1;
    return SaveStatus();
}

// Marks a lesson file as studied: finds the record with the same book and level in bookStudy,
// stores the file and moves the record to the front. An empty book and level 0 mean the current
// ones. With no matching record nothing is added and the result is still 0.
int32_t CViewMain::RecordStudy(const char* szBook, int32_t nLevel, const char* szFile)
{
    std::string strBook = szBook != nullptr && *szBook != 0 ? szBook : m_strCurBook;
    if (nLevel == 0)
        nLevel = m_nCurLevel;
    CJsonNode* pRoot = m_jsnBookState.GetRoot();
    CJsonNode* pList = pRoot != nullptr ? pRoot->FindNode("bookStudy") : nullptr;
    if (pList == nullptr)
        return BV_ERR_NOTHANDLED;
    for (CJsonNode* pRec : pList->Children()) {
        if (ItemText(pRec->FindItem("book")) != strBook || ItemInt(pRec->FindItem("level")) != nLevel)
            continue;
        pRec->SetItem("file", szFile != nullptr ? szFile : "");
        if (pRec->FindItem("study") == nullptr)
            m_jsnBookState.AddItemInt(pRec, "study", 1);
        // The latest book goes first.
        CJsonNode* pFront = pList->InsertCopy(pRec, 0);
        // The old record is deleted only after the copy exists and the list has let go of it; if
        // either step fails, it stays.
        if (pFront != nullptr && pList->Detach(pRec))
            delete pRec;
        // The list was changed above, so the loop over its children must not go on.
        break;
    }
    return 0;
}

// Builds one INSERT from the records marked by RecordStudy and posts it. BV_ERR_NOTHANDLED means
// that there was no list, no context or no row to send. Exit calls it while m_pInst still holds
// the user's id and name.
int32_t CViewMain::UploadStudy()
{
    CJsonNode* pRoot = m_jsnBookState.GetRoot();
    CJsonNode* pList = pRoot != nullptr ? pRoot->FindNode("bookStudy") : nullptr;
    if (pList == nullptr || m_pInst == nullptr)
        return BV_ERR_NOTHANDLED;
    std::string strNow = GetDateTimeText(0);
    std::string strValues;
    for (const CJsonNode* pRec : pList->Children()) {
        if (pRec->FindItem("study") == nullptr)
            continue;
        // Each record fills its own strRow, so one that is refused halfway leaves nothing behind
        // in strValues.
        std::string strRow = "(", strLevel;
        // Each text a quoted literal appended to the row; false for a refused text.
        auto lit = [&strRow](const std::string& strText) {
            strRow += '\'';
            bool bOk = SqlQuoteText(strText, strRow);
            strRow += '\'';
            return bOk;
        };
        // Evaluated left to right and stopped at the first refusal. The order must match the
        // column list of the INSERT below; a record of level 2 gives ('u','n','b',2,'f','now' and
        // gets its closing bracket later.
        bool bOk = lit(m_pInst->m_strUserId) && (strRow += ",", lit(m_pInst->m_strUserName)) &&
                   (strRow += ",", lit(ItemText(pRec->FindItem("book")))) &&
                   SqlNumber(std::to_string(ItemInt(pRec->FindItem("level"))), strLevel) &&
                   (strRow += "," + strLevel + ",", lit(ItemText(pRec->FindItem("file")))) &&
                   (strRow += ",", lit(strNow));
        if (!bOk) {
            BVLOGW_AT(nullptr, kTag, "A study record with a control character is not uploaded.");
            continue;
        }
        strValues += strRow + "),\n";
    }
    if (strValues.empty())
        return BV_ERR_NOTHANDLED;
    // Takes off the comma and line break after the last row, two characters, since no further row
    // follows.
    strValues.resize(strValues.size() - 2);
    strValues += "\nON DUPLICATE KEY UPDATE\nfile = VALUES(file),dateUpdate = VALUES(dateUpdate);";
    std::string strSql = "INSERT INTO user_study(user, name, book, level, file, dateUpdate)\nVALUES\n" + strValues;
    // The statement is the rest of the body after "data=", as the web database reads it.
    std::string strBody = "ac=sql&data=" + strSql;
    std::string strUrl = m_pInst->m_strDbBase + "dbdata.php";
    CDownHttpLib post(nullptr, nullptr);
    // The outcome is not looked at: the 0 below means that the request was attempted, not that the
    // rows arrived.
    post.Post(strUrl.c_str(), nullptr, strBody.c_str());
    return 0;
}

// The order matters: what delivers data or events is stopped before its receivers are deleted, and
// the context goes last because the earlier steps reach through m_pInst. A second call returns at
// once.
int32_t CViewMain::Exit()
{
    if (m_bExited || m_pInst == nullptr)
        return 0;
    m_bExited = 1;
    UploadStudy();
    if (m_pEngn != nullptr)
        m_pEngn->Stop();
    SaveStatus();
    // Downloads are stopped before the register player and the views, which may receive their
    // data, are deleted.
    if (m_pInst->m_pDownMng != nullptr)
        m_pInst->m_pDownMng->Stop();
    BVRunMainGone(this);
    delete m_pRegPlayer;
    m_pRegPlayer = nullptr;
    // Not under the UI mutex: the engine's threads deliver events until they
    // are joined, and a picture report takes that mutex inside the callback.
    if (m_pEngn != nullptr)
        m_pEngn->Release();
    {
        // Taken in a block of its own: the mutex lives in the context, so the lock must be gone
        // before the context is deleted below.
        std::lock_guard<std::recursive_mutex> lock(m_pInst->m_mtxUI);
        m_pInst->m_pPlayEngn = nullptr;
        delete m_pEngn;
        m_pEngn = nullptr;
        // Lists and pointers that refer to views are emptied before DeleteChildren, so none of
        // them is left pointing at a deleted view.
        m_lstTopView.clear();
        m_lstClose.clear();
        m_pDownView = nullptr;
        m_pCacheSender = nullptr;
        DeleteChildren();
        m_pInst->m_pLogView = nullptr;
    }
    CViewDraw* pDraw = m_pInst->m_pDraw;
    m_pInst->m_pDraw = nullptr;
    m_pDraw = nullptr;
    if (pDraw != nullptr)
        pDraw->UninitGL();
    delete pDraw;
    // The local copy allows both links to be cut before the delete: the context no longer refers
    // to this view, and later calls on this view see a null m_pInst.
    CViewInst* pInst = m_pInst;
    pInst->m_pMainView = nullptr;
    m_pInst = nullptr;
    delete pInst;
    BVLOGI_AT(nullptr, kTag, "Try to exit CViewMain done.");
    // Log lines go to stdout: the last one must not wait in a buffer for a clean process end.
    std::fflush(stdout);
    return 0;
}

int32_t CViewMain::MakeTimeStampName(char* pBuf, int32_t nLen, const char* szSuffix)
{
    if (pBuf == nullptr || nLen <= 0)
        return 0;
    std::memset(pBuf, 0, (size_t)nLen);
    time_t t = time(nullptr);
    struct tm tmLocal {};
    localtime_r(&t, &tmLocal);
    int n = std::snprintf(pBuf, (size_t)nLen, "bv_%d%02d%02d_%02d%02d%02d%s", tmLocal.tm_year + 1900, tmLocal.tm_mon + 1,
                          tmLocal.tm_mday, tmLocal.tm_hour, tmLocal.tm_min, tmLocal.tm_sec,
                          szSuffix != nullptr ? szSuffix : "");
    // snprintf returns the length it wanted, not what fitted. The name without a suffix is 18
    // characters; a buffer of 8 holds 7 of them, and min(18, 7) gives 7.
    return n < 0 ? 0 : std::min(n, nLen - 1);
}
