// The link-history overlay over a temporary data folder, and batch HLS
// downloads of an ffmpeg-made stream served by the local site.
#include "app/link/CDownloadHls.h"
#include "app/link/CViewLink.h"
#include "foundation/CBaseFile.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "gui/widgets/CViewLogInfo.h"
#include "gui/widgets/CViewText.h"
#include "gui/widgets/lists/CViewList.h"
#include "media/net/CDownHttpMng.h"
#include "tests/gui/GuiTestKit.h"
#include "tests/gui/WidgetKit.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The smallest layout with both parts the tests use, the edit box and the history list. jsonFile
// names the file that HistPath looks for in the data folder.
const char* const kLinkJson =
    R"({"viewLink":{"viewRect":"100,100,600,400","jsonFile":"linkHist.json",)"
    R"("viewEditLink":{"viewRect":"10,30,400,24"},)"
    R"("viewListHist":{"viewRect":"10,60,480,300","viewItem":{"viewRect":"0,0,1.0,1.0"}}}})";

struct LinkFixture : ::testing::Test
{
    // The folder is set and created before any view is made, because a new view reads its history
    // from there.
    void SetUp() override { root.inst->m_strDataFolder = root.env.Data(); fs::create_directories(root.env.Data()); }
    // Each call builds another view, which starts with the history on disk at that moment.
    CViewLink* Make() { return root.Add(new CViewLink(root.inst), kLinkJson); }
    std::string HistPath() const { return root.env.Data() + "linkHist.json"; }
    // A missing file reads as an empty string. The length is passed along, so the text does not
    // depend on a closing zero.
    std::string ReadHist() const
    {
        CBaseFile file(HistPath().c_str(), true, -1);
        return file.GetData() != nullptr ? std::string(file.GetData(), size_t(file.GetLength())) : std::string();
    }
    // The first cell of a row is the short name; the full link is in the last one.
    std::vector<std::string> Names(CViewLink* pView)
    {
        std::vector<std::string> lst;
        for (const ListItemRow& row : pView->m_pList->m_lstRow)
            lst.push_back(row.lstCells.front());
        return lst;
    }

    guikit::WidgetRoot root;
};

TEST(LinkView, RowNameIsBetweenLastSlashAndLastQuery)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/a/b/c.m3u8?t=1", "c.m3u8"}, {"http://h/x.mp4", "x.mp4"}, {"C:\\v\\d.mkv", "d.mkv"},
        {"plain", "plain"}, {"http://h/p?a=1?b=2", "p?a=1"}};
    for (const auto& c : cases)
        EXPECT_EQ(CViewLink::LinkName(c.first), c.second) << c.first;
}

TEST_F(LinkFixture, AddDeleteSelectAndCloseSavesHistory)
{
    CViewLink* pView = Make();
    ASSERT_NE(pView->m_pEdit, nullptr);
    ASSERT_NE(pView->m_pList, nullptr);
    EXPECT_EQ(root.inst->m_pFocusView, pView->m_pEdit);

    // an empty history is not written
    pView->onCommand(pView, "BVID_BTN_CLOSE", 0, nullptr, nullptr);
    EXPECT_FALSE(fs::exists(HistPath()));

    // The first view has been closed, so the list is filled in a new one.
    pView = Make();
    for (const char* szLink : {"http://h/a/b/c.m3u8?t=1", "http://h/two.mp4", "http://h/three.ts"}) {
        pView->m_pEdit->SetText(szLink);
        EXPECT_EQ(pView->onCommand(pView, "BVID_BTN_ADDLINK", 0, nullptr, nullptr), 0);
    }
    // A link already in the list is refused and the rows stay as they were.
    pView->m_pEdit->SetText("http://h/two.mp4");
    EXPECT_EQ(pView->AddLink(), BV_ERR_FAILED);
    EXPECT_EQ(Names(pView), (std::vector<std::string>{"c.m3u8", "two.mp4", "three.ts"}));

    // select: the edit box takes the row's link; select-all toggles
    auto& rows = pView->m_pList->m_lstRow;
    // The flag is set by hand as a click on the row would, and the row itself travels with the
    // command.
    rows[1].bSelected = 1;
    pView->onCommand(pView->m_pList, "BVID_LST_SELITEM", 0, nullptr, &rows[1]);
    EXPECT_EQ(pView->m_pEdit->GetText(), "http://h/two.mp4");
    // With one of three rows selected the command selects the rest; with all of them selected it
    // clears them.
    pView->onCommand(pView, "BVID_BTN_SELECTALL", 0, nullptr, nullptr);
    EXPECT_EQ(rows[0].bSelected + rows[1].bSelected + rows[2].bSelected, 3);
    pView->onCommand(pView, "BVID_BTN_SELECTALL", 0, nullptr, nullptr);
    EXPECT_EQ(rows[0].bSelected + rows[1].bSelected + rows[2].bSelected, 0);
    rows[1].bSelected = 1;
    pView->onCommand(pView, "BVID_BTN_DELLINK", 0, nullptr, nullptr);
    EXPECT_EQ(Names(pView), (std::vector<std::string>{"c.m3u8", "three.ts"}));

    // Drops what was recorded so far, so the comparison sees only the commands sent by closing.
    root.main->m_lstCmd.clear();
    pView->onCommand(pView, "BVID_BTN_CLOSE", 0, nullptr, nullptr);
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"BVID_VIEW_CLOSE:0"}));
    // One array per row, with the name first and the full link second, in the order of the list.
    EXPECT_EQ(ReadHist(), R"({"data":[[{"text":"c.m3u8"},{"text":"http://h/a/b/c.m3u8?t=1"}],)"
                          R"([{"text":"three.ts"},{"text":"http://h/three.ts"}]]})");
    // No temporary file may stay behind after a save.
    EXPECT_FALSE(fs::exists(HistPath() + ".tmp"));

    // a new view reads it back
    CViewLink* pAgain = Make();
    EXPECT_EQ(Names(pAgain), (std::vector<std::string>{"c.m3u8", "three.ts"}));
    EXPECT_EQ(pAgain->m_pList->m_lstRow[0].lstCells.back(), "http://h/a/b/c.m3u8?t=1");
}

