/*
 * Feeds CWebdavData hand-written XML, then checks Load and CWebdavFile::Put over real HTTP. The
 * parse tests need no server: they hand a string to Parse and walk the node tree that grows under
 * GetRoot(). The live tests share one WebdavServer, which the fixture fills with a small music
 * folder before starting it. Each live test builds its own client objects, and two of them also
 * aim at a port with no server to see how a failed connection is reported.
 */
#include "media/net/CWebdavData.h"

#include "foundation/BVDefine.h"
#include "tests/media/DownTestKit.h"
#include "tests/media/SambaServer.h"
#include "tests/media/WebdavServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace mediatest;

namespace {

// Parses under the root node and passes the byte count explicitly. The result is 0 or a BV_ERR
// code, and the tree stays in dav for the caller to inspect.
int32_t ParseText(CWebdavData& dav, const std::string& strText)
{
    return dav.Parse(dav.GetRoot(), strText.c_str(), int64_t(strText.size()));
}

}  // namespace

TEST(WebdavParse, ElementsTextAttributesAndStops)
{
    {
        CWebdavData dav;
        EXPECT_EQ(ParseText(dav, "<a><b>x</b><c/></a>"), 0);
        CWebdavNode* a = dav.GetRoot()->Child("a");
        ASSERT_NE(a, nullptr);
        // Both forms of element become children in document order: b with its text, and the
        // self-closing c with no children.
        ASSERT_EQ(a->lstChild.size(), 2u);
        EXPECT_EQ(a->lstChild[0]->strName, "b");
        EXPECT_EQ(a->lstChild[0]->strText, "x");
        EXPECT_EQ(a->lstChild[1]->strName, "c");
        EXPECT_TRUE(a->lstChild[1]->lstChild.empty());
        EXPECT_EQ(a->pParent, dav.GetRoot());
    }
    {
        CWebdavData dav;
        EXPECT_EQ(ParseText(dav, "<D:multistatus xmlns:D=\"DAV:\" a=\"1\" a=\"2\"></D:multistatus>"), 0);
        CWebdavNode* m = dav.GetRoot()->Child("D:multistatus");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->mapAttr["xmlns:D"], "DAV:");
        // A repeated attribute is no error; the later value replaces the earlier one.
        EXPECT_EQ(m->mapAttr["a"], "2");
    }
    {
        // Mixed content stops the parse with 0, keeping what was built.
        CWebdavData dav;
        EXPECT_EQ(ParseText(dav, "<a>x<b/></a><z/>"), 0);
        CWebdavNode* a = dav.GetRoot()->Child("a");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->strText, "x");
        // The parse ended at <b/>, inside a, so the sibling z after it was never reached.
        EXPECT_EQ(dav.GetRoot()->Child("z"), nullptr);
    }
    {
        // Indentation between tags does not stop the parse; comments are skipped.
        CWebdavData dav;
        EXPECT_EQ(ParseText(dav, "<a>\r\n  <!-- note -->\n  <b>1</b>\n  <c>2</c>\n</a>\n"), 0);
        CWebdavNode* a = dav.GetRoot()->Child("a");
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(a->lstChild.size(), 2u);
        EXPECT_EQ(a->lstChild[1]->strText, "2");
    }
    // Each of these runs out or goes wrong before an element is complete: text with no tag around
    // it, a tag without its closing bracket, and text with no end tag after it.
    const char* bad[] = {"text first", "<a", "<a>no end"};
    for (const char* szBad : bad) {
        CWebdavData dav;
        EXPECT_EQ(ParseText(dav, szBad), (int32_t)BV_ERR_FAILED) << szBad;
    }
}

// One input is 200000 levels deep, the other 50000 siblings wide. A parser that used a stack frame
// per level or per sibling could overflow here. Both trees are also destroyed at the end of the
// test, so tearing down the deep one must cope as well.
TEST(WebdavParse, DeepAndLongAnswersNeedNoDeepStack)
{
    std::string strDeep, strLong = "<list>";
    for (int i = 0; i < 200000; i++)
        strDeep += "<n>";
    for (int i = 0; i < 50000; i++)
        strLong += "<r><h>/f" + std::to_string(i) + "</h></r>";
    strLong += "</list>";
    CWebdavData deep, wide;
    EXPECT_EQ(ParseText(deep, strDeep), (int32_t)BV_ERR_FAILED);  // never closed: ends without text
    EXPECT_EQ(ParseText(wide, strLong), 0);
    EXPECT_EQ(wide.GetRoot()->Child("list")->lstChild.size(), 50000u);
}

