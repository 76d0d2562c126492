// The file list reading a folder of 10,000 media files (name, date, size,
// sorted) beside find printing the same fields through sort; and the folder
// tree expanding a node of 5,000 sub-folders beside find listing them through sort.
#include "bench/BenchRatio.h"
#include "bench/BenchTemp.h"
#include "foundation/CDornJson.h"
#include "gui/core/CViewMainBase.h"
#include "gui/widgets/BVWidgets.h"
#include "gui/widgets/lists/CViewListFile.h"
#include "gui/widgets/lists/CViewTreePath.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 10000;
constexpr int kFolders = 5000;

// Fills two temporary folders and builds one page holding the file list and the folder tree. The
// folder names are member initialisers, so they are ready when the constructor body runs.
struct Setup
{
    std::string strHome = benchtmp::TempFolder("lists-home");
    std::string strFiles = benchtmp::TempFolder("lists-files");
    std::string strFolders = benchtmp::TempFolder("lists-folders");
    std::unique_ptr<CViewMainBase> pMain;
    CDornJson doc;
    CViewListFile* pList = nullptr;
    CViewTreePath* pTree = nullptr;

    Setup()
    {
        setenv("HOME", strHome.c_str(), 1);
        // A set XDG_CONFIG_HOME would take precedence over the redirected HOME in code that
        // follows that convention.
        unsetenv("XDG_CONFIG_HOME");
        char szName[64];
        for (int i = 0; i < kFiles; ++i) {
            // 7919 shares no factor with 10000, so each number from 0 to 9999 occurs once but out
            // of order: i = 1 gives clip07919 and i = 2 gives clip05838. Sorting thus has real
            // work. The largest product, about 79 million, fits an int.
            std::snprintf(szName, sizeof(szName), "/clip%05d.mp4", (i * 7919) % kFiles);
            // The temporary stream closes at the end of the statement, so no descriptors pile up.
            // Writing i gives sizes from 1 to 4 bytes.
            std::ofstream(strFiles + szName) << i;
        }
        for (int i = 0; i < kFolders; ++i) {
            // The same scrambling modulo 5000: i = 1 gives Folder02919.
            std::snprintf(szName, sizeof(szName), "/Folder%05d", (i * 7919) % kFolders);
            fs::create_directory(strFolders + szName);
        }
        BVRegisterWidgets();
        pMain.reset(new CViewMainBase);
        pMain->SetRect(0, 0, 1280, 800);
        const std::string strJson = R"({"page":{"viewRect":"0,0,1280,800",
            "viewListFileA":{"viewRect":"0,0,600,800","viewItem":{"viewRect":"0,0,600,800"}},
            "viewTreePathA":{"viewRect":"600,0,600,800"}}})";
        CJsonNode* pRoot = doc.Parse(strJson.c_str(), (int)strJson.size());
        CViewBase* pPage = new CViewBase(pMain->m_pInst);
        pPage->CreateFromJson(pMain.get(), pRoot->Children()[0]);
        pMain->AddChild(pPage);
        // The casts are unchecked, so these names must stay in step with the layout above and with
        // the classes registered for them.
        pList = static_cast<CViewListFile*>(pPage->FindView("viewListFileA"));
        pTree = static_cast<CViewTreePath*>(pPage->FindView("viewTreePathA"));
    }
};

// Set up on first call. The benchmarks call it before their timed loops, so creating the files
// isn't measured.
Setup& Env()
{
    static Setup s;
    return s;
}

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ListFolderOurs(benchmark::State& state)
{
    Setup& e = Env();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        e.pList->ListFolder(e.strFiles.c_str());
        state.SetIterationTime(Seconds(t0));
    }
    // The row count after the last pass, to be held against kFiles: a fast time means little if
    // the list is short.
    state.counters["rows"] = (double)e.pList->m_pItem->m_lstRow.size();
}

// Times the whole shell command, including the start of its processes. A non-zero exit status ends
// the benchmark with an error.
void RunPeer(benchmark::State& state, const std::string& strCmd)
{
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (std::system(strCmd.c_str()) != 0) {
            state.SkipWithError("peer failed");
            return;
        }
        state.SetIterationTime(Seconds(t0));
    }
}

void BM_ListFolderFind(benchmark::State& state)
{
    // Prints name, modification date and size for the files directly in the folder. The doubled
    // backslash leaves the newline escape for find to interpret.
    RunPeer(state, "find '" + Env().strFiles + "' -maxdepth 1 -type f -printf '%f %TY-%Tm-%Td %s\\n' | sort >/dev/null");
}

void BM_ExpandOurs(benchmark::State& state)
{
    Setup& e = Env();
    // An existing first child of the root is pointed at the test folder instead of building a node
    // by hand, so the tree must have at least one child there.
    TreeNode* pNode = e.pTree->m_pRoot->lstChild[0].get();
    pNode->strName = e.strFolders;
    for (auto _ : state) {
        // Dropping the children and the listed mark makes each iteration read the folder afresh.
        // This happens before the clock starts, so freeing 5000 old nodes isn't counted.
        pNode->lstChild.clear();
        pNode->bListed = 0;
        auto t0 = std::chrono::steady_clock::now();
        e.pTree->onCommand(e.pTree, "BVID_TREE_EXPAND", 0, nullptr, pNode);
        state.SetIterationTime(Seconds(t0));
    }
    state.counters["nodes"] = (double)pNode->lstChild.size();
}

void BM_ExpandFind(benchmark::State& state)
{
    // With -type d, find prints the starting folder too, so it sorts 5001 lines for 5000
    // sub-folders.
    RunPeer(state, "find '" + Env().strFolders + "' -maxdepth 1 -type d | sort >/dev/null");
}

}  // namespace

// These four set no iteration count, so the library chooses it from the times passed to
// SetIterationTime.
BENCHMARK(BM_ListFolderOurs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFolderFind)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandOurs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandFind)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv,
                         {{"BM_ListFolderOurs", "BM_ListFolderFind"}, {"BM_ExpandOurs", "BM_ExpandFind"}});
}
