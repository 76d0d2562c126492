// The book-state document that the home tiles and the book lists read: the
// catalogue levels ("bookLevel"), the user's paid books ("bookOwner") and the
// levels the user studies ("bookStudy"); what the shell keeps for them (the
// current book and level of the study progress); and the user_study record
// written when a level is opened.
#pragma once

#include <cstdint>
#include <string>

class CDornJson;
class CJsonNode;
class CViewInst;
class IDavaLessonPage;

// The shell's side; registered at start, null in a bare toolkit.
class IDavaBookHost
{
public:
    virtual ~IDavaBookHost() = default;
    // The document, filled for the logged-in user when it is not yet (or was
    // filled for another user); null when there is none.
    virtual CDornJson* BookState() = 0;
    // Bumped whenever the document was filled or changed.
    virtual uint32_t BookStateGeneration() = 0;
    virtual void SetCurrentBook(const std::string& strBook, int32_t nLevel) = 0;
    virtual std::string CurrentBook() = 0;
    virtual int32_t CurrentLevel() = 0;
};

void BVSetBookHost(IDavaBookHost* pHost);
IDavaBookHost* BVGetBookHost();

namespace bvbook {

// A list of the document ("bookLevel", ...), searched through the whole document.
CJsonNode* FindList(CDornJson* pDoc, const char* szName);
// A member as a number; 0 when absent or not a number.
double Number(const CJsonNode* pNode, const char* szName);
// Whether some record of pList has "name" == rec "bookName" and "level" == rec "bookLevel" (texts).
bool ContainsBook(const CJsonNode* pList, const CJsonNode* pUserBook);

// Fills pDoc from the web database for the user: "bookLevel" from book_level,
// "bookStudy" from the user's user_study rows, "bookOwner" from the user's paid
// orders. A copy is kept in the data folder and used for the rest of the day.
// False when the catalogue could not be read (the document is left as it was).
bool Fill(CViewInst* pInst, CDornJson* pDoc, bool bUseCache = true);
std::string CachePath(CViewInst* pInst);

// The user_study record for opening a level: queried first, then updated
// when a row exists and inserted otherwise. BV_ERR_BADARG (nothing sent)
// for a level that is not a number.
// A server name that may become a local path or a fetched address: neither
// absolute nor with ".." segments or backslashes, and no scheme but http(s).
bool SafeServerPath(const std::string& strPath);
// Opens a level's url in the lesson page: "open X" in the item list, "play X"
// in the media player, anything else whole in the item list. A refused path
// opens nothing (BV_ERR_BADARG).
int32_t OpenInLesson(IDavaLessonPage* pLesson, const std::string& strUrl);

// bRetry: the query is asked again (up to 5 times) while its answer is empty.
int32_t WriteStudy(CViewInst* pInst, const std::string& strBook, const std::string& strLevel,
                   const std::string& strFile, bool bRetry);

}  // namespace bvbook

// The study progress of the current book and level gets a new file; an
// update without a query first.
int32_t UpdateStudyFile(CViewInst* pInst, const char* szFile);
