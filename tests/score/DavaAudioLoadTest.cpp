// Loading a score's tracks from the local site: the local cache, bodies that
// give no track, answers for an earlier score, failed downloads, the clicks;
// and the whole mixer on SDL's disk driver, checked on the captured sound.
#include "tests/score/DavaAudioKit.h"

#include "engine/audio/CAudioRndSdl.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "media/net/CDownHttpMng.h"
#include "tests/gui/WidgetKit.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;
using namespace davaaudio;
using olvar::site::Fault;

namespace {

// AAC tracks at 44.1 kHz, quiet tones; moov first or last.
std::string Track(const char* szName, int nFreq, int nSeconds, bool bFront)
{
    std::string args = "-f lavfi -i sine=frequency=" + std::to_string(nFreq) + ":sample_rate=44100 -t " +
                       std::to_string(nSeconds) + " -af volume=0.2 -c:a aac -b:a 128k" +
                       (bFront ? " -movflags +faststart" : "");
    return testkit::MediaFixture(szName, args);
}

// A click: 10 ms of a 1 kHz tone at the given level, 48 kHz stereo 16-bit WAV.
std::string ClickWav(const char* szName, double fLevel)
{
    char args[256];
    snprintf(args, sizeof(args),
             "-f lavfi -i sine=frequency=1000:sample_rate=48000 -af volume=%.2f -t 0.01 -ac 2 -c:a pcm_s16le -f wav",
             fLevel);
    return testkit::MediaFixture(szName, args);
}

struct LoadTest : testing::Test
{
    guikit::WidgetRoot root;
    testkit::TempDir site_root, down;
    olvar::site::Site site;
    FakePage page;
    CBaseClock clock;
    std::unique_ptr<TestMixer> mix;
    std::vector<std::unique_ptr<CDornJson>> docs;

    void SetUp() override
    {
        olvar::site::SiteOptions opt;
        opt.root = site_root.Path();
        ASSERT_GT(site.Start(opt), 0) << site.Error();
        root.inst->m_strHttpBase = site.Url("/");
        root.inst->m_strDownFolder = down.Path() + "/";
        ASSERT_NE(root.inst->m_pDownMng, nullptr);
        mix = std::make_unique<TestMixer>(root.inst);
        mix->SetPage(&page, &clock);
    }
    void TearDown() override { mix.reset(); }
    void Serve(const std::string& strName, const std::string& strBytes)
    {
        fs::create_directories(site_root.Path() + "/dava");
        testkit::WriteFile(site_root.Path() + "/dava/" + strName, strBytes);
    }
    void ServeFile(const std::string& strName, const std::string& strPath)
    {
        ASSERT_FALSE(strPath.empty());
        Serve(strName, testkit::ReadFile(strPath));
    }
    CJsonNode* Doc(const std::string& strJson)
    {
        docs.push_back(std::make_unique<CDornJson>());
        return docs.back()->Parse(strJson.c_str(), (int)strJson.size());
    }
    bool Loaded() { return testkit::WaitFor([&] { return mix->m_nPending.load() == 0; }); }
    size_t Tracks()
    {
        std::lock_guard<std::recursive_mutex> lk(mix->m_mtxMix);
        return mix->m_lstTracks.size();
    }
    size_t Requests(const std::string& strName) { return site.JournalCount("/dava/" + strName); }
};

TEST_F(LoadTest, TracksLoadOnceAndComeFromTheLocalCacheAfterwards)
{
    ServeFile("music.mp4", Track("dava_music.mp4", 440, 5, true));
    ServeFile("voice.mp4", Track("dava_voice.mp4", 660, 5, false));
    Serve("small.mp4", std::string(20 * 1024, 'x'));
    Serve("junk.mp4", std::string(40 * 1024, 'j'));  // no MP4 header
    const char* szDoc = R"({"audio":[
        {"name":"v","file":"voice.mp4","type":3,"play":0},
        {"name":"m","file":"music.mp4","type":2,"vol":60},
        {"name":"s","file":"small.mp4","type":4},
        {"name":"j","file":"junk.mp4","type":1}]})";
    ASSERT_EQ(mix->SetJsonData(Doc(szDoc)), BV_OK);
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(Tracks(), 2u);
    EXPECT_TRUE(mix->HasTrackType(2));
    EXPECT_TRUE(mix->HasTrackType(3));
    EXPECT_FALSE(mix->HasTrackType(4));
    EXPECT_FALSE(mix->HasTrackType(1));
    EXPECT_EQ(mix->m_nMusicVol.load(), 60);
    for (auto& t : mix->m_lstTracks) {
        EXPECT_EQ(t->m_strName, t->m_nType == 3 ? "v" : "m");
        EXPECT_GT(t->GetPacketCount(), 200);  // 5 s of 1024-sample AAC frames
        EXPECT_EQ(t->m_bPlay, t->m_nType == 3 ? 0 : 1);
    }
    // Kept: the tracks; not kept: the bodies that gave none.
    EXPECT_TRUE(fs::exists(down.File("music.mp4")));
    EXPECT_TRUE(fs::exists(down.File("voice.mp4")));
    EXPECT_FALSE(fs::exists(down.File("small.mp4")));
    EXPECT_FALSE(fs::exists(down.File("junk.mp4")));
    EXPECT_FALSE(fs::exists(down.File("music.mp4.tmp")));
    EXPECT_TRUE(testkit::ReadFile(down.File("music.mp4")) == testkit::ReadFile(site_root.Path() + "/dava/music.mp4"));
    EXPECT_NE(std::find(page.lstCalls.begin(), page.lstCalls.end(), "wait on"), page.lstCalls.end());

    // The tick finishes the load: the resume seek, then the waiting views go.
    page.llResume = 1500;
    page.lstCalls.clear();
    mix->onTick(0, 0);
    EXPECT_EQ(page.lstCalls, (std::vector<std::string>{"seek 1500 0", "scroll 1500", "wait off"}));
    EXPECT_EQ(page.llResume, 0);

    size_t nMusic = Requests("music.mp4"), nVoice = Requests("voice.mp4");
    page.lstCalls.clear();
    ASSERT_EQ(mix->SetJsonData(Doc(szDoc)), BV_OK);
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(Tracks(), 2u);
    EXPECT_EQ(Requests("music.mp4"), nMusic);
    EXPECT_EQ(Requests("voice.mp4"), nVoice);
    EXPECT_EQ(Requests("small.mp4"), 2u);
}

