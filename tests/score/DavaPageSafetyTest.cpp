// Names a score carries (lyric and MIDI files) never reach outside the score's
// folder or the site, a MIDI that is not one says why, and a score that fails
// to load leaves the page able to load the next. The attack scores are the
// fuzz corpus's score inputs.
#include <gtest/gtest.h>

#include "tests/kit/TestKit.h"
#include "tests/media/DownTestKit.h"
#include "tests/score/DavaPageKit.h"
#include "tests/score/SmfWriter.h"

#include <sys/stat.h>

using davatest::PageRoot;

namespace {

std::string Fixture(const std::string& strName)
{
    return testkit::ReadFile(testkit::SourceDir() + "/tests/fuzz/corpus/score/" + strName);
}

std::string Replaced(std::string s, const std::string& strFrom, const std::string& strTo)
{
    size_t n = s.find(strFrom);
    if (n != std::string::npos)
        s.replace(n, strFrom.size(), strTo);
    return s;
}

std::string MidiBytes()
{
    smf::Track t;
    t.Tempo(0, 500000).TimeSig(0, 4, 2);
    for (int i = 0; i < 8; ++i)
        t.On(0, 0, 60, 100).Off(480, 0, 60);
    t.End();
    std::vector<uint8_t> bytes = smf::File(480, {t});
    return std::string(bytes.begin(), bytes.end());
}

size_t Words(const PageRoot& r)
{
    size_t n = 0;
    for (CViewDavaItem* p : r.image->Bars())
        n += p->m_lstWords.size();
    return n;
}

}  // namespace

TEST(DavaPageSafety, LyricNamesNeverLeaveTheScoreFolder)
{
    const std::string kVictim = R"({"mine":"keep me"})";
    struct Case
    {
        const char* fixture;
        const char* victim;  // where the name leads, from the score folder
        bool own;            // inside the application folder: a file of the program's own form
    } cases[] = {{"lyric_climbs_out.json", "../../../victim.json", false},
                 {"lyric_relative_climb.json", "../victim.json", true}};
    for (const Case& c : cases) {
        PageRoot r;
        mediatest::LogCapture log;
        std::string strVictim = r.env.Docs() + "dava/" + c.victim;
        testkit::Run("mkdir -p '" + r.env.Docs() + "dava'");
        if (c.own)
            guikit::WriteOwn(strVictim, kVictim);
        else
            testkit::WriteFile(strVictim, kVictim);
        r.Open(Fixture(c.fixture));
        ASSERT_EQ(r.image->Bars().size(), 1u) << c.fixture;
        EXPECT_EQ(c.own ? guikit::ReadOwn(strVictim) : testkit::ReadFile(strVictim), kVictim)
            << c.fixture << ": a file outside was rewritten";
        EXPECT_EQ(Words(r), 0u) << c.fixture;
        EXPECT_TRUE(log.Has("leaves the score folder")) << c.fixture;
    }
}

TEST(DavaPageSafety, OnlyALyricOfTheScoresOwnFolderIsRewritten)
{
    const std::string kLyric = R"({"words":[{"text":"w","beg":0,"end":100}]})";
    testkit::LoopbackServer srv;
    std::string strScore =
        davatest::Score({davatest::Run("B4", 480, 4)}, 4, 4, 120.0, R"(,"lyric":[{"file":"dava/l.json"}])");
    srv.Http().Get("/res/dava/s.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(strScore, "application/json");
    });
    ASSERT_TRUE(srv.Start());
    PageRoot r;
    testkit::Run("mkdir -p '" + r.env.Docs() + "dava'");
    guikit::WriteOwn(r.env.Docs() + "dava/l.json", kLyric);
    // A score from the site reads the local lyric copy but leaves it as it was.
    r.page->RequestScore(srv.Url("/res/dava/s.json"));
    r.page->onTick(0, 0);
    EXPECT_EQ(Words(r), 1u);
    EXPECT_EQ(guikit::ReadOwn(r.env.Docs() + "dava/l.json"), kLyric);
    // The same score opened from the local folder regroups its own lyric file.
    r.Open(strScore);
    EXPECT_EQ(Words(r), 1u);
    EXPECT_NE(guikit::ReadOwn(r.env.Docs() + "dava/l.json").find("bar_1"), std::string::npos);
}

