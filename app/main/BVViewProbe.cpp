/*
 * Writes a JSON picture of the running window to a file: host state, player, score page, visible
 * view tree and drawn texts. AfterFrame attaches m_seen to the draw object, decides whether a new
 * picture is due and lets Describe build it under the UI lock. View rectangles reach window pixels
 * through WindowRect, which climbs the parents; text rectangles get there through the placements
 * recorded in m_seen.
 */
#include "app/main/BVViewProbe.h"

#include "app/window/CViewGlfw.h"
#include "engine/player/BVEngnOps.h"
#include "foundation/BVUtilTime.h"
#include "gui/CPlayEngn.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"
#include "score/page/CViewDavaMain.h"

#include <cxxabi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace {

std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char sz[8];
            std::snprintf(sz, sizeof(sz), "\\u%04x", c);
            out += sz;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string RectText(const BVRect& r)
{
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + "]";
}

std::string ClassName(CViewBase* pView)
{
    int nStatus = 0;
    // The view is polymorphic, so typeid gives the class of the object itself, not CViewBase.
    // pView must not be null, or typeid throws.
    const char* szMangled = typeid(*pView).name();
    // The demangled name is allocated with malloc, hence free as the deleter. If demangling fails,
    // the raw name is used.
    std::unique_ptr<char, void (*)(void*)> p(abi::__cxa_demangle(szMangled, nullptr, nullptr, &nStatus), std::free);
    return nStatus == 0 && p ? std::string(p.get()) : std::string(szMangled);
}

// Milliseconds of the monotonic clock, the same in every process of the machine.
int64_t MonoMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

BVRect BVViewProbe::WindowRect(CViewBase* pView)
{
    BVRect rc = pView->m_rcView;
    for (CViewBase* p = pView->GetParent(); p != nullptr; p = p->GetParent()) {
        // An ancestor with coordinates of its own ends the climb: its window rectangle, found by
        // recursion, already includes everything above it. A view at 10,20 in an owner at 100,50
        // that is scrolled by 0,30 lands at 110,40.
        if (p->m_bOwnCoords) {
            int32_t nX = 0, nY = 0;
            p->GetScrollOffset(&nX, &nY);
            BVRect rcOwner = WindowRect(p);
            CViewUtil::OffsetRect(rcOwner.left - nX, rcOwner.top - nY, &rc);
            return rc;
        }
        CViewUtil::OffsetRect(p->m_rcView.left, p->m_rcView.top, &rc);
    }
    return rc;
}

void BVViewProbe::AfterFrame(CViewGlfw* pHost)
{
    CViewInst* pInst = pHost->m_pInst;
    if (pInst == nullptr || pInst->m_pDraw == nullptr)
        return;
    // A new draw object has to be given m_seen again, or the list of texts would no longer follow
    // what is drawn.
    if (m_pAttached != pInst->m_pDraw) {
        pInst->m_pDraw->m_pSeen = &m_seen;
        m_pAttached = pInst->m_pDraw;
    }
    const int32_t nDrawn = pHost->DrawnFrames();
    const int32_t nGap = TickDiff(GetTickMs(), m_nLastMs);
    // Below kMinGapMs nothing is written. From there up to kMaxGapMs a picture needs a newly drawn
    // frame; after that it is written anyway, so a still window keeps giving signs of life.
    if (nGap < kMinGapMs || (nDrawn == m_nLastDrawn && nGap < kMaxGapMs))
        return;
    m_nLastDrawn = nDrawn;
    // Taken before the file is opened, so a failed write also waits for the next gap instead of
    // being retried at each frame.
    m_nLastMs = GetTickMs();
    std::string strJson;
    {
        // Held only while the views are read; the file is written after the lock is released, so a
        // slow disk does not block the UI.
        std::lock_guard<std::recursive_mutex> lock(pInst->m_mtxUI);
        strJson = Describe(pHost);
    }
    // Written aside and renamed, so a reader never sees half a picture.
    const std::string strTmp = m_strPath + ".tmp";
    FILE* f = std::fopen(strTmp.c_str(), "wb");
    if (f == nullptr)
        return;
    const bool bOk = std::fwrite(strJson.data(), 1, strJson.size(), f) == strJson.size();
    // fclose stands first in the test so that the file is closed even after a short write. It also
    // reports errors from the last flush, and in either case the earlier picture stays in place.
    if (std::fclose(f) == 0 && bOk)
        std::rename(strTmp.c_str(), m_strPath.c_str());
}

