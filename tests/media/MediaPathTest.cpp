/*
 * Compares folder listings from local disk, SMB, WebDAV and a cloud drive with the exact text
 * entries expected. Each test builds a small tree or starts a loopback server, then lists it
 * through the general functions, the protocol's own one, or both. Entries carry their data in the
 * text, as in "file:NAMEsize:N" and "path:NAME", with "fdid:ID" added for the cloud, while
 * subfolder listings drop the prefix. Failures must give an empty list, in some cases with an
 * error code or a log line as well.
 */
#include "media/net/BVMediaPath.h"

#include "foundation/BVUtilFile.h"
#include "media/net/CCloudClient.h"
#include "tests/media/DownTestKit.h"
#include "tests/media/SambaServer.h"
#include "tests/media/WebdavServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace mediatest;
namespace fs = std::filesystem;

// Runs against a temporary home, so the expected paths do not depend on the user's real folders.
TEST(MediaPath, TopFolderIsMusicPicturesMovies)
{
    testkit::TempHome home;
    BVPathList lst = ListTopFolder(nullptr, nullptr);
    ASSERT_EQ(lst.size(), 3u);
    EXPECT_EQ(lst[0], "path:" + home.Path() + "/Music");
    EXPECT_EQ(lst[1], "path:" + home.Path() + "/Pictures");
    EXPECT_EQ(lst[2], "path:" + home.Path() + "/Videos");
    // A local path as the first argument changes nothing: the same three home folders come back.
    EXPECT_EQ(ListTopFolder("/some/where/", nullptr), lst);
}

// The tree mixes entries that must be listed with ones that must be left out: an unlisted file
// type, a hidden file, symbolic links, and folders without media.
TEST(MediaPath, LocalFolders)
{
    testkit::TempDir dir;
    std::string d = dir.Path() + "/";
    testkit::WriteFile(d + "notes.txt", "12345");
    testkit::WriteFile(d + "clip.mp4", std::string(300, 'v'));
    testkit::WriteFile(d + "letter.docx", "doc");
    testkit::WriteFile(d + "LIVE.TS", std::string(188, 'G'));
    testkit::WriteFile(d + ".hidden.mp4", "h");
    fs::create_directories(d + "shows");
    testkit::WriteFile(d + "shows/ep1.mkv", "mkv");
    fs::create_directories(d + "empty");
    fs::create_directories(d + "holder/inner");
    fs::create_directories(d + "docs");
    testkit::WriteFile(d + "docs/a.pdf", "pdf");
    fs::create_symlink(d + "clip.mp4", d + "link.mp4");
    fs::create_directory_symlink(d + "shows", d + "linked shows");

    BVPathList lst = ListFolderFiles(d.c_str(), nullptr, nullptr);
    // In byte order "LIVE.TS" comes before "clip.mp4", and "file:" before "path:". Left out are
    // letter.docx, the hidden file, both links and the folders docs and empty. The size is the
    // file's length in bytes, such as 188 for LIVE.TS.
    EXPECT_EQ(lst, (BVPathList{"file:LIVE.TSsize:188", "file:clip.mp4size:300", "file:notes.txtsize:5",
                               "path:holder", "path:shows"}));
    // "disc://" and a missing trailing '/' reach the same folder.
    EXPECT_EQ(ListFolderFiles(("disc://" + dir.Path()).c_str(), nullptr, nullptr), lst);

    // Without the media filter, docs and empty appear too, but the linked folder still does not.
    EXPECT_EQ(ListSubFolders(d.c_str(), nullptr, false, nullptr), (BVPathList{"docs", "empty", "holder", "shows"}));
    // Two entries keep the folder's own order.
    BVPathList lstMedia = ListSubFolders(("file://" + d).c_str(), nullptr, true, nullptr);
    std::sort(lstMedia.begin(), lstMedia.end());
    EXPECT_EQ(lstMedia, (BVPathList{"holder", "shows"}));
    // The folder holder contains only an empty subfolder, so a subfolder alone is enough to count.
    // A PDF is not, and a missing folder answers false.
    EXPECT_TRUE(HasMediaFiles(d + "holder"));
    EXPECT_FALSE(HasMediaFiles(d + "empty"));
    EXPECT_FALSE(HasMediaFiles(d + "docs"));
    EXPECT_FALSE(HasMediaFiles(d + "missing"));

    // Created only now, so the lines it holds come from the missing folder and not from the
    // listings above. The errno 2 in the message is ENOENT on Linux.
    LogCapture log;
    EXPECT_TRUE(ListFolderFiles((d + "missing/").c_str(), nullptr, nullptr).empty());
    EXPECT_TRUE(log.Has("MediaPath: L")) << log.All();
    EXPECT_TRUE(log.Has("Open path " + d + "missing/ failed! errno 2")) << log.All();
}

