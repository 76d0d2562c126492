/*
 * Gives score-module pages their common behaviour: input blocking, drawing through a texture,
 * run-time buttons, page lookup and request handling. Pages find each other by name among the main
 * view's children, and FindPage is the base of LessonPage and HandleRequest, which steers the
 * lesson, list and category pages. Texture users share m_nTexture, where 0 means none exists yet;
 * DrawThroughTexture fills it on demand and ReleaseTexture resets it. The tick methods only
 * forward to CDavaTickGrid, so derived views can override them.
 */
#include "catalogue/CViewDavaBase.h"

#include "catalogue/CDavaTickGrid.h"
#include "catalogue/IDavaPages.h"

#include "foundation/BVUtilTime.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/CViewBttn.h"

#include <string>

CViewDavaBase::CViewDavaBase(CViewInst* pInst) : CViewBase(pInst)
{
    m_nKind = BV_VIEW_PAGE;
    const float fScale = pInst != nullptr ? pInst->m_fScale : 1.0f;
    // The product is cut to whole pixels: a scale of 1.5 gives 48, and 1.1 gives 35. Without an
    // instance the scale is 1.
    m_nWheelStep = int32_t(kPageWheelStep * fScale);
}

CViewDavaBase::~CViewDavaBase() = default;

int32_t CViewDavaBase::Layout()
{
    CViewBase::Layout();
    // Read after the base layout, so that the height comes from the rectangle as that call leaves
    // it.
    m_nContentHeight = m_rcView.bottom - m_rcView.top;
    return BV_OK;
}

int32_t CViewDavaBase::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewBase::CreateFromJson(pParent, pNode);
    // The cast keeps the low 32 bits of the tick, so the stored time wraps around.
    m_nCreateTime = uint32_t(GetTickMs());
    return BV_OK;
}

// A hidden page skips the base drawing but still answers BV_OK, so being hidden is no error to the
// caller.
int32_t CViewDavaBase::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    if (IsVisible())
        CViewBase::Draw(nA, nB, nLayer);
    return BV_OK;
}

namespace {

// Saves the drawing target and puts it back when it goes.
struct TargetKeeper
{
    // Target and size are copied at construction, since BeginFrame switches the drawing layer to
    // the texture. The pointer is used at once and must not be null.
    explicit TargetKeeper(CViewDraw* p) : pDraw(p), nTarget(p->m_nTarget), nW(p->m_nWidth), nH(p->m_nHeight) {}
    ~TargetKeeper() { pDraw->SetRenderTarget(nTarget, nW, nH); }
    CViewDraw* pDraw;
    uint32_t nTarget;
    int32_t nW, nH;
};

}  // namespace

// Callers can pass bRender false while the content is unchanged and reuse the texture. Without a
// drawing layer nothing is drawn and the answer is false.
bool CViewDavaBase::DrawThroughTexture(const BVRect& rcDest, const BVRect& rcContent, const BVRect& rcSource,
                                       bool bRender, const BVColor* pClear, const std::function<void()>& fnRender)
{
    if (m_pDraw == nullptr)
        return false;
    if (m_nTexture == 0) {
        m_nTexture = m_pDraw->CreateTexture();
        // A new texture holds no content yet, so the first call renders whatever the caller asked
        // for.
        bRender = true;
    }
    if (bRender) {
        // The keeper's scope ends before DrawTexture, so the texture is drawn to the previous
        // target and not into itself. Restoring the saved target also lets such drawing nest.
        TargetKeeper keep(m_pDraw);
        m_pDraw->BeginFrame(m_nTexture, &rcContent, pClear);
        fnRender();
    }
    m_pDraw->DrawTexture(&rcDest, int32_t(m_nTexture), &rcSource, &rcContent, 300, 0.0f);
    return bRender;
}

void CViewDavaBase::ReleaseTexture()
{
    if (m_nTexture != 0 && m_pDraw != nullptr)
        m_pDraw->DeleteTexture(m_nTexture);
    // Cleared even without a drawing layer, so the next DrawThroughTexture makes a new texture and
    // renders it.
    m_nTexture = 0;
}

bool CViewDavaBase::Swallows(bool bHit)
{
    return m_bBlockInput != 0 && bHit && IsVisible();
}

