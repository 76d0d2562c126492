// What the score-module views call on pages that live in other libraries:
// the lesson page, the score page and the main view's category state. The
// pages implement these; the base view finds them by their page names.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CBaseClock;
class CViewBase;

// The lesson page ("viewDavaLssn").
class IDavaLessonPage
{
public:
    virtual ~IDavaLessonPage() = default;
    // bList: the class list shows the file's item list; clear: the media player
    // opens the file as an item.
    virtual int32_t OpenItem(const char* szFile, bool bList) = 0;
    // The media player opens the named media.
    virtual int32_t PlayVideo(const char* szFile) = 0;
};

// The score page ("viewDavaView").
class IDavaScorePage
{
public:
    virtual ~IDavaScorePage() = default;
    virtual int32_t OpenScore(const char* szPath, int32_t nA, int64_t nB) = 0;
    virtual int32_t PlayAll() = 0;
    virtual int32_t SeekAll(int64_t nMs, int32_t nFlag) = 0;
    virtual int32_t PauseAll(int32_t nA, int64_t nB, void* pData) = 0;
    virtual bool IsPlaying() = 0;
    virtual CBaseClock* GetClock() = 0;
    // Opens the score at the page's next tick.
    virtual void RequestScore(const std::string& /*strPath*/) {}
    // The folder relative score files are read from (ends in "dava/").
    virtual std::string ScoreFolder() { return std::string(); }
    // Favourite states by file name (2 favourite, 1 no longer, 0 never touched)
    // and whether they changed since the last upload; null: the page keeps none.
    virtual std::map<std::string, int32_t>* Favourites() { return nullptr; }
    virtual bool FavouritesChanged() { return false; }
    virtual void SetFavouritesChanged(bool /*bChanged*/) {}
    // Whether closing the page clicks the category bar (else the list window shows).
    virtual void SetReturnCate(bool /*bReturn*/) {}
};

// The main view's side of the category bar.
class IDavaMainHost
{
public:
    virtual ~IDavaMainHost() = default;
    // The page other pages return to when they close.
    virtual CViewBase* GetCatePage() = 0;
    virtual void SetCatePage(CViewBase* pPage) = 0;
    // Whether a restart is quick enough to restore the shown page.
    virtual bool IsQuickRestart() = 0;
    // Opens a score request ("dava list", "dava play " + path).
    virtual int32_t OpenRequest(const char* /*szRequest*/) { return 0; }
    // Stores the opened file of a book and level in the study progress.
    virtual int32_t RecordStudy(const char* /*szBook*/, int32_t /*nLevel*/, const char* /*szFile*/) { return 0; }
    // The window back to its start size after the player closes.
    virtual int32_t RestoreWindowSize() { return 0; }
    // Where the next media open starts (ms, 0: the beginning); used once.
    virtual int64_t GetResumePos() { return 0; }
    virtual void SetResumePos(int64_t /*nMs*/) {}
    virtual void SetPlayerShown(bool /*bShown*/) {}
    // The score to show (a dropped file, a score request, a catalogue row).
    virtual std::string GetScorePath() { return std::string(); }
    virtual void SetScorePath(const std::string& /*strPath*/) {}
    // Sends the study progress that waits for upload.
    virtual int32_t UploadStudy() { return 0; }
};
