// Journey 7: every page of the category rail at the default size, 640x480, 1600x1000 and
// maximised: no control outside the window, no two controls on top of each other, no text
// running past its rect (the toolkit clips, so a longer text would be cut).
#include "tests/journey/JourneyKit.h"

#include <gtest/gtest.h>

namespace {

using journey::Rect;
using journey::Snapshot;
using journey::View;

const char* const kPages[][2] = {{"viewBttnHome", "viewDavaHome"},
                                 {"viewBttnDava", "viewDavaMain"},
                                 {"viewBttnTech", "viewDavaTech"},
                                 {"viewBttnBook", "viewDavaBook"},
                                 {"viewBttnMine", "viewDavaMine"}};

bool IsControl(const View& v)
{
    return v.strClass == "CViewBttn" || v.strClass == "CViewText" || v.strClass == "CViewEdit" ||
           v.strClass == "CViewCheck";
}

bool IsAncestor(const Snapshot& s, size_t a, size_t b)
{
    for (int p = s.lstViews[b].nParent; p >= 0; p = s.lstViews[size_t(p)].nParent)
        if (size_t(p) == a)
            return true;
    return false;
}

// What a person would see wrong on the page, one line per finding.
std::vector<std::string> Findings(const Snapshot& s, const std::string& strPage)
{
    std::vector<std::string> lst;
    const Rect rcWin = s.rcView;
    std::vector<size_t> lstOn;
    for (size_t i = 0; i < s.lstViews.size(); ++i) {
        const View& v = s.lstViews[i];
        if (!IsControl(v) || v.rc.Empty() || !(s.Under(i, strPage) || s.Under(i, "viewDavaCate")))
            continue;
        // Inside a scrolling list the list is what must fit; its content scrolls.
        const Rect rcFit = v.nScroller >= 0 ? s.lstViews[size_t(v.nScroller)].rc : rcWin;
        if (v.nScroller >= 0 && !rcWin.Contains(s.lstViews[size_t(v.nScroller)].rc))
            lst.push_back("list " + s.lstViews[size_t(v.nScroller)].strName + " " +
                          journey::ToString(s.lstViews[size_t(v.nScroller)].rc) + " outside the window");
        if (v.nScroller < 0 && !rcWin.Contains(v.rc))
            lst.push_back(v.strName + " " + journey::ToString(v.rc) + " outside the window " + journey::ToString(rcWin));
        if (v.nScroller < 0 || rcFit.Overlaps(v.rc))
            lstOn.push_back(i);
    }
    for (size_t a = 0; a < lstOn.size(); ++a)
        for (size_t b = a + 1; b < lstOn.size(); ++b) {
            const View& va = s.lstViews[lstOn[a]];
            const View& vb = s.lstViews[lstOn[b]];
            // A small button laid on a larger one (a card's play mark) is a design, not a collision.
            if (va.nScroller != vb.nScroller || IsAncestor(s, lstOn[a], lstOn[b]) || IsAncestor(s, lstOn[b], lstOn[a]) ||
                va.rc.Contains(vb.rc) || vb.rc.Contains(va.rc))
                continue;
            if (va.rc.Overlaps(vb.rc))
                lst.push_back(va.strName + " " + journey::ToString(va.rc) + " overlaps " + vb.strName + " " +
                              journey::ToString(vb.rc));
        }
    for (const journey::DrawnText& t : s.lstTexts) {
        // One pixel of the glyphs' rounding.
        if (t.nWidth > t.rc.Width() + 1)
            lst.push_back("\"" + t.strShown + "\" " + std::to_string(t.nWidth) + " px in " + journey::ToString(t.rc));
    }
    return lst;
}

std::string Joined(const std::vector<std::string>& lst)
{
    std::string out;
    for (const std::string& s : lst)
        out += "  " + s + "\n";
    return out;
}

}  // namespace

