/*
 * Puts the score page's display and practice settings in the user's hands, with the page as the
 * store: two note flags and the begin flag live in its flag array, the sync offset in its clock
 * and the practice range in its loop fields. CreateFromJson finds the child views, copies the
 * page's state into them and builds one button per bar. From then on onCommand passes each press
 * to the page, while Draw reads the offset back from the clock. Bar presses go to PressBar, which
 * needs the buttons to match the page's current bar list.
 */
#include "score/page/CViewDavaSetting.h"

#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/widgets/CViewBttn.h"
#include "gui/widgets/input/CViewCheck.h"
#include "gui/widgets/input/CViewSlid.h"
#include "score/page/CViewDavaImage.h"
#include "score/page/CViewDavaMain.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Bar buttons: size, first place, step and line step (unscaled pixels).
constexpr int32_t kBttnW = 24, kBttnH = 16, kFirstX = 8, kFirstY = 224, kStepX = 32, kStepY = 20;

// Accepts one to three digits and nothing else, so the name can go straight to atoi without
// overflow. Null counts as empty and is refused. "0" passes here and is turned away by PressBar,
// which wants 1 or more.
bool IsBarName(const char* sz)
{
    size_t n = sz != nullptr ? strlen(sz) : 0;
    if (n < 1 || n > 3)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (sz[i] < '0' || sz[i] > '9')
            return false;
    return true;
}

}  // namespace

CViewDavaSetting::CViewDavaSetting(CViewInst* pInst, CViewDavaMain* pPage) : CViewOver(pInst), m_pPage(pPage) {}

CViewDavaSetting::~CViewDavaSetting()
{
    // The buttons go before the documents of their nodes.
    DeleteChildren();
}

int32_t CViewDavaSetting::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewOver::CreateFromJson(pParent, pNode);
    // Each of these may be null when the layout lacks the view, so later uses test the pointer
    // first.
    m_pSlider = FindView(kSlider);
    m_pLargeText = FindView("viewBttnLargeText");
    m_pSmallText = FindView("viewBttnSmallText");
    m_pLargeNote = FindView("viewBttnLargeNote");
    m_pColorNote = FindView("viewBttnColorNote");
    RefreshPairs();
    if (CViewBase* pCheck = FindView("viewCheckShowBegin")) {
        if (m_pPage != nullptr) {
            pCheck->SetSelected(m_pPage->m_aFlag[kFlagShowBegin]);
            // The check box draws and flips its own state.
            if (auto* pBox = dynamic_cast<CViewCheck*>(pCheck))
                pBox->m_bOn = m_pPage->m_aFlag[kFlagShowBegin] != 0 ? 1 : 0;
        }
    }
    // Made afresh each time the popup opens, so they follow the open score.
    BuildBarButtons();
    return BV_OK;
}

// Each pair shows one flag as two opposite buttons. Setting both from the flag, and not from the
// button pressed, keeps them right after a press on the one already lit.
void CViewDavaSetting::RefreshPairs()
{
    if (m_pPage == nullptr)
        return;
    bool bSmall = m_pPage->m_aFlag[kFlagSmallNote] != 0, bColor = m_pPage->m_aFlag[kFlagColorNote] != 0;
    if (m_pLargeText != nullptr)
        m_pLargeText->SetSelected(!bSmall);
    if (m_pSmallText != nullptr)
        m_pSmallText->SetSelected(bSmall);
    if (m_pLargeNote != nullptr)
        m_pLargeNote->SetSelected(!bColor);
    if (m_pColorNote != nullptr)
        m_pColorNote->SetSelected(bColor);
}

// The clock holds the offset with the opposite sign: 30 on the slider is stored as -30, and
// reading negates it back. Without a page the value is 0.
int32_t CViewDavaSetting::SyncValue()
{
    return m_pPage != nullptr ? -m_pPage->GetClock()->GetOffset() : 0;
}

void CViewDavaSetting::SetSyncValue(int32_t nMs)
{
    if (m_pPage != nullptr)
        m_pPage->GetClock()->SetOffset(-nMs);
}

int32_t CViewDavaSetting::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    // Read from the clock at each draw, so the label is right however the offset was changed.
    if (IsVisible() && m_pSlider != nullptr) {
        m_pSlider->m_strText = std::to_string(SyncValue()) + " ms";
        // A slider shows its value as the label over its track, not as its text.
        if (auto* pSlid = dynamic_cast<CViewSlid*>(m_pSlider))
            pSlid->m_strCenter = m_pSlider->m_strText;
    }
    return CViewOver::Draw(nA, nB, nLayer);
}

