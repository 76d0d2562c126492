// The lesson content tools on temporary content trees, with the local site as
// content server and web database.
#include "score/tools/CDavaContentTools.h"

#include "foundation/BVDefine.h"
#include "foundation/CBaseFile.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "score/lesson/CViewDavaLesson.h"
#include "tests/kit/TestKit.h"
#include "tests/media/DownTestKit.h"
#include "tools/olvar-site/Site.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using testkit::ReadFile;
using testkit::WriteFile;

// Creates the parent folders first, since the trees here nest files such as sub/a.json in folders
// that do not exist yet. Folders already there are no error, so several files can go into one
// tree.
void Put(const std::string& strPath, const std::string& strText)
{
    fs::create_directories(fs::path(strPath).parent_path());
    WriteFile(strPath, strText);
}

// Moves on one character after a match, so overlapping matches count too: "aa" is found twice in
// "aaa". Callers rely on the exact number to tell one visit of a file from two.
size_t CountOf(const std::string& strText, const std::string& strPart)
{
    size_t n = 0;
    for (size_t p = strText.find(strPart); p != std::string::npos; p = strText.find(strPart, p + 1))
        n++;
    return n;
}

// Members are destroyed in reverse order, so the site goes before the folder it serves. Keep root
// declared ahead of site.
struct ToolsFixture : ::testing::Test
{
    // A port of 0 means the site did not start. The fatal assert then keeps the test body from
    // running against a dead server.
    void SetUp() override
    {
        olvar::site::SiteOptions opt;
        opt.root = root.Path();
        ASSERT_NE(site.Start(opt), 0) << site.Error();
    }
    // Ends with a slash because callers append file names directly. The folder is not created
    // here; Put makes it when a test needs input files in it.
    std::string Tools() const { return home.Path() + "/tools/"; }

    testkit::TempHome home;
    testkit::TempDir root;
    olvar::site::Site site;
};

// Three rows are stored, but just the one with newBook 0 and a level above 0 may be followed. From
// its a.json the check walks into linked files and writes the missing links to peloError.txt.
TEST_F(ToolsFixture, BookLevelCheckReportsOnlyMissingLinksOfCheckedRows)
{
    const std::string strBase = site.Url("/pelo/");
    mediatest::EnvGuard envBase("OLVAR_LESSON_CHECK_BASE", strBase.c_str());
    mediatest::EnvGuard envTools("OLVAR_LESSON_TOOLS_FOLDER", Tools().c_str());
    ASSERT_TRUE(site.PutFile("pelo/pic/ok.png", "picture bytes"));
    // Covers one link form per entry. The full address ending in dav/dadadoriz/pic/ok.png must be
    // found as pic/ok.png under the base, while dav/other/missing.mp3 loses just its dav/ and is
    // looked for as other/missing.mp3. The doubled b2.json link tests repeated visits.
    ASSERT_TRUE(site.PutFile("pelo/lesson/a.json",
                             R"({"mediaFile":"dav/other/missing.mp3","items":[)"
                             R"({"imageFile":"http://cdn.example/dav/dadadoriz/pic/ok.png"},)"
                             R"({"bttnCmmd":"play lesson/m.pbv"},)"
                             R"({"bttnCmmd":"show lesson/b2.json"},{"bttnCmmd":"show lesson/b2.json"},)"
                             R"({"bttnCmmd":"load viewNoFile"}]})"));
    ASSERT_TRUE(site.PutFile("pelo/lesson/b2.json", R"({"imageFile":"pic/ok.png"})"));
    ASSERT_TRUE(site.PutFile("pelo/lesson/m.pbv", "MediaFile=dav/dadadoriz/vid/missing.mp4\nPicFile=pic/ok.png\n"));
    // This file and zero.json name a picture that does not exist, so following either row by
    // mistake would also add lines to the error report.
    ASSERT_TRUE(site.PutFile("pelo/lesson/new.json", R"({"imageFile":"gone.png"})"));
    ASSERT_TRUE(site.PutFile("pelo/lesson/zero.json", R"({"imageFile":"gone.png"})"));
    auto& db = site.Db();
    ASSERT_TRUE(db.Insert("book_level", {{"book", "u"}, {"newBook", "0"}, {"level", "1"}, {"url", "Level 1 lesson/a.json"}}));
    ASSERT_TRUE(db.Insert("book_level", {{"book", "u"}, {"newBook", "1"}, {"level", "2"}, {"url", "lesson/new.json"}}));
    ASSERT_TRUE(db.Insert("book_level", {{"book", "u"}, {"newBook", "0"}, {"level", "0"}, {"url", "lesson/zero.json"}}));

    mediatest::LogCapture log;
    CDavaContentTools tools(nullptr);
    tools.m_strDbBase = site.Url("/");
    ASSERT_EQ(tools.CheckBookLevels(), BV_OK);

    // The test never sets these two bases itself; after the run both equal the address given
    // through the environment guard.
    EXPECT_EQ(tools.m_strViewBase, strBase);
    EXPECT_EQ(tools.m_strHttpBase, strBase);
    // children first: the media file's line, then the root's own link
    EXPECT_EQ(ReadFile(Tools() + "peloError.txt"),
              strBase + "lesson/m.pbv\nMediaFile=dav/dadadoriz/vid/missing.mp4\n" + strBase + "vid/missing.mp4\n\n" +
                  strBase + "lesson/a.json\ndav/other/missing.mp3\n" + strBase + "other/missing.mp3\n\n");
    // Two buttons link to b2.json, yet it is logged once: a file already visited is not read
    // again, which also keeps files that link to each other from looping.
    EXPECT_EQ(CountOf(log.All(), "Json File: " + strBase + "lesson/b2.json"), 1u);
    EXPECT_TRUE(log.Has("load view load viewNoFile error!"));
    // The error report alone could not show this: the site's journal proves the skipped rows'
    // files were not even requested.
    EXPECT_EQ(site.JournalCount("new.json"), 0u);
    EXPECT_EQ(site.JournalCount("zero.json"), 0u);
    EXPECT_EQ(tools.m_mapFolders.count("dav/other"), 1u);
}

