/*
 * Checks the file helpers: where the user's folders lie, how paths are tested and created, and how
 * files, text lines and the clipboard are read and written. Most cases run in a TempHome, so the
 * folders follow a temporary home directory. The return values need care, since the helpers
 * variously answer with status codes, byte counts or plain truth values.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "foundation/BVDefine.h"
#include "foundation/BVUtilFile.h"
#include "tests/kit/TestKit.h"

using testkit::TempHome;

TEST(UtilFile, AppFolderFollowsHomeAndXdgDocuments)
{
    TempHome home;
    EXPECT_EQ(GetAppFolder(), home.Path() + "/Documents/olvarvideo/");

    // user-dirs.dirs moves the documents folder
    MakeDirs((home.Path() + "/.config").c_str());
    testkit::WriteFile(home.Path() + "/.config/user-dirs.dirs",
                       "# comment\nXDG_MUSIC_DIR=\"$HOME/Tunes\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    // The same process gets a new answer, so the folder is not fixed at the first call.
    EXPECT_EQ(GetAppFolder(), home.Path() + "/Docs/olvarvideo/");

    char buf[4096];
    EXPECT_EQ(GetAppFolderPath(buf, sizeof(buf)), BV_OK);
    EXPECT_EQ(std::string(buf), home.Path() + "/Docs/olvarvideo/");
    EXPECT_EQ(GetAppFilePath(buf, sizeof(buf), "bvdebug"), BV_OK);
    EXPECT_EQ(std::string(buf), home.Path() + "/Docs/olvarvideo/bvdebug");

    // a buffer too small is refused and left empty, never cut
    char small[8];
    // The path doesn't fit into eight bytes. The buffer is emptied, so a caller who ignores the
    // error gets no partial path.
    EXPECT_EQ(GetAppFolder(small, sizeof(small)), BV_ERR_OVERFLOW);
    EXPECT_STREQ(small, "");

    EXPECT_EQ(GetSysFolder(BV_FOLDER_MUSIC), home.Path() + "/Tunes/");
    // The file has no line for this folder, so the usual name below the home folder is used,
    // unlike Music, which was moved to Tunes.
    EXPECT_EQ(GetSysFolder(BV_FOLDER_MOVIES), home.Path() + "/Videos/");
    EXPECT_EQ(GetSysFolder(BV_FOLDER_DOWNLOADS), home.Path() + "/Downloads/");
    // An unknown folder number gives the app folder instead of an error.
    EXPECT_EQ(GetSysFolder(99), GetAppFolder());
    EXPECT_EQ(GetSysFolderPath(buf, sizeof(buf), BV_FOLDER_PICTURES), BV_OK);
    EXPECT_EQ(std::string(buf), home.Path() + "/Pictures/");
}

TEST(UtilFile, ContainerFolderNamesTheRealUserFolder)
{
    // For a container path only the last folder name is kept and placed below the given home. The
    // other two paths just gain a closing slash where it is missing.
    EXPECT_EQ(RebuildUserFolder("/Users/ann/Library/Containers/app/Data/Music", "/Users/ann"), "/Users/ann/Music/");
    EXPECT_EQ(RebuildUserFolder("/home/ann/Music/", "/home/ann"), "/home/ann/Music/");
    EXPECT_EQ(RebuildUserFolder("/srv/media/Music", "/home/ann"), "/srv/media/Music/");
}

TEST(UtilFile, ParentSegmentsAreFoundWholeOnly)
{
    // A segment counts only when it is exactly two dots; the empty segment in "a//../b" doesn't
    // hide it.
    for (const char* sz : {"..", "../x", "a/..", "a/../b", "a//../b"})
        EXPECT_TRUE(HasParentSegment(sz)) << sz;
    for (const char* sz : {"", "a", "a..b", "...", "a/.../b", "..a/b", "a/b..", "./a"})
        EXPECT_FALSE(HasParentSegment(sz)) << sz;
}

TEST(UtilFile, MakeDirsCreatesEveryComponent)
{
    TempHome home;
    std::string base = home.Path() + "\\a\\b\\c";
    // The result tells whether the path already existed, not whether creating it worked: this call
    // makes all three folders and answers false, and the repeated call below answers true.
    EXPECT_FALSE(MakeDirs(base.c_str()));
    struct stat st;
    ASSERT_EQ(stat((home.Path() + "/a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(MakeDirs((home.Path() + "/a/b/c").c_str()));
    EXPECT_FALSE(MakeDirs("nodir"));
    EXPECT_FALSE(FileExists("nodir"));
    EXPECT_FALSE(MakeDirs(nullptr));

    // overlong paths are refused, not cut to a shorter existing path
    std::string fresh = home.Path() + "/long";
    std::string longPath = fresh;
    while (longPath.size() < 3000)
        longPath += "/segment";
    EXPECT_FALSE(MakeDirs(longPath.c_str()));
    // Not even the first folder may appear, so the length has to be checked before anything is
    // created.
    EXPECT_FALSE(FileExists(fresh.c_str()));
}

TEST(UtilFile, WholeFileReadAndWrite)
{
    TempHome home;
    std::string app = home.AppFolder();
    // A name without a folder is placed in the app folder, and the result is the number of bytes
    // written.
    EXPECT_EQ(WriteWholeFile("note.txt", "hello", 5), 5);
    EXPECT_EQ(testkit::ReadFile(app + "note.txt"), "hello");

    char* data = nullptr;
    EXPECT_EQ(ReadWholeFile("note.txt", &data), 5);
    ASSERT_NE(data, nullptr);
    // The comparison relies on a terminating zero after the five bytes, which the returned count
    // leaves out.
    EXPECT_STREQ(data, "hello");
    // The buffer belongs to the caller and has to be released with delete[].
    delete[] data;

    // absolute names are taken as they are
    std::string abs = home.Path() + "/abs.bin";
    // The explicit length 3 keeps the zero byte in the middle; without it the string would end
    // after "a".
    std::string bytes("a\0b", 3);
    EXPECT_EQ(WriteWholeFile(abs.c_str(), bytes.data(), 3), 3);
    data = nullptr;
    EXPECT_EQ(ReadWholeFile(abs.c_str(), &data), 3);
    EXPECT_EQ(std::string(data, 3), bytes);
    delete[] data;

    // This address is never read. It is only a mark that would change if a failed read wrote to
    // the output pointer.
    char* untouched = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(ReadWholeFile("missing.json", &untouched), -1);
    EXPECT_EQ(untouched, reinterpret_cast<char*>(0x1));
    EXPECT_EQ(ReadWholeFile(home.Path().c_str(), &data), -1);  // a folder
    EXPECT_EQ(WriteWholeFile((home.Path() + "/no/such/dir/f").c_str(), "x", 1), -1);
}

TEST(UtilFile, ReadLineSplitsOnAnyBreak)
{
    char buf[16];
    // The expected n counts the line and its break: "abc\r\ndef" gives 3 + 2 = 5, the offset where
    // the next line starts.
    struct { const char* text; int count; int n; const char* line; } table[] = {
        {"abc\r\ndef", 8, 5, "abc"},
        {"abc\ndef", 7, 4, "abc"},
        {"abc\rdef", 7, 4, "abc"},
        {"abcdef", 6, 6, "abcdef"},
        {"ab\r\n", 3, 3, "ab"},   // count ends between \r and \n
        {"", 0, 0, ""},
    };
    for (auto& row : table) {
        // Filling the buffer first makes a missing terminator show up as trailing Z characters.
        std::memset(buf, 'Z', sizeof(buf));
        EXPECT_EQ(ReadLine(row.text, row.count, buf, sizeof(buf)), row.n) << row.text;
        EXPECT_STREQ(buf, row.line);
    }
    EXPECT_EQ(ReadLine(nullptr, 5, buf, sizeof(buf)), 0);
    // the line does not fit: the count is still answered, the buffer untouched
    std::strcpy(buf, "keep");
    // Twenty characters and the break make 21, so a caller can still move on past a line that was
    // too long for its buffer.
    EXPECT_EQ(ReadLine("0123456789abcdefghij\n", 21, buf, 8), 21);
    EXPECT_STREQ(buf, "keep");
}

TEST(UtilFile, NoCaseCompareAndClipboard)
{
    // As with strcmp, 0 means equal, so the result must not be used directly as a truth value.
    EXPECT_EQ(StrNoCaseEqual("Hello", "hELLO"), 0);
    EXPECT_EQ(StrNoCaseEqual("Hell", "hello world"), 0);  // prefix counts as equal
    EXPECT_EQ(StrNoCaseEqual("abc", "abd"), 1);
    EXPECT_EQ(StrNoCaseEqual(nullptr, "a"), 1);

    EXPECT_EQ(SetClipboardText(nullptr, 0), BV_ERR_BADARG);
    EXPECT_EQ(SetClipboardText("x", 1), BV_OK);
    char buf[8];
    EXPECT_EQ(GetClipboardText(nullptr, 8), BV_ERR_BADARG);
    EXPECT_EQ(GetClipboardText(buf, 0), BV_ERR_BADARG);
    EXPECT_EQ(SetPasteboardText("clipboard text"), BV_OK);
    // Clipboard text is cut to fit, unlike the folder paths: eight bytes hold seven characters and
    // the terminator, and the count leaves the terminator out.
    EXPECT_EQ(GetClipboardText(buf, sizeof(buf)), 7);
    EXPECT_STREQ(buf, "clipboa");

    char login[64];
    EXPECT_EQ(GetLoginName(login, sizeof(login)), BV_OK);
    EXPECT_GT(std::strlen(login), 0u);
}
