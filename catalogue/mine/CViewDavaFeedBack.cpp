/*
 * Shows the user's earlier feedback with the answers to it and sends new feedback. Creating the
 * page loads the user's rows into m_jsnRecords, and Draw paints them through m_pRecords, which
 * points into that document. Send stores the new text in the database, adds it to the same list so
 * that it shows without a reload, and passes it to the staff chat.
 */
#include "catalogue/mine/CViewDavaFeedBack.h"

#include "catalogue/BVJsonText.h"
#include "catalogue/CDavaDataRec.h"
#include "catalogue/CDavaQuery.h"
#include "catalogue/mine/CBotMsgFunc.h"
#include "foundation/BVUtilText.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"
#include "gui/widgets/CViewText.h"
#include "media/net/CDownHttpLib.h"

#include <atomic>

namespace {

// Atomic, so the function may be registered on one thread while Send reads it on another.
std::atomic<BVClientFactsFn> g_fnFacts{nullptr};

std::string EditText(CViewBase* pEdit)
{
    if (CViewText* pText = dynamic_cast<CViewText*>(pEdit))
        return pText->GetText();
    return pEdit != nullptr ? pEdit->m_strText : std::string();
}

// A null field is ignored, so a layout without the edit view still works.
void SetEditText(CViewBase* pEdit, const char* szText)
{
    if (CViewText* pText = dynamic_cast<CViewText*>(pEdit))
        pText->SetText(szText);
    else if (pEdit != nullptr)
        pEdit->m_strText = szText;
}

}  // namespace

void BVSetClientFacts(BVClientFactsFn fn)
{
    g_fnFacts.store(fn);
}

CViewDavaFeedBack::CViewDavaFeedBack(CViewInst* pInst) : CViewOver(pInst)
{
}

int32_t CViewDavaFeedBack::CreateFromJson(CViewBase* pParent, CJsonNode* pNode)
{
    CViewOver::CreateFromJson(pParent, pNode);
    m_pEdit = FindView("viewEditQuestion");
    // FindView can answer the page itself; without this test the page would be taken for the edit
    // field and its own text overwritten.
    if (m_pEdit == this)
        m_pEdit = nullptr;
    // The result is dropped on purpose of the flow: a failed load still leaves a usable page for
    // sending.
    LoadRecords();
    return BV_OK;
}

int32_t CViewDavaFeedBack::LoadRecords()
{
    if (m_pInst == nullptr)
        return BV_ERR_NOTHANDLED;
    CDavaQuery query(m_pInst->m_strDbBase, "dbfind.php", "user_feedback");
    query.Param("field", "content,answer,dateUpdate")
        .Where(CDavaWhere().Text("userID", m_pInst->m_strUserId))
        .Param("order", "dateUpdate DESC");
    if (!query.Ok())
        return BV_ERR_NOTHANDLED;
    CDownHttpLib down(nullptr, nullptr);
    const std::string strAnswer = down.DownRetry(query.Url().c_str());
    if (strAnswer.empty())
        return BV_ERR_NOTHANDLED;
    CJsonNode* pRows = nullptr;
    CDavaQuery::ReadRows(strAnswer, m_jsnRecords, &pRows);
    if (pRows == nullptr) {
        // An answer without rows still counts as loaded: the list is empty.
        CJsonNode* pRoot = m_jsnRecords.Parse("[]", 2);
        pRows = pRoot;
    }
    // Reached only after an answer arrived; the earlier returns leave m_pRecords as it was. The
    // document must outlive this pointer, and parsing into it again requires setting the pointer
    // again.
    m_pRecords = pRows;
    return BV_OK;
}

int32_t CViewDavaFeedBack::SetVisible(int32_t nFlag)
{
    // Runs on showing and on hiding alike, so a cancelled draft does not come back when the page
    // is reopened.
    SetEditText(m_pEdit, "");
    return CViewOver::SetVisible(nFlag);
}

