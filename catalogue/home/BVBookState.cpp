/*
 * Assembles the book-state document from three web database queries, keeps a copy on disk for the
 * day, and writes the user's study records. Fill gathers everything in a document of its own and
 * hands it over only once the catalogue has been read, so callers either get a usable document or
 * keep the one they had. The shell registers one host through BVSetBookHost; the views reach the
 * shared document and the current book through it and must expect null. Urls taken from the
 * catalogue pass SafeServerPath before OpenInLesson gives them to the lesson page.
 */
#include "catalogue/home/BVBookState.h"

#include "catalogue/BVJsonText.h"
#include "catalogue/CDavaCache.h"
#include "catalogue/CDavaDataRec.h"
#include "catalogue/CDavaQuery.h"
#include "catalogue/IDavaPages.h"
#include "foundation/BVLog.h"
#include "foundation/BVUtilFile.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "media/net/CDownHttpLib.h"

#include <atomic>
#include <cstdlib>

namespace {

// Borrowed, never deleted here. The pointer itself may be swapped from another thread, but that
// says nothing about the host's lifetime: it must outlive its users.
std::atomic<IDavaBookHost*> g_pHost{nullptr};

constexpr const char* kTag = "BookState";
constexpr const char* kCacheFile = "bvBookState.json";

std::string Today()
{
    return CDavaCache::Today();
}

// The rows of one query copied into a new array of the document.
bool CopyRows(CDornJson* pDoc, CJsonNode* pRoot, const char* szList, const CDavaQuery& query)
{
    CDornJson jsn;
    CJsonNode* pRows = nullptr;
    query.Fetch(jsn, &pRows);
    // The array is added before the rows are checked, so a failed query still leaves an empty list
    // under this name. Readers can then tell "no rows" from "no such list", which FindList reports
    // as null.
    CJsonNode* pList = pDoc->AddNode(pRoot, szList, BV_JSON_ARRAY);
    if (pRows == nullptr)
        return false;
    for (CJsonNode* pRow : pRows->Children())
        pList->InsertCopy(pRow);
    return true;
}

}  // namespace

void BVSetBookHost(IDavaBookHost* pHost)
{
    g_pHost.store(pHost);
}

IDavaBookHost* BVGetBookHost()
{
    return g_pHost.load();
}

namespace bvbook {

CJsonNode* FindList(CDornJson* pDoc, const char* szName)
{
    CJsonNode* pRoot = pDoc != nullptr ? pDoc->GetRoot() : nullptr;
    if (pRoot == nullptr)
        return nullptr;
    // The root may itself carry the name, so it is compared before its descendants are searched.
    if (pRoot->GetName() == szName)
        return pRoot;
    return pRoot->FindNode(szName, nullptr, true);
}

double Number(const CJsonNode* pNode, const char* szName)
{
    const std::string str = JsonText(pNode, szName);
    if (str.empty())
        return 0.0;
    char* pEnd = nullptr;
    const double f = strtod(str.c_str(), &pEnd);
    // strtod leaves pEnd at the start when it reads no digits, so "abc" gives 0. Text after a
    // number is ignored: "12a" gives 12.
    return pEnd != str.c_str() ? f : 0.0;
}

bool ContainsBook(const CJsonNode* pList, const CJsonNode* pUserBook)
{
    if (pList == nullptr || pUserBook == nullptr)
        return false;
    const std::string strName = JsonText(pUserBook, "bookName");
    const std::string strLevel = JsonText(pUserBook, "bookLevel");
    for (const CJsonNode* pRec : pList->Children()) {
        // Both members are compared as texts, so level "1" does not match "1.0".
        if (JsonText(pRec, "name") == strName && JsonText(pRec, "level") == strLevel)
            return true;
    }
    return false;
}

std::string CachePath(CViewInst* pInst)
{
    return pInst != nullptr && !pInst->m_strDataFolder.empty() ? pInst->m_strDataFolder + kCacheFile : std::string();
}

bool Fill(CViewInst* pInst, CDornJson* pDoc, bool bUseCache)
{
    if (pInst == nullptr || pDoc == nullptr)
        return false;
    const std::string strUser = pInst->m_strUserId;
    const std::string strPath = CachePath(pInst);
    const std::string strDay = Today();
    if (bUseCache && !strPath.empty()) {
        // The copy is first read into a scratch document, so a file of another user or another
        // day, or one without a catalogue, never reaches pDoc. If any of the tests fails, the
        // database is asked instead.
        CDornJson cached;
        CJsonNode* pRoot = cached.LoadFile(strPath.c_str());
        if (pRoot != nullptr && JsonText(pRoot, "user") == strUser && JsonText(pRoot, "day") == strDay &&
            pRoot->FindNode("bookLevel") != nullptr && pDoc->LoadFile(strPath.c_str()) != nullptr)
            return true;
    }
    CDornJson fresh;
    // The 2 is the length of the text "{}"; the result is an empty object that the members below
    // are added to.
    CJsonNode* pRoot = fresh.Parse("{}", 2);
    if (pRoot == nullptr)
        return false;
    fresh.AddItem(pRoot, "user", strUser.c_str());
    fresh.AddItem(pRoot, "day", strDay.c_str());
    if (!CopyRows(&fresh, pRoot, "bookLevel", CDavaQuery(pInst->m_strDbBase, "dbfind.php", "book_level"))) {
        BVLOGW_AT(nullptr, kTag, "The book catalogue could not be read.");
        return false;
    }
    CopyRows(&fresh, pRoot, "bookStudy",
             CDavaQuery(pInst->m_strDbBase, "dbfind.php", "user_study").Where(CDavaWhere().Text("user", strUser)));
    CopyRows(&fresh, pRoot, "bookOwner",
             CDavaQuery(pInst->m_strDbBase, "dbfind.php", "user_order")
                 .Param("field", "bookName,bookLevel")
                 .Where(CDavaWhere().Text("user", strUser).And().Text("status", "ok").And().Number("refund", 0)));
    if (!strPath.empty() && fresh.SaveFile(strPath.c_str(), false) != 0)
        BVLOGW_AT(nullptr, kTag, "The book state was not cached.");
    // The finished document travels to pDoc as text. A copy that could not be saved is only
    // logged, since the document in memory is complete.
    int nLen = 0;
    const char* szText = fresh.Serialize(pRoot, &nLen, false);
    return szText != nullptr && pDoc->Parse(szText, nLen) != nullptr;
}

int32_t WriteStudy(CViewInst* pInst, const std::string& strBook, const std::string& strLevel,
                   const std::string& strFile, bool bRetry)
{
    if (pInst == nullptr)
        return BV_ERR_STATE;
    const std::string& strUser = pInst->m_strUserId;
    CDavaWhere where;
    where.Text("user", strUser).And().Text("book", strBook).And().Number("level", strLevel);
    if (!where.Ok()) {
        BVLOGW_AT(nullptr, kTag, "The study record of a level that is no number is not written.");
        return BV_ERR_BADARG;
    }
    CDownHttpLib down(nullptr, nullptr);
    // The lookup and the later update share one condition, so the row that was found is the row
    // that gets changed. An empty condition makes AddDataRec insert.
    const std::string strUrl = CDavaQuery(pInst->m_strDbBase, "dbfind.php", "user_study").Where(where).Url();
    const std::string strAnswer = bRetry ? down.DownRetry(strUrl.c_str()) : down.Down(strUrl.c_str());
    CJsonNode rec("record");
    rec.SetItem("user", strUser.c_str());
    rec.SetItem("name", pInst->m_strUserName.c_str());
    rec.SetItem("book", strBook.c_str());
    rec.SetItem("level", strLevel.c_str());
    rec.SetItem("file", strFile.c_str());
    // More than an empty answer ("[]", an error text): a row exists.
    const bool bUpdate = strAnswer.size() > 15;
    return AddDataRec("user_study", &rec, bUpdate ? where.Get().c_str() : "", false, false);
}

}  // namespace bvbook

