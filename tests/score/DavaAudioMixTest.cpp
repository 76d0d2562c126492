// The score mixer's passes on synthetic PCM, with no device: saturation,
// per-kind volumes, metronome click windows, the time stretch, track
// selection, the loop end and a score without tracks.
#include "tests/score/DavaAudioKit.h"

#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "tests/gui/WidgetKit.h"
#include "engine/audio/CAudioRndSdl.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace davaaudio;

namespace {

struct MixTest : testing::Test
{
    guikit::WidgetRoot root;
    FakePage page;
    CBaseClock clock;
    std::unique_ptr<TestMixer> mix;

    void SetUp() override
    {
        mix = std::make_unique<TestMixer>(root.inst);
        mix->SetPage(&page, &clock);
        ASSERT_EQ(mix->OpenOutput(), BV_OK);
    }
    // One pass; the block it sent, or none.
    const RecRender::Block* Pass()
    {
        size_t n = mix->pRec->lstBlocks.size();
        mix->MixOnce();
        return mix->pRec->lstBlocks.size() > n ? &mix->pRec->lstBlocks.back() : nullptr;
    }
    void Clicks(int16_t v0, int32_t n0, int16_t v1, int32_t n1)
    {
        mix->m_sClick0.vData.assign((size_t)n0, v0);
        mix->m_sClick0.nLength = 2 * n0;
        mix->m_sClick1.vData.assign((size_t)n1, v1);
        mix->m_sClick1.nLength = 2 * n1;
    }
};

TEST_F(MixTest, SumsSaturateAndVolumesApplyOnlyToTheirKinds)
{
    struct Case
    {
        int32_t nType1, nType2;
        int16_t v1, v2;
        int32_t nMusic, nVoice, nGuvol;
        int16_t want;
    } cases[] = {
        {0, 1, 30000, 30000, 100, 100, 100, 32767},
        {0, 0, -30000, -30000, 100, 100, 100, -32768},
        {0, 1, 1000, 2000, 10, 10, 10, 3000},     // demonstration and training: full level
        {2, 0, 1000, 0, 50, 100, 100, 500},       // music
        {3, 0, 1000, 0, 100, 25, 100, 250},       // voice
        {4, 0, -1000, 0, 100, 100, 0, 0},         // guide vocal
        {2, 3, 30000, 30000, 100, 100, 100, 32767},
    };
    for (const Case& c : cases) {
        SetUp();
        mix->AddTrack(new SynthTrack(c.nType1, 4, c.v1, c.v1));
        mix->AddTrack(new SynthTrack(c.nType2, 4, c.v2, (int16_t)-c.v2));
        mix->m_nMusicVol = c.nMusic;
        mix->m_nVoiceVol = c.nVoice;
        mix->m_nGuvolVol = c.nGuvol;
        const RecRender::Block* b = Pass();
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->v.size(), 2048u);
        EXPECT_EQ(b->v[0], c.want) << c.nType1 << "/" << c.nType2 << " " << c.v1 << "+" << c.v2;
        EXPECT_EQ(b->v[2046], c.want);
    }
}

TEST_F(MixTest, MetronomeClicksInTheirWindowsAroundBarAndBeatStarts)
{
    page.bBeat = true;
    page.lstBars = {0, 2000, 4000};
    mix->m_lstBars = page.lstBars;
    mix->m_nBeatLen = 500;
    Clicks(1000, 100, 2000, 100);
    struct Case
    {
        int64_t t;
        int16_t want;  // first value of the block
    } cases[] = {
        // Blocks of 1024 frames last 21.3 ms: the window spans one block, so no start falls between two.
        {2000, 1000}, {2019, 1000}, {2021, 1000}, {2022, 0}, {2500, 2000}, {2521, 2000}, {2522, 0},
        {19, 1000},   {3999, 0},    {4010, 1000},
    };
    for (const Case& c : cases) {
        mix->m_lstTracks.clear();
        auto* t = new SynthTrack(0, 1, 0, 0);
        t->m_lstPackets[0]->llTime = c.t;
        mix->AddTrack(t);
        mix->m_sClick0.nOffset = mix->m_sClick1.nOffset = 0;
        mix->m_llClickBar = mix->m_llClickBeat = -1;
        const RecRender::Block* b = Pass();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->v[0], c.want) << c.t;
        // The click covers its own length only.
        EXPECT_EQ(b->v[100], 0) << c.t;
    }
}

