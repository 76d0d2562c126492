// The file-properties panel on media made by the ffmpeg CLI: rows for MP4,
// HEVC and raw streams, failures, refused protocols, the worker thread, and
// the panel drawn under Xvfb.
#include "gui/widgets/content/CViewPropFile.h"

#include "tests/gui/ContentKit.h"
#include "tests/gui/WidgetKit.h"
#include "tests/kit/TestKit.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <dirent.h>

#include <cstdio>
#include <fstream>

using namespace guikit;

namespace {

// One second of 320x180 video at 25 frames a second with a mono 48 kHz tone; expected rows such as
// "320 X 180" and "48000 X 1" follow from these numbers. The closing space matters, since the
// codec options are appended directly.
constexpr const char* kSource =
    "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 ";

// With faststart the moov box, which holds the index, comes before mdat, so a test can overwrite
// the size of mdat and leave the index in front of it intact.
std::string H264Mp4()
{
    return testkit::MediaFixture("prop_h264.mp4", std::string(kSource) +
                                                      "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "
                                                      "-movflags +faststart");
}

// Labels are compared whole, colon included, and the first match wins. The pointer reaches into
// rows, so it holds only until that vector changes or goes.
const FilePropRow* Find(const std::vector<FilePropRow>& rows, const std::string& strLabel)
{
    for (const FilePropRow& r : rows)
        if (r.strLabel == strLabel)
            return &r;
    return nullptr;
}

std::string Value(const std::vector<FilePropRow>& rows, const std::string& strLabel)
{
    const FilePropRow* p = Find(rows, strLabel);
    return p != nullptr ? p->strValue : std::string("<none>");
}

// A true result means there are rows to show, not that the media opened: a failed open also
// returns true, with a single "Open file failed:" row.
std::vector<FilePropRow> ProbeOf(const std::string& strPath)
{
    std::vector<FilePropRow> rows;
    EXPECT_TRUE(CViewPropFile::Probe(strPath, rows, nullptr)) << strPath;
    return rows;
}

// Builds the value expected in a failure row, the negative FFmpeg code as unsigned hex:
// AVERROR_INVALIDDATA is -1094995529 and gives 0XBEBBB1B7. Ten characters and the terminator fit
// in the 16 bytes.
std::string Failure(int nCode)
{
    char sz[16];
    std::snprintf(sz, sizeof(sz), "0X%08X", (unsigned)nCode);
    return sz;
}

}  // namespace

TEST(PropFile, Mp4HevcAndRawStreams)
{
    const std::string strMp4 = H264Mp4();
    const std::string strHevc = testkit::MediaFixture(
        "prop_hevc.mp4", std::string(kSource) +
                             "-c:v libx265 -preset ultrafast -x265-params log-level=error -tag:v hvc1 -c:a aac");
    const std::string strRaw = testkit::MediaFixture(
        "prop_raw.h264", "-f lavfi -i testsrc2=size=320x180:rate=25 -t 1 -c:v libx264 -preset veryfast -f h264");
    ASSERT_FALSE(strMp4.empty() || strHevc.empty() || strRaw.empty());

    std::vector<FilePropRow> rows = ProbeOf(strMp4);
    EXPECT_EQ(Value(rows, "Stream Num:"), "2");
    EXPECT_EQ(Value(rows, "MP4 Box Info:").rfind("ftyp: ", 0), 0u) << Value(rows, "MP4 Box Info:");
    EXPECT_NE(Value(rows, "MP4 Box Info:").find("moov: "), std::string::npos);
    EXPECT_EQ(Value(rows, "video_size:"), "320 X 180");
    EXPECT_NE(Value(rows, "codec_name:").find("H.264"), std::string::npos);
    EXPECT_EQ(Value(rows, "audio_format:").rfind("48000 X 1", 0), 0u) << Value(rows, "audio_format:");
    EXPECT_EQ(Value(rows, "extradata_buff:").substr(16, 2), "  ");
    EXPECT_EQ(Find(rows, "layer_info:"), nullptr);

    rows = ProbeOf(strHevc);
    EXPECT_EQ(Value(rows, "layer_info:"), "layers: 1,   sub: 1,   id: 0,   num: 1");
    EXPECT_EQ(Value(rows, "bit_depth:"), "8 bits");
    EXPECT_EQ(Value(rows, "video_size:"), "320 X 180");

    rows = ProbeOf(strRaw);
    // A raw stream has no boxes, so the row is left out rather than shown empty.
    EXPECT_EQ(Find(rows, "MP4 Box Info:"), nullptr);
    EXPECT_EQ(Value(rows, "Stream Num:"), "1");
    EXPECT_EQ(Value(rows, "video_size:"), "320 X 180");
}