// A history that could not be read must not be overwritten: after the failed load, saving fails
// too and the file keeps its bytes.
TEST_F(LinkFixture, CorruptHistoryFailsAndIsKept)
{
    const std::string strBad = "{\"data\": not json";
    ASSERT_GE(CBaseFile::SaveWhole(HistPath().c_str(), strBad.data(), int64_t(strBad.size())), 0);
    CViewLink* pView = Make();
    EXPECT_EQ(pView->LoadHistory(), BV_ERR_FAILED);
    pView->m_pEdit->SetText("http://h/new.mp4");
    // An empty history is not written anyway, so there has to be a row for the refused save to
    // mean something.
    pView->AddLink();
    EXPECT_EQ(pView->SaveHistory(), BV_ERR_FAILED);
    pView->onCommand(pView, "BVID_BTN_CLOSE", 0, nullptr, nullptr);
    EXPECT_EQ(ReadHist(), strBad);
}

// Nothing needs to answer at this address: the link is saved and the overlay closed whether or not
// it plays.
TEST_F(LinkFixture, OpenSavesTheLinkAndCloses)
{
    CViewLink* pView = Make();
    pView->m_pEdit->SetText("http://127.0.0.1:9/none.mp4");
    root.main->m_lstCmd.clear();
    EXPECT_EQ(pView->OpenLink(), 0);
    EXPECT_EQ(root.main->m_lstCmd, (std::vector<std::string>{"BVID_VIEW_CLOSE:0"}));
    EXPECT_NE(ReadHist().find("none.mp4"), std::string::npos);
}

struct HlsFixture : LinkFixture
{
    void SetUp() override
    {
        // The data folder comes first, as the views of these tests need it too.
        LinkFixture::SetUp();
        olvar::site::SiteOptions opt;
        opt.root = www.Path();
        // The site starts before the stream is made, because one playlist line below needs its
        // full address.
        ASSERT_NE(site.Start(opt), 0) << site.Error();
        fs::create_directories(www.File("hls"));
        // Four seconds at 10 frames with a key frame every 10 allow a cut each second, so about
        // four segments come out. The vod type keeps them all in the playlist.
        ASSERT_EQ(testkit::Run("cd " + www.File("hls") + " && ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10 -t 4"
                               " -c:v mpeg2video -g 10 -f hls -hls_time 1 -hls_playlist_type vod"
                               " -hls_segment_filename seg%03d.ts index.m3u8 >/dev/null 2>&1"),
                  0);
        // A folder is listed in no fixed order, which does no harm: segments are looked up by
        // name.
        for (const auto& entry : fs::directory_iterator(www.File("hls")))
            if (entry.path().extension() == ".ts")
                segs.push_back(entry.path().filename().string());
        ASSERT_GE(segs.size(), 2u);
        // one segment named from the host's root, one by a full URL
        std::string strList = testkit::ReadFile(www.File("hls/index.m3u8"));
        // Turns seg000.ts, for example, into /hls/seg000.ts. With the full URL below and the
        // untouched lines, the playlist can name segments in three ways.
        strList.replace(strList.find(segs[0]), segs[0].size(), "/hls/" + segs[0]);
        strList.replace(strList.find(segs[1]), segs[1].size(), site.Url("/hls/" + segs[1]));
        testkit::WriteFile(www.File("hls/index.m3u8"), strList);
    }
    // Compares whole files byte for byte. Names are appended directly, so the folder must end in a
    // slash.
    void ExpectSegments(const std::string& strFolder)
    {
        for (const std::string& strSeg : segs)
            EXPECT_EQ(testkit::ReadFile(strFolder + strSeg), testkit::ReadFile(www.File("hls/" + strSeg))) << strSeg;
    }