TEST_F(MixTest, EachBarAndBeatStartClicksOnce)
{
    page.bBeat = true;
    page.lstBars = {0, 2000};
    mix->m_lstBars = page.lstBars;
    mix->m_nBeatLen = 500;
    Clicks(1000, 100, 2000, 100);
    // Two blocks inside one window, then the next beat twice.
    int64_t times[] = {2000, 2010, 2500, 2505};
    int16_t want[] = {1000, 0, 2000, 0};
    auto* t = new SynthTrack(0, 4, 0, 0);
    for (size_t i = 0; i < 4; ++i)
        t->m_lstPackets[i]->llTime = times[i];
    mix->AddTrack(t);
    for (size_t i = 0; i < 4; ++i) {
        const RecRender::Block* b = Pass();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->v[0], want[i]) << times[i];
    }
}

TEST_F(MixTest, LongClickContinuesIntoTheNextBlocksAtTheMetronomeVolume)
{
    page.bBeat = true;
    page.lstBars = {0, 2000};
    mix->m_lstBars = page.lstBars;
    mix->m_nBeatLen = 500;
    mix->m_nBeatVol = 50;
    Clicks(1000, 3000, 2000, 10);  // 3000 values: one block of 2048 and 952 of the next
    auto* t = new SynthTrack(0, 3, 100, 100);
    t->m_lstPackets[0]->llTime = 2005;
    t->m_lstPackets[1]->llTime = 2026;  // outside every window: only the running click
    t->m_lstPackets[2]->llTime = 2047;
    mix->AddTrack(t);
    const RecRender::Block* b = Pass();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->v[0], 600);
    EXPECT_EQ(b->v[2047], 600);
    b = Pass();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->v[951], 600);
    EXPECT_EQ(b->v[952], 100);
    b = Pass();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->v[0], 100);
}

TEST_F(MixTest, StretcherIsBuiltPerSpeedAndBypassedAtOne)
{
    mix->AddTrack(new SynthTrack(0, 400, 1200, -1200));
    auto passes = [&](int n) {
        size_t nBytes = 0;
        for (int i = 0; i < n; ++i)
            if (const RecRender::Block* b = Pass())
                nBytes += b->v.size() * 2;
        return nBytes;
    };
    page.fSpeed = 0.8f;
    size_t nSlow = passes(60);
    EXPECT_EQ(mix->Builds(), 1);
    passes(10);
    EXPECT_EQ(mix->Builds(), 1);  // same speed, same stretcher
    // 60 frames of 1024 in: about 1 / 0.8 as much out, less what the stretcher holds.
    EXPECT_GT(nSlow, 60u * 4096 * 1.1);
    EXPECT_LT(nSlow, 60u * 4096 * 1.3);
    page.fSpeed = 1.2f;
    passes(10);
    EXPECT_EQ(mix->Builds(), 2);
    page.fSpeed = 1.0f;
    const RecRender::Block* b = Pass();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->v.size(), 2048u);  // the block as mixed
    EXPECT_EQ(b->v[0], 1200);
    EXPECT_EQ(b->v[1], -1200);
    EXPECT_EQ(mix->Builds(), 2);
}

TEST_F(MixTest, SelectTracksFollowsTheModes)
{
    // Types in list order: 0, 1, 2, 2, 3, 4.
    int32_t types[] = {0, 1, 2, 2, 3, 4};
    for (int32_t t : types)
        mix->AddTrack(new SynthTrack(t, 1, 1, 1));
    auto playing = [&] {
        std::string s;
        for (auto& t : mix->m_lstTracks)
            s += t->m_bPlay ? '1' : '0';
        return s;
    };
    struct Case
    {
        int32_t nMode, a, b, c;
        const char* want;
    } cases[] = {
        {0, -1, -1, -1, "100000"}, {1, -1, -1, -1, "010000"}, {2, -1, -1, -1, "001000"},
        {3, 2, -1, 4, "001001"},   {4, 2, 3, 4, "001011"},    {3, -1, -1, -1, "000000"},
        {5, 2, 3, 4, "000000"},
    };
    for (const Case& c : cases) {
        mix->SelectTracks(c.nMode, c.a, c.b, c.c);
        EXPECT_EQ(playing(), c.want) << c.nMode;
    }
    EXPECT_TRUE(mix->HasTrackType(3));
    EXPECT_FALSE(mix->HasTrackType(5));
}