TEST_F(LoadTest, AnswersForAnEarlierScoreAreDropped)
{
    ServeFile("slow.mp4", Track("dava_music.mp4", 440, 5, true));
    ServeFile("other.mp4", Track("dava_voice.mp4", 660, 5, false));
    site.SetFault("slow.mp4", Fault::Delay(400, 1));
    ASSERT_EQ(mix->SetJsonData(Doc(R"({"audio":[{"name":"a","file":"slow.mp4","type":0}]})")), BV_OK);
    ASSERT_TRUE(site.WaitForRequests("/dava/slow.mp4", 1, 20000));
    ASSERT_EQ(mix->SetJsonData(Doc(R"({"audio":[{"name":"b","file":"other.mp4","type":3}]})")), BV_OK);
    ASSERT_TRUE(Loaded());
    // Wait until the slow answer is either handed over or can no longer be.
    ASSERT_TRUE(testkit::WaitFor([&] {
        for (auto& e : site.Journal())
            if (e.path == "/dava/slow.mp4" && e.status != 0)
                return true;
        return false;
    }));
    root.inst->m_pDownMng->RemoveTasks(mix.get());
    ASSERT_TRUE(testkit::WaitFor([&] { return root.inst->m_pDownMng->IsIdle(); }));
    EXPECT_EQ(Tracks(), 1u);
    EXPECT_TRUE(mix->HasTrackType(3));
    EXPECT_FALSE(mix->HasTrackType(0));
}

TEST_F(LoadTest, FailingDownloadIsGivenUpAndCountedAnswered)
{
    site.SetFault("gone.mp4", Fault::Status500());
    ASSERT_EQ(mix->SetJsonData(Doc(R"({"audio":[{"name":"g","file":"gone.mp4","type":2}]})")), BV_OK);
    EXPECT_EQ(mix->m_nPending.load(), 1);
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(Tracks(), 0u);
    EXPECT_LE(Requests("gone.mp4"), (size_t)CDownHttpMng::kMaxGetTries);
    page.lstCalls.clear();
    mix->onTick(0, 0);
    EXPECT_EQ(page.lstCalls, (std::vector<std::string>{"wait off"}));
}

int32_t g_nFakeTick = 5000;
int32_t FakeTick()
{
    return g_nFakeTick;
}

