// A test-only look into the running program: with OLVAR_VIEW_PROBE naming a file,
// the window writes what it shows there after the frames that changed it (at most
// a few times a second): the visible view tree with window rects and texts, the texts
// the frames drew, the user, the open overlays, the engine's position and the score
// page's clock and timing. Unset,
// nothing is recorded or written.
#pragma once

#include "gui/draw/CDrawBase.h"

#include <cstdint>
#include <string>

class CViewBase;
class CViewGlfw;

class BVViewProbe
{
public:
    static constexpr const char* kEnvName = "OLVAR_VIEW_PROBE";
    // Frames are looked at no closer than this, so a playing video costs little.
    static constexpr int32_t kMinGapMs = 100;
    // Unchanged views are written again this often, for the engine's position.
    static constexpr int32_t kMaxGapMs = 500;

    explicit BVViewProbe(std::string strPath) : m_strPath(std::move(strPath)) {}
    // After a frame, on the loop's thread.
    void AfterFrame(CViewGlfw* pHost);

private:
    std::string Describe(CViewGlfw* pHost);
    // Window rect of a view: its own-coordinate ancestors draw their children into
    // a picture of their own, placed at their rect less their scroll offset.
    static BVRect WindowRect(CViewBase* pView);

    std::string m_strPath;
    BVDrawSeen m_seen;
    CDrawBase* m_pAttached = nullptr;
    int32_t m_nLastDrawn = -1;
    int32_t m_nLastMs = 0;
    int64_t m_nSeq = 0;
};
