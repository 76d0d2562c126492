// Root of the view tree: creates the application context, draws the tree
// layer by layer with the top views last, offers input and hit tests to the
// top views first, and ticks: one queued overlay closed, one queued player
// error shown, then the top views and the pages. The application shell's
// main view derives from it; the window host below that.
#pragma once

#include "gui/core/CViewBase.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class CJsonNode;


// A player event waiting for the tick.
struct BVPlayerEvent
{
    uint32_t nId = 0;
    int64_t nWord1 = 0;
    int64_t nWord2 = 0;
};

class CViewMainBase : public CViewBase
{
public:
    // Creates the context (before any window exists) and becomes its main view.
    CViewMainBase();
    // Deletes the children, then the context.
    ~CViewMainBase() override;

    // Base layout, the portrait flag, base layout again.
    int32_t Layout() override;
    // Under the UI mutex: one frame of every layer up to the top layer, then
    // the top views. A negative nA (the renderer ended) frees the video texture.
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    // Top views first, newest first; then the pages.
    int32_t DispatchInput(int32_t nKey, int32_t nValue) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    // (0, 0): the input queue's last pointer position. Top views first, newest first.
    CViewBase* HitTest(int32_t nX, int32_t nY) override;
    // The main view is never hidden: only the flag is kept.
    int32_t SetVisible(int32_t nFlag) override;
    uint8_t GetVisible() override { return m_bVisible; }

    // The next tick does nothing but clear the flag.
    virtual int32_t SkipNextTick();
    // Queues ids 65 (network error) and 18 (open failure); any thread.
    virtual int32_t PostPlayerEvent(uint32_t nId, int32_t nA, int64_t nB, void* pPtr);
    // Layer 255, drawn after all layers and hit-tested first. Not owned.
    virtual int32_t AddTopView(CViewBase* pView);
    virtual int32_t RemoveTopView(CViewBase* pView);
    // Replaces the current popup menu by one made from pNode at (nX, nY).
    virtual int32_t ShowPopupMenu(CJsonNode* pNode, int32_t nX, int32_t nY);
    // Queued once; a later tick has the view's parent delete it.
    virtual void CloseOverlay(CViewBase* pView);
    // Whether the window fills its monitor's work area; the window host knows.
    virtual bool FillsWorkArea() { return false; }
    virtual bool IsPortrait() { return m_bPortrait != 0; }
    // Text-input hook of the edit box (null: editing ends); the window host
    // opens its own field here. Nothing in the main view.
    virtual int32_t EditText(int32_t nX, int32_t nY, CViewBase* pEdit);
    // A message box for the given message id; the shell's main view shows it.
    virtual int32_t ShowMessage(const char* szMsgId);
    // The waiting view while a book video downloads: shown over the lesson
    // player's video area, hidden over the main view. Any thread; the shell's
    // main view fills it, nothing here.
    virtual int32_t ShowBookWait(int32_t bShow);

    // Whether the next tick is to be skipped; clears the request.
    bool TakeSkipTick() { return m_bSkipTick.exchange(0) != 0; }
    // A view that is going: it leaves the top-view and close lists.
    void ForgetView(CViewBase* pView);
    // Takes the oldest queued player event; false when none.
    bool TakePlayerEvent(BVPlayerEvent* pOut);
    // The maker of ShowPopupMenu's menus; the widget set registers its menu
    // class (null: a plain view).
    static void SetPopupMenuMaker(CViewBase* (*fn)(CViewInst* pInst));

    // Two left releases closer than this are a double click.
    static constexpr int32_t kDblClickMs = 300;

    std::vector<CViewBase*> m_lstTopView;   // not owned
    std::vector<CViewBase*> m_lstClose;     // overlays to close, no duplicates
    std::mutex m_mtxEvents;                 // guards m_lstEvents (any thread posts)
    std::deque<BVPlayerEvent> m_lstEvents;
    // Set by the engine's event thread (SkipNextTick), taken by the tick.
    std::atomic<uint8_t> m_bSkipTick{0};
    int32_t m_nDblClickMs = kDblClickMs;
    CViewBase* m_pPopupMenu = nullptr;      // the current popup menu, a child
    CViewBase* m_pLessonView = nullptr;     // the lesson page (containers read its visible flag)
    uint8_t m_bPortrait = 0;                // own width < own height, refreshed by Layout
    void* m_pWindow = nullptr;              // the window the drawing layer presents to
    uint32_t m_nVideoTexture = 0;           // texture of the current video picture
    int64_t m_nVideoSize = 0;               // its width << 32 | height

    // The server notice or update offer being shown.
    std::string m_strNoticeKind;            // "showZellUpdateEngn" or "showZellMessage"
    std::string m_strNoticeText;
    std::string m_strNoticeUrl;             // package to download
    int32_t m_nNoticeContinue = 0;          // 0: confirming the notice ends the application

protected:
    // Frame start and present of the drawing layer; nothing without one.
    // The texture name in a picture report's id; the bits above are flags.
    static constexpr uint32_t kPictureName = 0xFFF;
    uint64_t m_nPictureSerial = ~0ull;  // the renderer's picture count at the last picture marked
    uint32_t m_nPictureName = 0;
    virtual int32_t BeginFrame(int32_t nA, int64_t nB);
    virtual int32_t PresentFrame();
    // Frees the video texture when the renderer has ended.
    virtual int32_t ReleaseVideo();
    // The view ShowPopupMenu places; the menu widget makes its own kind.
    virtual CViewBase* NewPopupMenu();
    // The tick's steps; each answers whether the tick is done.
    bool TickCloseList();
    bool TickPlayerEvents();
    bool TickTopViews(int32_t nA, int64_t nB);
};
