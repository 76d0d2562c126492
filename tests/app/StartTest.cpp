// The program as a process: what ends the start before any window, and a
// real start against the local site under the display.
#include "app/window/BVWindowPlace.h"
#include "tests/kit/TestKit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string Program()
{
    return testkit::BinaryDir() + "/app/olvarvideo";
}

// Runs the program with HOME at home; its exit status, its output in *pErr.
int RunProgram(const std::string& strExe, const std::string& strHome, std::string* pErr, int nSeconds = 60)
{
    std::string strOut = strHome + "/stderr.txt";
    std::string cmd = "env HOME='" + strHome + "' XDG_CONFIG_HOME='" + strHome +
                      "/.config' OLVAR_WEBDB_BASE_URL= OLVAR_VIEW_RES_URL= OLVAR_VIEW_RES_BASE= "
                      "SDL_AUDIODRIVER=dummy timeout " + std::to_string(nSeconds) + " '" + strExe + "' > '" +
                      strOut + "' 2>&1";
    int nStatus = testkit::Run(cmd);
    *pErr = testkit::ReadFile(strOut);
    return nStatus;
}

// The number after a label of xwininfo's report; -1 when absent.
int Field(const std::string& strText, const std::string& strLabel)
{
    size_t n = strText.find(strLabel);
    return n == std::string::npos ? -1 : std::atoi(strText.c_str() + n + strLabel.size());
}

}  // namespace

TEST(AppStart, MissingFontEndsAtOnceWithTheLogLine)
{
    testkit::TempDir dir;
    // The program alone, with no resources beside it.
    std::string strExe = dir.File("olvarvideo");
    fs::copy_file(Program(), strExe);
    fs::permissions(strExe, fs::perms::owner_all);
    std::string strErr;
    EXPECT_EQ(RunProgram(strExe, dir.Path(), &strErr), 0);
    EXPECT_NE(strErr.find("Error: DAT file not found in resources"), std::string::npos) << strErr;
    EXPECT_EQ(strErr.find("ViewMain"), std::string::npos) << "no main view, no window: " << strErr;
    EXPECT_FALSE(fs::exists(dir.Path() + "/Documents/olvarvideo"));
}

TEST(AppStart, FileInPlaceOfTheDocumentsFolderEndsWithALogLine)
{
    testkit::TempDir dir;
    fs::create_directories(dir.Path() + "/Documents");
    testkit::WriteFile(dir.Path() + "/Documents/olvarvideo", "not a folder");
    std::string strErr;
    EXPECT_EQ(RunProgram(Program(), dir.Path(), &strErr), 0);
    EXPECT_NE(strErr.find("is not a folder"), std::string::npos) << strErr;
    EXPECT_EQ(testkit::ReadFile(dir.Path() + "/Documents/olvarvideo"), "not a folder");
}

TEST(AppStart, FontIsCopiedAndSignalEndsTheRunInOrder)
{
    if (!testkit::HaveDisplay())
        GTEST_SKIP() << "no display";
    testkit::TempDir dir;
    // No window manager: the work area is the screen; the window is sized and centred from it.
    ASSERT_EQ(testkit::Run("xwininfo -root > '" + dir.File("root.txt") + "' 2>&1"), 0);
    std::string strRoot = testkit::ReadFile(dir.File("root.txt"));
    int nScreenW = Field(strRoot, "Width:"), nScreenH = Field(strRoot, "Height:");
    BVWinSize size = BVWindowSize(nScreenW, nScreenH, 1.0f);
    BVWinPos pos = BVCentredPos(nScreenW, nScreenH, size);
    std::string strOut = dir.File("stderr.txt");
    std::string strWinFile = dir.File("win.txt");
    // This process's window (tests may share the display) reaches its titled, placed
    // state; then a plain kill closes it.
    std::string strPlaced = "Absolute upper-left X:  " + std::to_string(pos.nX) + "$";
    std::string cmd = "env HOME='" + dir.Path() + "' XDG_CONFIG_HOME='" + dir.Path() +
                      "/.config' OLVAR_WEBDB_BASE_URL= OLVAR_VIEW_RES_URL= OLVAR_VIEW_RES_BASE= "
                      "SDL_AUDIODRIVER=dummy '" + Program() + "' > '" + strOut + "' 2>&1 & P=$!; "
                      "for i in $(seq 1 600); do W=$(xdotool search --all --pid $P --name 'Olvar 视频' 2>/dev/null | head -n1); "
                      "[ -n \"$W\" ] && xwininfo -id \"$W\" > '" + strWinFile + "' 2>&1 && "
                      "grep -q '" + strPlaced + "' '" + strWinFile + "' && break; sleep 0.05; done; "
                      "kill -TERM $P; wait $P";
    EXPECT_EQ(testkit::Run(cmd), 0);
    std::string strErr = testkit::ReadFile(strOut);
    std::string strWin = testkit::ReadFile(strWinFile);
    EXPECT_EQ(Field(strWin, "Width:"), size.nWidth) << strWin;
    EXPECT_EQ(Field(strWin, "Height:"), size.nHeight) << strWin;
    EXPECT_EQ(Field(strWin, "Absolute upper-left X:"), pos.nX) << strWin;
    EXPECT_EQ(Field(strWin, "Absolute upper-left Y:"), pos.nY) << strWin;
    EXPECT_NE(strErr.find("Try to exit CViewMain done."), std::string::npos) << strErr << " / " << strWin;
    EXPECT_TRUE(testkit::ReadFile(dir.Path() + "/Documents/olvarvideo/hanzi.ttf") ==
                testkit::ReadFile(testkit::BinaryDir() + "/app/resources/hanzi.ttf"))
        << "the font is copied into the documents folder";
}
