/*
 * Collects facts about the client and posts usage records without waiting for the answers. Start
 * fills the facts, writes the login record and creates the notice client, so it has to run before
 * ReportOpen, which sends the system and device texts. ReportOpen and ReportPlayedLink each build
 * a JSON record and give it to QueuePost, which queues a task with this object as the receiver.
 * The finished task comes back through OnData, where it is freed.
 */
#include "app/report/CRegPlayer.h"

#include "app/main/CPlayInfo.h"
#include "app/main/CViewMain.h"
#include "catalogue/CDavaDataRec.h"
#include "foundation/BVSettings.h"
#include "foundation/BVUtilText.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CDornJson.h"
#include "gui/CPlayEngn.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "media/net/CDownHttpBase.h"
#include "media/net/CDownHttpMng.h"

#include <GL/glew.h>
#include <sys/utsname.h>

#include <cstdio>

namespace {

std::string GlText(GLenum nName)
{
    // Without a current context the dispatch answers null.
    const GLubyte* p = glGetString(nName);
    return p != nullptr ? std::string(reinterpret_cast<const char*>(p)) : std::string();
}

}  // namespace

CRegPlayer::CRegPlayer(CViewInst* pInst)
    : m_pInst(pInst)
    , m_nStartTime(GetTickMs())
{
    // The cast gives null for a main view of another type; the account then stays empty and the
    // developer flag false. Both are copied here, so a later change in the main view is not seen.
    CViewMain* pMain = pInst != nullptr ? dynamic_cast<CViewMain*>(pInst->m_pMainView) : nullptr;
    if (pMain != nullptr) {
        m_strAccount = pMain->m_strAccount;
        m_bDeveloper = pMain->m_bDeveloper != 0;
    }
}

CRegPlayer::~CRegPlayer()
{
    // Queued tasks hold this object as their receiver, so they are removed before its members go.
    if (CDownHttpMng* pMng = m_pInst != nullptr ? m_pInst->m_pDownMng : nullptr)
        pMng->RemoveTasks(this);
    delete m_pPlayInfo;
}

// Takes back the task that QueuePost allocated; ownership ends here, whatever the answer was.
int32_t CRegPlayer::OnData(BVDownData* pData)
{
    if (pData != nullptr)
        delete static_cast<BVDownTask*>(pData->pSource);
    return 0;
}

// Without an instance the screen text is "0 x 0 - 1.00". The GL texts need a current context on
// the calling thread.
int32_t CRegPlayer::CollectClientFacts()
{
    char szScreen[96];
    int32_t nWidth = 0, nHeight = 0;
    float fScale = 1.0f;
    if (m_pInst != nullptr) {
        fScale = m_pInst->m_fScale;
        if (m_pInst->m_pMainView != nullptr) {
            nWidth = m_pInst->m_pMainView->GetWidth();
            nHeight = m_pInst->m_pMainView->GetHeight();
        }
    }
    snprintf(szScreen, sizeof(szScreen), "%d x %d - %.2f", nWidth, nHeight, double(fScale));
    m_strScreen = szScreen;

    struct utsname name;
    m_strOs = std::string("Linux-") + (uname(&name) == 0 ? name.release : "0.0");

    m_strDevice = GlText(GL_RENDERER);
    std::string strVersion = GlText(GL_VERSION);
    // "4.6 (Core Profile)" adds " Ver:4.6 (C". The test keeps a bare " Ver:" off the device text
    // when GL gives no version.
    if (!strVersion.empty())
        m_strDevice += " Ver:" + strVersion.substr(0, 6);
    return 0;
}

// The login record needs a user id and is left out for a developer; the notice client is created
// in either case. A second call would write the login record again but keep the existing notice
// client.
int32_t CRegPlayer::Start()
{
    CollectClientFacts();
    if (m_pInst != nullptr && !m_bDeveloper && !m_pInst->m_strUserId.empty()) {
        CDornJson jsn;
        CJsonNode* pRec = jsn.GetRoot();
        jsn.AddItem(pRec, "user", m_pInst->m_strUserId.c_str());
        jsn.AddItem(pRec, "name", m_pInst->m_strUserName.c_str());
        jsn.AddItem(pRec, "version", m_pInst->m_strVersion.c_str());
        jsn.AddItem(pRec, "os", m_strOs.c_str());
        jsn.AddItem(pRec, "device", m_strDevice.c_str());
        jsn.AddItem(pRec, "screen", m_strScreen.c_str());
        CDavaDataRec(m_pInst->m_strDbBase, m_pInst->m_pDownMng).Write("user_login", pRec, "", true, false);
    }
    if (m_pPlayInfo == nullptr) {
        m_pPlayInfo = new CPlayInfo(m_pInst, m_strAccount);
        // Nothing else asks for the notices: they are fetched once per run, now.
        m_pPlayInfo->Fetch();
    }
    return 0;
}

