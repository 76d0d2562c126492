// The journey kit: the real olvarvideo as a person uses it. A Journey owns a private X
// display (Xvfb -noreset with openbox), the local site with the demo content in this
// process, a fresh HOME with its XDG folders, and the program started from the build tree
// with SDL's dummy audio. It drives the window only from outside, through xdotool (clicks
// at view rects, keys, typed text, window sizes) and real drops from a small GTK drag
// source, and it observes what a person would see:
//   - Look(): the program's view probe (OLVAR_VIEW_PROBE), a picture of its visible view
//     tree with window rects and texts, the texts its frames drew, the user, the open
//     overlays and the engine's position;
//   - Grab()/Shot(): the screen's pixels, every step written to
//     <build>/screenshots/journey-<name>-<step>.png;
//   - the status file, the program's log and the site's journal.
// Waits wait for a state with a generous bound; WaitShown also measures and logs how long
// the state took to appear, for the reader, never for an assertion.
//
// Typical use:
//   journey::Journey j("account");
//   ASSERT_TRUE(j.Ok()) << j.Error();
//   ASSERT_TRUE(j.Start()) << j.Log();
//   ASSERT_TRUE(j.Login());
//   ASSERT_TRUE(j.Click("viewBttnMine"));
//   ASSERT_TRUE(j.WaitView("viewDavaMine"));
//   j.Shot("account");
#pragma once

#include "tests/kit/TestKit.h"
#include "tools/olvar-site/Site.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace journey {

struct Rect
{
    int l = 0, t = 0, r = 0, b = 0;
    int Width() const { return r - l; }
    int Height() const { return b - t; }
    bool Empty() const { return r <= l || b <= t; }
    bool Contains(const Rect& o) const { return o.l >= l && o.t >= t && o.r <= r && o.b <= b; }
    bool Overlaps(const Rect& o) const { return o.l < r && l < o.r && o.t < b && t < o.b; }
    int CentreX() const { return (l + r) / 2; }
    int CentreY() const { return (t + b) / 2; }
};
std::string ToString(const Rect& rc);

// One visible view of the probe's picture (invisible subtrees are left out).
struct View
{
    std::string strName, strId, strClass;
    std::string strText, strShown;  // its text: the key as given, and through the text table
    int nParent = -1;               // index in Snapshot::lstViews, -1 for the window
    int nScroller = -1;             // the nearest ancestor that scrolls its children (index), or -1
    int nLayer = 0;
    bool bSelected = false;         // a selected button (a chosen tab, a toggle that is on)
    Rect rc;                        // window pixels
};

// A text a frame drew: the key (or text) the view passed, what the table made of it,
// the rect it was given and the width it took, in window pixels.
struct DrawnText
{
    std::string strKey, strShown;
    Rect rc;
    int nWidth = 0;
};

struct Snapshot
{
    int64_t nSeq = 0;
    int64_t nMs = 0;  // steady clock of the program when written (the same clock as NowMs())
    int nFrames = 0;
    int nWinW = 0, nWinH = 0;  // window in points
    Rect rcView;               // the main view in pixels
    std::string strUser;
    int nTopLayer = 0;
    bool bEngine = false, bPlaying = false;
    int64_t nPos = 0, nDuration = 0;  // ms
    int nTrack = -1;                  // the engine's audio track from 0, -1 when none
    std::vector<View> lstViews;
    std::vector<DrawnText> lstTexts;
    // The score page: its clock (score ms), what it plays and its A-B loop.
    struct Score
    {
        bool bExists = false, bShown = false, bPlaying = false;
        int64_t nMs = 0;
        std::string strPath;
        double fTempo = 0.0, fSpeed = 0.0;
        int nBarMs = 0;                           // one bar in score time
        int nLoopA = -1, nLoopB = -1, nLoopEnd = 0;  // bars from 1; the loop's end in score ms
        std::vector<int> lstBarStart;             // score ms
    } score;

    bool Valid() const { return nSeq > 0; }
    // The last visible view of that name (the one drawn on top), or null.
    const View* Find(const std::string& strName) const;
    // Whether view i lies under a view named strAncestor.
    bool Under(size_t i, const std::string& strAncestor) const;
    // Visible views below the named one (by index).
    std::vector<size_t> Below(const std::string& strName) const;
    // Drawn texts whose centre lies inside the rect.
    std::vector<const DrawnText*> TextsIn(const Rect& rc) const;
    bool Drew(const std::string& strKeyOrShown) const;
    // Drawn texts within the view's rect, joined by " | " (for messages and checks).
    std::string TextOf(const std::string& strView) const;
    // Text-table keys a person would read as they are: drawn texts and view texts that
    // still hold a key after the table ("bvtxt_..."), each with the view or rect it is in.
    std::vector<std::string> RawKeys() const;
};

// RGBA picture of the screen.
struct Picture
{
    int nW = 0, nH = 0;
    std::vector<uint8_t> lstRgba;
    const uint8_t* At(int x, int y) const { return &lstRgba[(size_t(y) * nW + x) * 4]; }
    // Distinct colours in the rect (every second pixel), clipped to the picture.
    size_t Colours(const Rect& rc) const;
    // Share of the rect's pixels within nTol of the colour.
    double Share(const Rect& rc, uint8_t r, uint8_t g, uint8_t b, int nTol = 12) const;
};

