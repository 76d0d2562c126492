// Every local form a link may take (./, /, \, a drive letter, file://) is
// read from disk by the downloaders the feeder routes it to, never sent to
// the network. On Linux '\' and "C:" are ordinary name characters: such a
// link names a file of exactly that name, relative to the working folder.
#include "media/net/CDownHttpBase.h"
#include "media/net/CDownHttpLib.h"
#include "media/net/CDownHttpWeb.h"

#include "foundation/CBaseInst.h"
#include "tests/media/DownTestKit.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace mediatest;

namespace {

// Runs the test inside a folder of its own, so relative forms resolve there.
class InFolder
{
public:
    InFolder()
    {
        char sz[4096];
        m_strOld = getcwd(sz, sizeof(sz)) != nullptr ? sz : ".";
        m_bOk = chdir(m_dir.Path().c_str()) == 0;
    }
    ~InFolder() { EXPECT_EQ(chdir(m_strOld.c_str()), 0); }
    testkit::TempDir& Dir() { return m_dir; }
    bool Ok() const { return m_bOk; }

private:
    testkit::TempDir m_dir;
    std::string m_strOld;
    bool m_bOk = false;
};

}  // namespace

TEST(DownLocalPath, EveryLocalFormIsReadFromDisk)
{
    InFolder here;
    ASSERT_TRUE(here.Ok());
    const std::string strData = Pattern(70000);
    testkit::WriteFile(here.Dir().File("clip.mp4"), strData);
    testkit::WriteFile(here.Dir().File("\\clip.mp4"), strData);
    testkit::WriteFile(here.Dir().File("C:\\clip.mp4"), strData);
    const std::string strAbs = here.Dir().File("clip.mp4");
    struct Case
    {
        std::string strUrl;
        std::string strPath;  // what LocalPath answers
    } cases[] = {
        {"./clip.mp4", "./clip.mp4"},
        {strAbs, strAbs},
        {"\\clip.mp4", "\\clip.mp4"},
        {"C:\\clip.mp4", "C:\\clip.mp4"},
        {"file://" + strAbs, strAbs},
    };
    CBaseInst inst;
    for (const Case& c : cases) {
        EXPECT_EQ(CDownHttpBase::LocalPath(c.strUrl.c_str()), c.strPath);
        RecordSink sink;
        CDownHttpWeb web(&inst, &sink);  // the feeder's main downloader
        CDownHttpLib lib(&inst, &sink);  // its second channel
        for (CDownHttpBase* pDown : {static_cast<CDownHttpBase*>(&web), static_cast<CDownHttpBase*>(&lib)}) {
            sink.Clear();
            EXPECT_EQ(pDown->Open(c.strUrl.c_str(), nullptr, 0, 0, 0), BV_OK) << c.strUrl;
            EXPECT_EQ(sink.Bytes(), strData) << c.strUrl;
            EXPECT_EQ(sink.LastFlags(), BV_FLAG_FINISHED) << c.strUrl;
            sink.Clear();
            EXPECT_EQ(pDown->Open(c.strUrl.c_str(), nullptr, 60000, 0, 0), BV_OK) << c.strUrl;
            EXPECT_EQ(sink.Bytes(), strData.substr(60000)) << c.strUrl;
            EXPECT_EQ(pDown->Down(c.strUrl.c_str()), strData) << c.strUrl;
        }
    }
    // Names that are none of these forms are not local.
    for (const char* szUrl : {"clip.mp4", "http://127.0.0.1:9/clip.mp4", "smb://h/s/clip.mp4", ""})
        EXPECT_EQ(CDownHttpBase::LocalPath(szUrl), "") << szUrl;
}