// Pictures and media are served under /c/ and JSON files under /v/, with different bases set for
// them. ok.png exists just under the first and b.json just under the second, so mixing up the
// bases would raise the miss count above one.
TEST_F(ToolsFixture, LinkCheckOfFolderLogsMissingLinks)
{
    testkit::TempDir tree;
    Put(tree.File("sub/a.json"), R"({"imageFile":"ok.png","items":[{"mediaFile":"lost.mp4"},)"
                                 R"({"bttnCmmd":"load onlyView"},{"jsonFile":"b.json"}]})");
    Put(tree.File("b.json"), "not json");
    ASSERT_TRUE(site.PutFile("c/ok.png", "x"));
    ASSERT_TRUE(site.PutFile("v/b.json", "{}"));

    mediatest::LogCapture log;
    CDavaContentTools tools(nullptr);
    tools.m_strHttpBase = site.Url("/c/");
    tools.m_strViewBase = site.Url("/v/");
    ASSERT_EQ(tools.CheckLinksInFolder(tree.Path() + "/"), BV_OK);
    // Just lost.mp4 counts. The load command without a file and the file that fails to parse are
    // logged but leave the counter alone.
    EXPECT_EQ(tools.m_nMissed, 1);
    EXPECT_TRUE(log.Has("The link missed: " + tree.File("sub/a.json") + " lost.mp4"));
    EXPECT_TRUE(log.Has("load view load onlyView error!"));
    // a file that does not parse is logged and skipped
    EXPECT_TRUE(log.Has("Json parse: " + tree.File("b.json")));
}

