// What the bars of a score show through the recording canvas: the picture of
// every key a score can hold (both sizes), pictures in bars far from the
// playback time, hand labels that keep clear of each other, and the page's
// placement of the animation panel and the image that holds the bars.
#include <gtest/gtest.h>

#include "foundation/CDornJson.h"
#include "score/page/CViewDavaItemPaint.h"
#include "score/page/CViewDavaVideo.h"
#include "tests/kit/TestKit.h"
#include "tests/score/DavaPageKit.h"

#include <algorithm>
#include <map>

using davatest::N;
using davatest::PageRoot;

namespace {

// The icons drawn as note pictures inside each bar's own texture, bar by bar.
struct Frame
{
    std::vector<std::vector<std::string>> bars;
    std::vector<std::string> letters;  // key letters drawn instead of a picture
};

Frame ReadFrame(const std::vector<std::string>& lstCalls, CViewDavaImage* pImage,
                std::map<std::string, std::string>& mapTexture)
{
    std::vector<std::string> lstBarTarget;
    for (CViewDavaItem* p : pImage->Bars())
        lstBarTarget.push_back("target " + std::to_string(p->m_nBarTexture));
    Frame f;
    std::vector<bool> lstTarget;  // the targets drawn into, innermost last: a bar's or another
    for (const std::string& s : lstCalls) {
        char szText[128], szSize[32], szId[32];
        if (sscanf(s.c_str(), "svg %127s %31s %31s", szText, szSize, szId) == 3)
            mapTexture[szId] = szText;
        bool bInBar = !lstTarget.empty() && lstTarget.back();
        if (s.rfind("target ", 0) == 0) {
            bool bBar = std::find(lstBarTarget.begin(), lstBarTarget.end(), s) != lstBarTarget.end();
            lstTarget.push_back(bBar);
            if (bBar)
                f.bars.emplace_back();
        } else if (s == "end") {
            if (!lstTarget.empty())
                lstTarget.pop_back();
        } else if (bInBar && (s.rfind("texture ", 0) == 0 || s.rfind("tint ", 0) == 0)) {
            auto it = mapTexture.find(s.substr(s.find(' ') + 1, s.find(' ', s.find(' ') + 1) - s.find(' ') - 1));
            if (it != mapTexture.end())
                f.bars.back().push_back(it->second);
        } else if (bInBar && s.size() > 6 && s.rfind("text ", 0) == 0 && s[6] == ' ' &&
                   std::string("0BCDFGSTt").find(s[5]) != std::string::npos) {
            f.letters.push_back(s.substr(5, 1));
        }
    }
    return f;
}

}  // namespace

TEST(DavaNotation, EveryKeyDrawsItsFamilyPicture)
{
    // Every key name a MIDI file gives, in two octaves: rests, B, T and t, S;
    // the other names draw as B.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"B4", "ViewDava_NoteB"}, {"C#4", "ViewDava_NoteB"}, {"T4", "ViewDava_NoteT"}, {"D#4", "ViewDava_NoteB"},
        {"t4", "ViewDava_NoteT"}, {"S4", "ViewDava_NoteS"},  {"F#4", "ViewDava_NoteB"}, {"G4", "ViewDava_NoteB"},
        {"G#4", "ViewDava_NoteB"}, {"03", "ViewDava_Rest"},  {"A#4", "ViewDava_NoteB"}, {"B-1", "ViewDava_NoteB"},
        {"S9", "ViewDava_NoteS"},  {"t-1", "ViewDava_NoteT"}, {"G9", "ViewDava_NoteB"},  {"0-1", "ViewDava_Rest"}};
    std::vector<std::vector<N>> bars(keys.size() / 4);
    for (size_t i = 0; i < keys.size(); ++i)
        bars[i / 4].push_back({keys[i].first, (int64_t)(i % 4) * 480, 480});
    for (bool bSmall : {false, true}) {
        SCOPED_TRACE(bSmall ? "small" : "normal");
        PageRoot r(1280, 600);
        r.page->SetSmallNote(bSmall);
        r.Open(davatest::Score(bars));
        std::map<std::string, std::string> mapTexture;
        Frame f = ReadFrame(r.DrawFrame(), r.image, mapTexture);
        ASSERT_EQ(f.bars.size(), bars.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            ASSERT_EQ(f.bars[i / 4].size(), 4u) << "bar " << i / 4 + 1;
            EXPECT_EQ(f.bars[i / 4][i % 4], keys[i].second + (bSmall ? "Small" : "")) << keys[i].first;
        }
        EXPECT_TRUE(f.letters.empty()) << f.letters.front();
    }
}

