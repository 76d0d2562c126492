// Key press to onChar: 1,000 characters typed by xdotool into the program's
// window (the Linux window host with a page that records onChar), once with
// the UI mutex free and once while a worker holds it in 5 ms slices. Beside
// it, a bare second X client that selects KeyPress on the same window reads
// the same presses: the X server's own event time is the start of both
// latencies. Runs on a private Xvfb (needs Xvfb and xdotool, no DISPLAY).
#include "app/window/CViewLinux.h"
#include "gui/core/CViewInst.h"
#include "tests/app/HostKit.h"
#include "tests/kit/TestKit.h"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using hostkit::ScriptHost;

namespace {

constexpr int kChars = 1000;
constexpr int kTypeDelayMs = 12;    // xdotool's own default between characters
constexpr int kSliceMs = 5;         // the worker holds the UI mutex this long
constexpr int kGapMs = 1;           // and then leaves it free this long
constexpr int kClockSamples = 300;  // property round trips for the clock offset

double MonoMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// A loopback port where nothing listens: the program's start-up gives up at once.
int ClosedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

double Percentile(std::vector<double> lst, double p)
{
    if (lst.empty())
        return NAN;
    std::sort(lst.begin(), lst.end());
    return lst[std::min(lst.size() - 1, size_t(p * double(lst.size() - 1) + 0.5))];
}

// One character as a receiver saw it: its code and our clock at that moment.
struct Seen
{
    uint32_t nCode;
    double dMono;
    uint32_t nServerTime;  // the event's own time (X client only)
};

std::mutex g_mtxSeen;  // guards g_lstChars
std::vector<Seen> g_lstChars;

// The page under the whole window: records every character that reaches it.
class CharPage : public CViewBase
{
public:
    using CViewBase::CViewBase;
    int32_t onChar(uint32_t nKey, int32_t) override
    {
        double dNow = MonoMs();
        std::lock_guard<std::mutex> lock(g_mtxSeen);
        g_lstChars.push_back({nKey, dNow, 0});
        return 0;
    }
};

std::vector<Seen> TakeChars()
{
    std::lock_guard<std::mutex> lock(g_mtxSeen);
    std::vector<Seen> lst;
    lst.swap(g_lstChars);
    return lst;
}

// The server's clock against ours. A zero-length append to a property of our
// own window makes the server send PropertyNotify stamped with its time T (ms,
// cut down); the server read its clock somewhere between our send (t0) and
// our receipt (t1), so offset = server - ours lies in [T - t1, T + 1 - t0].
// The intersection over many round trips pins it to well under a millisecond
// when both clocks run at the same rate; the run checks that by syncing again
// afterwards.
struct ClockOffset
{
    double dLow = -1e18, dHigh = 1e18;
    bool Ok() const { return dLow <= dHigh; }
    double Mid() const { return (dLow + dHigh) / 2; }
};

ClockOffset SyncClock(Display* pDpy)
{
    ClockOffset off;
    Window win = XCreateSimpleWindow(pDpy, DefaultRootWindow(pDpy), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(pDpy, win, PropertyChangeMask);
    Atom atom = XInternAtom(pDpy, "OLVAR_BENCH_CLOCK", False);
    XSync(pDpy, False);
    std::mt19937 rng(7);
    for (int i = 0; i < kClockSamples; ++i) {
        double t0 = MonoMs();
        XChangeProperty(pDpy, win, atom, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XFlush(pDpy);
        XEvent ev;
        XWindowEvent(pDpy, win, PropertyChangeMask, &ev);
        double t1 = MonoMs();
        double dT = double(ev.xproperty.time);
        off.dLow = std::max(off.dLow, dT - t1);
        off.dHigh = std::min(off.dHigh, dT + 1 - t0);
        // Spread the samples over the server's millisecond.
        std::this_thread::sleep_for(std::chrono::microseconds(100 + rng() % 900));
    }
    XDestroyWindow(pDpy, win);
    XSync(pDpy, False);
    return off;
}

// A second client on the program's window, selecting KeyPress: it reads each
// press's server time and when it arrived here.
class KeyWatch
{
public:
    bool Start(Window win)
    {
        m_pDpy = XOpenDisplay(nullptr);
        if (m_pDpy == nullptr)
            return false;
        XSelectInput(m_pDpy, win, KeyPressMask);
        XSync(m_pDpy, False);
        m_thread = std::thread([this] { Loop(); });
        return true;
    }
    void Stop()
    {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_pDpy != nullptr)
            XCloseDisplay(m_pDpy);
        m_pDpy = nullptr;
    }
    std::vector<Seen> Take()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        std::vector<Seen> lst;
        lst.swap(m_lst);
        return lst;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_lst.size();
    }

private:
    void Loop()
    {
        pollfd pfd{ConnectionNumber(m_pDpy), POLLIN, 0};
        while (!m_bStop) {
            while (XPending(m_pDpy) > 0) {
                XEvent ev;
                XNextEvent(m_pDpy, &ev);
                double dNow = MonoMs();
                if (ev.type != KeyPress)
                    continue;
                char szText[8] = {};
                KeySym sym = 0;
                XLookupString(&ev.xkey, szText, sizeof(szText), &sym, nullptr);
                std::lock_guard<std::mutex> lock(m_mtx);
                m_lst.push_back({uint32_t((unsigned char)szText[0]), dNow, uint32_t(ev.xkey.time)});
            }
            poll(&pfd, 1, 50);
        }
    }

    Display* m_pDpy = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mtx;  // guards m_lst
    std::vector<Seen> m_lst;
};

// What one receiver got of the typed text, and its latencies from the
// server's event times.
struct Result
{
    size_t nGot = 0, nLost = 0, nReordered = 0;
    std::vector<double> lstLatency;
};

// Longest common subsequence length: what arrived in order.
size_t InOrder(const std::string& a, const std::string& b)
{
    std::vector<size_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j)
            cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

std::string Text(const std::vector<Seen>& lst)
{
    std::string s;
    for (const Seen& seen : lst)
        s += char(seen.nCode);
    return s;
}

// Counts what arrived of the typed text, lost and out of order.
Result Received(const std::string& strTyped, const std::vector<Seen>& lstGot)
{
    Result r;
    std::string strGot = Text(lstGot);
    r.nGot = strGot.size();
    size_t nCommon = std::min(strTyped.size(), strGot.size());
    r.nLost = strTyped.size() - nCommon;
    r.nReordered = nCommon - InOrder(strTyped, strGot);
    return r;
}

// The event time is cut to the millisecond: its middle stands for the press.
double PressTime(const Seen& press)
{
    return double(press.nServerTime) + 0.5;
}

// Our characters: each is paired with the next server press of the same
// character, so a lost press does not shift the rest.
Result Ours(const std::string& strTyped, const std::vector<Seen>& lstGot, const std::vector<Seen>& lstPresses,
            const ClockOffset& off)
{
    Result r = Received(strTyped, lstGot);
    size_t k = 0;
    for (const Seen& seen : lstGot) {
        while (k < lstPresses.size() && lstPresses[k].nCode != seen.nCode)
            ++k;
        if (k == lstPresses.size())
            break;
        r.lstLatency.push_back(seen.dMono + off.Mid() - PressTime(lstPresses[k]));
        ++k;
    }
    return r;
}

// The bare client: its own receipt against the event's time.
Result Client(const std::string& strTyped, const std::vector<Seen>& lstPresses, const ClockOffset& off)
{
    Result r = Received(strTyped, lstPresses);
    for (const Seen& press : lstPresses)
        r.lstLatency.push_back(press.dMono + off.Mid() - PressTime(press));
    return r;
}

// Holds the UI mutex for kSliceMs, leaves it for kGapMs, until stopped.
class Worker
{
public:
    void Start(std::recursive_mutex* pMtx)
    {
        m_thread = std::thread([this, pMtx] {
            while (!m_bStop) {
                {
                    std::lock_guard<std::recursive_mutex> lock(*pMtx);
                    double dEnd = MonoMs() + kSliceMs;
                    while (MonoMs() < dEnd) {
                    }
                    ++m_nSlices;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(kGapMs));
            }
        });
    }
    void Stop()
    {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int Slices() const { return m_nSlices; }

private:
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nSlices{0};
};

struct Phase
{
    bool bWorker;
    std::vector<Seen> lstOurs, lstServer;
    int nSlices = 0;
    double dTypeMs = 0;
};

std::string MakeText()
{
    const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::mt19937 rng(28);
    std::string s;
    for (int i = 0; i < kChars; ++i)
        s += kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
    return s;
}

// The frames of one phase: a warm-up character, then the text typed while
// the worker (if any) runs, then waiting until the last character is in.
std::vector<ScriptHost::Step> PhaseSteps(Phase* pPhase, const std::string& strText, KeyWatch* pWatch,
                                         std::atomic<bool>* pTyped, std::thread* pTyper, Worker* pWorker,
                                         int32_t* pDoneFrame)
{
    auto typed = std::make_shared<double>(0);
    return {
        [=](ScriptHost*) {
            TakeChars();
            pWatch->Take();
            return hostkit::Xdo("type x") == 0;
        },
        [=](ScriptHost*) {
            std::lock_guard<std::mutex> lock(g_mtxSeen);
            return !g_lstChars.empty() && pWatch->Count() > 0;
        },
        [=](ScriptHost* p) {
            TakeChars();
            pWatch->Take();
            *pTyped = false;
            if (pPhase->bWorker)
                pWorker->Start(&p->m_pInst->m_mtxUI);
            *typed = MonoMs();
            *pTyper = std::thread([=] {
                testkit::Run("timeout 300 xdotool type --delay " + std::to_string(kTypeDelayMs) + " '" + strText +
                             "' >/dev/null 2>&1");
                *typed = MonoMs() - *typed;
                *pTyped = true;
            });
            return true;
        },
        [=](ScriptHost* p) {
            if (!*pTyped)
                return false;
            if (*pDoneFrame < 0)
                *pDoneFrame = p->m_nFrames;
            size_t nGot = 0;
            {
                std::lock_guard<std::mutex> lock(g_mtxSeen);
                nGot = g_lstChars.size();
            }
            // All in, or two seconds of frames after the last press for stragglers.
            if (nGot < strText.size() && p->m_nFrames - *pDoneFrame < 140)
                return false;
            pTyper->join();
            if (pPhase->bWorker) {
                pWorker->Stop();
                pPhase->nSlices = pWorker->Slices();
            }
            pPhase->lstOurs = TakeChars();
            pPhase->lstServer = pWatch->Take();
            pPhase->dTypeMs = *typed;
            *pDoneFrame = -1;
            return true;
        },
    };
}

void Row(const char* szName, const std::vector<std::string>& lstCells)
{
    std::printf("%-30s", szName);
    for (const std::string& s : lstCells)
        std::printf(" %14s", s.c_str());
    std::printf("\n");
}

std::string Num(double d, int nDigits = 1)
{
    if (std::isnan(d))
        return "-";
    char sz[32];
    std::snprintf(sz, sizeof(sz), "%.*f", nDigits, d);
    return sz;
}

}  // namespace

int main()
{
    XInitThreads();
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    hostkit::PrivateDisplay display(false);
    if (!display.Ok()) {
        std::fprintf(stderr, "bench_keyinput: no private X server (Xvfb)\n");
        return 1;
    }
    testkit::TempHome home;
    home.AppFolder();
    std::string strRoot = "http://127.0.0.1:" + std::to_string(ClosedPort());
    setenv("OLVAR_WEBDB_BASE_URL", (strRoot + "/pelo/data/").c_str(), 1);
    setenv("OLVAR_VIEW_RES_BASE", (strRoot + "/dav/").c_str(), 1);
    setenv("OLVAR_VIEW_RES_URL", (strRoot + "/pelo/view/bvResZellView.json").c_str(), 1);
    // The start-up's pauses between failed tries are not slept here.
    CViewInst::SetWaitFunc([](int32_t) {});
    CViewMain::RegisterPage("viewDavaHome", [](CViewInst* pInst) -> CViewBase* { return new CharPage(pInst); },
                            BV_PAGE_SHOWN);

    Display* pClock = XOpenDisplay(nullptr);
    if (pClock == nullptr) {
        std::fprintf(stderr, "bench_keyinput: cannot open %s\n", display.Name().c_str());
        return 1;
    }
    ClockOffset offBefore = SyncClock(pClock);

    const std::string strText = MakeText();
    KeyWatch watch;
    Worker worker;
    std::atomic<bool> bTyped{false};
    std::thread typer;
    int32_t nDoneFrame = -1;
    Phase idle{false, {}, {}}, busy{true, {}, {}};
    bool bWatching = false;
    std::vector<ScriptHost::Step> lstSteps = {
        [&](ScriptHost* p) {
            if (!p->PagesCreated())
                return false;
            Window win = glfwGetX11Window(static_cast<GLFWwindow*>(p->m_pWindow));
            bWatching = watch.Start(win);
            // No window manager here: the keyboard goes where the focus is set.
            return bWatching && hostkit::Xdo("windowfocus --sync " + std::to_string(win)) == 0;
        },
    };
    for (Phase* pPhase : {&idle, &busy}) {
        auto lst = PhaseSteps(pPhase, strText, &watch, &bTyped, &typer, &worker, &nDoneFrame);
        lstSteps.insert(lstSteps.end(), lst.begin(), lst.end());
    }
    {
        ScriptHost host(lstSteps, 60 * 300);
        host.SetResource(R"({"viewMain":{"colorFill":"0.1,0.1,0.12,1"},"viewDavaDown":{"viewWidth":"1","viewHeight":"1"},)"
                         R"("viewDavaHome":{"viewLeft":"0","viewTop":"0","viewWidth":"1","viewHeight":"1"}})");
        int32_t nRet = host.Run(nullptr);
        if (typer.joinable())
            typer.join();
        worker.Stop();
        watch.Stop();
        if (nRet != 0 || !host.Finished()) {
            std::fprintf(stderr, "bench_keyinput: the window run stopped at step %zu\n", host.StepReached());
            return 1;
        }
    }
    ClockOffset offAfter = SyncClock(pClock);
    XCloseDisplay(pClock);
    ClockOffset off = offBefore;
    off.dLow = std::max(offBefore.dLow, offAfter.dLow);
    off.dHigh = std::min(offBefore.dHigh, offAfter.dHigh);
    if (!off.Ok())
        off = offBefore;  // the clocks drifted apart: each sync alone is still sound

    Result ourIdle = Ours(strText, idle.lstOurs, idle.lstServer, off);
    Result srvIdle = Client(strText, idle.lstServer, off);
    Result ourBusy = Ours(strText, busy.lstOurs, busy.lstServer, off);
    Result srvBusy = Client(strText, busy.lstServer, off);

    std::printf("\n%d characters typed by xdotool (--delay %d ms) into the program's window on a private Xvfb;\n",
                kChars, kTypeDelayMs);
    std::printf("latency: the X server's event time of each KeyPress to onChar on our page (ours) or to\n");
    std::printf("XNextEvent in a bare second client selecting KeyPress on the same window (X client).\n");
    std::printf("Server clock: zero-length property appends, %d round trips before and after the runs;\n",
                kClockSamples);
    std::printf("offset interval width %.3f ms before, %.3f ms after, %.3f ms combined (server - ours = %.3f ms);\n",
                offBefore.dHigh - offBefore.dLow, offAfter.dHigh - offAfter.dLow, off.dHigh - off.dLow, off.Mid());
    std::printf("event times are whole ms, so each latency carries +-0.5 ms.\n");
    std::printf("busy: a worker holds the UI mutex %d ms, leaves it %d ms (%d slices in that run).\n\n", kSliceMs,
                kGapMs, busy.nSlices);
    Row("", {"ours idle", "X client idle", "ours busy", "X client busy"});
    auto count = [](const Result& r) { return std::to_string(r.nGot) + "/" + std::to_string(kChars); };
    Row("characters received", {count(ourIdle), count(srvIdle), count(ourBusy), count(srvBusy)});
    Row("lost", {std::to_string(ourIdle.nLost), std::to_string(srvIdle.nLost), std::to_string(ourBusy.nLost),
                 std::to_string(srvBusy.nLost)});
    Row("out of order", {std::to_string(ourIdle.nReordered), std::to_string(srvIdle.nReordered),
                         std::to_string(ourBusy.nReordered), std::to_string(srvBusy.nReordered)});
    for (auto [szName, dP] : {std::pair<const char*, double>{"latency p50 ms", 0.5}, {"latency p99 ms", 0.99},
                              {"latency max ms", 1.0}}) {
        Row(szName, {Num(Percentile(ourIdle.lstLatency, dP)), Num(Percentile(srvIdle.lstLatency, dP)),
                     Num(Percentile(ourBusy.lstLatency, dP)), Num(Percentile(srvBusy.lstLatency, dP))});
    }
    Row("typing took s", {Num(idle.dTypeMs / 1000, 2), "", Num(busy.dTypeMs / 1000, 2), ""});
    return 0;
}