TEST(PropFile, FailuresAndRefusedProtocols)
{
    const std::string strMp4 = H264Mp4();
    const std::string strRaw = testkit::MediaFixture(
        "prop_raw.h264", "-f lavfi -i testsrc2=size=320x180:rate=25 -t 1 -c:v libx264 -preset veryfast -f h264");
    ASSERT_FALSE(strMp4.empty() || strRaw.empty());
    testkit::TempDir dir;
    // The first half of an MP4 whose index is at the end.
    const std::string strTail = testkit::MediaFixture(
        "prop_tail.mp4", std::string(kSource) + "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac");
    const std::string strData = testkit::ReadFile(strTail);
    const std::string strCut = dir.Path() + "/cut.mp4";
    testkit::WriteFile(strCut, strData.substr(0, strData.size() / 2));

    std::vector<FilePropRow> rows = ProbeOf(strCut);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].strLabel, "Open file failed:");
    EXPECT_EQ(rows[0].strValue, Failure(AVERROR_INVALIDDATA));

    // A local MP4 that is not there leaves the rows as they were.
    rows.clear();
    EXPECT_FALSE(CViewPropFile::Probe(dir.Path() + "/none.mp4", rows, nullptr));
    EXPECT_TRUE(rows.empty());
    // Other paths that are not there, and protocols that read other files.
    for (const std::string& strPath :
         {dir.Path() + "/none.h264", "concat:" + strRaw + "|" + strRaw, "subfile,,start,0,end,0,,:" + strRaw}) {
        // Unlike the missing MP4, these paths return true with one failure row. The last two name
        // strRaw, which exists and opens by its plain path below, so the protocol is what makes
        // them fail.
        rows = ProbeOf(strPath);
        ASSERT_EQ(rows.size(), 1u) << strPath;
        EXPECT_EQ(rows[0].strLabel, "Open file failed:") << strPath;
    }
    EXPECT_EQ(Value(ProbeOf(strRaw), "Stream Num:"), "1");

    // A box of size 0 is read again until the text is full.
    std::string strZero = testkit::ReadFile(strMp4);
    const size_t nMdat = strZero.find("mdat");
    ASSERT_NE(nMdat, std::string::npos);
    // An MP4 box starts with a four-byte size followed by its type, so the size of mdat lies just
    // before the name. A reader that advances by a size of 0 stays on the same box.
    strZero.replace(nMdat - 4, 4, std::string(4, '\0'));
    testkit::WriteFile(dir.Path() + "/zero.mp4", strZero);
    const std::string strBoxes = Value(ProbeOf(dir.Path() + "/zero.mp4"), "MP4 Box Info:");
    // It stops at the first entry past 992 characters.
    EXPECT_GT(strBoxes.size() + 32, CViewPropFile::kBoxTextMax - 1);
    // Together with the line above, this keeps the length from kBoxTextMax - 32 to kBoxTextMax -
    // 1.
    EXPECT_LT(strBoxes.size(), CViewPropFile::kBoxTextMax);
    EXPECT_NE(strBoxes.find("mdat: 0   mdat: 0   "), std::string::npos);
}

TEST(PropFile, RemoteLinksThroughTheirOwnProtocolsOnly)
{
    LocalSite local;
    ASSERT_TRUE(local.Start()) << local.site.Error();
    olvar::site::Site& site = local.site;
    testkit::TempDir& dir = local.dir;
    const std::string strMp4 = H264Mp4();
    ASSERT_TRUE(site.PutFile("/media/clip.mp4", testkit::ReadFile(strMp4)));
    // MP4 bytes under a .ts name are enough here, since the segment must not be requested at all.
    ASSERT_TRUE(site.PutFile("/media/seg.ts", testkit::ReadFile(strMp4)));

    // An HTTP link: boxes by ranged requests, FFmpeg opens the address itself.
    std::vector<FilePropRow> rows = ProbeOf(site.Url("/media/clip.mp4"));
    EXPECT_EQ(Value(rows, "MP4 Box Info:").rfind("ftyp: ", 0), 0u);
    EXPECT_EQ(Value(rows, "Stream Num:"), "2");

    // A local playlist may not make FFmpeg fetch from the network.
    const std::string strList = dir.Path() + "/list.m3u8";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // list before it is probed.
    std::ofstream(strList) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n" << site.Url("/media/seg.ts")
                           << "\n#EXT-X-ENDLIST\n";
    site.ClearJournal();
    rows = ProbeOf(strList);
    EXPECT_EQ(site.JournalCount("/media/seg.ts"), 0u);
}

