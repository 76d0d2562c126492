// The web database's write routine: one record as "ac=add" or "ac=update" to
// dbdata.php, sent at once with one repeat, or queued on the download manager.
// The score-module base view's AddDataRec delegates here.
#pragma once

#include "foundation/BVDefine.h"

#include <cstdint>
#include <string>

class CDownHttpMng;
class CJsonNode;

// Pause between the two posts of a synchronous write (tests record instead).
typedef void (*BVDataRecWait)(int32_t nMs);

class CDavaDataRec
{
public:
    // strDbBase: the database base URL ending in '/'; pMng: the queue of
    // background writes (null: queued writes are refused).
    CDavaDataRec(const std::string& strDbBase, CDownHttpMng* pMng);

    // The record JSON {"table", ["where",] "record": [copy of the record]},
    // compact and safe for a form-decoding server; also the data of the usage
    // records and link reports. False for a missing table or record.
    static bool MakeRecordJson(const char* szTable, const CJsonNode* pRecord, const char* szWhere,
                               std::string& strJson);
    // The body of the write. False (BV_ERR_BADARG from Write) for a missing table
    // or record.
    static bool MakeBody(const char* szTable, const CJsonNode* pRecord, const char* szWhere, bool bWithIp,
                         std::string& strBody);
    // BV_OK; BV_ERR_FAILED when a synchronous write was not answered "OK" twice;
    // BV_ERR_BADARG for a missing table or record; a queued write that the
    // manager does not take answers the manager's refusal (BV_ERR_STATE) or
    // BV_ERR_FAILED without a manager.
    int32_t Write(const char* szTable, const CJsonNode* pRecord, const char* szWhere, bool bWithIp, bool bNow);

    std::string Url() const { return m_strDbBase + "dbdata.php"; }
    static void SetWaitFunc(BVDataRecWait fn);

    static constexpr int32_t kRepeatPauseMs = 200;

private:
    std::string m_strDbBase;
    CDownHttpMng* m_pMng;
};

// Writes through the application context's database URL and download manager;
// BV_ERR_STATE when there is no context.
int32_t AddDataRec(const char* szTable, const CJsonNode* pRecord, const char* szWhere, bool bWithIp, bool bNow);