TEST(Journey, EveryPageFitsEveryWindowSize)
{
    journey::Journey j("window-sizes");
    ASSERT_TRUE(j.Ok()) << j.Error();
    ASSERT_TRUE(j.Start()) << j.Log();
    ASSERT_TRUE(j.WaitView("viewBttnAgreed", 60000));
    const journey::Snapshot first = j.Look();
    // The login page at the smallest size, its terms text too; the login happens there.
    ASSERT_TRUE(j.Resize(640, 480));
    Snapshot s;
    ASSERT_TRUE(j.WaitFor([](const Snapshot& snap) { return snap.TextsIn(snap.rcView).size() >= 3; }, 20000, &s));
    j.Shot("640x480-login");
    EXPECT_EQ(Joined(Findings(s, "viewDavaLogin")), "") << "login page";
    // The link's middle opens one of its two texts (the half decides which).
    auto termsShown = [](const Snapshot& snap) {
        for (const char* szPanel : {"viewCnntText001", "viewCnntText002"})
            if (const View* p = snap.Find(szPanel); p != nullptr && snap.TextsIn(p->rc).size() >= 3)
                return true;
        return false;
    };
    ASSERT_TRUE(j.ClickUntil("viewBttnUserService", termsShown, 3, 8000, &s));
    j.Shot("640x480-terms");
    EXPECT_EQ(Joined(Findings(s, "viewDavaLogin")), "") << "terms text";
    ASSERT_TRUE(j.Click("viewBttnTextClose"));
    ASSERT_TRUE(j.WaitFor([&](const Snapshot& snap) { return !termsShown(snap); }));
    ASSERT_TRUE(j.Login()) << j.Log();
    ASSERT_TRUE(j.Resize(first.nWinW, first.nWinH));
    const struct
    {
        const char* szName;
        int nW, nH;  // 0: the default size; -1: maximised
    } kSizes[] = {{"default", 0, 0}, {"640x480", 640, 480}, {"1600x1000", 1600, 1000}, {"maximised", -1, -1}};
    for (const auto& size : kSizes) {
        if (size.nW > 0) {
            ASSERT_TRUE(j.Resize(size.nW, size.nH)) << size.szName;
        } else if (size.nW < 0) {
            ASSERT_TRUE(j.Maximise(true)) << size.szName;
        }
        for (const auto& page : kPages) {
            // Drawn at this size: the page is there with its texts, and the picture is a fresh one.
            const int64_t nSince = journey::NowMs();
            ASSERT_TRUE(j.ClickUntil(
                page[0],
                [&](const Snapshot& snap) {
                    const View* p = snap.Find(page[1]);
                    return snap.nMs > nSince + 300 && p != nullptr && snap.TextsIn(p->rc).size() >= 3;
                },
                3, 8000, &s))
                << size.szName << " " << page[1] << " " << j.Shot("not-drawn") << " window " << s.nWinW << "x"
                << s.nWinH << " " << (s.Find(page[1]) != nullptr ? s.TextOf(page[1]) : std::string("(no page)"));
            j.Shot(std::string(size.szName) + "-" + page[1]);
            EXPECT_EQ(Joined(Findings(s, page[1])), "") << size.szName << " " << page[1];
        }
    }
    EXPECT_TRUE(j.Quit()) << j.Log();
}