TEST(DavaNotation, FarBarsDrawTheirPictures)
{
    // Twelve bars in rows of four; the clock plays the second bar.
    std::vector<std::vector<N>> bars;
    for (int i = 0; i < 12; ++i)
        bars.push_back({{"B4", 0, 480}, {"G4", 480, 480}, {"t4", 960, 480}, {"S4", 1440, 480}});
    PageRoot r(800, 2000);
    r.page->m_aFlag[kFlagColorNote] = 1;
    r.Open(davatest::Score(bars));
    ASSERT_EQ(r.image->Bars().size(), 12u);
    r.page->SeekAll(2100, 0);  // bar 2 from 2000 ms, its first quarter
    std::map<std::string, std::string> mapTexture;
    const std::vector<std::string> want{"ViewDava_NoteB", "ViewDava_NoteB", "ViewDava_NoteT", "ViewDava_NoteS"};
    // The first frames render every bar; later ones only the bars near the time.
    for (int nFrame = 0; nFrame < 4; ++nFrame) {
        std::vector<std::string> lst = r.DrawFrame();
        Frame f = ReadFrame(lst, r.image, mapTexture);
        EXPECT_TRUE(f.letters.empty()) << "frame " << nFrame;
        if (nFrame == 0) {
            ASSERT_EQ(f.bars.size(), 12u);
            for (size_t b = 0; b < f.bars.size(); ++b)
                if (b != 1)
                    EXPECT_EQ(f.bars[b], want) << "bar " << b + 1;
            // The playing note is tinted in the note colour, the others are not.
            EXPECT_EQ(guikit::Count(lst, "tint "), 1);
        }
        // Every bar is still drawn from its texture.
        int nBarTextures = 0;
        for (CViewDavaItem* p : r.image->Bars())
            nBarTextures += std::count(lst.begin(), lst.end(), "texture " + std::to_string(p->m_nBarTexture)) > 0;
        EXPECT_EQ(nBarTextures, 12) << "frame " << nFrame;
    }
    // Bar 1 renders on until 400 ms past bar 2's start, bar 2 while it plays.
    EXPECT_EQ(r.image->Bars()[11]->m_nRenders, 2);
    EXPECT_EQ(r.image->Bars()[1]->m_nRenders, 4);
}

TEST(DavaNotation, HandLabelsKeepClearOfEachOther)
{
    struct Case
    {
        const char* szName;
        std::vector<N> notes;
        float fNoteSize, fScale;
        std::string strLeft, strRight;
        bool bWhole;  // every label shows its whole text
    };
    // The densest bar of the demo scores: eighths, a triplet and a quarter.
    const std::vector<N> demo{{"B4", 0, 240},   {"T4", 240, 240},  {"t4", 480, 240},  {"S4", 720, 240},
                              {"G4", 960, 160}, {"S4", 1120, 160}, {"t4", 1280, 160}, {"B4", 1440, 480}};
    std::vector<N> six = davatest::Run("S4", 80, 6);
    six.push_back({"B4", 480, 480});
    six.push_back({"03", 960, 960});
    const std::vector<Case> cases = {
        {"quarters", davatest::Run("B4", 480, 4), 12.0f, 1.0f, "左手", "右手", true},
        {"sixteenths", davatest::Run("B4", 120, 16), 12.0f, 1.0f, "左手", "右手", false},
        {"sixteenths, UI scale 2", davatest::Run("B4", 120, 16), 12.0f, 2.0f, "左手", "右手", false},
        {"sixteenths, fitted note size", davatest::Run("B4", 120, 16), 9.8f, 1.0f, "左手", "右手", false},
        {"sixteenths in English", davatest::Run("B4", 120, 16), 12.0f, 1.0f, "Left hand", "Right hand", false},
        {"demo bar", demo, 9.8f, 1.0f, "左手", "右手", false},
        {"sextuplet", six, 12.0f, 1.0f, "Left hand", "Right hand", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.szName);
        CDornJson doc;
        std::string s = davatest::Score({k.notes});
        doc.Parse(s.c_str(), (int)s.size());
        CDavaBarModel model;
        model.Parse(doc.GetRoot()->FindNode("data")->Children()[0], doc.GetRoot());
        DavaPaintEnv env;
        env.fScale = k.fScale;
        env.fNoteSize = k.fNoteSize;
        env.rcBar = BVRect{0, 0, (int32_t)(model.Width(k.fNoteSize / 2) * k.fScale), (int32_t)(100 * k.fScale)};
        env.fnPicture = [](const std::string&, int32_t, int32_t) { return 7u; };
        env.strLeft = k.strLeft;
        env.strRight = k.strRight;
        env.strEmpty = "休止";
        std::vector<DavaCursorSeg> cursor;
        davatest::RecCanvas canvas;
        davapaint::DrawBar(model, env, cursor, canvas);
        std::vector<davatest::RecCanvas::Text> labels;
        for (const auto& t : canvas.m_lstText)
            for (const std::string& strFull : {k.strLeft, k.strRight, env.strEmpty})
                if (!t.s.empty() && strFull.rfind(t.s, 0) == 0) {
                    labels.push_back(t);
                    break;
                }
        ASSERT_EQ(labels.size(), k.notes.size()) << "one label a note";
        std::sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.rc.left < b.rc.left; });
        for (size_t i = 0; i < labels.size(); ++i) {
            EXPECT_GE(labels[i].rc.left, env.rcBar.left);
            EXPECT_LE(labels[i].rc.right, env.rcBar.right);
            if (i > 0)
                EXPECT_LE(labels[i - 1].rc.right, labels[i].rc.left) << labels[i - 1].s << " over " << labels[i].s;
            if (k.bWhole)
                EXPECT_TRUE(labels[i].s == k.strLeft || labels[i].s == k.strRight) << labels[i].s;
        }
    }
}

