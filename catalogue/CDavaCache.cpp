/*
 * Keeps database answers as JSON files stamped with the day they were stored. Check loads a file
 * into the caller's document and queues the query unless the stamp is today's. An answer then goes
 * through StoreList or StoreRecord, which refuse one without rows and otherwise end in Store,
 * where the stamp is set and the file replaced.
 */
#include "catalogue/CDavaCache.h"

#include "catalogue/CDavaQuery.h"
#include "foundation/BVUtilText.h"
#include "foundation/CBaseFile.h"
#include "foundation/CDornJson.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

// Temporary names differ per write, so two workers storing one cache never share one.
std::atomic<uint32_t> g_nTempSeq{0};

}  // namespace

std::string CDavaCache::CachePath(const std::string& strFolder, const char* szPrefix, const std::string& strName)
{
    // Two dots anywhere refuse the name, so "a..b" gives an empty path too.
    if (strName.empty() || strName.find("..") != std::string::npos)
        return std::string();
    for (unsigned char c : strName)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return std::string();
    // No separator is added: "cache/", "cls_" and "12" give "cache/cls_12.json", so the folder
    // must bring its own ending slash.
    return strFolder + (szPrefix != nullptr ? szPrefix : "") + strName + ".json";
}

std::string CDavaCache::Today()
{
    return MakeTimeName(true, false);
}

CDavaCache::State CDavaCache::Load(const std::string& strPath, CDornJson& jsn)
{
    CJsonNode* pRoot = jsn.LoadFile(strPath.c_str());
    if (pRoot == nullptr || pRoot->FindItem("date") == nullptr)
        return kMissing;
    return pRoot->GetString("date") == Today() ? kFresh : kStale;
}

CDavaCache::State CDavaCache::Check(const std::string& strPath, CDornJson& jsn, const CDavaQuery& query,
                                    CDownHttpMng* pMng, IBVData* pRecv)
{
    State state = Load(strPath, jsn);
    // A stale document stays in jsn, so the caller can show it while the query waits.
    if (state != kFresh)
        query.Queue(pMng, pRecv);
    return state;
}

bool CDavaCache::Store(const std::string& strPath, CDornJson& jsn)
{
    CJsonNode* pRoot = jsn.GetRoot();
    if (pRoot == nullptr || strPath.size() < 2)
        return false;
    pRoot->SetItem("date", Today().c_str());
    int nLen = 0;
    const char* pText = jsn.Serialize(pRoot, &nLen, false);
    // The temporary name keeps the path's ending first, so it is scrambled alike.
    char szTag[48];
    // The process id keeps two processes apart, the counter two threads: "a.json" may become
    // "a.json.812.3".
    std::snprintf(szTag, sizeof(szTag), ".%d.%u", int(getpid()), g_nTempSeq.fetch_add(1));
    const std::string strTemp = strPath + szTag;
    if (CBaseFile::SaveWhole(strTemp.c_str(), pText, nLen) < 0)
        return false;
    // Both names lie in one folder, so the rename stays on one file system and replaces the old
    // cache in a single step.
    if (std::rename(strTemp.c_str(), strPath.c_str()) != 0) {
        unlink(strTemp.c_str());
        return false;
    }
    return true;
}

bool CDavaCache::StoreList(const std::string& strPath, const std::string& strAnswer, const char* szKey,
                           CDornJson& jsn)
{
    CDornJson rows;
    CJsonNode* pRows = nullptr;
    // The answer is parsed into a local document, so a refused one leaves jsn as it was.
    if (CDavaQuery::ReadRows(strAnswer, rows, &pRows) == 0 || szKey == nullptr)
        return false;
    jsn.Clear();
    CJsonNode* pRoot = jsn.GetRoot();
    pRoot->m_nType = BV_JSON_OBJECT;
    jsn.AddItem(pRoot, "date", Today().c_str());
    CJsonNode* pList = jsn.AddNode(pRoot, szKey, BV_JSON_ARRAY);
    // Rows are copied because their own document ends with this function.
    for (CJsonNode* pRow : pRows->Children())
        pList->InsertCopy(pRow, -1);
    return Store(strPath, jsn);
}

bool CDavaCache::StoreRecord(const std::string& strPath, const std::string& strAnswer, CDornJson& jsn)
{
    CJsonNode* pRows = nullptr;
    // Here the answer is parsed straight into jsn, even if it is then refused. Rows that are the
    // root itself are refused, as the date must stand beside them.
    if (CDavaQuery::ReadRows(strAnswer, jsn, &pRows) == 0 || pRows == jsn.GetRoot())
        return false;
    return Store(strPath, jsn);
}
