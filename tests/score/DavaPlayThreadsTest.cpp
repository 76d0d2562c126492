// The lesson player draws inside the engine's picture reports (and asks the
// engine for its audio tracks there) while the views seek and switch tracks
// under the UI mutex, as keys and buttons do, and the engine's threads log
// all the while. No lock cycle may form among the host's and the engine's
// locks (the thread sanitizer build watches every order taken here), nothing
// may hang, and every request must be carried out.
#include <gtest/gtest.h>

#include "tests/score/LessonKit.h"

#include "gui/core/CViewInst.h"

#include <pthread.h>

#include <mutex>
#include <set>
#include <string>

using lessonkit::ClickIn;
using lessonkit::LessonRoot;
using lessonkit::ReadBytes;

namespace {

// 10 s of H.264 with a key frame every second and two AAC tracks.
std::string TwoTrackMedia()
{
    return testkit::MediaFixture(
        "lesson-2trk-gop.mp4",
        "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440 -f lavfi -i sine=frequency=660 "
        "-t 10 -map 0:v -map 1:a -map 2:a -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a aac "
        "-movflags +faststart");
}

// The on-screen log: which threads the lines came in on.
class ThreadLog : public CViewBase, public IBVLogView
{
public:
    using CViewBase::CViewBase;
    int32_t AppendLine(const char* /*szLine*/) override
    {
        char szName[32] = {};
        pthread_getname_np(pthread_self(), szName, sizeof(szName));
        std::lock_guard<std::mutex> lock(m_mtx);
        m_setThreads.insert(szName);
        return 0;
    }
    std::set<std::string> Threads()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_setThreads;
    }

private:
    std::mutex m_mtx;
    std::set<std::string> m_setThreads;
};

}  // namespace

TEST(PlayThreads, SeeksAndTrackChangesWhileThePlayerDrawsAndTheEngineLogs)
{
    REQUIRE_DISPLAY();
    LessonRoot root(true);
    ASSERT_TRUE(root.Ok());
    const std::string strMedia = TwoTrackMedia();
    ASSERT_FALSE(strMedia.empty());
    ASSERT_TRUE(root.web.Put("/pelo/media/two.mp4", ReadBytes(strMedia)));
    ASSERT_TRUE(root.web.Put("/pelo/lessons/two.json",
                             R"({"item":{"viewRect":"0,0,1.0,1.0","mediaFile":"media/two.mp4",)"
                             R"("audioTrack":{"Btn_Track_1":"trkA","Btn_Track_2":"trkB"}}})"));
    ThreadLog log(root.inst);
    root.inst->m_pLogView = &log;
    CViewDavaPlayVideo* pVideo = root.lesson->m_pPlay->m_pVideo;

    root.home->HandleRequest("play lessons/two.json");
    ASSERT_TRUE(root.FramesUntil([&] { return pVideo->m_nFirstDur > 0; }, 60000));
    // Read inside a picture report.
    EXPECT_EQ(pVideo->m_nTracks, 2);
    // The item pauses at its first picture; the play button then resumes it.
    ASSERT_TRUE(root.FramesUntil([&] { return root.engn->IsPaused(); }, 60000));
    ASSERT_TRUE(ClickIn(pVideo, "viewBttnPlay"));
    ASSERT_TRUE(root.FramesUntil([&] { return root.engn->IsPlaying(); }, 60000));

    const int nPictures = root.main->m_nPictures;
    const int64_t kTargets[] = {6000, 1000, 7000, 2000, 5000, 3000};
    for (int i = 0; i < 6; ++i) {
        const int32_t nTrack = (i + 1) % 2;
        const int64_t llTarget = kTargets[i];
        {
            std::lock_guard<std::recursive_mutex> lockUi(root.inst->m_mtxUI);
            root.engn->SetParam(BV_PARAM_AUDIOTRACK, nTrack, 0, nullptr);
            root.engn->Seek(llTarget);
        }
        // Reports from before the seek never arrive after it; playback may
        // run on a while under load before the first one is looked at.
        int64_t llFirst = -1;
        ASSERT_TRUE(root.FramesUntil(
            [&] {
                auto seen = root.engn->SeenSinceSeek();
                if (!seen.empty())
                    llFirst = seen.front().first;
                int32_t nNow = -1;
                root.engn->GetParam(BV_PARAM_AUDIOTRACK, 0, &nNow);
                return llFirst >= 0 && nNow == nTrack;
            },
            60000))
            << "round " << i;
        EXPECT_GE(llFirst, llTarget - 500) << "round " << i;
        EXPECT_LT(llFirst, llTarget + 4000) << "round " << i;
    }
    EXPECT_GT(root.main->m_nPictures, nPictures);
    const std::set<std::string> setThreads = log.Threads();
    for (const char* szThread : {"doZiri_MainTask", "doZiri_Media", "doZiri_Video", "doZiri_Audio"})
        EXPECT_EQ(setThreads.count(szThread), 1u) << szThread;

    root.engn->Release();
    root.inst->m_pLogView = nullptr;
}

// A track chosen with its button plays on by itself, with no seek after it: chosen while
// the item waits at its first picture (then Play), and chosen while it plays.
TEST(PlayThreads, ChosenTrackPlaysOnWithoutAnotherSeek)
{
    REQUIRE_DISPLAY();
    const std::string strMedia = TwoTrackMedia();
    ASSERT_FALSE(strMedia.empty());
    for (const bool bWhilePaused : {true, false}) {
        SCOPED_TRACE(bWhilePaused ? "chosen while paused" : "chosen while playing");
        LessonRoot root(true);
        ASSERT_TRUE(root.Ok());
        ASSERT_TRUE(root.web.Put("/pelo/media/two.mp4", ReadBytes(strMedia)));
        ASSERT_TRUE(root.web.Put("/pelo/lessons/two.json",
                                 R"({"item":{"viewRect":"0,0,1.0,1.0","mediaFile":"media/two.mp4",)"
                                 R"("audioTrack":{"Btn_Track_1":"trkA","Btn_Track_2":"trkB"}}})"));
        CViewDavaPlayVideo* pVideo = root.lesson->m_pPlay->m_pVideo;
        root.home->HandleRequest("play lessons/two.json");
        ASSERT_TRUE(root.FramesUntil([&] { return pVideo->m_nFirstDur > 0 && root.engn->IsPaused(); }, 60000));
        ASSERT_EQ(pVideo->m_nTracks, 2);
        if (!bWhilePaused) {
            ASSERT_TRUE(ClickIn(pVideo, "viewBttnPlay"));
            ASSERT_TRUE(root.FramesUntil([&] { return root.engn->IsPlaying(); }, 60000));
        }
        ASSERT_TRUE(ClickIn(pVideo, "viewBttnTrack2"));
        auto track = [&] {
            int32_t n = -1;
            root.engn->GetParam(BV_PARAM_AUDIOTRACK, 0, &n);
            return n;
        };
        ASSERT_TRUE(root.FramesUntil([&] { return track() == 1; }, 60000));
        const int64_t nChosenAt = root.engn->GetPosition();
        if (bWhilePaused) {
            ASSERT_TRUE(ClickIn(pVideo, "viewBttnPlay"));
            ASSERT_TRUE(root.FramesUntil([&] { return root.engn->IsPlaying(); }, 60000));
        }
        // The clock follows the audio: it stood still when the new track's audio never came.
        EXPECT_TRUE(root.FramesUntil([&] { return root.engn->GetPosition() > nChosenAt + 2500; }, 60000))
            << "from " << nChosenAt << " to " << root.engn->GetPosition();
        EXPECT_EQ(track(), 1);
        root.engn->Release();
    }
}