TEST_F(LoadTest, LoadThatNeverAnswersIsGivenUpInTime)
{
    ServeFile("stuck.mp4", Track("dava_music.mp4", 440, 5, true));
    site.SetFault("stuck.mp4", Fault::Delay(1500));
    mix->SetTickSource(&FakeTick);
    ASSERT_EQ(mix->SetJsonData(Doc(R"({"audio":[{"name":"stuck-entry","file":"stuck.mp4","type":0}]})")), BV_OK);
    ASSERT_TRUE(site.WaitForRequests("/dava/stuck.mp4", 1, 20000));
    page.lstCalls.clear();
    g_nFakeTick += 1000;
    mix->onTick(0, 0);
    EXPECT_EQ(mix->m_nPending.load(), 1);
    EXPECT_EQ(page.lstCalls, (std::vector<std::string>{"wait on"}));
    g_nFakeTick += CViewDavaAudio::kLoadTimeoutMs;
    page.lstCalls.clear();
    mix->onTick(0, 0);
    EXPECT_EQ(mix->m_nPending.load(), 0);
    EXPECT_EQ(page.lstCalls, (std::vector<std::string>{"wait off"}));
    // The answer that comes after all makes no track.
    ASSERT_TRUE(testkit::WaitFor([&] {
        for (auto& e : site.Journal())
            if (e.path == "/dava/stuck.mp4" && e.status != 0)
                return true;
        return false;
    }));
    ASSERT_TRUE(testkit::WaitFor([&] { return root.inst->m_pDownMng->IsIdle(); }));
    root.inst->m_pDownMng->RemoveTasks(mix.get());
    EXPECT_EQ(Tracks(), 0u);
    EXPECT_EQ(mix->m_nPending.load(), 0);
    // The abandoned answer is written nowhere (not even under the entry's name).
    EXPECT_FALSE(fs::exists("stuck-entry"));
    EXPECT_FALSE(fs::exists(down.File("stuck.mp4")));
}

TEST_F(LoadTest, MixedRatesAndAnMp4WithoutAudio)
{
    ServeFile("a44.mp4", Track("dava_music.mp4", 440, 5, true));
    ServeFile("a22.mp4", testkit::MediaFixture("dava_22k.mp4", "-f lavfi -i sine=frequency=300:sample_rate=22050 -t 5 "
                                                               "-af volume=0.2 -c:a aac -b:a 128k -movflags +faststart"));
    ServeFile("video.mp4", testkit::MediaFixture("dava_video.mp4", "-f lavfi -i testsrc2=size=160x90:rate=25 -t 5 "
                                                                   "-c:v libx264 -preset veryfast -pix_fmt yuv420p"));
    ASSERT_EQ(mix->SetJsonData(Doc(R"({"audio":[{"name":"x","file":"a44.mp4","type":0},
        {"name":"y","file":"a22.mp4","type":1},{"name":"z","file":"video.mp4","type":2}]})")),
              BV_OK);
    ASSERT_TRUE(Loaded());
    ASSERT_EQ(Tracks(), 2u);
    EXPECT_FALSE(mix->HasTrackType(2));
    ASSERT_EQ(mix->OpenOutput(), BV_OK);
    // Both rates come out at 48 kHz: about 5 s of sound, blocks of either track's length.
    int64_t nFrames = 0;
    while (mix->MixOnce() != CViewDavaAudio::kMixEnd && nFrames < 48000 * 8)
        nFrames = 0 + [&] {
            int64_t n = 0;
            for (auto& b : mix->pRec->lstBlocks)
                n += (int64_t)b.v.size() / 2;
            return n;
        }();
    EXPECT_GT(nFrames, 48000 * 47 / 10);
    EXPECT_LT(nFrames, 48000 * 53 / 10);
    for (auto& b : mix->pRec->lstBlocks)
        EXPECT_LE(b.v.size(), (size_t)2 * CViewDavaAudio::kTargetSamples);
}