// Works in two passes: LowerCaseTree renames what is on disk, then CleanTree rewrites the links
// inside the files to match. The check that Book is gone needs a case-sensitive file system, where
// Book and book are different names.
TEST_F(ToolsFixture, LowerCaseRenamesFilesBeforeFoldersAndLowersLinks)
{
    testkit::TempDir tree;
    const std::string strTree = tree.Path() + "/";
    // a folder beside the tree whose path the lower-casing leaves as it is
    const fs::path outDir = fs::temp_directory_path() / ("olvar-lc-out-" + std::to_string(::getpid()));
    const std::string strOutside = (outDir / "keep.json").string();
    // The destructor removes the outside folder even when a failed ASSERT returns early. The
    // error_code form of remove_all reports failure without throwing, which matters inside a
    // destructor.
    struct Cleanup { fs::path p; ~Cleanup() { std::error_code ec; fs::remove_all(p, ec); } } cleanup{outDir};
    Put(strOutside, R"({"imageFile":"Big.PNG"})");
    Put(tree.File("Book/Lesson.JSON"),
        R"({"imageFile":"Pic/X.PNG","jsonFile":"Book/Other.Json","items":[{"bttnCmmd":"show Book/Deep/Media.PBV"},)"
        R"({"bttnCmmd":"open ../escape.json"},{"bttnCmmd":"open )" + strOutside + R"("}]})");
    Put(tree.File("Book/Deep/Media.PBV"), "Title=Keep Case\nMediaFile=Vid/A.MP4\n");

    mediatest::LogCapture log;
    CDavaContentTools tools(nullptr);
    // Both bases point at the tree itself, so links resolve to files on disk and not to the site.
    tools.m_strViewBase = strTree;
    tools.m_strHttpBase = strTree;
    ASSERT_EQ(tools.LowerCaseTree(strTree), BV_OK);
    // The deepest folder must come first. Renaming Book/ before Book/Deep/ would leave the
    // recorded path of the inner folder pointing nowhere.
    EXPECT_EQ(tools.m_lstFolder, (std::vector<std::string>{strTree + "Book/Deep/", strTree + "Book/"}));
    EXPECT_TRUE(fs::exists(tree.File("book/lesson.json")));
    EXPECT_TRUE(fs::exists(tree.File("book/deep/media.pbv")));
    EXPECT_FALSE(fs::exists(tree.File("Book")));

    ASSERT_EQ(tools.CleanTree(strTree), BV_OK);
    // Loads the file again from disk, so the checks see what CleanTree saved and not what it held
    // in memory.
    CDornJson doc;
    CJsonNode* pRoot = doc.LoadFile(tree.File("book/lesson.json").c_str());
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(pRoot->FindItem("imageFile")->GetValue(), "pic/x.png");
    EXPECT_EQ(pRoot->FindItem("jsonFile")->GetValue(), "book/other.json");
    EXPECT_EQ(pRoot->FindNode("items")->Children()[0]->FindItem("bttnCmmd")->GetValue(), "show book/deep/media.pbv");
    // In a media file the value of MediaFile is lowered, but the Title is text for people and
    // keeps its capitals.
    EXPECT_EQ(ReadFile(tree.File("book/deep/media.pbv")), "Title=Keep Case\nMediaFile=vid/a.mp4\n");
    EXPECT_EQ(tools.CleanMediaFile(tree.File("none.pbv")), BV_ERR_NOTHANDLED);
    // a ".." link is refused; a file reached outside the content folders is read, never written
    EXPECT_TRUE(log.Has("It refused the path ../escape.json"));
    EXPECT_TRUE(log.Has("Json File: " + strOutside));
    // Had this file been cleaned like those in the tree, Big.PNG would now read big.png.
    EXPECT_EQ(ReadFile(strOutside), R"({"imageFile":"Big.PNG"})");
}

TEST_F(ToolsFixture, PictureSizesFilledForPngJpegWebp)
{
    struct Pic { const char* name; const char* args; };
    // Each name carries the picture's size, and the three sizes differ, so a value written to the
    // wrong item shows up.
    const Pic pics[] = {{"tools_40x30.png", "-f lavfi -i color=c=red:s=40x30 -frames:v 1 -c:v png"},
                        {"tools_48x32.jpg", "-f lavfi -i color=c=blue:s=48x32 -frames:v 1 -c:v mjpeg -pix_fmt yuvj420p"},
                        {"tools_24x16.webp", "-f lavfi -i color=c=green:s=24x16 -frames:v 1 -c:v libwebp"}};
    for (const Pic& pic : pics) {
        std::string strPath = testkit::MediaFixture(pic.name, pic.args);
        ASSERT_FALSE(strPath.empty()) << pic.name;
        ASSERT_TRUE(site.PutFile(std::string("c/") + pic.name, ReadFile(strPath)));
    }
    testkit::TempDir tree;
    Put(tree.File("sub/p.json"), R"({"items":[{"imageFile":"tools_40x30.png"},{"imageFile":"tools_48x32.jpg"},)"
                                 R"({"imageFile":"tools_24x16.webp"},{"imageFile":"tools_40x30.png","imageSize":"1x1"},)"
                                 R"({"imageFile":"absent.png"}]})");
    CDavaContentTools tools(nullptr);
    tools.m_strHttpBase = site.Url("/c/");
    ASSERT_EQ(tools.FillImageSizesInFolder(tree.Path() + "/"), BV_OK);

    CDornJson doc;
    CJsonNode* pItems = doc.LoadFile(tree.File("sub/p.json").c_str())->FindNode("items");
    // One value per item, in file order. The fourth names the 40x30 picture but already has 1x1,
    // which must survive; the fifth picture is absent, so its size stays empty.
    const char* const want[] = {"40x30", "48x32", "24x16", "1x1", ""};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(pItems->Children()[i]->GetString("imageSize"), want[i]) << i;
    EXPECT_EQ(tools.FillImageSizesInFile(tree.File("none.json")), BV_ERR_NOTHANDLED);
}

