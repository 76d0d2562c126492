/*
 * Builds small archives with minizip, unpacks them with CMiniZip and inspects the files left on
 * disk. MakeZip writes the entries, Unzip takes the archive, an optional target folder and an
 * optional single output file, and the result is read back either raw with testkit::ReadFile or
 * decoded with Plain. The cases cover naming rules, damaged data, memory use, existing links and
 * the size cap. Several of them show that a skipped or dropped entry still lets the call answer
 * BV_OK, while an unreadable archive or an exceeded cap makes it fail.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/BVDefine.h"
#include "foundation/BVUtilFile.h"
#include "foundation/CBaseFile.h"
#include "foundation/CMiniZip.h"
#include "tests/kit/TestKit.h"

using testkit::TempDir;
using testkit::TempHome;

namespace {

struct Entry
{
    std::string name;
    std::string data;
    bool badCrc = false;
};

// Writes an archive with exactly the given entry names (folder entries end
// in '/'); badCrc stores the entry with a wrong checksum.
void MakeZip(const std::string& path, const std::vector<Entry>& entries)
{
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    for (const Entry& e : entries) {
        zip_fileinfo info{};
        if (e.badCrc) {
            // The final argument 1 selects raw mode with method 0 (stored). In raw mode minizip
            // does not work out the size and checksum itself, so the caller has to supply both
            // when closing the entry, which is what makes a wrong checksum possible.
            ASSERT_EQ(zipOpenNewFileInZip2(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1), ZIP_OK);
            zipWriteInFileInZip(zf, e.data.data(), (unsigned)e.data.size());
            uLong crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), (uInt)e.data.size());
            // The XOR with a non-zero value flips bits of the true checksum, so the stored one can
            // never match the data.
            zipCloseFileInZipRaw(zf, e.data.size(), crc ^ 0x5555);
        } else {
            ASSERT_EQ(zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                            Z_DEFLATED, Z_BEST_SPEED, 1), ZIP_OK);
            // An empty entry, such as a folder, is still opened and closed, so it gets its own
            // record in the archive without any data.
            if (!e.data.empty())
                zipWriteInFileInZip(zf, e.data.data(), (unsigned)e.data.size());
            zipCloseFileInZip(zf);
        }
    }
    // Closing writes the central directory at the end of the file; a reader needs it to find the
    // entries.
    zipClose(zf, nullptr);
}

std::string Plain(const std::string& path)
{
    CBaseFile f(path.c_str(), true, -1);
    return f.GetBuff() != nullptr ? std::string(f.GetData(), (size_t)f.GetBuffSize()) : "<none>";
}

}  // namespace

TEST(MiniZip, UnpacksBesideTheArchiveWithoutFolderEntries)
{
    TempHome home;
    std::string zip = home.AppFolder() + "pack.zip";
    // No folder has an entry of its own here, so a/b/c has to be created from the path of
    // deep.json.
    MakeZip(zip, {{"top.json", "{\"a\":1}"}, {"a/b/c/deep.json", "{\"d\":2}"}, {"a/x.ttf", "FONT"},
                  {".hidden", "h"}, {"a/.DS_Store", "junk"}, {".git/config", "c"}});
    CMiniZip unzip;
    ASSERT_EQ(unzip.Unzip(zip.c_str(), nullptr, nullptr), BV_OK);
    // With no target given, the output folder is the archive path without its extension: pack.zip
    // unpacks into pack/.
    std::string out = home.AppFolder() + "pack/";
    EXPECT_EQ(Plain(out + "top.json"), "{\"a\":1}");
    EXPECT_EQ(Plain(out + "a/b/c/deep.json"), "{\"d\":2}");
    // JSON comes out scrambled, the font plain
    EXPECT_NE(testkit::ReadFile(out + "top.json"), "{\"a\":1}");
    EXPECT_EQ(testkit::ReadFile(out + "a/x.ttf"), "FONT");
    // hidden file names: kept at the top, dropped inside folders
    EXPECT_TRUE(FileExists((out + ".hidden").c_str()));
    EXPECT_FALSE(FileExists((out + "a/.DS_Store").c_str()));
    EXPECT_EQ(Plain(out + ".git/config"), "c");  // the rule looks at the file's own name
    // Entries pass through a name ending in .part; none may remain once the file is complete.
    EXPECT_FALSE(FileExists((out + "top.json.part").c_str()));
}

TEST(MiniZip, ArgumentErrorsAndTarget)
{
    TempHome home;
    CMiniZip unzip;
    EXPECT_EQ(unzip.Unzip(nullptr, nullptr, nullptr), BV_ERR_BADARG);
    EXPECT_EQ(unzip.Unzip("pack.zip", nullptr, nullptr), BV_ERR_BADARG);
    // The only dot stands before the last slash, so it belongs to the folder and the archive name
    // itself has no extension.
    EXPECT_EQ(unzip.Unzip("/tmp.d/pack", nullptr, nullptr), BV_ERR_BADARG);
    // A missing archive answers BV_ERR_FAILED, so BV_ERR_BADARG here shows that the overlong
    // target is refused before the archive is opened.
    EXPECT_EQ(unzip.Unzip("/x.zip", std::string(600, 'a').c_str(), nullptr), BV_ERR_BADARG);

    std::string zip = home.AppFolder() + "p.zip";
    // The folder has its own entry ahead of its file, which must neither fail the call nor get in
    // the way of dir/f.txt.
    MakeZip(zip, {{"dir/", ""}, {"dir/f.txt", "F"}});
    std::string target = home.AppFolder() + "elsewhere/";
    ASSERT_EQ(unzip.Unzip(zip.c_str(), target.c_str(), nullptr), BV_OK);
    EXPECT_EQ(Plain(target + "dir/f.txt"), "F");
}

TEST(MiniZip, UnsafeNamesAreSkipped)
{
    TempHome home;
    std::string zip = home.AppFolder() + "evil.zip";
    // The names climb out with slashes or backslashes, start at the root, carry a drive letter or
    // are just "..". The two good ones show that a backslash alone and two dots inside a longer
    // name are no reason to refuse.
    MakeZip(zip, {{"../escape.json", "x"}, {"a/../../escape2.json", "x"}, {"/abs.json", "x"},
                  {"..\\win.json", "x"}, {"a\\..\\..\\win2.json", "x"}, {"C:\\drive.json", "x"},
                  {"sub\\ok.json", "fine"}, {"..", "x"}, {"ok..name.json", "dots"}});
    CMiniZip unzip;
    ASSERT_EQ(unzip.Unzip(zip.c_str(), nullptr, nullptr), BV_OK);
    std::string app = home.AppFolder();
    for (const char* name : {"escape.json", "escape2.json", "win.json", "win2.json"}) {
        EXPECT_FALSE(FileExists((app + name).c_str())) << name;
        // One step up from evil/ is the app folder; this checks Documents, one step further up.
        EXPECT_FALSE(FileExists((home.Path() + "/Documents/" + name).c_str())) << name;
    }
    EXPECT_FALSE(FileExists("/abs.json"));
    EXPECT_EQ(Plain(app + "evil/sub/ok.json"), "fine");  // backslash read as a folder separator
    EXPECT_EQ(Plain(app + "evil/ok..name.json"), "dots");
    for (const char* name : {"../x", "a/../b", "/x", "..\\x", "C:x", ""})
        EXPECT_EQ(CMiniZip::SafeEntryName(name), "") << name;
    // The returned name has its backslashes turned into slashes, so the rest of the unpacking sees
    // one kind of separator.
    EXPECT_EQ(CMiniZip::SafeEntryName("a\\b/c"), "a/b/c");
}

TEST(MiniZip, MacForkFolderNeedsItsOwnEntry)
{
    TempHome home;
    CMiniZip unzip;
    std::string with = home.AppFolder() + "with.zip";
    // The folder's own entry comes first and lets b.json through. The name ._a starts with a dot
    // inside a folder, so the rule for hidden names still drops it.
    MakeZip(with, {{"__MACOSX/", ""}, {"__MACOSX/._a", "fork"}, {"__MACOSX/b.json", "B"}});
    ASSERT_EQ(unzip.Unzip(with.c_str(), nullptr, nullptr), BV_OK);
    EXPECT_EQ(Plain(home.AppFolder() + "with/__MACOSX/b.json"), "B");
    EXPECT_FALSE(FileExists((home.AppFolder() + "with/__MACOSX/._a").c_str()));

    std::string without = home.AppFolder() + "without.zip";
    // Here __MACOSX/ has no entry of its own, so b.json is dropped and the folder is not even
    // created, while real.json after it is still unpacked.
    MakeZip(without, {{"__MACOSX/b.json", "B"}, {"real.json", "R"}});
    ASSERT_EQ(unzip.Unzip(without.c_str(), nullptr, nullptr), BV_OK);
    EXPECT_FALSE(FileExists((home.AppFolder() + "without/__MACOSX").c_str()));
    EXPECT_EQ(Plain(home.AppFolder() + "without/real.json"), "R");
}

TEST(MiniZip, SingleOutputFileTakesTheFontPlain)
{
    TempHome home;
    std::string zip = home.AppFolder() + "font.zip";
    std::string font(100000, '\x7f');
    MakeZip(zip, {{"hanzi.ttf", font}});
    std::string single = home.AppFolder() + "hanzi.ttf";
    CMiniZip unzip;
    // The third argument names the one output file, which takes the entry's data in place of a
    // file under font/.
    ASSERT_EQ(unzip.Unzip(zip.c_str(), nullptr, single.c_str()), BV_OK);
    EXPECT_EQ(testkit::ReadFile(single), font);
    EXPECT_FALSE(FileExists((home.AppFolder() + "font/hanzi.ttf").c_str()));

    // several entries: the last one's content remains
    std::string two = home.AppFolder() + "two.zip";
    MakeZip(two, {{"a.ttf", "first"}, {"b.ttf", "second"}});
    ASSERT_EQ(unzip.Unzip(two.c_str(), nullptr, single.c_str()), BV_OK);
    EXPECT_EQ(testkit::ReadFile(single), "second");
}

TEST(MiniZip, BadCrcEntryIsNotKept)
{
    TempHome home;
    std::string zip = home.AppFolder() + "crc.zip";
    // The third value sets badCrc, so only bad.json is stored with a wrong checksum.
    MakeZip(zip, {{"good.json", "{}"}, {"bad.json", "corrupted?", true}});
    CMiniZip unzip;
    ASSERT_EQ(unzip.Unzip(zip.c_str(), nullptr, nullptr), BV_OK);
    EXPECT_EQ(Plain(home.AppFolder() + "crc/good.json"), "{}");
    // A checksum can be compared only after the whole entry has been read, by which time its data
    // may already be on disk. Neither the final name nor the .part name may be left behind.
    EXPECT_FALSE(FileExists((home.AppFolder() + "crc/bad.json").c_str()));
    EXPECT_FALSE(FileExists((home.AppFolder() + "crc/bad.json.part").c_str()));
}

TEST(MiniZip, BrokenArchivesFailWithoutPartialFiles)
{
    TempHome home;
    std::string app = home.AppFolder();
    CMiniZip unzip;
    testkit::WriteFile(app + "notzip.zip", "this is not an archive at all");
    EXPECT_EQ(unzip.Unzip((app + "notzip.zip").c_str(), nullptr, nullptr), BV_ERR_FAILED);
    EXPECT_EQ(unzip.Unzip((app + "missing.zip").c_str(), nullptr, nullptr), BV_ERR_FAILED);

    // cut in the middle: the central directory is gone
    std::string zip = app + "full.zip";
    std::string a, b;
    for (int i = 0; i < 50000; ++i) {
        // The product wraps at 32 bits and the cast keeps eight bits of the shifted value: for i =
        // 1, 2654435761 >> 13 is 324027, whose low byte is 187.
        a += (char)((i * 2654435761u) >> 13);  // little redundancy: stays large when deflated
        b += (char)((i * 40503u) >> 5);
    }
    MakeZip(zip, {{"a.json", a}, {"b.json", b}});
    std::string bytes = testkit::ReadFile(zip);
    testkit::WriteFile(app + "cut.zip", bytes.substr(0, bytes.size() / 2));
    EXPECT_EQ(unzip.Unzip((app + "cut.zip").c_str(), nullptr, nullptr), BV_ERR_FAILED);
    // The archive has to be rejected before the output folder is made, so a failed call leaves no
    // empty folder.
    EXPECT_FALSE(FileExists((app + "cut").c_str()));

    // data damaged behind an intact directory: the entry is dropped, not half-written
    std::string damaged = bytes;
    // The XOR changes each of these 300 bytes. The directory and b.json stay as they were, so
    // unpacking can drop a.json, carry on and still answer BV_OK.
    for (size_t i = 1000; i < 1300; ++i)  // inside the first entry's data
        damaged[i] = (char)(damaged[i] ^ 0x3c);
    testkit::WriteFile(app + "dmg.zip", damaged);
    EXPECT_EQ(unzip.Unzip((app + "dmg.zip").c_str(), nullptr, nullptr), BV_OK);
    EXPECT_FALSE(FileExists((app + "dmg/a.json").c_str()));
    EXPECT_FALSE(FileExists((app + "dmg/a.json.part").c_str()));
    EXPECT_TRUE(Plain(app + "dmg/b.json") == b);
}

TEST(MiniZip, LargeEntryIsStreamedNotBuffered)
{
    TempDir dir;
    std::string zip = dir.File("bomb.zip");
    const size_t kSize = 192u * 1024 * 1024;
    {
        // The archive is written from a 1 MiB block, because a 192 MiB string in the test would
        // raise the process's peak memory before the measurement starts.
        zipFile zf = zipOpen64(zip.c_str(), APPEND_STATUS_CREATE);
        ASSERT_NE(zf, nullptr);
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip64(zf, "zeros.bin", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                        Z_BEST_SPEED, 1), ZIP_OK);
        std::vector<char> block(1 << 20, 0);
        // kSize is a whole multiple of the block, so 192 writes give exactly the size checked
        // later.
        for (size_t done = 0; done < kSize; done += block.size())
            zipWriteInFileInZip(zf, block.data(), (unsigned)block.size());
        zipCloseFileInZip(zf);
        zipClose(zf, nullptr);
    }
    struct rusage before, after;
    // ru_maxrss is the highest memory use so far and never falls, so the difference between the
    // two readings is the new peak caused by Unzip.
    getrusage(RUSAGE_SELF, &before);
    CMiniZip unzip;
    ASSERT_EQ(unzip.Unzip(zip.c_str(), (dir.Path() + "/out/").c_str(), nullptr), BV_OK);
    getrusage(RUSAGE_SELF, &after);
    struct stat st;
    ASSERT_EQ(stat((dir.Path() + "/out/zeros.bin").c_str(), &st), 0);
    EXPECT_EQ((size_t)st.st_size, kSize);
    // peak memory grows far less than the entry (kilobytes)
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
}

// Links that already exist inside the target are not written through: not a
// linked folder, not a linked part file; a link at the file's own name is
// replaced by the file. Nothing outside the target changes.
TEST(MiniZip, ExistingLinksInsideTheTargetAreNotFollowed)
{
    TempDir dir;
    std::string outside = dir.File("outside");
    std::string target = dir.File("target");
    MakeDirs((outside + "/x").c_str());
    MakeDirs((target + "/x").c_str());
    testkit::WriteFile(outside + "/victim.txt", "keep");
    ASSERT_EQ(symlink(outside.c_str(), (target + "/linked").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/victim.txt").c_str(), (target + "/part.txt.part").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/victim.txt").c_str(), (target + "/named.txt").c_str()), 0);
    // This link lies one level down, so checking only the first folder of an entry's path would
    // not catch it.
    ASSERT_EQ(symlink(outside.c_str(), (target + "/x/deeper").c_str()), 0);
    std::string zip = dir.File("links.zip");
    // The entries marked "evil" and the folder linked/sub/ lead through a linked folder and must
    // be skipped. The "fine" ones must arrive, even where a link already occupies their final or
    // .part name.
    MakeZip(zip, {{"linked/victim.txt", "evil"}, {"linked/new.txt", "evil"}, {"linked/sub/", ""},
                  {"part.txt", "fine"}, {"named.txt", "fine"}, {"x/deeper/new.txt", "evil"}, {"ok/a.txt", "fine"}});
    CMiniZip unzip;
    ASSERT_EQ(unzip.Unzip(zip.c_str(), (target + "/").c_str(), nullptr), BV_OK);
    EXPECT_EQ(testkit::ReadFile(outside + "/victim.txt"), "keep");
    EXPECT_FALSE(FileExists((outside + "/new.txt").c_str()));
    EXPECT_FALSE(FileExists((outside + "/sub").c_str()));
    EXPECT_EQ(testkit::ReadFile(target + "/part.txt"), "fine");
    EXPECT_EQ(testkit::ReadFile(target + "/named.txt"), "fine");
    struct stat st;
    // lstat looks at the name itself. stat would follow a remaining link to victim.txt, which is a
    // regular file too, and the check would pass wrongly.
    ASSERT_EQ(lstat((target + "/named.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(testkit::ReadFile(target + "/ok/a.txt"), "fine");
}

// The total that one archive may write is a setting: an archive past it
// stops with a failure and leaves no part file; within it everything unpacks.
TEST(MiniZip, TotalSizeCapStopsTheArchive)
{
    TempDir dir;
    // The destructor also runs when an ASSERT leaves the test early, so the cap can't carry over
    // into later tests.
    struct Env
    {
        Env() { setenv("OLVAR_UNZIP_MAX_BYTES", "100000", 1); }
        ~Env() { unsetenv("OLVAR_UNZIP_MAX_BYTES"); }
    } env;
    std::string zip = dir.File("cap.zip");
    // The first two entries make 90,000 bytes, within the cap of 100,000. The third would bring
    // the total to 110,000 and stops the run. The single byte of d.bin would still fit, but it is
    // never reached.
    MakeZip(zip, {{"a.bin", std::string(60000, 'a')}, {"b.bin", std::string(30000, 'b')},
                  {"c.bin", std::string(20000, 'c')}, {"d.bin", "d"}});
    CMiniZip unzip;
    std::string out = dir.Path() + "/out/";
    EXPECT_EQ(unzip.Unzip(zip.c_str(), out.c_str(), nullptr), BV_ERR_FAILED);
    EXPECT_EQ(testkit::ReadFile(out + "a.bin").size(), 60000u);
    EXPECT_EQ(testkit::ReadFile(out + "b.bin").size(), 30000u);
    EXPECT_FALSE(FileExists((out + "c.bin").c_str()));
    EXPECT_FALSE(FileExists((out + "c.bin.part").c_str()));
    EXPECT_FALSE(FileExists((out + "d.bin").c_str()));

    // All four entries need 110,001 bytes, which fits now. The same CMiniZip object is used again,
    // so the setting has to take effect between two calls.
    setenv("OLVAR_UNZIP_MAX_BYTES", "200000", 1);
    std::string out3 = dir.Path() + "/out3/";
    EXPECT_EQ(unzip.Unzip(zip.c_str(), out3.c_str(), nullptr), BV_OK);
    EXPECT_EQ(testkit::ReadFile(out3 + "d.bin"), "d");
}
