/*
 * Builds the form body for one record and posts it to the web database. Write gets the body from
 * MakeBody, which wraps the JSON of MakeRecordJson, then either posts it on the calling thread,
 * with one repeat, or hands it to the download manager as a task. AddDataRec does the same with
 * the URL and manager of the application context. The wait function is shared by all writers in
 * the process.
 */
#include "catalogue/CDavaDataRec.h"

#include "foundation/BVLog.h"
#include "foundation/BVSqlText.h"
#include "foundation/BVUtilTime.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "media/CDownHttpLib.h"
#include "media/CDownHttpMng.h"

#include <atomic>

namespace {

std::atomic<BVDataRecWait> g_fnWait{nullptr};

void Pause(int32_t nMs)
{
    // Loaded once, so a change of the function between the test and the call cannot make it null.
    BVDataRecWait fn = g_fnWait.load();
    if (fn != nullptr)
        fn(nMs);
    else
        SleepMs(nMs);
}

bool Confirmed(const std::string& strAnswer)
{
    // The match is case-sensitive and may lie anywhere: "1 OK" confirms, "ok" or an empty answer
    // does not.
    return strAnswer.find("OK") != std::string::npos;
}

}  // namespace

CDavaDataRec::CDavaDataRec(const std::string& strDbBase, CDownHttpMng* pMng)
    : m_strDbBase(strDbBase)
    , m_pMng(pMng)
{
}

void CDavaDataRec::SetWaitFunc(BVDataRecWait fn)
{
    g_fnWait.store(fn);
}

bool CDavaDataRec::MakeRecordJson(const char* szTable, const CJsonNode* pRecord, const char* szWhere,
                                  std::string& strJson)
{
    if (szTable == nullptr || szTable[0] == 0 || pRecord == nullptr)
        return false;
    CDornJson jsn;
    CJsonNode* pRoot = jsn.GetRoot();
    jsn.AddItem(pRoot, "table", szTable);
    if (szWhere != nullptr && szWhere[0] != 0)
        jsn.AddItem(pRoot, "where", szWhere);
    CJsonNode* pList = jsn.AddNode(pRoot, "record", BV_JSON_ARRAY);
    pList->InsertCopy(pRecord, -1);
    int nLen = 0;
    const char* pText = jsn.Serialize(pRoot, &nLen, false);
    // MakeBody appends this text to the form without further encoding, so it has to be form-safe
    // already here.
    strJson = FormSafeJson(std::string(pText, size_t(nLen)));
    return true;
}

bool CDavaDataRec::MakeBody(const char* szTable, const CJsonNode* pRecord, const char* szWhere, bool bWithIp,
                            std::string& strBody)
{
    std::string strJson;
    if (!MakeRecordJson(szTable, pRecord, szWhere, strJson))
        return false;
    // A condition alone decides between update and add: with "id=5" the body starts "ac=update"
    // and bWithIp has no effect; null or empty text means add.
    const bool bUpdate = szWhere != nullptr && szWhere[0] != 0;
    strBody = bUpdate ? "ac=update" : (bWithIp ? "ac=add&ip=1" : "ac=add");
    strBody += "&data=" + strJson;
    return true;
}

int32_t CDavaDataRec::Write(const char* szTable, const CJsonNode* pRecord, const char* szWhere, bool bWithIp,
                            bool bNow)
{
    std::string strBody;
    if (!MakeBody(szTable, pRecord, szWhere, bWithIp, strBody))
        return BV_ERR_BADARG;
    const std::string strUrl = Url();
    if (bNow) {
        CDownHttpLib http(nullptr, nullptr);
        if (Confirmed(http.Post(strUrl.c_str(), nullptr, strBody.c_str())))
            return BV_OK;
        // The caller is blocked through both posts and this pause, so bNow suits only threads that
        // may wait.
        Pause(kRepeatPauseMs);
        if (Confirmed(http.Post(strUrl.c_str(), nullptr, strBody.c_str())))
            return BV_OK;
        BVLOGI_AT(nullptr, "AddDataRec", "Failed. Link: %s", strUrl.c_str());
        return BV_ERR_FAILED;
    }
    if (m_pMng == nullptr)
        return BV_ERR_FAILED;
    BVDownTask* pTask = new BVDownTask;
    pTask->strUrl = strUrl;
    pTask->strBody = strBody;
    // BV_OK here means queued, not confirmed by the server. The manager owns the task only once it
    // has accepted it; a refused task is deleted here.
    int32_t nRet = m_pMng->AddTask(pTask, false);
    if (nRet != BV_OK)
        delete pTask;
    return nRet;
}

int32_t AddDataRec(const char* szTable, const CJsonNode* pRecord, const char* szWhere, bool bWithIp, bool bNow)
{
    CViewInst* pInst = CViewInst::GetInst();
    if (pInst == nullptr)
        return BV_ERR_STATE;
    // This local object may end before a queued write is sent, since the task is given the URL and
    // body but no pointer back to it.
    CDavaDataRec rec(pInst->m_strDbBase, pInst->m_pDownMng);
    return rec.Write(szTable, pRecord, szWhere, bWithIp, bNow);
}