TEST_F(MixTest, SilentTrackAdvancesAndSoundsFromTheCurrentPlaceWhenSelected)
{
    auto* heard = new SynthTrack(0, 10, 100, 100);
    auto* quiet = new SynthTrack(2, 10, 7, 7);
    for (int i = 0; i < 10; ++i)
        quiet->m_lstPackets[(size_t)i]->vData[0] = (uint8_t)(i + 1);  // its left value names the frame
    quiet->m_bPlay = 0;
    mix->AddTrack(heard);
    mix->AddTrack(quiet);
    for (int i = 0; i < 4; ++i) {
        const RecRender::Block* b = Pass();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->v[0], 100);
    }
    EXPECT_EQ(quiet->GetReadIndex(), 4);
    EXPECT_FALSE(quiet->IsEnd());
    mix->SelectTracks(3, 2, -1, -1);
    heard->m_bPlay = 1;
    const RecRender::Block* b = Pass();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->v[0], 100 + 5);  // frame 5 of the newly selected track
}

TEST_F(MixTest, FirstFramePastTheLoopEndRaisesTheEndFlagAndSendsNothing)
{
    page.nLoopBar = 2;
    page.llLoopEnd = 50;  // frames at 0, 21, 42, 64 ms
    mix->AddTrack(new SynthTrack(0, 8, 10, 10));
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(Pass(), nullptr);
    EXPECT_EQ(Pass(), nullptr);
    EXPECT_EQ(mix->m_bEnd.load(), 1);
    EXPECT_EQ(Pass(), nullptr);  // stays ended until play or seek
    mix->Seek(0, 1);
    EXPECT_EQ(mix->m_bEnd.load(), 0);
    mix->m_bPaused = 0;
    EXPECT_NE(Pass(), nullptr);
}

TEST_F(MixTest, TrackRunningOutRaisesTheEndFlag)
{
    mix->AddTrack(new SynthTrack(0, 2, 10, 10));
    ASSERT_NE(Pass(), nullptr);
    ASSERT_NE(Pass(), nullptr);
    EXPECT_EQ(Pass(), nullptr);
    EXPECT_EQ(mix->m_bEnd.load(), 1);
}

TEST_F(MixTest, ScoreWithoutTracks)
{
    CDornJson doc;
    std::string strEmpty = R"({"audio":[]})";
    ASSERT_EQ(mix->SetJsonData(doc.Parse(strEmpty.c_str(), (int)strEmpty.size())), BV_OK);
    EXPECT_EQ(mix->Seek(500, 0), BV_ERR_NOTHANDLED);
    EXPECT_EQ(clock.GetTime(), 0);
    mix->Play();
    EXPECT_EQ(clock.GetTime(), 1);
    mix->Pause();

    CDornJson doc2;
    std::string strNone = R"({"format":{}})";
    EXPECT_EQ(mix->SetJsonData(doc2.Parse(strNone.c_str(), (int)strNone.size())), BV_ERR_NOTHANDLED);
    EXPECT_FALSE(mix->HasTrackType(0));
}

TEST_F(MixTest, OutputThatCannotOpenWaitsForTheNextPlay)
{
    auto m = std::make_unique<TestMixer>(root.inst);
    m->bFailOpen = true;
    m->SetPage(&page, &clock);
    m->AddTrack(new SynthTrack(0, 100, 10, 10));
    m->Play();
    ASSERT_TRUE(testkit::WaitFor([&] { return m->Rec() && m->Rec()->nOpens.load() == 1 && m->m_bPaused.load(); }));
    EXPECT_TRUE(m->pRec->lstBlocks.empty());
    m->Play();  // each play tries the output once more
    ASSERT_TRUE(testkit::WaitFor([&] { return m->pRec->nOpens.load() == 2 && m->m_bPaused.load(); }));
    EXPECT_TRUE(m->pRec->lstBlocks.empty());
}