TEST_F(ToolsFixture, FileListAndBookCopyFromFixtureTexts)
{
    mediatest::EnvGuard envTools("OLVAR_LESSON_TOOLS_FOLDER", Tools().c_str());
    CDavaContentTools tools(nullptr);
    // unreadable input texts
    EXPECT_EQ(tools.CopyBookFiles(), BV_ERR_NOTHANDLED);
    // Neither book.txt nor filesize.txt exists yet. The same object is used again below, so a
    // failed call must not spoil later ones.
    EXPECT_EQ(tools.MakeVideoFileList(), BV_ERR_NOTHANDLED);

    Put(Tools() + "book/ukulele/a/one.json", "one");
    Put(Tools() + "book/ukulele/two.png", "two");
    Put(Tools() + "book/guitar/three.json", "three");
    // book/ukulele/../../secret.txt leads to this file. Because it really exists, its absence from
    // the copy shows the path was refused and not merely missing.
    Put(Tools() + "secret.txt", "secret");
    // Mixes the line forms the reader must take: a key before the path, a trailing comma, no
    // quotes, and both line endings. The guitar file exists and is listed, yet it must not be
    // copied.
    Put(Tools() + "book.txt", "\"file\": \"book/ukulele/a/one.json\",\r\n"
                              "book/ukulele/two.png\r\n"
                              "\"book/ukulele/v.mp4\"\n"
                              "\"book/guitar/three.json\"\n"
                              "\"book/ukulele/../../secret.txt\"\n"
                              "\"book/ukulele/absent.json\"\n");
    ASSERT_EQ(tools.CopyBookFiles(), BV_OK);
    EXPECT_EQ(ReadFile(Tools() + "book_new/book/ukulele/a/one.json"), "one");
    EXPECT_EQ(ReadFile(Tools() + "book_new/book/ukulele/two.png"), "two");
    EXPECT_FALSE(fs::exists(Tools() + "book_new/book/guitar"));
    EXPECT_FALSE(fs::exists(Tools() + "book_new/secret.txt"));
    EXPECT_FALSE(fs::exists(Tools() + "book_new/book/ukulele/absent.json"));
    EXPECT_TRUE(fs::exists(Tools() + "book_Err.txt"));

    // The first line becomes video/a.mp4 with size 1234, losing its leading blanks and "./". The
    // picture and the line without a size are left out.
    const std::string strSizes = "  1234 ./video/a.mp4\n99 ./audio/b.mp3\r\n55 ./pic/c.png\nbroken.mp4\n";
    const std::string strSizePath = home.AppFolder() + "appvideo/filesize.txt";
    fs::create_directories(home.AppFolder() + "appvideo");
    ASSERT_GE(CBaseFile::SaveWhole(strSizePath.c_str(), strSizes.data(), int64_t(strSizes.size())), 0);
    ASSERT_EQ(tools.MakeVideoFileList(), BV_OK);
    // Compares the whole text, so record order, spacing and sizes written as plain numbers are all
    // fixed by this check.
    EXPECT_EQ(ReadFile(Tools() + "videoFiles.json"),
              R"({"table":"video_files","record":[{"file":"video/a.mp4","size":1234},{"file":"audio/b.mp3","size":99}]})");
}

}  // namespace

TEST_F(ToolsFixture, TheLessonPageRunsTheToolsAsItsOwnOperations)
{
    std::string strPath = testkit::MediaFixture("tools_40x30.png", "-f lavfi -i color=c=red:s=40x30 -frames:v 1 -c:v png");
    ASSERT_FALSE(strPath.empty());
    ASSERT_TRUE(site.PutFile("c/tools_40x30.png", ReadFile(strPath)));
    testkit::TempDir tree;
    Put(tree.File("p.json"), R"({"items":[{"imageFile":"tools_40x30.png"}]})");
    CViewInst inst;
    CViewDavaLesson page(&inst);
    // The base is set through the accessor but the work is started on the page. The size can be
    // filled in just when both reach the same tools object.
    page.ContentTools().m_strHttpBase = site.Url("/c/");
    ASSERT_EQ(page.FillImageSizesInFolder(tree.Path() + "/"), BV_OK);
    CDornJson doc;
    EXPECT_EQ(doc.LoadFile(tree.File("p.json").c_str())->FindNode("items")->Children()[0]->GetString("imageSize"),
              "40x30");
    // The tools keep their state for the page: the same object every time.
    EXPECT_EQ(&page.ContentTools(), &page.ContentTools());
}