// The three pointer handlers answer alike: BV_OK claims the event, BV_ERR_NOTHANDLED leaves it to
// others. Clearing m_bBlockInput lets hits through a visible page.
int32_t CViewDavaBase::onMouseDown(int32_t, int32_t, int32_t, bool bHit)
{
    return Swallows(bHit) ? BV_OK : BV_ERR_NOTHANDLED;
}

int32_t CViewDavaBase::onMouseMove(int32_t, int32_t, int32_t, bool bHit)
{
    return Swallows(bHit) ? BV_OK : BV_ERR_NOTHANDLED;
}

int32_t CViewDavaBase::onMouseUp(int32_t, int32_t, int32_t, bool bHit)
{
    return Swallows(bHit) ? BV_OK : BV_ERR_NOTHANDLED;
}

int32_t CViewDavaBase::onKeyUp(uint32_t nKey, int32_t nExtra)
{
    if (nKey != BV_VK_BACK)
        return BV_ERR_NOTHANDLED;
    // A child may delete views while it handles the key: index, not iterator.
    for (size_t i = 0; i < m_lstChild.size(); ++i) {
        // Returns at once when a child takes the key, without touching the child list again, which
        // may have changed by then.
        if (m_lstChild[i]->SendKeyUp(nKey, nExtra) == BV_OK)
            return BV_OK;
    }
    return BV_ERR_NOTHANDLED;
}

int32_t CViewDavaBase::AddBackButton()
{
    CJsonNode* pNode = nullptr;
    CJsonNode node(kBackName);
    node.SetItem("viewRect", "0.0,0.0,32,30.0");
    node.SetItem("colorFill", "1.0,0.4,0.0,1.0");
    node.SetItem("iconName", "viewZell_Back");
    node.SetItem("iconRect", "4,4,24,24");
    node.SetItem("useColor", "0");
    // The copy placed in this view's own node outlives the call, unlike the local node, so the
    // button can keep pointing to it.
    if (m_pNode != nullptr)
        pNode = m_pNode->InsertCopy(&node, -1);
    CViewBttn* pBack = new CViewBttn(m_pInst);
    if (pNode != nullptr) {
        pBack->CreateFromJson(this, pNode);
    } else {
        // A view made without a node: the button keeps no pointer to the local one.
        pBack->CreateFromJson(this, &node);
        pBack->m_pNode = nullptr;
    }
    AddChild(pBack);
    return BV_OK;
}

int32_t CViewDavaBase::GetVisibleHeight()
{
    CViewBase* pMain = m_pMainView;
    if (pMain == nullptr || pMain == this)
        return CViewBase::GetHeight();
    BVRect rcMain{0, 0, 0, 0}, rcOwn{0, 0, 0, 0};
    pMain->GetScreenRect(&rcMain);
    GetScreenRect(&rcOwn);
    // Only the lower edges are compared. With the main view ending at 600 and this view spanning
    // 500 to 700, the answer is 100.
    if (rcOwn.bottom > rcMain.bottom)
        return rcMain.bottom - rcOwn.top;
    return CViewBase::GetHeight();
}

int32_t CViewDavaBase::SetJsonData(CJsonNode* pNode)
{
    m_pData = pNode;
    return BV_OK;
}

// Takes over pView in both cases, so the caller must go on with the returned pointer: after a null
// answer the old one is dangling.
CViewBase* CViewDavaBase::AddSubView(CJsonNode* pNode, const char* szKey, CViewBase* pView)
{
    CJsonNode* pSub = pNode != nullptr ? pNode->FindNode(szKey) : nullptr;
    if (pSub == nullptr) {
        delete pView;
        return nullptr;
    }
    pView->CreateFromJson(this, pSub);
    AddChild(pView);
    return pView;
}

CViewBase* CViewDavaBase::FindPage(const char* szName)
{
    if (m_pMainView == nullptr || szName == nullptr)
        return nullptr;
    // Looks at direct children only and returns the first with that name.
    for (CViewBase* pChild : m_pMainView->Children()) {
        if (pChild->m_strName == szName)
            return pChild;
    }
    return nullptr;
}

IDavaLessonPage* CViewDavaBase::LessonPage()
{
    // The cast also gives null when the page exists but does not implement the interface.
    return dynamic_cast<IDavaLessonPage*>(FindPage(kLessonPage));
}

IDavaMainHost* CViewDavaBase::MainHost()
{
    return dynamic_cast<IDavaMainHost*>(m_pMainView);
}