// The score page's toolbar and pane at the same sizes: every button a person needs lies in
// the window, none covers another, the labels fit, and the toolbar leaves the hand column free.
TEST(Journey, ScorePageFitsEveryWindowSize)
{
    journey::Journey j("window-sizes-score");
    ASSERT_TRUE(j.Ok()) << j.Error();
    ASSERT_TRUE(j.Start()) << j.Log();
    ASSERT_TRUE(j.Login()) << j.Log();
    const journey::Snapshot first = j.Look();
    ASSERT_TRUE(j.Click("viewBttnDava"));
    Snapshot s;
    auto tile = [](const Snapshot& snap) -> const View* {
        for (const View& v : snap.lstViews)
            if (v.strName == "viewBttnDavaPlay" && !v.rc.Empty())
                return &v;
        return nullptr;
    };
    ASSERT_TRUE(j.WaitFor([&](const Snapshot& snap) { return tile(snap) != nullptr; }, 20000, &s));
    ASSERT_TRUE(j.ClickAt(tile(s)->rc.CentreX(), tile(s)->rc.CentreY()));
    auto opened = [](const Snapshot& snap) {
        const View* p = snap.Find("viewDavaImage");
        const View* t = snap.Find("viewBttnHand");
        return p != nullptr && t != nullptr && !t->rc.Empty() && snap.TextsIn(p->rc).size() >= 2;
    };
    ASSERT_TRUE(j.WaitFor(opened, 30000, &s)) << j.Log();
    const struct
    {
        const char* szName;
        int nW, nH;  // 0: the default size; -1: maximised
    } kSizes[] = {{"default", 0, 0}, {"640x480", 640, 480}, {"1600x1000", 1600, 1000}, {"maximised", -1, -1}};
    for (const auto& size : kSizes) {
        if (size.nW > 0) {
            ASSERT_TRUE(j.Resize(size.nW, size.nH)) << size.szName;
        } else if (size.nW < 0) {
            ASSERT_TRUE(j.Maximise(true)) << size.szName;
        } else {
            ASSERT_TRUE(j.Resize(first.nWinW, first.nWinH)) << size.szName;
        }
        // Laid out at this size: the page fills the window it has now, the hand view is the column
        // of a wide window or the band of a tall one, and the picture is a fresh one.
        const int64_t nSince = journey::NowMs();
        ASSERT_TRUE(j.WaitFor(
            [&](const Snapshot& snap) {
                const View* p = snap.Find("viewDavaView");
                const View* h = snap.Find("viewDavaVideo");
                const bool bWide = snap.rcView.Width() > snap.rcView.Height();
                return snap.nMs > nSince + 500 && opened(snap) && p != nullptr && h != nullptr &&
                       p->rc.Width() == snap.rcView.Width() && p->rc.Height() == snap.rcView.Height() &&
                       (bWide ? h->rc.Width() == 240 : h->rc.Width() == snap.rcView.Width());
            },
            20000, &s))
            << size.szName;
        j.Shot(std::string(size.szName) + "-score");
        for (const char* szButton : {"viewBttnBack", "viewBttnPlay", "viewBttnABLoop", "viewBttnFavor", "viewBttnZoomIn",
                                     "viewBttnBeat", "viewBttnHand", "viewBttnLyric", "viewBttnRepeat", "viewBttnBPM",
                                     "viewBttnAudioDemo", "viewBttnAudioSelect", "viewBttnShow"}) {
            const View* p = s.Find(szButton);
            EXPECT_TRUE(p != nullptr && !p->rc.Empty()) << size.szName << " " << szButton << " is not shown";
        }
        EXPECT_EQ(Joined(Findings(s, "viewDavaView")), "") << size.szName << " score page";
        // The toolbar lies on the notation, never on the hand column.
        const View* pTools = s.Find("viewBaseTools");
        const View* pHands = s.Find("viewDavaVideo");
        const View* pImage = s.Find("viewDavaImage");
        ASSERT_TRUE(pTools != nullptr && pHands != nullptr && pImage != nullptr) << size.szName;
        EXPECT_FALSE(pTools->rc.Overlaps(pHands->rc))
            << size.szName << " toolbar " << journey::ToString(pTools->rc) << " on the hand column "
            << journey::ToString(pHands->rc);
        EXPECT_TRUE(pImage->rc.Contains(pTools->rc))
            << size.szName << " toolbar " << journey::ToString(pTools->rc) << " past the notation "
            << journey::ToString(pImage->rc);
    }
    // The A-B hint leaves the bar numbers readable: no text of the notation lies under it.
    auto hint = [](const Snapshot& snap) -> const View* {
        const View* p = snap.Find("viewTextLoopAB");
        return p != nullptr && !p->rc.Empty() ? p : nullptr;
    };
    ASSERT_TRUE(j.ClickUntil("viewBttnABLoop", [&](const Snapshot& snap) { return hint(snap) != nullptr; }, 3, 8000, &s));
    j.Shot("maximised-score-ab");
    // The pick border runs 2 to 6 points inside the notation's edge: the toolbar stays within it.
    const View* pPickTools = s.Find("viewBaseTools");
    const View* pPickImage = s.Find("viewDavaImage");
    ASSERT_TRUE(pPickTools != nullptr && pPickImage != nullptr) << "no toolbar or notation while picking";
    const int d = int(6 * j.Scale() + 0.5);
    const Rect rcIn{pPickImage->rc.l + d, pPickImage->rc.t + d, pPickImage->rc.r - d, pPickImage->rc.b - d};
    EXPECT_TRUE(rcIn.Contains(pPickTools->rc))
        << "toolbar " << journey::ToString(pPickTools->rc) << " under the pick border inside " << journey::ToString(rcIn);
    const Rect rcHint = hint(s)->rc;
    size_t nNumbers = 0;
    for (const journey::DrawnText& t : s.lstTexts) {
        const bool bNumber = !t.strShown.empty() && t.strShown.find_first_not_of("0123456789") == std::string::npos;
        nNumbers += bNumber ? 1 : 0;
        if (bNumber) {
            EXPECT_FALSE(rcHint.Overlaps(t.rc)) << "bar number " << t.strShown << " " << journey::ToString(t.rc)
                                                << " under the hint " << journey::ToString(rcHint);
        }
    }
    EXPECT_GE(nNumbers, 2u) << "the bar numbers are drawn";
    EXPECT_TRUE(j.Quit()) << j.Log();
}
