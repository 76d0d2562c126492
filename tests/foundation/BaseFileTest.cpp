/*
 * Checks CBaseFile on real files, comparing what it hands to callers with the raw bytes on disk.
 * Most tests create a temporary home or folder, write through one object and read back through
 * another or through testkit::ReadFile. Files in the program's own folders are stored xored unless
 * their path matches an exception, and files elsewhere must stay byte-exact. The last constructor
 * argument selects the read mode: -1 loads the whole file, 0 keeps no buffer and a positive value
 * sets the window size. The plain-files switch and the added folders are static, so they outlive
 * single objects.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "foundation/BVUtilFile.h"
#include "foundation/CBaseFile.h"
#include "tests/kit/TestKit.h"

using testkit::TempDir;
using testkit::TempHome;

namespace {

// Xor is its own inverse, so this gives the expected disk bytes from plain text without going
// through CBaseFile.
std::string Xor(const std::string& s)
{
    std::string out(s);
    for (char& c : out)
        c = (char)(c ^ kScrambleKey);
    return out;
}

// Returns the bytes as they lie on disk, still scrambled where the rule applies. The file is
// closed first so that no buffered data is missing from the read.
std::string WriteThrough(const std::string& path, const std::string& data)
{
    CBaseFile f(path.c_str(), false, 0);
    EXPECT_EQ(f.Write(data.data(), (int)data.size()), (int)data.size());
    EXPECT_EQ(f.GetLength(), (int64_t)data.size());
    f.Close();
    return testkit::ReadFile(path);
}

// The marker keeps a failed load apart from an empty file, which has a buffer of size 0. The
// explicit size keeps zero bytes inside the content.
std::string LoadWhole(const std::string& path)
{
    CBaseFile f(path.c_str(), true, -1);
    if (f.GetBuff() == nullptr)
        return "<null>";
    return std::string(f.GetData(), (size_t)f.GetBuffSize());
}

}  // namespace

TEST(BaseFile, OwnFileIsStoredXoredAndReadsBackPlain)
{
    TempHome home;
    std::string path = home.AppFolder() + "state.json";
    std::string text = "{\"a\":\"x\"}\n\x01\xff";
    std::string disk = WriteThrough(path, text);
    ASSERT_EQ(disk.size(), text.size());  // no header
    EXPECT_EQ(disk, Xor(text));
    EXPECT_EQ(LoadWhole(path), text);
}

TEST(BaseFile, ScrambleRuleByNameInsideTheAppFolder)
{
    TempHome home;
    const std::string app = home.AppFolder();
    struct Case { const char* name; bool scrambled; };
    // The exceptions are case-sensitive, so A.MP4 is scrambled and m.mp4 is not. They also match
    // before the last extension and in folder names, as x.mp4.json and dir.mp4/state.json show.
    const Case cases[] = {
        {"a.json", true},        {"a.m3u8", true},        {"seg.ts", true},
        {"a.mov", true},         {"a.mkv", true},         {"a.flv", true},
        {"A.MP4", true},         {"x.mp4.json", false},   {"Music.sounds/a.json", false},
        {"p.zip", false},        {"f.ttf", false},        {"l.dll", false},
        {"l.so", false},         {"m.mp4", false},        {"m.mp3", false},
        {"w.wav", false},        {"dir.mp4/state.json", false},
    };
    for (const Case& c : cases) {
        std::string path = app + c.name;
        // Some case names contain a subfolder, which must exist before the file can be opened for
        // writing.
        MakeDirs(path.substr(0, path.rfind('/')).c_str());
        std::string disk = WriteThrough(path, "plain");
        EXPECT_EQ(disk, c.scrambled ? Xor("plain") : std::string("plain")) << c.name;
        EXPECT_EQ(LoadWhole(path), "plain") << c.name;
        // Asks the rule directly as well, so that it cannot drift from what the write did.
        EXPECT_EQ(CBaseFile::ShouldScramble(path.c_str()), c.scrambled) << c.name;
    }
}

TEST(BaseFile, UserFilesOutsideOwnFoldersStayByteExact)
{
    TempHome home;
    TempDir dir;
    std::string bytes;
    // 7 is odd, so every run of 256 bytes holds each byte value once, and any altered value would
    // show.
    for (int i = 0; i < 4096; ++i)
        bytes += (char)(i * 7);
    // These extensions are scrambled inside the app folder, so only the location can keep them
    // plain here.
    for (const char* name : {"movie.mkv", "clip.ts", "list.json"}) {
        std::string path = dir.File(name);
        testkit::WriteFile(path, bytes);
        EXPECT_EQ(LoadWhole(path), bytes) << name;
        EXPECT_EQ(WriteThrough(path, bytes), bytes) << name;
    }
    // ".." cannot make an outside path look like an own one, nor the reverse
    std::string sneaky = home.AppFolder() + "../outside.json";
    EXPECT_FALSE(CBaseFile::ShouldScramble(sneaky.c_str()));
    // Folder x is not created here, so the path has to be resolved without relying on it being on
    // disk.
    std::string inside = home.Path() + "/Documents/x/../olvarvideo/in.json";
    EXPECT_TRUE(CBaseFile::ShouldScramble(inside.c_str()));
}

TEST(BaseFile, ResourcesBesideTheExecutableAreOwnFiles)
{
    char exe[4096] = {0};
    // readlink adds no terminator; the zeroed array and the byte held back provide it.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    std::string dir(exe);
    dir.erase(dir.rfind('/') + 1);
    EXPECT_EQ(GetResourceFolder(), dir + "resources/");
    EXPECT_TRUE(CBaseFile::ShouldScramble((dir + "resources/icons/a.json").c_str()));
    // Shares the leading text of the resource folder but not the slash, so a bare prefix
    // comparison would wrongly accept it.
    EXPECT_FALSE(CBaseFile::ShouldScramble((dir + "resources-old/a.json").c_str()));
    EXPECT_FALSE(CBaseFile::ShouldScramble((dir + "a.json").c_str()));
}

TEST(BaseFile, PlainFilesSwitchAndAddedFolders)
{
    TempHome home;
    TempDir dir;
    std::string own = home.AppFolder() + "s.json";
    // The switch is static and would outlast this test; it must go back to false, or later tests
    // would find plain bytes where they expect scrambled ones.
    CBaseFile::SetPlainFiles(true);
    EXPECT_FALSE(CBaseFile::ShouldScramble(own.c_str()));
    CBaseFile::SetPlainFiles(false);
    EXPECT_TRUE(CBaseFile::ShouldScramble(own.c_str()));

    EXPECT_FALSE(CBaseFile::ShouldScramble(dir.File("r.json").c_str()));
    // The same path is asked before and after, so the added folder alone changes the answer.
    CBaseFile::AddOwnFolder(dir.Path().c_str());
    EXPECT_TRUE(CBaseFile::ShouldScramble(dir.File("r.json").c_str()));
    EXPECT_FALSE(CBaseFile::ShouldScramble((dir.Path() + "-other/r.json").c_str()));
}

// A caller can treat the buffer as an empty C string and still tell an empty file from a failed
// load, which gives null.
TEST(BaseFile, EmptyFileLoadsAsSingleZeroByte)
{
    TempHome home;
    std::string path = home.AppFolder() + "empty.json";
    testkit::WriteFile(path, "");
    CBaseFile f(path.c_str(), true, -1);
    ASSERT_NE(f.GetBuff(), nullptr);
    EXPECT_EQ(f.GetBuffSize(), 0);
    EXPECT_EQ(f.GetBuff()[0], 0);
}

TEST(BaseFile, BufferedWindowsAndCallerReads)
{
    TempHome home;
    std::string path = home.AppFolder() + "data.bin";
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += (char)('a' + i % 26);
    WriteThrough(path, text);

    CBaseFile f(path.c_str(), true, 16);
    EXPECT_EQ(f.GetLength(), 1000);
    EXPECT_EQ(f.ReadBuff(17, 0), nullptr);  // above the buffer: refused
    // Position 5 overlaps the window just read at 0, 500 jumps away from it, and 984 is the last
    // place where 16 of the 1000 bytes remain.
    for (int64_t pos : {0, 5, 500, 984}) {
        uint8_t* p = f.ReadBuff(16, pos);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string((char*)p, 16), text.substr((size_t)pos, 16)) << pos;
    }

    CBaseFile g(path.c_str(), true, 0);
    char buf[64];
    EXPECT_EQ(g.Read(buf, 10, 990), 10);
    EXPECT_EQ(std::string(buf, 10), text.substr(990));
    // A position of -1 reads on from the cursor, which the previous read left at 1000.
    EXPECT_EQ(g.Read(buf, 10, -1), 0);  // end of file
    EXPECT_EQ(g.Seek(100, 0), 100);
    EXPECT_EQ(g.Read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), text.substr(100, 3));
    // Seek returns the offset it was given, not the resulting position 996. The next read asks for
    // 64 bytes and gets the 4 that are left.
    EXPECT_EQ(g.Seek(-4, 2), -4);
    EXPECT_EQ(g.Read(buf, 64), 4);
}

TEST(BaseFile, ReadAfterWholeLoadHandsOutPiecesFromTheCursor)
{
    TempHome home;
    std::string path = home.AppFolder() + "doc.json";
    WriteThrough(path, "0123456789");
    CBaseFile f(path.c_str(), true, -1);
    char buf[4];
    std::string got;
    int n;
    // Once the whole file is loaded, position 0 does not rewind: the calls return 4, 4, 2 and then
    // 0. A rewind would make this loop endless.
    while ((n = f.Read(buf, 4, 0)) > 0)
        got.append(buf, (size_t)n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, "0123456789");
}

TEST(BaseFile, NotOpenAndEmptyWrites)
{
    TempDir dir;
    CBaseFile none(nullptr, true, 100);
    EXPECT_FALSE(none.IsOpen());
    EXPECT_EQ(none.GetBuff(), nullptr);

    CBaseFile missing(dir.File("missing.json").c_str(), true, 8);
    char buf[8];
    EXPECT_EQ(missing.ReadBuff(4, 0), nullptr);
    // Reading without an open file gives -1, apart from the 0 that means end of file; Write
    // reports 0 in the same state.
    EXPECT_EQ(missing.Read(buf, 4), -1);
    EXPECT_EQ(missing.Seek(0, 0), -1);
    EXPECT_EQ(missing.Write("abc", 3), 0);

    // Opening for writing does not create missing parent folders, so nothing can be written.
    CBaseFile bad((dir.Path() + "/no/such/dir/x.json").c_str(), false, 0);
    EXPECT_EQ(bad.Write("abc", 3), 0);

    std::string path = dir.File("zero.json");
    CBaseFile w(path.c_str(), false, 0);
    // A zero length and a null pointer both count as nothing written, and the file stays empty.
    EXPECT_EQ(w.Write("abc", 0), 0);
    EXPECT_EQ(w.Write(nullptr, 3), 0);
    w.Close();
    EXPECT_EQ(testkit::ReadFile(path), "");
}

// Write takes the caller's bytes as const, so scrambling has to happen in a copy, also when the
// data spans several chunks.
TEST(BaseFile, WriteLeavesCallerBytesPlain)
{
    TempHome home;
    std::string path = home.AppFolder() + "big.json";
    std::string data(300000, 'q');  // more than one scramble chunk
    std::string copy = data;
    CBaseFile f(path.c_str(), false, 0);
    EXPECT_EQ(f.Write(data.data(), (int)data.size()), (int)data.size());
    EXPECT_EQ(data, copy);
    f.Close();
    EXPECT_EQ(testkit::ReadFile(path), Xor(data));
}

// The first file is scrambled and the second is plain and shorter. A scramble flag or length kept
// from the first would garble "BB" or report 4.
TEST(BaseFile, SecondOpenReplacesTheStream)
{
    TempHome home;
    std::string a = home.AppFolder() + "a.json", b = home.AppFolder() + "b.mp4";
    WriteThrough(a, "AAAA");
    testkit::WriteFile(b, "BB");
    CBaseFile f(a.c_str(), true, 0);
    EXPECT_EQ(f.GetLength(), 4);
    f.Open(b.c_str(), true);
    EXPECT_FALSE(f.IsScrambled());
    EXPECT_EQ(f.GetLength(), 2);
    char buf[4];
    EXPECT_EQ(f.Read(buf, 4), 2);
    EXPECT_EQ(std::string(buf, 2), "BB");
}

TEST(BaseFile, SeeksPastFourGiBAndRefusesHugeWholeLoads)
{
    TempDir dir;
    std::string path = dir.File("sparse.bin");
    // An offset cut to 32 bits would land at 12345, inside the hole, and miss the mark. The cast
    // comes first so that the product is not computed in int.
    const int64_t far = (int64_t)4 * 1024 * 1024 * 1024 + 12345;
    {
        FILE* fp = fopen(path.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        // Writing after a seek past the end leaves a hole, so the file takes little disk space
        // where the file system supports sparse files.
        ASSERT_EQ(fseeko(fp, (off_t)far, SEEK_SET), 0);
        fputs("MARK", fp);
        fclose(fp);
    }
    CBaseFile f(path.c_str(), true, 0);
    EXPECT_EQ(f.GetLength(), far + 4);
    char buf[4];
    EXPECT_EQ(f.Read(buf, 4, far), 4);
    EXPECT_EQ(std::string(buf, 4), "MARK");
    EXPECT_EQ(f.Seek(far, 0), far);
    EXPECT_EQ(f.Read(buf, 4), 4);

    // a signed 32-bit buffer cannot hold it: refused, not cut
    CBaseFile whole(path.c_str(), true, -1);
    // Only the buffer is refused; the file itself stays open.
    EXPECT_TRUE(whole.IsOpen());
    EXPECT_EQ(whole.GetBuff(), nullptr);
    EXPECT_EQ(whole.GetBuffSize(), 0);
}

TEST(BaseFile, SaveWholeIsAtomicAndReportsFailure)
{
    TempHome home;
    std::string path = home.AppFolder() + "status.json";
    // Success returns the byte count, while each failure below returns -1.
    ASSERT_EQ(CBaseFile::SaveWhole(path.c_str(), "first", 5), 5);
    EXPECT_EQ(LoadWhole(path), "first");
    EXPECT_EQ(testkit::ReadFile(path), Xor("first"));

    // the temporary name is taken by a folder: the write fails, the old file stays
    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0755), 0);
    EXPECT_EQ(CBaseFile::SaveWhole(path.c_str(), "second", 6), -1);
    EXPECT_EQ(LoadWhole(path), "first");
    rmdir((path + ".tmp").c_str());

    // the target is a folder: rename fails, nothing is left behind
    std::string folder = home.AppFolder() + "isdir.json";
    mkdir(folder.c_str(), 0755);
    // The temporary file can be written here, so the failure comes at the rename, and SaveWhole
    // has to delete that file itself.
    EXPECT_EQ(CBaseFile::SaveWhole(folder.c_str(), "x", 1), -1);
    EXPECT_FALSE(FileExists((folder + ".tmp").c_str()));
    EXPECT_EQ(CBaseFile::SaveWhole(nullptr, "x", 1), -1);
}

// Both threads save to one path, so their temporary files compete as well as the target. The texts
// differ in letter and length, which makes a mixed or cut result visible.
TEST(BaseFile, TwoWritersOfOneFileBothSucceed)
{
    TempHome home;
    std::string path = home.AppFolder() + "state.json";
    const std::string a(200000, 'a'), b(150000, 'b');
    // Written by the other thread alone and read only after join, so it needs no lock; this thread
    // counts in nMine.
    int nFailed = 0;
    std::thread other([&] {
        for (int i = 0; i < 100; ++i)
            nFailed += CBaseFile::SaveWhole(path.c_str(), b.data(), (int64_t)b.size()) < 0;
    });
    int nMine = 0;
    for (int i = 0; i < 100; ++i)
        nMine += CBaseFile::SaveWhole(path.c_str(), a.data(), (int64_t)a.size()) < 0;
    other.join();
    EXPECT_EQ(nMine + nFailed, 0);
    std::string strLast = LoadWhole(path);
    EXPECT_TRUE(strLast == a || strLast == b) << "a whole write, never a mix";
    // The last save must not leave its temporary file behind either.
    EXPECT_FALSE(FileExists((path + ".tmp").c_str()));
}