namespace {

class WebdavLive : public ::testing::Test
{
protected:
    // Runs once for the suite. The files are written before Start, and the result is only
    // remembered here; SetUp turns a failed start into a failure of each test.
    static void SetUpTestSuite()
    {
        s_pSrv = new WebdavServer;
        std::filesystem::create_directories(s_pSrv->Root() + "/music/pop");
        testkit::WriteFile(s_pSrv->Root() + "/music/a.mp3", std::string(1234, 'a'));
        testkit::WriteFile(s_pSrv->Root() + "/music/b.txt", "hello");
        s_bUp = s_pSrv->Start();
    }
    static void TearDownTestSuite()
    {
        delete s_pSrv;
        s_pSrv = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test talks to a server
        // that is not there.
        if (!s_bUp)
            FAIL() << "lighttpd did not start";
    }
    static WebdavServer* s_pSrv;
    static bool s_bUp;
    LogCapture m_log;
};
WebdavServer* WebdavLive::s_pSrv = nullptr;
bool WebdavLive::s_bUp = false;

}  // namespace

TEST_F(WebdavLive, PropfindListingWithBasicAuth)
{
    CWebdavData dav;
    EXPECT_EQ(dav.Load(s_pSrv->Url("/music/").c_str()), 0);
    // An empty root gives nullptr instead of calling front() on an empty list, and the assertion
    // below then ends the test.
    CWebdavNode* pMulti = dav.GetRoot()->lstChild.empty() ? nullptr : dav.GetRoot()->lstChild.front();
    ASSERT_NE(pMulti, nullptr);
    EXPECT_EQ(pMulti->strName, "D:multistatus");
    std::vector<std::string> lstHref;
    for (CWebdavNode* pResp : pMulti->lstChild)
        if (CWebdavNode* pHref = pResp->Child("D:href"))
            lstHref.push_back(pHref->strText);
    // Hrefs come back as absolute paths on the server. The folder is listed with a trailing slash,
    // the file without one.
    EXPECT_NE(std::find(lstHref.begin(), lstHref.end(), "/music/a.mp3"), lstHref.end()) << lstHref.size();
    EXPECT_NE(std::find(lstHref.begin(), lstHref.end(), "/music/pop/"), lstHref.end());

    // Without the password the server answers with an error page, not XML.
    CWebdavData denied;
    EXPECT_EQ(denied.Load(s_pSrv->Url("/music/", "dav:wrong").c_str()), (int32_t)BV_ERR_FAILED);
    EXPECT_TRUE(denied.GetRoot()->lstChild.empty());
}

TEST_F(WebdavLive, AnHtmlAnswerFailsWithTheTreeUntouched)
{
    testkit::LoopbackServer html;
    // The error handler replaces a refusal with status 200 and an HTML body, so Load cannot tell
    // the failure from the status and has to judge the content.
    html.Http().set_error_handler([](const httplib::Request&, httplib::Response& res) {
        res.status = 200;
        res.set_content("<html><body>Not WebDAV</body></html>", "text/html");
    });
    ASSERT_TRUE(html.Start());
    CWebdavData dav;
    ASSERT_EQ(dav.Load(s_pSrv->Url("/music/").c_str()), 0);
    // The first Load succeeded, so this count describes a real listing. The failed Load must leave
    // the same number of nodes under the root.
    size_t nBefore = dav.GetRoot()->lstChild.size();
    EXPECT_EQ(dav.Load(html.Url("/dav/").c_str()), (int32_t)BV_ERR_FAILED);
    EXPECT_EQ(dav.GetRoot()->lstChild.size(), nBefore);
    int nDead = FreePort();
    // A refused connection gives BV_ERR_FAILED from Load, whereas Put below reports BV_ERR_NETWORK
    // for it.
    EXPECT_EQ(dav.Load(("http://127.0.0.1:" + std::to_string(nDead) + "/").c_str()), (int32_t)BV_ERR_FAILED);
}

TEST_F(WebdavLive, PutUploadsWithBasicAuthAndReportsFailures)
{
    // The target is put together from folder and file name: "/music/" and "note.txt" end up as
    // music/note.txt under the served root. The upload stays there for the rest of the suite,
    // which is harmless because the listing test only looks for particular entries.
    CWebdavFile file("/music/", s_pSrv->Server(), "dav", "davpw");
    EXPECT_EQ(file.Init(), 0);
    std::string strText = "uploaded text";
    EXPECT_EQ(file.Put(strText.c_str(), int64_t(strText.size()), "note.txt"), 0);
    EXPECT_EQ(testkit::ReadFile(s_pSrv->Root() + "/music/note.txt"), strText);

    CWebdavFile wrong("/music/", s_pSrv->Server(), "dav", "nope");
    // The server answers but refuses the password, so this is BV_ERR_FAILED. BV_ERR_NETWORK is for
    // the case below, where nobody answers.
    EXPECT_EQ(wrong.Put("x", 1, "other.txt"), (int32_t)BV_ERR_FAILED);
    EXPECT_FALSE(std::filesystem::exists(s_pSrv->Root() + "/music/other.txt"));
    CWebdavFile dead("/", "http://127.0.0.1:" + std::to_string(FreePort()), "dav", "davpw");
    EXPECT_EQ(dead.Put("x", 1, "x.txt"), (int32_t)BV_ERR_NETWORK);
}
