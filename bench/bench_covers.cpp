// Peak memory of the score list showing 20 covers of 8000 x 8000 pixels at
// 80 px, beside the same list with covers of 80 x 80: each side a whole
// process (a hidden GL 3.3 window of 1280x800 over the list), scrolled
// through every row until each cover was drawn, its peak resident size
// (VmHWM) read at the end. ABAB rounds; the ranges and the ratio close the run.
// Needs an X display: xvfb-run -a scripts/bench.sh bench_covers [covers]
#include "bench/BenchGlWindow.h"
#include "catalogue/CDavaCache.h"
#include "catalogue/list/CViewDavaList.h"
#include "catalogue/list/CViewDavaListWnd.h"
#include "foundation/CBaseFile.h"
#include "gui/widgets/BVWidgets.h"
#include "gui/widgets/content/CViewImage.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kRounds = 2;

const char* kWndJson = R"({"viewDavaMain":{"viewRect":"0,0,1.0,1.0","colorFill":"0.1,0.1,0.12,1",
  "viewDavaList":{"viewRect":"0,0,1280,800","childHeight":"96","childSpace":"4","colorFill":"0.1,0.1,0.12,1",
    "viewDavaListItem":{"viewRect":"0,0,100,96","colorFill":"0.16,0.17,0.2,1",
      "viewImageThumb":{"viewRect":"8,8,80,80","arcRadius":"0"},
      "viewTextName":{"viewRect":"100,8,300,28","textHeight":"20"}}}}})";

std::string Cover(int nSide)
{
    const std::string strPath =
        std::string(OLVAR_BENCH_CACHE_DIR) + "/cover_" + std::to_string(nSide) + ".png";
    if (access(strPath.c_str(), R_OK) != 0) {
        testkit::Run("mkdir -p '" OLVAR_BENCH_CACHE_DIR "'");
        testkit::Run("ffmpeg -nostdin -y -hide_banner -loglevel error -f lavfi -i 'color=c=0x3060a0:s=" +
                     std::to_string(nSide) + "x" + std::to_string(nSide) +
                     "' -vf 'drawbox=x=iw/8:y=ih/8:w=iw/2:h=ih/2:c=orange:t=fill' -frames:v 1 '" + strPath + "'");
    }
    return testkit::ReadFile(strPath);
}

int64_t PeakKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    return -1;
}

// One side: the list with n rows whose covers have this side; prints the peak in KiB.
int Child(int nSide, int nCovers)
{
    benchgl::GlWindow w(kWidth, kHeight);
    if (!w.Ok()) {
        fprintf(stderr, "no GL context (run under xvfb-run)\n");
        return 2;
    }
    BVRegisterWidgets();
    const std::string strCover = Cover(nSide);
    std::string strRows;
    for (int i = 0; i < nCovers; ++i) {
        const std::string s = std::to_string(i);
        // Each row its own file, as each score has its own cover.
        const std::string strFile = w.pMain->m_pInst->m_strDocFolder + "dava/c" + s + ".png";
        testkit::Run("mkdir -p '" + w.pMain->m_pInst->m_strDocFolder + "dava'");
        CBaseFile::SaveWhole(strFile.c_str(), strCover.data(), int64_t(strCover.size()));
        strRows += (i ? "," : "") + std::string("{\"id\":\"") + s + "\",\"file\":\"s" + s +
                   ".json\",\"name\":\"Score " + s + "\",\"thumb\":\"c" + s + ".png\"}";
    }
    const std::string strCache = "{\"date\":\"" + CDavaCache::Today() + "\",\"list\":[" + strRows + "]}";
    CBaseFile::SaveWhole((w.pMain->m_pInst->m_strDataFolder + CViewDavaList::kCacheFile).c_str(), strCache.data(),
                         int64_t(strCache.size()));
    CDornJson node;
    node.Parse(kWndJson, int(strlen(kWndJson)));
    auto* pWnd = new CViewDavaListWnd(w.pMain->m_pInst);
    pWnd->CreateFromJson(w.pMain.get(), node.GetRoot()->Children()[0]);
    w.pMain->AddChild(pWnd);
    CViewDavaList* pList = pWnd->m_pList;
    pList->SetVisible(1);
    pList->onTick(0, 0);
    // Scroll down a row every few frames, until every cover was drawn.
    std::vector<bool> lstDrawn(pList->Rows().size(), false);
    for (int nFrame = 0; nFrame < 4000; ++nFrame) {
        w.pDraw->BeginFrame(0, nullptr, nullptr);
        w.pMain->Draw(0, 0, 0);
        glFinish();
        bool bAll = true;
        for (size_t i = 0; i < pList->Rows().size(); ++i) {
            auto* pThumb = dynamic_cast<CViewImage*>(pList->Rows()[i]->FindView("viewImageThumb"));
            lstDrawn[i] = lstDrawn[i] || (pThumb != nullptr && pThumb->m_nTexture != 0);
            bAll = bAll && lstDrawn[i];
        }
        if (bAll)
            break;
        if (nFrame % 4 == 3)
            pList->m_nScrollY = std::min(pList->m_nScrollY + 100, std::max(0, pList->m_nContentHeight - kHeight));
    }
    int nShown = (int)std::count(lstDrawn.begin(), lstDrawn.end(), true);
    w.DeleteViews();
    printf("covers-peak %lld %d\n", (long long)PeakKiB(), nShown);
    fflush(stdout);
    return 0;
}

