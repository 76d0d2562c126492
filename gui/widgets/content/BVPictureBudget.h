// A bound on the memory of decoded pictures kept as textures. Past it, the
// pictures drawn longest ago give their pixels back and decode again when they
// are shown. A picture drawn in the current round of drawing is never given
// back, so a window full of pictures over the bound does not decode them anew
// every frame.
//
// Used only where views are drawn and destroyed: on the UI thread, under the
// UI mutex. It has no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

class IBVBudgetPicture
{
public:
    virtual ~IBVBudgetPicture() = default;
    // Frees the decoded picture (its texture); it is decoded again when shown.
    virtual void DropPicture() = 0;
};

class CPictureBudget
{
public:
    // The one budget of the program: the setting "picture_memory_mb" (MiB), default below.
    static CPictureBudget& Shared();
    static constexpr int64_t kDefaultMiB = 256;

    void SetLimit(int64_t nBytes) { m_nLimit = nBytes; }
    int64_t Limit() const { return m_nLimit; }
    int64_t Used() const { return m_nUsed; }
    size_t Count() const { return m_mapEntry.size(); }

    // A picture now holds this many bytes (replacing what it held); then trims.
    void Hold(IBVBudgetPicture* pPicture, int64_t nBytes);
    // The picture was drawn; then trims.
    void Seen(IBVBudgetPicture* pPicture);
    // It holds nothing any more (freed, or going away).
    void Release(IBVBudgetPicture* pPicture);

private:
    struct Entry
    {
        IBVBudgetPicture* pPicture;
        int64_t nBytes;
        uint64_t nSeen;  // draw counter at its last drawing
        bool bFresh;     // held, not drawn since: its hold says nothing of the round
    };
    void Trim();

    int64_t m_nLimit = kDefaultMiB * 1024 * 1024;
    int64_t m_nUsed = 0;
    uint64_t m_nCounter = 0;
    // Entries drawn at or after it were drawn since the newest drawn one was drawn
    // before: the current round of drawing.
    uint64_t m_nRoundStart = 0;
    std::list<Entry> m_lstEntry;  // oldest drawing first
    std::unordered_map<IBVBudgetPicture*, std::list<Entry>::iterator> m_mapEntry;
};