// Reads views and the engine without locking the UI itself; AfterFrame holds m_mtxUI around the
// call. Each call raises "seq", even if the file write then fails, so a reader may see gaps in the
// numbers.
std::string BVViewProbe::Describe(CViewGlfw* pHost)
{
    CViewInst* pInst = pHost->m_pInst;
    CViewDraw* pDraw = pInst->m_pDraw;
    int32_t nW = 0, nH = 0;
    if (pHost->WindowSys() != nullptr)
        pHost->WindowSys()->GetSize(&nW, &nH);
    std::string s = "{\"seq\":" + std::to_string(++m_nSeq) + ",\"ms\":" + std::to_string(MonoMs()) +
                    ",\"frames\":" + std::to_string(pHost->DrawnFrames()) + ",\"window\":[" + std::to_string(nW) +
                    "," + std::to_string(nH) + "],\"view\":" + RectText(pHost->m_rcView) +
                    ",\"scale\":" + std::to_string(pInst->m_fScale) + ",\"user\":" + Quote(pInst->m_strUserId) +
                    ",\"topLayer\":" + std::to_string(pInst->m_nTopLayer);
    CPlayEngn* pEngn = pHost->m_pEngn;
    if (pEngn != nullptr) {
        // The audio track the player plays, -1 while none is open (or its lock is busy).
        int32_t nTrack = -1;
        if (pEngn->GetParam(BV_PARAM_AUDIOTRACK, 0, &nTrack) != BV_OK)
            nTrack = -1;
        s += ",\"engine\":{\"playing\":" + std::string(pEngn->IsPlaying() ? "true" : "false") +
             ",\"pos\":" + std::to_string(pEngn->GetPosition()) +
             ",\"duration\":" + std::to_string(pEngn->GetDuration()) + ",\"track\":" + std::to_string(nTrack) + "}";
    }
    // The score page's clock and timing: a score plays by its own clock, not the engine's.
    for (CViewBase* pChild : pHost->Children()) {
        // Only the first score page among the host's direct children is described; without one the
        // "score" key is missing.
        auto* pPage = dynamic_cast<CViewDavaMain*>(pChild);
        if (pPage == nullptr)
            continue;
        std::string strStarts;
        for (int32_t nStart : pPage->m_lstBarStart)
            strStarts += (strStarts.empty() ? "" : ",") + std::to_string(nStart);
        s += ",\"score\":{\"shown\":" + std::string(pPage->IsVisible() ? "true" : "false") +
             ",\"playing\":" + std::string(pPage->IsPlaying() ? "true" : "false") +
             ",\"ms\":" + std::to_string(pPage->GetClock() != nullptr ? pPage->GetClock()->GetTime() : 0) +
             ",\"path\":" + Quote(pPage->m_strScorePath) + ",\"tempo\":" + std::to_string(pPage->m_fTempo) +
             ",\"speed\":" + std::to_string(pPage->m_fSpeed) + ",\"bar\":" + std::to_string(pPage->m_nBarLength) +
             ",\"loop\":[" + std::to_string(pPage->m_nLoopStart) + "," + std::to_string(pPage->m_nLoopEnd) + "," +
             std::to_string(pPage->m_nLoopEndTime) + "],\"starts\":[" + strStarts + "]}";
        break;
    }
    // The visible tree, parents before children.
    s += ",\"views\":[";
    struct Item
    {
        CViewBase* pView;
        // Index of the parent in the "views" array, -1 for the host.
        int nParent;
        int nScroller;  // the nearest ancestor that draws its children into a picture of its own
    };
    // An explicit stack replaces recursion. The host is put in without a visibility test, so the
    // array has at least one entry.
    std::vector<Item> lstStack{{pHost, -1, -1}};
    int nIndex = 0;
    bool bFirst = true;
    while (!lstStack.empty()) {
        Item it = lstStack.back();
        lstStack.pop_back();
        CViewBase* p = it.pView;
        if (!bFirst)
            s += ",";
        bFirst = false;
        s += "{\"name\":" + Quote(p->m_strName) + ",\"id\":" + Quote(p->m_strViewId) +
             ",\"class\":" + Quote(ClassName(p)) + ",\"parent\":" + std::to_string(it.nParent) +
             ",\"layer\":" + std::to_string(p->m_nLayer) + ",\"rect\":" + RectText(WindowRect(p)) +
             ",\"scroller\":" + std::to_string(it.nScroller);
        if (p->m_bSelected != 0)
            s += ",\"selected\":true";
        if (!p->m_strText.empty())
            s += ",\"text\":" + Quote(p->m_strText) + ",\"shown\":" + Quote(pDraw->GetText(p->m_strText.c_str()));
        s += "}";
        const auto& lstChild = p->Children();
        // Pushed last to first, so the first child is popped first. A host with children A and B,
        // where A holds C, gives host 0, A 1, C 2, B 3, with parent 1 for C and 0 for B.
        for (size_t i = lstChild.size(); i-- > 0;) {
            // A hidden child is never pushed, so its whole subtree is left out too.
            if (lstChild[i]->GetVisible() == 1)
                lstStack.push_back({lstChild[i], nIndex, p->m_bOwnCoords ? nIndex : it.nScroller});
        }
        // Must rise once for each entry written, since the children pushed above refer to this
        // number as the position in the array.
        ++nIndex;
    }
    // Drawn texts in window pixels; a text of a picture part that is not shown is left out.
    s += "],\"texts\":[";
    bFirst = true;
    for (const BVDrawSeen::Text& t : m_seen.lstText) {
        BVRect rc = t.rc;
        uint32_t nTarget = t.nTarget;
        bool bShown = true;
        // Each round moves the rectangle from one picture into the one it was placed on, until
        // target 0, the window. The limit of 16 ends the loop if placements refer to each other in
        // a circle.
        for (int nHops = 0; nTarget != 0 && nHops < 16; ++nHops) {
            auto itPlace = m_seen.mapPlace.find(nTarget);
            // A picture without a recorded placement was not put anywhere, so its texts do not
            // count as shown.
            if (itPlace == m_seen.mapPlace.end()) {
                bShown = false;
                break;
            }
            const BVDrawSeen::Place& place = itPlace->second;
            const BVRect& src = place.rcSource;
            // An empty source width skips the clip test. Otherwise a text that only touches the
            // edge of the source part counts as outside, while one that overlaps it is kept with
            // its full rectangle.
            if (src.right > src.left && (rc.bottom <= src.top || rc.top >= src.bottom || rc.right <= src.left ||
                                         rc.left >= src.right)) {
                bShown = false;
                break;
            }
            // With a source part starting at 0,200 and placed at 100,50, a text at 30,250 moves to
            // 130,100.
            CViewUtil::OffsetRect(place.rcDest.left - src.left, place.rcDest.top - src.top, &rc);
            nTarget = place.nTarget;
        }
        // A target still not 0 means the hop limit was reached, so the rectangle is not in window
        // pixels and the text is dropped.
        if (!bShown || nTarget != 0)
            continue;
        if (!bFirst)
            s += ",";
        bFirst = false;
        s += "{\"key\":" + Quote(t.strKey) + ",\"shown\":" + Quote(t.strShown) + ",\"rect\":" + RectText(rc) +
             ",\"width\":" + std::to_string(t.nWidth) + "}";
    }
    s += "]}\n";
    return s;
}