    testkit::TempDir www, out;
    olvar::site::Site site;
    std::vector<std::string> segs;
};

TEST_F(HlsFixture, SegmentsLandInTheFolderResolvedAgainstThePlaylist)
{
    CDownloadHls job(CViewInst::GetDownMng(), nullptr);
    // The query is there on purpose: the base must lose both it and the playlist's name.
    ASSERT_EQ(job.Start(site.Url("/hls/index.m3u8?k=1"), out.File("one")), BV_OK);
    EXPECT_EQ(job.m_strBase, site.Url("/hls/"));
    // A carriage return at the end is dropped, a path from the root keeps only the host of the
    // playlist, and a full URL passes unchanged.
    const std::pair<const char*, std::string> lines[] = {{"a.ts\r", site.Url("/hls/a.ts")},
                                                         {"/x/b.ts", site.Url("/x/b.ts")},
                                                         {"https://o/c.ts", "https://o/c.ts"}};
    for (const auto& l : lines)
        EXPECT_EQ(job.ResolveSegmentUrl(l.first), l.second);
    // Start returns while segments are still loading, so the counts and files are looked at only
    // after this wait of up to 60 seconds.
    ASSERT_TRUE(job.WaitDone(60000));
    EXPECT_EQ(job.m_nDone, int(segs.size()));
    EXPECT_EQ(job.m_nFailed, 0);
    ExpectSegments(out.File("one/"));
}

TEST_F(HlsFixture, BatchWorkerDownloadsTheJobList)
{
    root.env.Set("link_batch_list", out.File("jobs.txt"));
    root.env.Set("link_batch_folder", out.File("batch"));
    // The leading 7 numbers the first download, which lands in folder 07. The note and the line
    // starting with a slash start no download, so 08 never appears.
    testkit::WriteFile(out.File("jobs.txt"), "7\n# a note\n" + site.Url("/hls/index.m3u8") + "\n/skipped\n");
    CViewLink* pView = Make();
    ASSERT_EQ(pView->StartBatch(), 0);
    // The work goes on in the background after StartBatch, so the flag is polled; the settings
    // must not change before it drops.
    ASSERT_TRUE(testkit::WaitFor([&] { return !pView->m_bWorking.load(); }, 60000));
    ExpectSegments(out.File("batch/07/"));
    EXPECT_FALSE(fs::exists(out.File("batch/08")));

    // a missing job list and a JSON job whose path leaves the folder
    root.env.Set("link_batch_list", out.File("none.txt"));
    // Called directly, so the result of the worker itself can be checked.
    EXPECT_EQ(pView->BatchWorker(), BV_ERR_FAILED);
    testkit::WriteFile(out.File("jobs.txt"), "1\n");
    root.env.Set("link_batch_list", out.File("jobs.txt"));
    root.env.Set("link_batch_json", out.File("jobs.json"));
    // Only the second link stays: "../up" would lead out of the batch folder, so that job is left
    // out and the reading still succeeds.
    testkit::WriteFile(out.File("jobs.json"),
                       R"({"item":[{"name":"A","link":[{"name":"x","link":"http://h/x.m3u8","path":"../up"},)"
                       R"({"name":"y","link":"http://h/y.m3u8","path":"y"}]}]})");
    std::vector<CViewLink::Job> jobs;
    ASSERT_EQ(CViewLink::ReadJobs(jobs), 0);
    ASSERT_EQ(jobs.size(), 1u);
    // The title joins the item's name and the link's name with two spaces, and the link's path
    // becomes a folder below the batch folder.
    EXPECT_EQ(jobs[0].strTitle, "A  y");
    EXPECT_EQ(jobs[0].strFolder, out.File("batch/y/"));
}

}  // namespace

namespace {

// Adds nothing of its own; it only makes the two status methods callable from the test.
struct StatusLink : CViewLink
{
    using CViewLink::CViewLink;
    using CViewLink::SetStatus;
    using CViewLink::StatusLine;
};

}  // namespace

TEST_F(LinkFixture, WorkingStatusIsFollowedByTheNewestLogLine)
{
    auto* pView = static_cast<StatusLink*>(root.Add(new StatusLink(root.inst), kLinkJson));
    pView->SetStatus("Lesson A / 3");
    EXPECT_EQ(pView->StatusLine(), "Lesson A / 3");  // no log view yet

    CViewLogInfo log(root.inst);
    root.inst->m_pLogView = &log;
    EXPECT_EQ(pView->StatusLine(), "Lesson A / 3");  // a log without lines
    log.AppendLine("first\r");
    // Only the last line is shown, without its carriage return and four spaces after the status.
    log.AppendLine("segment 4 of 9\r");
    EXPECT_EQ(pView->StatusLine(), "Lesson A / 3    segment 4 of 9");
    // The log is a local and goes away at the end of the test, while the instance lives on in the
    // fixture.
    root.inst->m_pLogView = nullptr;
}