int64_t NowMs();

class Journey
{
public:
    // Sets up the display, the site and the home folder; Start() runs the program.
    explicit Journey(const std::string& strName);
    ~Journey();
    bool Ok() const { return m_strError.empty(); }
    const std::string& Error() const { return m_strError; }

    // ---- the site ----
    olvar::site::Site& Site() { return *m_pSite; }
    size_t Requests(const std::string& strPathEnd) const { return m_pSite->JournalCount(strPathEnd); }

    // ---- the program ----
    // Starts olvarvideo (again, after Quit: same home, same site) and waits for its window
    // and the probe's first picture.
    bool Start();
    // The next starts play their sound into this file (raw PCM) instead of nowhere.
    void RecordSound(const std::string& strFile) { m_strSoundFile = strFile; }
    // Closes the window as a person does (Escape when it does not fill the work area, else
    // the window manager's close) and waits for the orderly exit; false when it did not end.
    bool Quit();
    // Any thread: whether the program still runs; its exit status after it ended.
    bool Running();
    int ExitStatus() const { return m_nExit; }
    std::string Log() const;  // standard output and error of every start
    const std::string& Home() const { return m_strHome; }
    std::string AppFolder() const { return m_strHome + "/Documents/olvarvideo/"; }
    std::string StatusFile() const;
    // The status file's text as the program reads it (its own files are stored scrambled).
    std::string StatusText() const;

    // ---- what is shown ----
    Snapshot Look() const;
    // Waits until the probe's picture satisfies the test (generous bound); the last picture
    // in *pLast.
    bool WaitFor(const std::function<bool(const Snapshot&)>& fnTest, int nMs = 20000, Snapshot* pLast = nullptr);
    bool WaitView(const std::string& strName, int nMs = 20000);
    bool WaitGone(const std::string& strName, int nMs = 20000);
    // WaitFor from the moment nSinceMs (NowMs()), logging how long the state took to appear.
    bool WaitShown(const std::string& strWhat, int64_t nSinceMs, const std::function<bool(const Snapshot&)>& fnTest,
                   int nMs = 20000, int64_t* pTookMs = nullptr);
    // The screen as shown; Shot also writes it as journey-<name>-<step>.png and answers the path.
    Picture Grab() const;
    std::string Shot(const std::string& strStep);
    // Rect of the window's content on the screen (points).
    Rect WindowOnScreen() const;
    // A view's rect on the screen picture.
    Rect OnScreen(const Rect& rcView) const;

    // ---- input, through xdotool ----
    // Clicks the centre (or a point at fx, fy of its size) of the last visible view of that name.
    bool Click(const std::string& strView, double fx = 0.5, double fy = 0.5);
    bool ClickAt(int nX, int nY);  // window pixels
    // Clicks the view until the state shows (each try waits nMs), as a person clicks again
    // when nothing happened; every repeated click is logged, for a reader to see.
    bool ClickUntil(const std::string& strView, const std::function<bool(const Snapshot&)>& fnShown,
                    int nTries = 3, int nMs = 8000, Snapshot* pLast = nullptr);
    // Clicks the centre of a drawn text (its key or what it shows), once it is drawn.
    bool ClickText(const std::string& strText);
    bool MoveTo(int nX, int nY);
    bool Wheel(const std::string& strView, int nSteps);  // > 0 down
    bool Key(const std::string& strKeys);  // xdotool key names: "Return", "space", "ctrl+a"
    bool Type(const std::string& strText);
    bool Resize(int nW, int nH);  // window content size in points, waits until the program has it
    bool Maximise(bool bOn);      // through the window manager
    // Drops the files on the view through a real drag from a GTK drag source.
    bool Drop(const std::vector<std::string>& lstFiles, const std::string& strView);

    // ---- the usual first steps ----
    // On the login page: ticks the terms, shows the code and waits for the site's demo
    // scan to confirm it and a page of the category bar to show.
    bool Login();

    // Pixel size of a UI point (the probe's view over the window).
    double Scale() const;
    const std::string& Name() const { return m_strName; }

private:
    bool StartDisplay();
    bool StartSite();
    std::string FindWindow();
    int Xdo(const std::string& strArgs) const;
    std::string WindowArg() const { return m_strWindow; }
    void StopProgram();

    std::string m_strName, m_strError;
    std::unique_ptr<testkit::TempDir> m_pDir;
    std::string m_strHome, m_strProbe, m_strLogFile, m_strSoundFile;
    std::unique_ptr<olvar::site::Site> m_pSite;
    std::string m_strDisplay, m_strOldDisplay;
    bool m_bHadDisplay = false;
    pid_t m_nXvfb = -1, m_nWm = -1, m_nProgram = -1;
    int m_nExit = -1;
    int m_nStarts = 0;
    int m_nShot = 0;
    bool m_bMaximised = false;
    std::string m_strWindow;  // X window id of the program
};

}  // namespace journey
