// A lesson item played to its end starts again from 0, more than once, and
// its time never reads past the length; the item opened after it stops at
// its own first picture, not at the last picture of the one before, and Play
// plays it.
#include <gtest/gtest.h>

#include "tests/score/LessonKit.h"

#include "gui/widgets/CViewText.h"

#include <cstdio>

using lessonkit::ClickIn;
using lessonkit::LessonRoot;
using lessonkit::ReadBytes;

namespace {

std::string ShortMedia()
{
    return testkit::MediaFixture("lesson-3s.mp4",
                                 "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440 -t 3 "
                                 "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -movflags +faststart");
}

// Seconds of "m:ss/m:ss".
bool ParseTime(const std::string& strText, int* pPos, int* pDur)
{
    int a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(strText.c_str(), "%d:%d/%d:%d", &a, &b, &c, &d) != 4)
        return false;
    *pPos = a * 60 + b;
    *pDur = c * 60 + d;
    return true;
}

}  // namespace

TEST(DavaPlayEnd, ItemStartsAgainFromZeroAndTheNextItemPlays)
{
    REQUIRE_DISPLAY();
    LessonRoot root(true);
    ASSERT_TRUE(root.Ok());
    const std::string strMedia = ShortMedia();
    ASSERT_FALSE(strMedia.empty());
    ASSERT_TRUE(root.web.Put("/pelo/media/a.mp4", ReadBytes(strMedia)));
    ASSERT_TRUE(root.web.Put("/pelo/media/b.mp4", ReadBytes(strMedia)));
    ASSERT_TRUE(root.web.Put("/pelo/lessons/a.json", R"({"item":{"viewRect":"0,0,1.0,1.0","mediaFile":"media/a.mp4"}})"));
    ASSERT_TRUE(root.web.Put("/pelo/lessons/b.json", R"({"item":{"viewRect":"0,0,1.0,1.0","mediaFile":"media/b.mp4"}})"));
    CViewDavaPlay* pPlay = root.lesson->m_pPlay;
    CViewDavaPlayVideo* pVideo = pPlay->m_pVideo;
    auto text = [&] { return dynamic_cast<CViewText*>(pVideo->m_pTextPos)->GetText(); };
    auto playing = [&](const char* szName) {
        return root.engn->IsPlaying() && root.engn->GetCurrentUrl().find(szName) != std::string::npos;
    };
    // Every frame: the time shown stays within the length.
    std::vector<std::string> lstPast;
    auto frame = [&] {
        int nPos = 0, nDur = 0;
        if (ParseTime(text(), &nPos, &nDur) && nDur > 0 && nPos > nDur)
            lstPast.push_back(text());
    };
    auto until = [&](const std::function<bool()>& cond) {
        return root.FramesUntil([&] {
            frame();
            return cond();
        }, 30000);
    };

    root.home->HandleRequest("play lessons/a.json");
    ASSERT_TRUE(until([&] { return pVideo->m_nFirstDur > 0 && root.engn->IsPaused(); }));
    ASSERT_TRUE(ClickIn(pVideo, "viewBttnPlay"));
    // Two ends, each followed by a start from 0 that plays on.
    for (int nEnd = 0; nEnd < 2; ++nEnd) {
        ASSERT_TRUE(until([&] { return playing("a.mp4") && root.engn->GetPosition() >= 2000; })) << nEnd;
        ASSERT_TRUE(until([&] { return playing("a.mp4") && root.engn->GetPosition() < 1000; })) << nEnd;
        ASSERT_TRUE(until([&] { return playing("a.mp4") && root.engn->GetPosition() >= 1000; })) << nEnd;
    }
    EXPECT_TRUE(lstPast.empty()) << lstPast.front();

    // The next item, opened over a paused one: paused at its own first picture.
    root.engn->Pause();
    ASSERT_TRUE(until([&] { return root.engn->IsPaused(); }));
    root.home->HandleRequest("play lessons/b.json");
    ASSERT_TRUE(until([&] {
        return pVideo->m_nFirstDur > 0 && root.engn->IsPaused() &&
               root.engn->GetCurrentUrl().find("b.mp4") != std::string::npos;
    }));
    // Play plays it, with its pictures and sound.
    const int nPictures = root.main->m_nPictures;
    ASSERT_TRUE(ClickIn(pVideo, "viewBttnPlay"));
    ASSERT_TRUE(until([&] { return playing("b.mp4") && root.engn->GetPosition() >= 2000; }))
        << text() << " status " << root.engn->GetStatus() << " engine " << root.engn->GetPos();
    EXPECT_GT(root.main->m_nPictures, nPictures + 5);
    EXPECT_EQ(root.engn->GetVolume(), 100);
}
