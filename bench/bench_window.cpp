// What the window costs, beside ffplay and mpv on the same display, file and
// window size (xvfb-run scripts/bench.sh bench_window):
//  - idle: CPU % of a core on each page with nothing changing (home, scores,
//    lessons, books, account, the lesson page with its video stopped at its
//    first picture), beside paused ffplay and mpv;
//  - playback: a 720p25 and a 1080p30 clip as the demo lesson item's video in
//    the lesson page's video view, played from the site's URL: pictures
//    presented and CPU seconds per media minute from the start of playback,
//    beside ffplay and mpv on the same URL;
//  - the score page: a 160-bar score opened by the request a tile makes, idle
//    while paused (in the idle rows), then Space and 20 s of playing: the
//    process's CPU seconds per minute and the time between frames (no peer
//    plays a score; paused and playing ffplay above are the context).
// Whole processes on every side, ABAB rounds; ranges over the rounds.
#include "bench/BenchTemp.h"
#include "bench/BenchWindowKit.h"
#include "tests/kit/DemoSite.h"
#include "tools/olvar-site/Site.h"

#include <cstdio>
#include <map>

namespace {

constexpr int kRounds = 2;
constexpr int kClipSeconds = 15;
constexpr int kScoreBars = 160, kScoreSeconds = 20;
const char* const kScoreFile = "bench-160.json";

struct Clip
{
    const char* szName;
    int nW, nH, nFps;
    std::string strPath;
};

void Row(const char* szLabel, const std::vector<double>& lst, const char* szFmt)
{
    double dMin, dMax, dMid;
    winbench::Range(lst, &dMin, &dMax, &dMid);
    char szCell[64];
    std::snprintf(szCell, sizeof(szCell), szFmt, dMid, dMin, dMax);
    std::printf("  %-12s %s\n", szLabel, szCell);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--idle")
        return winbench::IdleChild(argv[2]);
    if (argc > 3 && std::string(argv[1]) == "--play")
        return winbench::PlayChild(atoi(argv[2]), argv[3]);
    if (argc > 3 && std::string(argv[1]) == "--score")
        return winbench::ScoreChild(kScoreFile, atoi(argv[2]), argv[3]);
    if (getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "bench_window needs an X display (xvfb-run)\n");
        return 1;
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // "bench_window score": the score page rounds only; "bench_window idle": the idle pages, the
    // score page and the paused peers, without the playback rounds; "bench_window play [ROUNDS]":
    // the playback rounds only (ROUNDS of them, default kRounds).
    const bool bOnlyScore = argc > 1 && std::string(argv[1]) == "score";
    const bool bNoPlayback = argc > 1 && std::string(argv[1]) == "idle";
    const bool bOnlyPlay = argc > 1 && std::string(argv[1]) == "play";
    const int nRounds = bOnlyPlay && argc > 2 ? std::max(1, atoi(argv[2])) : kRounds;
    const std::string strTmp = benchtmp::TempFolder("window");
    std::vector<Clip> lstClips = {{"720p25", 1280, 720, 25, ""}, {"1080p30", 1920, 1080, 30, ""}};
    for (Clip& c : lstClips) {
        c.strPath = winbench::MakeClip(benchtmp::CacheFolder(), c.nW, c.nH, c.nFps, kClipSeconds);
        if (c.strPath.empty()) {
            std::fprintf(stderr, "no clip %s\n", c.szName);
            return 1;
        }
    }
    olvar::site::Site site;
    olvar::site::SiteOptions opt;
    opt.root = testkit::MakeDemoSite(strTmp + "/site");
    // The demo item's video, as the run command makes it.
    const std::string strItem = winbench::MakeClip(benchtmp::CacheFolder(), 320, 180, 25, 4);
    std::error_code ec;
    std::filesystem::copy_file(strItem, opt.root + "/dav/demo/lesson1.mp4",
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (!winbench::MakeScore(opt.root + "/dav/dava/" + kScoreFile, kScoreBars)) {
        std::fprintf(stderr, "no score\n");
        return 1;
    }
    opt.db = strTmp + "/site.sqlite";
    opt.demo = true;
    if (opt.root.empty() || strItem.empty() || site.Start(opt) <= 0) {
        std::fprintf(stderr, "site: %s\n", site.Error().c_str());
        return 1;
    }
    winbench::PrepareHome(strTmp + "/home", site.Url(""));
    char szSelf[4096];
    ssize_t nSelf = readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1);
    const std::string strSelf(szSelf, size_t(std::max<ssize_t>(nSelf, 0)));

    std::map<std::string, std::vector<double>> mapIdle;  // page -> CPU % per round
    std::vector<double> lstIdleFfplay, lstIdleMpv;
    struct PlayRows
    {
        std::vector<double> lstCpu[3], lstShown[3], lstRatio[2], lstGapMean, lstGapP95, lstLayered, lstClipped;
    };
    std::vector<PlayRows> lstPlay(lstClips.size());
    std::vector<double> lstLoad;
    // The score page playing: CPU s per minute, mean, p95 and longest ms between frames,
    // frames, ms the score clock ran.
    std::vector<double> lstScore[6];
    std::string strScoreBars = "?";
    for (int nRound = 0; nRound < nRounds; ++nRound) {
        lstLoad.push_back(winbench::LoadAverage());
        std::filesystem::copy_file(strItem, opt.root + "/dav/demo/lesson1.mp4",
                                   std::filesystem::copy_options::overwrite_existing, ec);
        const std::string strOut = strTmp + "/idle.txt";
        std::remove(strOut.c_str());
        if (!bOnlyScore && !bOnlyPlay) {
            pid_t pid = winbench::Spawn({strSelf, "--idle", strOut}, strTmp + "/idle.log");
            winbench::WaitExit(pid);
        }
        std::istringstream in(testkit::ReadFile(strOut));
        std::string strLine;
        while (std::getline(in, strLine)) {
            size_t a = strLine.find('\t'), b = strLine.rfind('\t');
            if (a != std::string::npos && b > a)
                mapIdle[strLine.substr(a + 1, b - a - 1)].push_back(atof(strLine.c_str() + b + 1));
        }
        if (!bOnlyPlay) {
            const std::string strScoreOut = strTmp + "/score.txt";
            std::remove(strScoreOut.c_str());
            pid_t pidScore = winbench::Spawn({strSelf, "--score", std::to_string(kScoreSeconds), strScoreOut},
                                             strTmp + "/score.log");
            winbench::WaitExit(pidScore);
            std::istringstream inScore(testkit::ReadFile(strScoreOut));
            while (std::getline(inScore, strLine)) {
                if (strLine.rfind("bars\t", 0) == 0)
                    strScoreBars = strLine.substr(5);
                if (strLine.rfind("idle\t", 0) == 0)
                    mapIdle["score paused"].push_back(atof(strLine.c_str() + strLine.rfind('\t') + 1));
                if (strLine.rfind("play\t", 0) == 0) {
                    std::istringstream f(strLine.substr(5));
                    for (std::vector<double>& l : lstScore) {
                        double d = -1;
                        f >> d;
                        l.push_back(d);
                    }
                }
            }
        }
        if (bOnlyScore)
            continue;
        const std::string& strIdleClip = lstClips[0].strPath;
        if (!bOnlyPlay) {
            lstIdleFfplay.push_back(winbench::IdlePeer({"ffplay", "-hide_banner", "-loglevel", "quiet", "-x",
                                                        std::to_string(winbench::kWindowW), "-y",
                                                        std::to_string(winbench::kWindowH), strIdleClip},
                                                       "p", strTmp));
            lstIdleMpv.push_back(winbench::IdlePeer(
                {"mpv", "--no-config", "--vo=gpu", "--gpu-sw=yes", "--ao=null", "--pause",
                 "--geometry=" + std::to_string(winbench::kWindowW) + "x" + std::to_string(winbench::kWindowH),
                 strIdleClip},
                "", strTmp));
        }
        for (size_t i = 0; i < lstClips.size() && !bNoPlayback; ++i) {
            const Clip& c = lstClips[i];
            const int nPictures = kClipSeconds * c.nFps;
            const std::string strUrl = site.Url("/dav/demo/lesson1.mp4");
            winbench::PlayResult r[3];
            r[0] = winbench::PlayOurs(strSelf, opt.root, c.strPath, kClipSeconds, strTmp);
            r[1] = winbench::PlayFfplay(strUrl, nPictures, kClipSeconds, strTmp);
            r[2] = winbench::PlayMpv(strUrl, nPictures, kClipSeconds, strTmp);
            lstPlay[i].lstGapMean.push_back(r[0].dGapMean);
            lstPlay[i].lstGapP95.push_back(r[0].dGapP95);
            lstPlay[i].lstLayered.push_back(r[0].dLayered);
            lstPlay[i].lstClipped.push_back(r[0].dClipped);
            for (int k = 0; k < 3; ++k) {
                lstPlay[i].lstCpu[k].push_back(r[k].dCpuPerMin);
                lstPlay[i].lstShown[k].push_back(r[k].nPresented);
            }
            for (int k = 0; k < 2; ++k)
                if (r[0].dCpuPerMin > 0 && r[k + 1].dCpuPerMin > 0)
                    lstPlay[i].lstRatio[k].push_back(r[0].dCpuPerMin / r[k + 1].dCpuPerMin);
        }
    }
    lstLoad.push_back(winbench::LoadAverage());

    double dMin, dMax, dMid;
    winbench::Range(lstLoad, &dMin, &dMax, &dMid);
    std::printf("\nwindow %dx%d, %d rounds, load average %.1f-%.1f\n", winbench::kWindowW, winbench::kWindowH,
                nRounds, dMin, dMax);
    if (!bOnlyPlay) {
        std::printf("idle, CPU %% of a core (median, range)\n");
        for (const char* szPage :
             {"home", "scores", "lessons", "books", "account", "home again", "lesson paused", "score paused"})
            Row(szPage, mapIdle[szPage], "%.2f (%.2f-%.2f)");
        Row("ffplay", lstIdleFfplay, "%.2f (%.2f-%.2f) paused");
        Row("mpv", lstIdleMpv, "%.2f (%.2f-%.2f) paused");
    }
    for (size_t i = 0; i < lstClips.size() && !bNoPlayback; ++i) {
        const Clip& c = lstClips[i];
        std::printf("%s in the lesson page, %d pictures: presented; CPU s per media minute\n", c.szName,
                    kClipSeconds * c.nFps);
        const char* szWho[3] = {"olvarvideo", "ffplay", "mpv"};
        for (int k = 0; k < 3; ++k) {
            double a, b, m, ca, cb, cm;
            winbench::Range(lstPlay[i].lstShown[k], &a, &b, &m);
            winbench::Range(lstPlay[i].lstCpu[k], &ca, &cb, &cm);
            std::printf("  %-12s presented %.0f (%.0f-%.0f); CPU %.1f (%.1f-%.1f)\n", szWho[k], m, a, b, cm, ca, cb);
        }
        Row("frame gap", lstPlay[i].lstGapMean, "%.1f (%.1f-%.1f) ms mean, ours");
        Row("gap p95", lstPlay[i].lstGapP95, "%.1f (%.1f-%.1f) ms");
        Row("layered", lstPlay[i].lstLayered, "%.0f (%.0f-%.0f) frames over the kept page");
        Row("clipped", lstPlay[i].lstClipped, "%.0f (%.0f-%.0f) of those drawn only where the picture is");
        Row("ratio ffplay", lstPlay[i].lstRatio[0], "%.2f (%.2f-%.2f)");
        Row("ratio mpv", lstPlay[i].lstRatio[1], "%.2f (%.2f-%.2f)");
    }
    if (bOnlyPlay) {
        site.Stop();
        return 0;
    }
    std::printf("score page playing, %s bars, %d s after Space\n", strScoreBars.c_str(), kScoreSeconds);
    Row("CPU s/min", lstScore[0], "%.1f (%.1f-%.1f)");
    Row("frame ms", lstScore[1], "%.1f (%.1f-%.1f) mean");
    Row("frame p95", lstScore[2], "%.1f (%.1f-%.1f) ms");
    Row("frame max", lstScore[3], "%.1f (%.1f-%.1f) ms");
    Row("frames", lstScore[4], "%.0f (%.0f-%.0f)");
    // Fewer frames under load also mean less CPU a minute: the CPU each frame took.
    std::vector<double> lstPerFrame;
    for (size_t i = 0; i < lstScore[0].size() && i < lstScore[4].size(); ++i)
        if (lstScore[0][i] > 0 && lstScore[4][i] > 0)
            lstPerFrame.push_back(lstScore[0][i] * kScoreSeconds / 60.0 / lstScore[4][i] * 1000.0);
    Row("CPU/frame", lstPerFrame, "%.1f (%.1f-%.1f) ms");
    Row("clock ran", lstScore[5], "%.0f (%.0f-%.0f) ms");
    site.Stop();
    return 0;
}
