/*
 * Counts the bytes held by decoded pictures and takes back those drawn longest ago past a limit.
 * The list and the map hold the same entries, and the list stays sorted by draw counter because
 * Hold and Seen both put their entry at the end with a new number. Trim relies on that order to
 * stop early.
 */
#include "gui/widgets/content/BVPictureBudget.h"

#include "foundation/BVLog.h"
#include "foundation/BVSettings.h"

#include <vector>

CPictureBudget& CPictureBudget::Shared()
{
    static CPictureBudget s_budget = [] {
        CPictureBudget b;
        int64_t nMiB = GetSettingInt("picture_memory_mb", kDefaultMiB);
        b.SetLimit((nMiB > 0 ? nMiB : kDefaultMiB) * 1024 * 1024);
        return b;
    }();
    return s_budget;
}

void CPictureBudget::Hold(IBVBudgetPicture* pPicture, int64_t nBytes)
{
    if (pPicture == nullptr)
        return;
    // Takes off the bytes of an earlier hold first, or they would stay in m_nUsed for good.
    Release(pPicture);
    m_lstEntry.push_back(Entry{pPicture, nBytes, ++m_nCounter, true});
    m_mapEntry[pPicture] = std::prev(m_lstEntry.end());
    m_nUsed += nBytes;
    Trim();
}

void CPictureBudget::Seen(IBVBudgetPicture* pPicture)
{
    auto it = m_mapEntry.find(pPicture);
    if (it == m_mapEntry.end())
        return;
    // Every picture drawn since this one's last drawing belongs to the current round.
    if (!it->second->bFresh && it->second->nSeen > m_nRoundStart)
        m_nRoundStart = it->second->nSeen;
    it->second->bFresh = false;
    it->second->nSeen = ++m_nCounter;
    m_lstEntry.splice(m_lstEntry.end(), m_lstEntry, it->second);
    if (m_nUsed > m_nLimit)
        Trim();
}

void CPictureBudget::Release(IBVBudgetPicture* pPicture)
{
    auto it = m_mapEntry.find(pPicture);
    if (it == m_mapEntry.end())
        return;
    m_nUsed -= it->second->nBytes;
    m_lstEntry.erase(it->second);
    m_mapEntry.erase(it);
}

void CPictureBudget::Trim()
{
    // Collected first, because Release erases from the list being walked.
    std::vector<IBVBudgetPicture*> lstDrop;
    int64_t nUsed = m_nUsed;
    for (const Entry& e : m_lstEntry) {
        // With last drawings A=1, B=2, C=3, drawing A and B again gives 4 and 5; drawing A once
        // more sets the round start to 4, so C may go and B stays.
        if (nUsed <= m_nLimit || e.nSeen > m_nRoundStart)
            break;
        lstDrop.push_back(e.pPicture);
        nUsed -= e.nBytes;
    }
    if (!lstDrop.empty())
        BVLOGI_AT(nullptr, "PictureBudget", "%d pictures not drawn lately give back their pixels (%lld of %lld KiB).",
                  (int)lstDrop.size(), (long long)(m_nUsed / 1024), (long long)(m_nLimit / 1024));
    // Each drop releases its own entry.
    for (IBVBudgetPicture* p : lstDrop) {
        Release(p);
        p->DropPicture();
    }
}