TEST_F(MixTest, ThreadPlaysPausesAndSeeks)
{
    auto* t = new SynthTrack(0, 200, 10, 10);
    mix->AddTrack(t);
    mix->Play();
    ASSERT_TRUE(testkit::WaitFor([&] {
        std::lock_guard<std::mutex> lk(mix->pRec->mtx);
        return mix->pRec->lstBlocks.size() >= 5;
    }));
    // The mixer's thread by its name.
    bool bNamed = false;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        bNamed = bNamed || testkit::ReadFile(e.path().string() + "/comm") == "doZiri_Audio\n";
    EXPECT_TRUE(bNamed);
    mix->Seek(1000, 0);
    EXPECT_EQ(mix->m_bPaused.load(), 1);
    EXPECT_EQ(t->GetReadIndex(), 47);  // first frame at or after 1000 ms: 47 x 1024 / 48 = 1002
    mix->Play();
    ASSERT_TRUE(testkit::WaitFor([&] {
        std::lock_guard<std::mutex> lk(mix->pRec->mtx);
        return mix->pRec->lstBlocks.back().llTime >= 1002;
    }));
}

// The mixer's output and a player's hand the device over: where the driver
// gives one device (the headless ones), the output that opens or starts last
// takes it and the other takes it back at its next start; where it gives
// more, both keep their own.
TEST(DavaAudioDevice, MixerAndPlayerOutputsHandTheDeviceOver)
{
    BVAudioInfo fmt;
    fmt.m_nSampleRate = 48000;
    fmt.m_nChannels = 2;
    fmt.m_nBitsPerSample = 16;
    CAudioRndSdl mixer(nullptr);
    mixer.SetExclusive(false);
    ASSERT_EQ(mixer.Open(&fmt), BV_OK);
    ASSERT_EQ(mixer.Start(), BV_OK);
    const std::string strDriver = SDL_GetCurrentAudioDriver() != nullptr ? SDL_GetCurrentAudioDriver() : "";
    const bool bOneDevice = strDriver == "dummy" || strDriver == "disk";
    CAudioRndSdl video(nullptr);
    ASSERT_EQ(video.Open(&fmt), BV_OK) << "a lesson video opens beside a paused score";
    EXPECT_NE(video.GetDevice(), 0u);
    EXPECT_EQ(mixer.LostDevice(), bOneDevice) << strDriver;
    ASSERT_EQ(mixer.Start(), BV_OK) << "the score plays again";
    EXPECT_NE(mixer.GetDevice(), 0u);
    EXPECT_FALSE(mixer.LostDevice());
    EXPECT_EQ(video.LostDevice(), bOneDevice);
    ASSERT_EQ(video.Start(), BV_OK) << "the video resumes";
    EXPECT_NE(video.GetDevice(), 0u);
}

// The real mixer after a player's output took its device: the next Play takes
// it back and the score's sound is played again.
TEST(DavaAudioDevice, MixerPlaysAgainAfterAPlayerHadTheDevice)
{
    struct SdlMixer : CViewDavaAudio
    {
        using CViewDavaAudio::CViewDavaAudio;
        void AddTrack(CDavaAudioTrack* p)
        {
            std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
            m_lstTracks.emplace_back(p);
        }
        bool Played()
        {
            std::lock_guard<std::recursive_mutex> lk(m_mtxMix);
            return m_pRender != nullptr && m_pRender->HasPlayed() && !m_pRender->LostDevice();
        }
    };
    guikit::WidgetRoot root;
    FakePage page;
    CBaseClock clock;
    auto mix = std::make_unique<SdlMixer>(root.inst);
    mix->SetPage(&page, &clock);
    mix->AddTrack(new SynthTrack(0, 20000, 1000, 1000));
    mix->Play();
    ASSERT_TRUE(testkit::WaitFor([&] { return mix->Played(); }));
    mix->Seek(0, 0);  // pauses and empties the output: nothing played since
    BVAudioInfo fmt;
    fmt.m_nSampleRate = 48000;
    fmt.m_nChannels = 2;
    fmt.m_nBitsPerSample = 16;
    {
        CAudioRndSdl video(nullptr);
        ASSERT_EQ(video.Open(&fmt), BV_OK);
        ASSERT_EQ(video.Start(), BV_OK);
        EXPECT_NE(video.GetDevice(), 0u);
        mix->Play();
        ASSERT_TRUE(testkit::WaitFor([&] { return mix->Played(); })) << "the score is heard again";
    }
    mix.reset();
}

}  // namespace