// The lesson page is shown before the text is read, whatever the request; "dava" hides it again.
// Showing and hiding work on the plain view, even if it lacks the lesson interface.
int32_t CViewDavaBase::HandleRequest(const char* szRequest)
{
    const std::string strText = szRequest != nullptr ? szRequest : "";
    CViewBase* pLessonView = FindPage(kLessonPage);
    IDavaLessonPage* pLesson = dynamic_cast<IDavaLessonPage*>(pLessonView);
    if (pLessonView != nullptr)
        pLessonView->SetVisible(1);

    const size_t nBlank = strText.find(' ');
    // Without a blank the first four characters are the word, so "open12" and "open 12" both give
    // "open" and "12". "video7" gives "vide", matches nothing and is opened as a whole by the last
    // branch.
    const std::string strWord = nBlank != std::string::npos ? strText.substr(0, nBlank) : strText.substr(0, 4);
    size_t nArg = strWord.size();
    if (nArg < strText.size() && strText[nArg] == ' ')
        ++nArg;
    const std::string strArg = nArg < strText.size() ? strText.substr(nArg) : std::string();

    if (strWord == "open") {
        if (pLesson != nullptr)
            pLesson->OpenItem(strArg.c_str(), true);
    } else if (strWord == "play") {
        if (pLesson != nullptr)
            pLesson->OpenItem(strArg.c_str(), false);
    } else if (strWord == "video") {
        if (pLesson != nullptr)
            pLesson->PlayVideo(strArg.c_str());
    } else if (strWord == "dava") {
        // The list page is shown directly as well as through the click below, so it appears even
        // when the category page or its button is absent.
        if (CViewBase* pList = FindPage(kListPage))
            pList->SetVisible(1);
        if (pLessonView != nullptr)
            pLessonView->SetVisible(0);
        CViewBase* pCate = FindPage(kCatePage);
        CViewBase* pBttn = pCate != nullptr ? pCate->FindView("viewBttnDava") : nullptr;
        if (pBttn != nullptr)
            pBttn->Click(0);
    } else if (pLesson != nullptr) {
        // A text without a known word is itself the item to open, so all of it is passed on,
        // blanks included.
        pLesson->OpenItem(strText.c_str(), true);
    }
    return BV_OK;
}

CViewBttn* CViewDavaBase::AddTitleButton(const char* szName, const char* szRect, const char* szIcon)
{
    CJsonNode node(szName);
    node.SetItem("viewRect", szRect);
    node.SetItem("iconName", szIcon);
    CViewBttn* pBttn = new CViewBttn(m_pInst);
    pBttn->CreateFromJson(this, &node);
    pBttn->m_pNode = nullptr;  // the node is gone after this
    pBttn->m_bUsePalette = 0;
    AddChild(pBttn);
    return pBttn;
}

// Each call makes new buttons; a second one would leave the members pointing at the newer pair.
int32_t CViewDavaBase::AddTitleButtons()
{
    m_pBttnSetting = AddTitleButton("viewBttnSetting", "-72.0,6.0,24.0,24.0", "viewZell_Setting");
    m_pBttnPeople = AddTitleButton("viewBttnPeople", "-40.0,4.0,26.0,26.0", "viewZell_People");
    return BV_OK;
}

// For example 100 snaps to 90 from the table, while 2100 lies above it and gives (2100 + 120) /
// 240 = 9, so 2160.
int32_t CViewDavaBase::SnapDuration(int32_t nDur)
{
    return CDavaTickGrid::SnapDuration(nDur);
}

// With ticks 0, 480, 960 and position 500, the exact search gives 480 and the other one 0.
int32_t CViewDavaBase::SnapToTick(const std::vector<int32_t>& lstTicks, int32_t nPos, bool bExact)
{
    return CDavaTickGrid::SnapToTick(lstTicks, nPos, bExact);
}

int32_t CViewDavaBase::BeatGroup(int32_t nBeatNote)
{
    return CDavaTickGrid::BeatGroup(nBeatNote);
}

// Rounds down between units: 239 gives 120 and 240 gives 240; lengths under 120 still give 60.
int32_t CViewDavaBase::SnapTickUnit(int32_t nTicks)
{
    return CDavaTickGrid::SnapTickUnit(nTicks);
}