// The shared tree is written before the server starts. It holds a subfolder, two files that must
// be listed and two that must not.
TEST(MediaPath, SmbShares)
{
    SambaServer srv;
    fs::create_directories(srv.MediaDir() + "/music/pop");
    testkit::WriteFile(srv.MediaDir() + "/music/song.mp3", std::string(4000, 's'));
    testkit::WriteFile(srv.MediaDir() + "/music/LIVE.TS", "ts");
    testkit::WriteFile(srv.MediaDir() + "/music/film.webm", std::string(77, 'w'));
    testkit::WriteFile(srv.MediaDir() + "/music/list.doc", "d");
    ASSERT_TRUE(srv.Start()) << srv.Log();
    std::string strUrl = srv.Url("media", "music/");
    BVPathList lst = ListFolderFiles(strUrl.c_str(), nullptr, nullptr);
    // The upper-case TS file has an extension of three characters with its dot: not listed here.
    EXPECT_EQ(lst, (BVPathList{"file:film.webmsize:77", "file:song.mp3size:4000", "path:pop"}));
    EXPECT_EQ(ListSubFolders(strUrl.c_str(), nullptr, false, nullptr), (BVPathList{"pop"}));
    // For an SMB address the top folder is the content of that folder, not the three folders of
    // the home.
    EXPECT_EQ(ListTopFolder(strUrl.c_str(), nullptr), lst);

    LogCapture log;
    int nErr = 0;
    EXPECT_TRUE(ListSmbFolder(srv.Url("media", "nothing/").c_str(), false, &nErr).empty());
    EXPECT_EQ(nErr, -1);
    EXPECT_TRUE(log.Has("smb2_opendir failed!")) << log.All();
    // Reset, so that the -1 left by the previous call cannot satisfy the next check.
    nErr = 0;
    // The login is part of the URL here. Only the sign of the error is checked, not its exact
    // value.
    EXPECT_TRUE(ListSmbFolder(srv.Url("private", "", "root:bad").c_str(), false, &nErr).empty());
    EXPECT_LT(nErr, 0);
    // Text that is not an SMB address gives an empty list, and the error pointer may be null.
    EXPECT_TRUE(ListSmbFolder("no url", false, nullptr).empty());
}

// WebDAV entries hold the full path on the server, and the listed folder appears among its own
// entries as "/music/".
TEST(MediaPath, WebdavFolders)
{
    WebdavServer srv;
    fs::create_directories(srv.Root() + "/music/pop");
    testkit::WriteFile(srv.Root() + "/music/a.mp3", std::string(1234, 'a'));
    testkit::WriteFile(srv.Root() + "/music/b.txt", "hello");
    ASSERT_TRUE(srv.Start());
    BVPathList lst = ListWebdavFolder(srv.Url("/music/").c_str(), false);
    EXPECT_EQ(lst, (BVPathList{"file:/music/a.mp3size:1234", "file:/music/b.txtsize:5", "path:/music/",
                               "path:/music/pop/"}));
    // With names only, the prefixes and sizes are gone and a folder is known by its trailing
    // slash. The order changes as well: "/music/" now sorts first, where "file:" used to put the
    // files ahead of it.
    BVPathList lstNames = ListWebdavFolder(srv.Url("/music/").c_str(), true);
    EXPECT_EQ(lstNames, (BVPathList{"/music/", "/music/a.mp3", "/music/b.txt", "/music/pop/"}));
    EXPECT_TRUE(ListWebdavFolder(srv.Url("/missing/").c_str(), false).empty());
}

