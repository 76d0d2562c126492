// Answers of the web database kept in the data folder for one calendar day:
// a JSON file with the member "date" ("%d%02d%02d" of the local date). Files
// are written to a name of their own and renamed, so a reader never sees half
// a file; an answer without rows never replaces a cache.
#pragma once

#include <cstdint>
#include <string>

class CDornJson;
class CDavaQuery;
class CDownHttpMng;
class IBVData;

class CDavaCache
{
public:
    enum State { kMissing = 0, kStale = 1, kFresh = 2 };

    // strFolder + szPrefix + strName + ".json" for a board or class cache; empty
    // when the name (from the view resources) is empty or could leave the
    // folder: '/', '\\', a ".." part, a NUL or control character.
    static std::string CachePath(const std::string& strFolder, const char* szPrefix, const std::string& strName);
    // Today's stamp.
    static std::string Today();
    // Loads the file into jsn: kMissing (no file, not JSON, no "date"), kStale
    // (another day; the content is loaded and may be shown) or kFresh.
    static State Load(const std::string& strPath, CDornJson& jsn);
    // The daily check: Load, and unless fresh the query is queued with the
    // receiver, which stores the answer (StoreList / StoreRecord).
    static State Check(const std::string& strPath, CDornJson& jsn, const CDavaQuery& query, CDownHttpMng* pMng,
                       IBVData* pRecv);

    // Stamps the document's root with today's "date" and writes it. False when
    // the write failed (the previous file is kept).
    static bool Store(const std::string& strPath, CDornJson& jsn);
    // A dbfind.php answer as {"date", szKey: rows}; false, file untouched, when
    // the answer holds no rows. jsn receives the stored document.
    static bool StoreList(const std::string& strPath, const std::string& strAnswer, const char* szKey,
                          CDornJson& jsn);
    // A dbjson.php answer ({"record": rows}) with "date" added; as StoreList.
    static bool StoreRecord(const std::string& strPath, const std::string& strAnswer, CDornJson& jsn);
};