std::string CRegPlayer::EngineVersion() const
{
    if (m_pInst == nullptr || m_pInst->m_pPlayEngn == nullptr)
        return std::string();
    const char* sz = m_pInst->m_pPlayEngn->GetVersionText();
    // A std::string must not be built from a null pointer, hence the test.
    return sz != nullptr ? sz : "";
}

// The setting wins over the address built from the database base. With no setting and a base that
// is not an HTTP address the result is empty, and QueuePost checks the address before it queues
// anything.
std::string CRegPlayer::LogUrl() const
{
    std::string s = GetSetting(kLogUrlKey, "");
    if (s.empty() && m_pInst != nullptr && IsHttpUrl(m_pInst->m_strDbBase))
        s = CDownHttpBase::HostPart(m_pInst->m_strDbBase) + "/zell/dbdata.php";
    return s;
}

std::string CRegPlayer::LinkUrl() const
{
    std::string s = GetSetting(kLinkUrlKey, "");
    if (s.empty() && m_pInst != nullptr && IsHttpUrl(m_pInst->m_strDbBase))
        s = CDownHttpBase::HostPart(m_pInst->m_strDbBase) + "/data/database/bvplaylink.php";
    return s;
}

int32_t CRegPlayer::QueuePost(const std::string& strUrl, const std::string& strBody)
{
    CDownHttpMng* pMng = m_pInst != nullptr ? m_pInst->m_pDownMng : nullptr;
    if (pMng == nullptr || !IsHttpUrl(strUrl))
        return BV_ERR_STATE;
    // The manager holds the task once AddTask accepts it, and OnData deletes it later. A refused
    // task never reaches OnData, so it is deleted here.
    BVDownTask* pTask = new BVDownTask;
    pTask->strUrl = strUrl;
    pTask->strBody = strBody;
    pTask->pRecv = this;
    int32_t nRet = pMng->AddTask(pTask, false);
    if (nRet != BV_OK)
        delete pTask;
    return nRet;
}

int32_t CRegPlayer::ReportOpen()
{
    CDornJson jsn;
    CJsonNode* pRec = jsn.GetRoot();
    jsn.AddItem(pRec, "user", m_strAccount.c_str());
    jsn.AddItem(pRec, "session", MakeTimeName(true, true).c_str());
    jsn.AddItem(pRec, "version", EngineVersion().c_str());
    jsn.AddItem(pRec, "os", m_strOs.c_str());
    jsn.AddItem(pRec, "device", m_strDevice.c_str());
    // Whole seconds since this object was constructed: 125999 ms gives 125.
    jsn.AddItemInt(pRec, "stay", TickSince(m_nStartTime) / 1000);
    std::string strJson;
    if (CDavaDataRec::MakeRecordJson("user_open", pRec, nullptr, strJson))
        QueuePost(LogUrl(), "ac=useropen&data=" + strJson);
    return 0;
}

int32_t CRegPlayer::ReportPlayedLink(const BVPlayedLink& item)
{
    // A play of 59999 ms is dropped and one of 60000 ms is reported.
    if (m_bDeveloper || item.nPlay < kMinPlayMs)
        return 0;
    CDornJson jsn;
    CJsonNode* pRec = jsn.GetRoot();
    jsn.AddItem(pRec, "user", m_strAccount.c_str());
    jsn.AddItem(pRec, "session", MakeTimeName(true, true).c_str());
    jsn.AddItem(pRec, "version", EngineVersion().c_str());
    jsn.AddItem(pRec, "name", item.strName.c_str());
    // Only the part before the query is sent: "a.mp4?t=5" becomes "a.mp4". Without a question mark
    // find returns npos, and substr then keeps the whole link.
    jsn.AddItem(pRec, "link", item.strLink.substr(0, item.strLink.find('?')).c_str());
    jsn.AddItemInt(pRec, "open", item.nOpen);
    jsn.AddItemInt(pRec, "play", item.nPlay);
    std::string strJson;
    if (CDavaDataRec::MakeRecordJson("doZiriLink", pRec, nullptr, strJson))
        QueuePost(LinkUrl(), "jsonData=" + strJson);
    return 0;
}