TEST_F(LoadTest, ClicksFromTheSiteAndAClickWithoutData)
{
    ServeFile("beat0.wav", ClickWav("dava_beat0.wav", 6.0));
    std::string strBad = std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(24, '\0');
    Serve("beat1.wav", strBad);
    mix->LoadClick(0, "beat0.wav");
    mix->LoadClick(1, "beat1.wav");
    EXPECT_EQ(mix->m_sClick0.nLength, 480 * 4);
    EXPECT_EQ(mix->m_sClick1.nLength, 0);
    EXPECT_TRUE(fs::exists(down.File("beat0.wav")));
    // The second time from the local copy.
    size_t n = Requests("beat0.wav");
    mix->LoadClick(0, "beat0.wav");
    EXPECT_EQ(Requests("beat0.wav"), n);
    EXPECT_EQ(mix->m_sClick0.nLength, 480 * 4);
    // A data length past the end is cut to what is there.
    std::string strShort = std::string("RIFF\x24\0\0\0WAVEdata\0\x10\0\0", 20) + std::string(10, '\x01');
    testkit::WriteFile(down.File("beat1.wav"), strShort);
    mix->LoadClick(1, "beat1.wav");
    EXPECT_EQ(mix->m_sClick1.nLength, 10);
}

TEST(DavaAudioNames, CacheNamesFallBackToTheUrlHash)
{
    guikit::WidgetRoot root;
    root.inst->m_strDownFolder = "/d/";
    CViewDavaAudio mix(root.inst);
    EXPECT_EQ(mix.LocalCopy("http://h/dava/a.mp4"), "/d/a.mp4");
    for (const char* szUrl : {"http://h/dava/", "http://h/dava/..", "http://h/x?name=a.mp4", "http://h/a%2F..%2Fb",
                              "http://h/dava/a\\..\\b.mp4"}) {
        std::string s = mix.LocalCopy(szUrl);
        EXPECT_EQ(s.size(), 3u + 32 + 4) << szUrl << " -> " << s;
        EXPECT_EQ(s.find(".."), std::string::npos) << szUrl;
    }
}