TEST(PropFile, WorkerProbesThePathAndIsJoined)
{
    const std::string strMp4 = H264Mp4();
    ASSERT_FALSE(strMp4.empty());
    LocalSite local;
    ASSERT_TRUE(local.Start()) << local.site.Error();
    olvar::site::Site& site = local.site;
    testkit::TempDir& dir = local.dir;
    ASSERT_TRUE(site.PutFile("/slow.h264", "x"));
    site.SetFault("/slow.h264", olvar::site::Fault::Delay(60000));

    WidgetRoot root(800, 600);
    auto* pPanel = root.Add(new CViewPropFile(root.inst), R"({"viewBaseProps":{"viewRect":"0,0,600,400"}})");
    std::vector<std::string> lst = root.Frame();
    EXPECT_EQ(Count(lst, "text Waiting..."), 1);
    // The worker runs under its own name.
    EXPECT_TRUE(WaitFor([] {
        bool bNamed = false;
        if (DIR* d = opendir("/proc/self/task")) {
            while (dirent* e = readdir(d)) {
                std::string strName;
                // A file that cannot be opened, as for the "." entry or a thread that has just
                // ended, leaves strName empty.
                std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), strName);
                bNamed = bNamed || strName == CViewPropFile::kThreadName;
            }
            closedir(d);
        }
        return bNamed;
    }));

    ASSERT_EQ(pPanel->SetPath(strMp4.c_str()), 0);
    // Waiting for m_bBusy to clear as well means the refusal on the next line comes from the
    // repeated path and not from a probe still running.
    ASSERT_TRUE(WaitFor([&] { return !pPanel->Rows().empty() && !pPanel->m_bBusy; }));
    EXPECT_EQ(pPanel->SetPath(strMp4.c_str()), BV_ERR_FAILED);
    lst = root.Frame();
    EXPECT_EQ(Count(lst, "text Stream Num: "), 1);
    // In the draw record a space separates the text from its size, so the closing space keeps a
    // value such as 25 from being counted as 2.
    EXPECT_EQ(Count(lst, "text 2 "), 1);
    EXPECT_EQ(Count(lst, "text Waiting..."), 0);

    // A stalled remote open does not keep the panel from going.
    ASSERT_EQ(pPanel->SetPath(site.Url("/slow.h264").c_str()), 0);
    // The request must have arrived before the panel is deleted; otherwise the worker might not
    // have begun the open, and the stall would go untested.
    ASSERT_TRUE(site.WaitForRequests("/slow.h264", 1));
    root.main->DeleteChild(pPanel);
    site.ClearFaults();
}

TEST(PropFileGl, PanelDrawsItsRows)
{
    const std::string strMp4 = H264Mp4();
    ASSERT_FALSE(strMp4.empty());
    DrawEnv env(640, 480);
    REQUIRE_GL(env);
    GlRoot g(env);
    auto* pPanel = g.Add(new CViewPropFile(g.inst), R"({"viewBaseProps":{"viewRect":"0,0,640,480",
        "colorFill":"0.1,0.1,0.1,1","colorText":"1,1,1,1","textHeight":14,"textAlign":"Top"}})");
    ASSERT_EQ(pPanel->SetPath(strMp4.c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return !pPanel->Rows().empty() && !pPanel->m_bBusy; }));
    g.Frame();
    env.Dump("prop_file");
    // Ink in the first label and in its value 150 pixels further right.
    auto ink = [&](int l, int t, int r, int b) {
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x)
                if (!Near(env.At(x, y), 26, 26, 26, 255, 30))
                    return true;
        return false;
    };
    EXPECT_TRUE(ink(8, 4, 100, 20));
    EXPECT_TRUE(ink(158, 4, 400, 20));
    EXPECT_TRUE(ink(8, 24, 100, 40));
    EXPECT_GT(pPanel->m_nContentHeight, 400);  // the scroll bar's range
}
