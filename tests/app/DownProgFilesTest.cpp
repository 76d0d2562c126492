// The resource-download view's developer file list on a temporary files folder,
// with the MD5 checked against the md5sum tool.
#include "app/update/CViewDavaDownProg.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewInst.h"
#include "tests/gui/GuiTestKit.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace fs = std::filesystem;

TEST(DownProgFiles, FileListRowsOfTheFolderWithSizeTimeMd5AndType)
{
    guikit::InstEnv env;
    testkit::TempDir dir;
    // The view is given no path: the folder to list reaches it through this variable, so it is set
    // before the view exists.
    env.Set("APP_FILES_FOLDER", dir.Path());
    testkit::WriteFile(dir.File("bvfont.zip"), "zip bytes");
    testkit::WriteFile(dir.File("notes.txt"), "");
    fs::create_directories(dir.File("sub"));
    // Gives the subfolder a file of its own, so a listing that went down into folders would show a
    // row too many.
    testkit::WriteFile(dir.File("sub/deeper.txt"), "not listed");

    CViewInst inst;
    CViewDavaDownProg view(&inst);
    ASSERT_EQ(view.MakeFileList(), BV_OK);
    CDornJson doc;
    CJsonNode* pRoot = doc.LoadFile(dir.File("app_files.json").c_str());
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(pRoot->GetString("table"), "app_files");
    EXPECT_EQ(pRoot->GetString("field"), "file");
    const auto& rows = pRoot->FindNode("record")->Children();
    ASSERT_EQ(rows.size(), 2u);  // the folder only, not its subfolders
    struct stat st {};
    ASSERT_EQ(stat(dir.File("bvfont.zip").c_str(), &st), 0);
    // Rows are checked by index, so the list has to put bvfont.zip ahead of notes.txt.
    EXPECT_EQ(rows[0]->GetString("file"), "bvfont.zip");
    // "zip bytes" is nine characters, and the size is stored as decimal text.
    EXPECT_EQ(rows[0]->GetString("size"), "9");
    // Whole seconds since the epoch, written as text.
    EXPECT_EQ(rows[0]->GetString("time"), std::to_string((long long)st.st_mtime));
    EXPECT_EQ(rows[0]->GetString("type"), "1");
    testkit::TempDir out;
    ASSERT_EQ(testkit::Run("md5sum '" + dir.File("bvfont.zip") + "' > '" + out.File("sum") + "'"), 0);
    std::string strSum = testkit::ReadFile(out.File("sum"));
    // md5sum prints 32 hex digits and then the file name; the first 32 characters are the digest
    // alone.
    EXPECT_EQ(rows[0]->GetString("md5"), strSum.substr(0, 32));
    EXPECT_EQ(rows[1]->GetString("file"), "notes.txt");
    EXPECT_EQ(rows[1]->GetString("md5"), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(rows[1]->GetString("type"), "0");

    // A second list does not list the list itself.
    ASSERT_EQ(view.MakeFileList(), BV_OK);
    EXPECT_EQ(doc.LoadFile(dir.File("app_files.json").c_str())->FindNode("record")->Children().size(), 2u);
}