TEST(DavaPageSafety, MidiNamesStayOnTheSiteOrInTheScoreFolder)
{
    struct Case
    {
        const char* fixture;
        const char* name;     // the MIDI name the score gives ("" keeps the fixture's)
        bool bAbsolute;       // the file is written at an absolute path the name then gives
        const char* where;    // else where it is written, from the score folder
        size_t bars;
        const char* log;
    } cases[] = {
        {"midi_absolute_path.json", "", true, "", 0, "outside its folder"},
        {"midi_relative_climb.json", "", false, "../../olvar-attack.mid", 0, "outside its folder"},
        {"midi_relative_climb.json", "song.mid", false, "song.mid", 2, ""},
    };
    for (const Case& c : cases) {
        PageRoot r;
        mediatest::LogCapture log;
        testkit::Run("mkdir -p '" + r.env.Docs() + "dava'");
        std::string strScore = Fixture(c.fixture);
        if (c.bAbsolute) {
            std::string strAbs = r.env.Home() + "/olvar-attack.mid";
            testkit::WriteFile(strAbs, MidiBytes());
            strScore = Replaced(strScore, "/tmp/olvar-attack.mid", strAbs);
        } else {
            guikit::WriteOwn(r.env.Docs() + "dava/" + c.where, MidiBytes());
            if (*c.name != 0)
                strScore = Replaced(strScore, "../../olvar-attack.mid", c.name);
        }
        r.Open(strScore);
        EXPECT_EQ(r.image->Bars().size(), c.bars) << c.fixture << " " << c.name;
        if (*c.log != 0)
            EXPECT_TRUE(log.Has(c.log)) << c.fixture;
    }
}

TEST(DavaPageSafety, MidiThatIsNoFileOrNoMidiSaysWhy)
{
    PageRoot r;
    testkit::Run("mkdir -p '" + r.env.Docs() + "dava'");
    std::string strScore = Replaced(Fixture("midi_relative_climb.json"), "../../olvar-attack.mid", "song.mid");
    // A FIFO in the score folder would block the window on its first read.
    ASSERT_EQ(mkfifo((r.env.Docs() + "dava/song.mid").c_str(), 0600), 0);
    {
        mediatest::LogCapture log;
        r.Open(strScore);
        EXPECT_TRUE(r.image->Bars().empty());
        EXPECT_TRUE(log.Has("no regular file")) << log.All();
    }
    unlink((r.env.Docs() + "dava/song.mid").c_str());
    guikit::WriteOwn(r.env.Docs() + "dava/song.mid", "RIFF....WAVEfmt not a MIDI file at all");
    mediatest::LogCapture log;
    r.Open(strScore);
    EXPECT_TRUE(r.image->Bars().empty());
    EXPECT_TRUE(log.Has("is no MIDI file")) << log.All();
}

TEST(DavaPageSafety, AFailedScoreLeavesThePageForTheNext)
{
    testkit::LoopbackServer site;
    std::string strScore = davatest::Score({davatest::Run("B4", 480, 4), davatest::Run("S4", 240, 8)});
    site.Http().Get("/res/dava/a.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(strScore, "application/json");
    });
    ASSERT_TRUE(site.Start());
    // A stored link to the site of an earlier run: nothing listens there any more.
    std::string strStale;
    {
        testkit::LoopbackServer gone;
        ASSERT_TRUE(gone.Start());
        strStale = gone.Url("/res/dava/a.json");
        gone.Stop();
    }
    PageRoot r;
    r.inst->m_strHttpBase = site.Url("/res/");
    mediatest::LogCapture log;
    r.page->RequestScore(strStale);
    r.page->onTick(0, 0);
    EXPECT_TRUE(r.image->Bars().empty());
    EXPECT_TRUE(log.Has("did not open")) << log.All();
    // The lists join a score's name to the page's folder: that is the site again.
    EXPECT_EQ(r.page->ScoreFolder(), site.Url("/res/dava/"));
    r.page->RequestScore(r.page->ScoreFolder() + "a.json");
    r.page->onTick(0, 0);
    EXPECT_EQ(r.image->Bars().size(), 2u);
}