namespace {

// Loopback stand-in of the cloud drive's open API.
class CloudStandIn
{
public:
    // Plays both steps of a cloud listing: the refresh token "good" is exchanged for the access
    // token "acc", which the list route then demands as a bearer token. The routes are added
    // before the server starts, and the test must check m_bUp before using it.
    CloudStandIn()
    {
        m_srv.Http().Post("/oauth/access_token", [](const httplib::Request& req, httplib::Response& res) {
            // Matches the JSON as plain text, including the space after the colon, so a client
            // that formats its body differently gets a 401.
            if (req.body.find("\"refresh_token\": \"good\"") == std::string::npos) {
                res.status = 401;
                return;
            }
            res.set_content("{\"access_token\": \"acc\"}", "application/json");
        });
        m_srv.Http().Post("/file/list", [this](const httplib::Request& req, httplib::Response& res) {
            // Stored before the authorization check, so the body of a refused request can be
            // inspected too. Tests read it after the listing call has returned.
            m_strLastBody = req.body;
            if (req.get_header_value("Authorization") != "Bearer acc") {
                res.status = 401;
                return;
            }
            // Season 1 has no size and is expected back as a folder. CAPS.MP4, with its upper-case
            // extension, and .mp4, with nothing before the dot, are expected to be dropped, which
            // leaves three of the five items.
            res.set_content("{\"items\": [{\"name\": \"clip.mp4\", \"file_id\": \"f1\", \"size\": 2048},"
                            "{\"name\": \"Season 1\", \"file_id\": \"d1\"},"
                            "{\"name\": \"CAPS.MP4\", \"file_id\": \"f2\", \"size\": 5},"
                            "{\"name\": \".mp4\", \"file_id\": \"f3\", \"size\": 5},"
                            "{\"name\": \"a.mkv\", \"file_id\": \"f4\", \"size\": 9}]}",
                            "application/json");
        });
        m_bUp = m_srv.Start();
    }
    testkit::LoopbackServer m_srv;
    std::string m_strLastBody;
    bool m_bUp = false;
};

}  // namespace

TEST(MediaPath, CloudFolders)
{
    CloudStandIn api;
    ASSERT_TRUE(api.m_bUp);
    // Declared before the clients, so the address is in place when they are created and is
    // restored only after they are destroyed.
    EnvGuard base("OLVAR_CLOUD_API_BASE", api.m_srv.Url("").c_str());
    testkit::TempHome home;
    CCloudClient cloud("good", "drive9");
    // A file item followed by a folder item: the folder's size starts at 0. Not sorted.
    EXPECT_EQ(ListFolderFiles("alip://", "/top/Movies", &cloud),
              (BVPathList{"file:clip.mp4size:2048fdid:f1", "path:Season 1fdid:d1", "file:a.mkvsize:9fdid:f4"}));
    // Only the last part of "/top/Movies" is sent as the parent name.
    EXPECT_NE(api.m_strLastBody.find("\"parent_name\": \"Movies\""), std::string::npos) << api.m_strLastBody;
    EXPECT_NE(api.m_strLastBody.find("\"drive_id\": \"drive9\""), std::string::npos);
    EXPECT_EQ(ListSubFolders("alip://", "Movies", false, &cloud), (BVPathList{"Season 1fdid:d1"}));
    EXPECT_EQ(ListTopFolder("alip://", &cloud).size(), 3u);
    // The token route answers this refresh token with a 401, so no access token is issued and the
    // listing stays empty. A null client gives the same result.
    CCloudClient refused("bad", "drive9");
    EXPECT_TRUE(ListCloudFolder("x", false, &refused).empty());
    EXPECT_TRUE(ListCloudFolder("x", false, nullptr).empty());
}