int32_t CViewDavaSetting::BuildBarButtons()
{
    // The buttons were made from nodes inside the documents, so they are deleted before the
    // documents are cleared.
    DeleteChildren(m_lstBarBttn);
    m_lstBarBttn.clear();
    m_lstBttnDoc.clear();
    if (m_pPage == nullptr)
        return 0;
    float fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    // Places are worked out in unscaled pixels, so the view's width is divided by the scale. With
    // a width of 200 the x values run 8, 40, 72, 104, 136 and 168; the seventh button would end at
    // 224 and goes to x 8, one line lower.
    int32_t nWidth = (int32_t)(GetWidth() / fScale);
    int32_t x = kFirstX, y = kFirstY;
    for (size_t i = 0; i < m_pPage->m_lstBarStart.size(); ++i) {
        if (i > 0) {
            x += kStepX;
            if (x + kBttnW > nWidth) {
                x = kFirstX;
                y += kStepY;
            }
        }
        std::string strName = std::to_string(i + 1);
        char szRect[96];
        snprintf(szRect, sizeof(szRect), "%.2f,%.2f,%.2f,%.2f", (double)x, (double)y, (double)kBttnW, (double)kBttnH);
        // Held by pointer, so that a document keeps its address when the vector grows.
        m_lstBttnDoc.push_back(std::make_unique<CDornJson>());
        CDornJson& doc = *m_lstBttnDoc.back();
        CJsonNode* pRoot = doc.Parse("{}", 2);
        CJsonNode* pNode = doc.AddNode(pRoot, strName.c_str(), BV_JSON_OBJECT);
        doc.AddItem(pNode, "viewRect", szRect);
        doc.AddItemInt(pNode, "arcRadius", 6);
        doc.AddItemInt(pNode, "textHeight", 12);
        doc.AddItem(pNode, "colorFill", "0.051,0.051,0.051,1.0");
        doc.AddItem(pNode, "textName", strName.c_str());
        auto* pBttn = new CViewBttn(m_pInst);
        pBttn->CreateFromJson(this, pNode);
        AddChild(pBttn);
        m_lstBarBttn.push_back(pBttn);
    }
    // Lights the range already set on the page. A start of -1, meaning no range, ends the loop at
    // once, and bars past the last button are passed over.
    for (int32_t n = m_pPage->m_nLoopStart; n >= 1 && n <= m_pPage->m_nLoopEnd; ++n)
        if ((size_t)n <= m_lstBarBttn.size())
            m_lstBarBttn[n - 1]->SetSelected(1);
    return 0;
}

// The buttons' own selection tells which press this is. With exactly one lit, the press closes a
// range; with none or several lit, it clears them and lights a new first bar. Pressing 5 and then
// 3 gives bars 3 to 5, and pressing the same bar twice gives a range of that one bar.
void CViewDavaSetting::PressBar(int32_t n)
{
    if (m_pPage == nullptr || n < 1 || (size_t)n > m_lstBarBttn.size())
        return;
    std::vector<int32_t> lstSel;
    for (size_t i = 0; i < m_lstBarBttn.size(); ++i)
        if (m_lstBarBttn[i]->m_bSelected != 0)
            lstSel.push_back((int32_t)i + 1);
    const auto& lst = m_pPage->m_lstBarStart;
    if (lstSel.size() == 1) {
        int32_t a = std::min(lstSel[0], n), b = std::max(lstSel[0], n);
        for (int32_t k = a; k <= b; ++k)
            m_lstBarBttn[k - 1]->SetSelected(1);
        m_pPage->m_nLoopStart = a;
        m_pPage->m_nLoopEnd = b;
        // lst counts from 0, so lst[b] is the start of the bar after b and serves as the end time.
        // The last bar has no follower, so its end is its own start plus the bar length.
        m_pPage->m_nLoopEndTime = (size_t)b < lst.size() ? lst[b] : lst[b - 1] + m_pPage->m_nBarLength;
        m_pPage->SeekAll(lst[a - 1] + 1, 0);
        return;
    }
    for (CViewBase* p : m_lstBarBttn)
        p->SetSelected(0);
    m_lstBarBttn[n - 1]->SetSelected(1);
    // A lone first bar is not yet a range, so the former one is dropped until a second press sets
    // all three fields.
    m_pPage->m_nLoopStart = m_pPage->m_nLoopEnd = m_pPage->m_nLoopEndTime = -1;
    if (m_pPage->Image() != nullptr)
        m_pPage->Image()->Invalidate(1, nullptr);
}

int32_t CViewDavaSetting::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    std::string strName = szName != nullptr ? szName : "";
    if (m_pPage == nullptr)
        return CViewOver::onCommand(pSender, szName, nCode, pPtr, pData);
    // Matched by pointer, with the new value in nCode; the sync buttons below rely on this branch
    // when they resend their value.
    if (pSender != nullptr && pSender == m_pSlider) {
        SetSyncValue(nCode);
        return BV_OK;
    }
    if (strName == "viewBttnLargeText" || strName == "viewBttnSmallText") {
        m_pPage->SetSmallNote(strName == "viewBttnSmallText");
        RefreshPairs();
        return BV_OK;
    }
    if (strName == "viewBttnColorNote" || strName == "viewBttnLargeNote") {
        m_pPage->m_aFlag[kFlagColorNote] = strName == "viewBttnColorNote" ? 1 : 0;
        RefreshPairs();
        return BV_OK;
    }
    if (strName == "viewCheckShowBegin") {
        m_pPage->m_aFlag[kFlagShowBegin] = nCode > 0 ? 1 : 0;
        return BV_OK;
    }
    if (strName == "viewBttnSyncDel" || strName == "viewBttnSyncAdd") {
        int32_t v = SyncValue() + (strName == "viewBttnSyncAdd" ? kSyncStep : -kSyncStep);
        // Keeps the steps within 0 to kSyncMax: 998 plus 5 is cut to 1000, and 3 less 5 to 0.
        v = std::min(std::max(v, 0), kSyncMax);
        // Sent as the slider's own command, so the clock follows the same way.
        if (m_pSlider != nullptr)
            return onCommand(m_pSlider, kSlider, v, nullptr, nullptr);
        SetSyncValue(v);
        return BV_OK;
    }
    // Judged by the sender's own name, which BuildBarButtons made from the bar number.
    if (pSender != nullptr && IsBarName(pSender->m_strName.c_str())) {
        PressBar(atoi(pSender->m_strName.c_str()));
        return BV_OK;
    }
    return CViewOver::onCommand(pSender, szName, nCode, pPtr, pData);
}