int32_t CViewDavaFeedBack::onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData)
{
    const std::string strName = pSender != nullptr ? pSender->m_strName : std::string();
    if (strName == "viewBttnSend")
        return Send();
    if (strName == "viewBttnCancel") {
        SetVisible(0);
        return BV_OK;
    }
    return CViewOver::onCommand(pSender, szName, nCode, pPtr, pData);
}

int32_t CViewDavaFeedBack::Send()
{
    const std::string strText = EditText(m_pEdit);
    // Only the last text sent is compared: A, A sends once, but A, B, A sends three times. An
    // ignored press still answers BV_OK.
    if (strText.empty() || strText == m_strLastSent || m_pInst == nullptr)
        return BV_OK;
    m_strLastSent = strText;
    BVClientFactsFn fn = g_fnFacts.load();
    // The pointer was loaded once into fn, so the test and the call see the same function; with
    // none registered the facts keep their defaults.
    const BVClientFacts facts = fn != nullptr ? fn() : BVClientFacts();
    CJsonNode rec("record");
    rec.SetItem("userID", m_pInst->m_strUserId.c_str());
    rec.SetItem("userName", m_pInst->m_strUserName.c_str());
    rec.SetItem("content", strText.c_str());
    rec.SetItem("device", facts.strDevice.c_str());
    rec.SetItem("screen", facts.strScreen.c_str());
    rec.SetItem("system", facts.strSystem.c_str());
    AddDataRec("user_feedback", &rec, "", false, false);
    if (m_pRecords != nullptr) {
        CJsonNode* pNew = m_pRecords->AddChild(nullptr, BV_JSON_OBJECT, 0);
        pNew->SetItem("content", strText.c_str());
        // The text "null" is what Draw takes as not answered yet.
        pNew->SetItem("answer", "null");
        pNew->SetItem("dateUpdate", GetDateTimeText(0).c_str());
    }
    CFeishuBotMsg bot;
    // The webhook's result is not used, so missing bot settings do not keep the field from being
    // cleared.
    bot.SendByWebhook((m_pInst->m_strUserName + "  " + strText).c_str());
    SetEditText(m_pEdit, "");
    return BV_OK;
}

int32_t CViewDavaFeedBack::Draw(int32_t nA, int64_t nB, int32_t nLayer)
{
    // The base draws first, so the records are painted on top of it.
    CViewOver::Draw(nA, nB, nLayer);
    CViewBase* pDetail = FindView("viewTextDetail");
    if (m_pRecords == nullptr || pDetail == nullptr || pDetail == this || m_pDraw == nullptr || !IsVisible())
        return BV_OK;
    const float s = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    BVRect rc;
    pDetail->GetScreenRect(&rc);
    const int32_t nPad = int32_t(4 * s);
    rc = {rc.left + nPad, rc.top + nPad, rc.right - nPad, rc.bottom - nPad};
    const int32_t h = pDetail->m_nTextHeight;
    const BVColor clr = pDetail->m_clrText;
    int32_t y = rc.top;
    // y is captured by reference, so line and full follow each step made in the loop.
    auto line = [&](const std::string& strText, int32_t nSize, int32_t nAlign) {
        BVRect r{rc.left, y, rc.right, y + int32_t(h * s)};
        m_pDraw->DrawText(strText.c_str(), nSize, &r, &clr, nAlign);
    };
    // True when the next line would cross the bottom. With s = 2, h = 20 and a padded height of
    // 200, lines start at 0, 48 and 96, the next record at 152; its content would need 200 + 40,
    // so drawing stops.
    auto full = [&] { return y + int32_t(h * s) > rc.bottom; };
    for (CJsonNode* pRec : m_pRecords->Children()) {
        line(JsonText(pRec, "dateUpdate"), h - 2, 17);
        y += int32_t((h + 4) * s);
        if (full())
            break;
        line(JsonText(pRec, "content"), h, 17);
        y += int32_t((h + 4) * s);
        if (full())
            break;
        const std::string strAnswer = JsonText(pRec, "answer");
        if (strAnswer != "null")
            line(strAnswer, h, 20);
        // The step is taken even without an answer, so every record that is drawn in full takes
        // the same height.
        y += int32_t((h + 8) * s);
        if (full())
            break;
    }
    return BV_OK;
}