TEST(DavaNotation, OneLayoutPlacesPanelAndImageAndTheirRows)
{
    CViewDavaVideo::Register();
    davatest::RecCanvas canvas;  // outlives the page, which the root deletes
    guikit::WidgetRoot root(1280, 800);
    root.inst->m_nInputMode = 1;
    auto* page = new CViewDavaMain(root.inst);
    page->m_pCanvas = &canvas;
    root.Add(page, R"({"viewDavaView":{"viewRect":"0,0,1.0,1.0","viewDavaImage":{"viewRect":"0,0,0,0"},
        "viewDavaVideo":{"viewRect":"0,0,0,0"}}})");
    ASSERT_NE(page->Animation(), nullptr);
    std::string strPath = root.env.Docs() + "dava/rows.json";
    testkit::Run("mkdir -p '" + root.env.Docs() + "dava'");
    guikit::WriteOwn(strPath, davatest::Score(std::vector<std::vector<N>>(12, davatest::Run("B4", 480, 4))));
    page->RequestScore(strPath);
    page->onTick(0, 0);
    CViewDavaImage* pImage = page->Image();
    ASSERT_EQ(pImage->Bars().size(), 12u);
    // Whether the bars fill the image's width in rows, none past its right edge.
    auto RowsFit = [&] {
        int32_t nW = pImage->GetWidth(), nRight = 0;
        for (CViewDavaItem* p : pImage->Bars())
            nRight = std::max(nRight, p->m_rcView.right);
        return nRight <= nW && nRight > nW / 2;
    };
    // Landscape with the panel: a column at the left, the image beside it.
    page->m_aFlag[kFlagShowPanel] = 1;
    root.main->Layout();
    EXPECT_EQ(guikit::RectText(page->m_pVideo->m_rcView), guikit::RectText(BVRect{0, 0, 240, 800}));
    EXPECT_EQ(guikit::RectText(pImage->m_rcView), guikit::RectText(BVRect{244, 32, 1280, 800}));
    EXPECT_TRUE(RowsFit());
    // Portrait: a band at the top, the image under it; its rows follow the new width.
    root.main->SetRect(0, 0, 800, 1280);
    root.main->Layout();
    int32_t nBand = std::max(210, 800 * 100 / 211);
    EXPECT_EQ(guikit::RectText(page->m_pVideo->m_rcView), guikit::RectText(BVRect{0, 32, 800, 32 + nBand}));
    EXPECT_EQ(guikit::RectText(pImage->m_rcView), guikit::RectText(BVRect{0, 32 + nBand + 4, 800, 1280}));
    EXPECT_TRUE(RowsFit());
}