// Runs one side as its own process; its peak in KiB, -1 on failure.
int64_t Side(const char* szSelf, int nSide, int nCovers, int* pShown)
{
    int fd[2];
    if (pipe(fd) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd[1], 1);
        close(fd[0]);
        close(fd[1]);
        const std::string strSide = std::to_string(nSide), strCovers = std::to_string(nCovers);
        execl(szSelf, szSelf, "--child", strSide.c_str(), strCovers.c_str(), nullptr);
        _exit(127);
    }
    close(fd[1]);
    std::string strOut;
    char c;
    while (read(fd[0], &c, 1) == 1)
        strOut += c;
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The program's log shares standard output: the figures follow their marker.
    const size_t nAt = strOut.rfind("covers-peak ");
    long long nPeak = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || nAt == std::string::npos ||
        sscanf(strOut.c_str() + nAt, "covers-peak %lld %d", &nPeak, pShown) != 2)
        return -1;
    return nPeak;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && strcmp(argv[1], "--child") == 0)
        return Child(atoi(argv[2]), atoi(argv[3]));
    const int nCovers = argc >= 2 ? std::max(1, atoi(argv[1])) : 20;
    std::vector<int64_t> lstBig, lstSmall;
    for (int r = 0; r < kRounds; ++r) {
        int nShown = 0;
        for (int nSide : {8000, 80}) {
            int64_t n = Side(argv[0], nSide, nCovers, &nShown);
            if (n < 0) {
                fprintf(stderr, "the %d px side failed\n", nSide);
                return 1;
            }
            printf("round %d: %d covers of %d px, %d drawn: peak %lld MiB\n", r + 1, nCovers, nSide, nShown,
                   (long long)(n / 1024));
            (nSide == 8000 ? lstBig : lstSmall).push_back(n);
        }
    }
    auto range = [](const std::vector<int64_t>& v) {
        return std::to_string(*std::min_element(v.begin(), v.end()) / 1024) + ".." +
               std::to_string(*std::max_element(v.begin(), v.end()) / 1024) + " MiB";
    };
    printf("peak with 8000 px covers %s, with 80 px covers %s\n", range(lstBig).c_str(), range(lstSmall).c_str());
    printf("ratio %.2f\n", double(*std::min_element(lstBig.begin(), lstBig.end())) /
                               double(*std::min_element(lstSmall.begin(), lstSmall.end())));
    return 0;
}