int32_t UpdateStudyFile(CViewInst* pInst, const char* szFile)
{
    IDavaBookHost* pHost = BVGetBookHost();
    if (pInst == nullptr || pHost == nullptr)
        return BV_ERR_STATE;
    // Book and level are whatever SetCurrentBook stored last, as StudyBook does when a level is
    // opened, so a level must have been chosen before this is called.
    const std::string strBook = pHost->CurrentBook();
    const std::string strLevel = std::to_string(pHost->CurrentLevel());
    CDavaWhere where;
    where.Text("user", pInst->m_strUserId).And().Text("book", strBook).And().Number("level", strLevel);
    if (!where.Ok())
        return BV_ERR_BADARG;
    CJsonNode rec("record");
    rec.SetItem("user", pInst->m_strUserId.c_str());
    rec.SetItem("name", pInst->m_strUserName.c_str());
    rec.SetItem("book", strBook.c_str());
    rec.SetItem("level", strLevel.c_str());
    rec.SetItem("file", szFile != nullptr ? szFile : "");
    AddDataRec("user_study", &rec, where.Get().c_str(), false, false);
    return BV_OK;
}

namespace bvbook {

bool SafeServerPath(const std::string& strPath)
{
    if (strPath.empty() || strPath[0] == '/' || strPath.find('\\') != std::string::npos)
        return false;
    const size_t nScheme = strPath.find("://");
    if (nScheme != std::string::npos) {
        const std::string strScheme = strPath.substr(0, nScheme);
        if (strScheme != "http" && strScheme != "https")
            return false;
    } else if (strPath.find(':') != std::string::npos) {
        return false;  // "file:", "C:" and the like
    }
    return !HasParentSegment(strPath);
}

int32_t OpenInLesson(IDavaLessonPage* pLesson, const std::string& strUrl)
{
    const std::string strHead = strUrl.substr(0, 4);
    const bool bPart = strHead == "open" || strHead == "play";
    // Five characters are the word and its separator: "play a/b.mp4" leaves "a/b.mp4". A bare
    // "play" leaves an empty path, which the next check refuses.
    std::string strArg = bPart ? (strUrl.size() > 5 ? strUrl.substr(5) : std::string()) : strUrl;
    if (!SafeServerPath(strArg)) {
        BVLOGW_AT(nullptr, kTag, "A lesson path from the catalogue was refused.");
        return BV_ERR_BADARG;
    }
    if (pLesson == nullptr)
        return BV_ERR_STATE;
    return pLesson->OpenItem(strArg.c_str(), strHead != "play");
}

}  // namespace bvbook
