/*
 * Checks CSmbClient against a live smbd: reading at positions, listing and stat, logins, and opens
 * that must fail. Suite setup puts the files into the share folders once, and the tests only read
 * them, so they do not depend on each other's order. Most go through OpenUrl; the listing test
 * connects to the share step by step.
 */
#include "media/net/CSmbClient.h"

#include "media/net/BVSmbUrl.h"
#include "tests/media/DownTestKit.h"
#include "tests/media/SambaServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

using mediatest::Pattern;
using mediatest::ServerSuite;
using mediatest::SambaServer;

namespace {

class SmbClientTest : public ServerSuite<SambaServer>
{
protected:
    static void SetUpTestSuite()
    {
        // Comes first because the lines below need s_pSrv. The shares are plain folders, so files
        // can be added at this point.
        ServerSuite::SetUpTestSuite();
        std::filesystem::create_directories(s_pSrv->MediaDir() + "/sub dir");
        testkit::WriteFile(s_pSrv->MediaDir() + "/a.bin", Pattern(300000));
        testkit::WriteFile(s_pSrv->MediaDir() + "/sub dir/100% b.txt", "hello");
        testkit::WriteFile(s_pSrv->PrivateDir() + "/secret.txt", "only for root");
    }
    };

}  // namespace

TEST_F(SmbClientTest, ReadsAFileAtPositions)
{
    CSmbClient smb;
    ASSERT_EQ(smb.OpenUrl(s_pSrv->Url("media", "a.bin").c_str()), 0);
    BVSmbStat st;
    ASSERT_EQ(smb.Fstat(st), 0);
    EXPECT_EQ(st.nSize, 300000);
    EXPECT_FALSE(st.bFolder);

    std::string want = Pattern(300000);
    uint8_t buf[1000];
    ASSERT_EQ(smb.ReadAt(buf, 1000, 123456), 1000);
    EXPECT_EQ(std::string((char*)buf, 1000), want.substr(123456, 1000));
    // Only 100 of the 300000 bytes lie past 299900, so the read comes back short.
    EXPECT_EQ(smb.ReadAt(buf, 1000, 299900), 100);
    // ReadAt has moved the file position: this read goes on at 300000.
    EXPECT_EQ(smb.Read(buf, 1000), 0);  // at the end
    EXPECT_EQ(smb.Lseek(10, SEEK_SET), 10);
    ASSERT_EQ(smb.Read(buf, 5), 5);
    EXPECT_EQ(std::string((char*)buf, 5), want.substr(10, 5));
    // Reads are fetched ahead; relative seeks still count from what was handed out.
    EXPECT_EQ(smb.Lseek(100, SEEK_CUR), 115);
    ASSERT_EQ(smb.Read(buf, 8), 8);
    EXPECT_EQ(std::string((char*)buf, 8), want.substr(115, 8));
}

TEST_F(SmbClientTest, NamesWithBlanksAndPercentSigns)
{
    CSmbClient smb;
    // The "% b" in the name is not a percent sign with two hex digits, so it has to reach the
    // server unchanged.
    ASSERT_EQ(smb.OpenUrl(s_pSrv->Url("media", "sub dir/100% b.txt").c_str()), 0);
    uint8_t buf[16];
    ASSERT_EQ(smb.Read(buf, 16), 5);
    EXPECT_EQ(std::string((char*)buf, 5), "hello");
}

TEST_F(SmbClientTest, ListsAFolderAndStatsEntries)
{
    CSmbClient smb;
    ASSERT_TRUE(smb.InitContext());
    ASSERT_EQ(smb.ConnectShare("127.0.0.1", s_pSrv->Port(), "media", BV_SMB_DEFAULT_USER), 0);
    // The empty path is the root of the share.
    ASSERT_EQ(smb.OpenDir(""), 0);
    std::set<std::string> files, folders;
    BVSmbEntry e;
    while (smb.ReadDir(e))
        (e.bFolder ? folders : files).insert(e.strName);
    // Files must match exactly. Folders are only checked for "sub dir", so entries such as "."
    // would do no harm.
    EXPECT_EQ(files, std::set<std::string>{"a.bin"});
    EXPECT_TRUE(folders.count("sub dir"));
    BVSmbStat st;
    ASSERT_EQ(smb.Stat("sub dir", st), 0);
    EXPECT_TRUE(st.bFolder);
    ASSERT_EQ(smb.Stat("sub dir/100% b.txt", st), 0);
    EXPECT_EQ(st.nSize, 5);
}

TEST_F(SmbClientTest, CredentialsAreChecked)
{
    {
        CSmbClient smb;
        EXPECT_EQ(smb.OpenUrl(s_pSrv->Url("private", "secret.txt", "root:pw").c_str()), 0);
    }
    {
        // A wrong password fails; it must not fall back to a guest session.
        CSmbClient smb;
        EXPECT_LT(smb.OpenUrl(s_pSrv->Url("private", "secret.txt", "root:wrong").c_str()), 0);
        EXPECT_FALSE(smb.IsOpen());
    }
    {
        CSmbClient smb;
        // Without user info the login is not root, and the private share takes neither guests nor
        // other users.
        EXPECT_LT(smb.OpenUrl(s_pSrv->Url("private", "secret.txt").c_str()), 0);
    }
}

TEST_F(SmbClientTest, FailuresAreClean)
{
    // In turn: a missing file, an unknown share, no share at all, a port without a listener, and
    // text that is no URL.
    const std::string bad[] = {
        s_pSrv->Url("media", "missing.bin"),
        s_pSrv->Url("nosuchshare", "a.bin"),
        "smb://127.0.0.1:" + std::to_string(s_pSrv->Port()),  // no share
        "smb://127.0.0.1:" + std::to_string(mediatest::FreePort()) + "/media/a.bin",  // nobody listens
        "no scheme",
    };
    for (const std::string& url : bad) {
        CSmbClient smb;
        EXPECT_LT(smb.OpenUrl(url.c_str()), 0) << url;
        uint8_t b[4];
        // -1 and not 0, which a caller would take for the end of a file.
        EXPECT_EQ(smb.Read(b, 4), -1) << url;
    }
}