// The whole mixer with its own SDL device on the disk driver.
TEST_F(LoadTest, PlaysTracksWithClicksAtTheBarStartsAndTheClockFollows)
{
    std::string strRaw = down.File("capture.raw");
    // The driver for this test only; later tests in the same process get the old one back.
    struct EnvGuard
    {
        explicit EnvGuard(const char* n) : name(n), had(getenv(n) != nullptr), old(had ? getenv(n) : "") {}
        ~EnvGuard() { had ? setenv(name, old.c_str(), 1) : unsetenv(name); }
        const char* name;
        bool had;
        std::string old;
    } guardDriver("SDL_AUDIODRIVER"), guardFile("SDL_DISKAUDIOFILE");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", strRaw.c_str(), 1);
    ServeFile("t1.mp4", Track("dava_t1.mp4", 220, 10, true));
    ServeFile("t2.mp4", Track("dava_t2.mp4", 330, 10, false));
    ServeFile("t3.mp4", Track("dava_t3.mp4", 550, 10, true));
    ServeFile("beat0.wav", ClickWav("dava_beat0.wav", 6.0));
    ServeFile("beat1.wav", ClickWav("dava_beat1.wav", 2.0));

    struct SdlMixer : CViewDavaAudio
    {
        using CViewDavaAudio::CViewDavaAudio;
    };
    // Each re-synchronisation with the size of the capture at that moment: the callback
    // that syncs runs before its own buffer is written, after all earlier ones.
    struct SyncClock : CBaseClock
    {
        int32_t Sync(int64_t llTime) override
        {
            std::error_code ec;
            int64_t nBytes = (int64_t)fs::file_size(strFile, ec);
            {
                std::lock_guard<std::mutex> lk(mtx);
                if (!ec)
                    lstSyncs.push_back({llTime, nBytes});
            }
            return CBaseClock::Sync(llTime);
        }
        std::string strFile;
        std::mutex mtx;
        std::vector<std::pair<int64_t, int64_t>> lstSyncs;
    } syncClock;
    syncClock.strFile = strRaw;
    auto sdl = std::make_unique<SdlMixer>(root.inst);
    page.bBeat = true;
    page.lstBars = {0, 2000, 4000, 6000, 8000};
    page.nBeat = 500;
    sdl->SetPage(&page, &syncClock);
    ASSERT_EQ(sdl->SetJsonData(Doc(R"({"audio":[{"name":"1","file":"t1.mp4","type":0},
        {"name":"2","file":"t2.mp4","type":2},{"name":"3","file":"t3.mp4","type":3}]})")),
              BV_OK);
    ASSERT_TRUE(testkit::WaitFor([&] { return sdl->m_nPending.load() == 0; }));
    ASSERT_EQ(sdl->m_lstTracks.size(), 3u);
    sdl->LoadClick(0, "beat0.wav");
    sdl->LoadClick(1, "beat1.wav");
    ASSERT_GT(sdl->m_sClick0.nLength, 0);

    syncClock.Resume();
    sdl->Play();
    ASSERT_TRUE(testkit::WaitFor([&] {
        std::lock_guard<std::recursive_mutex> lk(sdl->m_mtxMix);
        return sdl->m_pRender != nullptr;
    }));
    const char* szDriver = SDL_GetCurrentAudioDriver();
    if (!szDriver || std::string(szDriver) != "disk")
        GTEST_SKIP() << "SDL's disk driver is not in use";
    size_t nPolls = 0;
    while (!sdl->m_bEnd.load() && syncClock.GetTime() < 9500) {
        SDL_Delay(50);
        ASSERT_LT(++nPolls, 20 * 600u) << "the score never ended";
    }
    sdl->Pause();
    sdl.reset();

    const std::string strCaptured = testkit::ReadFile(strRaw);
    // A starved callback plays a whole device buffer of zeros, which moves neither
    // the score nor the clock; with the tones playing no other buffer is silent.
    // The output's own time is the captured sound without those buffers.
    const size_t kDeviceBytes = size_t(CAudioRndSdl::kCallbackSamples) * 4;
    std::string strPcm;
    std::vector<bool> lstSilent;  // per device buffer of the capture
    for (size_t i = 0; i < strCaptured.size(); i += kDeviceBytes) {
        const std::string strBuf = strCaptured.substr(i, kDeviceBytes);
        lstSilent.push_back(strBuf.size() == kDeviceBytes && strBuf.find_first_not_of('\0') == std::string::npos);
        if (!lstSilent.back())
            strPcm += strBuf;
    }
    // Bytes of the first nBytes captured that were played sound.
    auto played = [&](int64_t nBytes) {
        int64_t nPlayed = 0;
        for (size_t k = 0; k < lstSilent.size() && int64_t(k * kDeviceBytes) < nBytes; ++k) {
            if (!lstSilent[k])
                nPlayed += std::min(int64_t(kDeviceBytes), nBytes - int64_t(k * kDeviceBytes));
        }
        return nPlayed;
    };
    ASSERT_GT(strPcm.size(), 48000u * 4 * 8);
    const auto* p = (const int16_t*)strPcm.data();
    size_t nFrames = strPcm.size() / 4;
    // Onsets of the bar clicks: loud after 100 ms of nothing as loud.
    std::vector<int64_t> onsets;
    int64_t llLastLoud = -1000000;
    for (size_t i = 0; i < nFrames; ++i) {
        if (std::abs((int)p[2 * i]) > 16000) {
            if ((int64_t)i - llLastLoud > 4800)
                onsets.push_back((int64_t)i);
            llLastLoud = (int64_t)i;
        }
    }
    ASSERT_GE(onsets.size(), 4u);
    int64_t llLead = onsets[0];  // score time 0
    const int64_t kBlock = 1115;  // one 44.1 kHz AAC frame at 48 kHz
    for (size_t k = 0; k < onsets.size(); ++k) {
        int64_t want = llLead + (int64_t)k * 2000 * 48;
        EXPECT_NEAR((double)onsets[k], (double)want, (double)kBlock) << "bar " << k;
    }
    // Each re-synchronisation against what had been played: the time of the last
    // block of the callback after the captured bytes, so at most a callback ahead and
    // a block behind. Between them the clock runs on the wall clock, which is not
    // checked here.
    std::vector<std::pair<int64_t, int64_t>> lstSyncs;
    {
        std::lock_guard<std::mutex> lk(syncClock.mtx);
        lstSyncs = syncClock.lstSyncs;
    }
    const double fSlack = 1000.0 * CAudioRndSdl::kCallbackSamples / 48000 + 25;
    size_t nChecked = 0;
    for (const auto& sync : lstSyncs) {
        if (sync.first <= 200)
            continue;
        const double fPlayed = double(played(sync.second) / 4 - llLead) * 1000 / 48000;
        EXPECT_NEAR(double(sync.first), fPlayed, fSlack) << "synced at " << sync.first << ", played " << fPlayed;
        ++nChecked;
    }
    EXPECT_GT(nChecked, 20u) << "the output re-synchronised the clock as it played";
}

}  // namespace
