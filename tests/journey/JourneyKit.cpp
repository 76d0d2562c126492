/*
 * Runs the built program as a user would, on a private X screen with its own window manager and
 * demo site, and judges it by what it reports. The constructor makes a temporary home, then brings
 * up the display and after it the site, leaving a message in m_strError if a step fails. Start
 * then launches the program, which keeps writing a JSON description of its frames to the probe
 * file. Look reads that file into a Snapshot, the waits poll it until a condition holds, and the
 * input methods turn its view pixels into xdotool calls. Input needs the window id that Start
 * found, and the destructor stops the program before the services it uses.
 */
#include "tests/journey/JourneyKit.h"

#include "foundation/CBaseFile.h"
#include "tests/kit/DemoSite.h"
#include "tests/kit/PngWriter.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Below  // X.h's stacking constant, a name of the kit
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <thread>

// POSIX has the program declare this itself; it is the environment of this process, which
// Environment() copies.
extern char** environ;

namespace fs = std::filesystem;

namespace journey {

namespace {

// The screen is larger than the largest window the journeys ask for.
constexpr int kScreenW = 1920, kScreenH = 1200;
// An orderly exit saves the state and joins the workers; a loaded machine is slow at it.
constexpr int kExitMs = 60000;

// Makes one shell word of any text by closing the quotes around an inner quote: it's becomes
// 'it'\''s'. Inside single quotes the shell expands nothing, so dollar signs and spaces arrive as
// they are.
std::string Quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Spawns the arguments with stdin from /dev/null and output to strOut (appended; /dev/null
// when empty); nKeepFd stays open in the child. -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& lstArgs, const std::vector<std::string>& lstEnv,
            const std::string& strOut = std::string(), int nKeepFd = -1)
{
    // The pointers borrow from the strings of lstArgs and lstEnv, which outlive the spawn call.
    // The list of arguments must not be empty, as its first entry is the program to run.
    std::vector<char*> argv, envp;
    for (const std::string& s : lstArgs)
        argv.push_back(const_cast<char*>(s.c_str()));
    // The C interface takes no count, so the null entry is what ends each list.
    argv.push_back(nullptr);
    for (const std::string& s : lstEnv)
        envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child carries these actions out in the order they are added. Output 1 must be open
    // before it is duplicated to 2; both then share one open file, and O_APPEND keeps their writes
    // at its end.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const std::string strTo = strOut.empty() ? "/dev/null" : strOut;
    posix_spawn_file_actions_addopen(&fa, 1, strTo.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // A plain dup2 onto the same number does nothing, but as a spawn action it also clears
    // close-on-exec, so the descriptor is still there after the exec.
    if (nKeepFd >= 0)
        posix_spawn_file_actions_adddup2(&fa, nKeepFd, nKeepFd);
    pid_t pid = -1;
    // Failure comes back as an error number, not as -1, hence the test against 0. A bare name such
    // as openbox is looked up on the PATH, a name with a slash is taken as the path itself.
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

std::vector<std::string> Environment()
{
    // A copy, so a caller can change variables for one child without touching this process.
    std::vector<std::string> lst;
    for (char** p = environ; *p != nullptr; ++p)
        lst.emplace_back(*p);
    return lst;
}

// Sets NAME=VALUE in the list (replacing an earlier NAME).
void SetVar(std::vector<std::string>& lst, const std::string& strName, const std::string& strValue)
{
    for (std::string& s : lst) {
        // The equals sign is part of the comparison: HOME is compared over five characters as
        // "HOME=" and so does not hit "HOMEPAGE=x". Only the first match is replaced.
        if (s.compare(0, strName.size() + 1, strName + "=") == 0) {
            s = strName + "=" + strValue;
            return;
        }
    }
    lst.push_back(strName + "=" + strValue);
}

void Stop(pid_t& pid, int nSignal = SIGTERM)
{
    // More than a shortcut: kill with 0 or -1 would signal a whole process group or every process
    // of the user. Setting pid to -1 at the end makes a second call harmless.
    if (pid <= 0)
        return;
    kill(pid, nSignal);
    // Collects the child so no zombie stays behind. It waits without a time limit, so it suits
    // helpers that end on the signal; StopProgram has its own limit for the program.
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// Output of a shell command (trailing new line dropped).
std::string Capture(const std::string& strCmd)
{
    // Only standard output is collected and the exit status is dropped, so a failed command and a
    // silent one both give an empty string. New lines between lines are kept, and FindWindow
    // splits on them.
    std::string out;
    FILE* f = popen(strCmd.c_str(), "r");
    if (f == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    pclose(f);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

void SleepMs(int n)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(n));
}

// The demo's media, made as the run command makes them (once per build tree).
struct DemoMedia
{
    const char* szPath;  // below the site root
    const char* szArgs;
};
// In the two lesson files the picture is mapped from input 0 and the tones from inputs 1 and 2, so
// each has one video and two separate audio tracks. StartSite makes an entry only when the copied
// site lacks the file.
const DemoMedia kDemoMedia[] = {
    {"dav/demo/lesson1.mp4",
     "-f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=440 -f lavfi -i sine=frequency=660 "
     "-t 20 -map 0:v -map 1:a -map 2:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -movflags +faststart"},
    {"dav/demo/lesson2.mp4",
     "-f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=440 -f lavfi -i sine=frequency=550 "
     "-t 15 -map 0:v -map 1:a -map 2:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -movflags +faststart"},
    {"dav/dava/demo-tune.mp4", "-f lavfi -i sine=frequency=262:sample_rate=48000:beep_factor=2 -t 24 -ac 2 -c:a aac "
                               "-b:a 128k -movflags +faststart"},
    {"dav/dava/demo-six-eight.mp4", "-f lavfi -i sine=frequency=330:sample_rate=48000:beep_factor=2 -t 14 -ac 2 "
                                    "-c:a aac -b:a 128k -movflags +faststart"},
    {"dav/dava/demo-scale.mp4", "-f lavfi -i sine=frequency=392:sample_rate=48000:beep_factor=2 -t 10 -ac 2 "
                                "-c:a aac -b:a 128k -movflags +faststart"},
    {"dav/dava/beat0.wav", "-f lavfi -i sine=frequency=1500:sample_rate=48000 -t 0.05 -ac 2 -c:a pcm_s16le "
                           "-map_metadata -1 -fflags +bitexact -flags:a +bitexact"},
    {"dav/dava/beat1.wav", "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 0.05 -ac 2 -c:a pcm_s16le "
                           "-map_metadata -1 -fflags +bitexact -flags:a +bitexact"},
};

Rect RectOf(const nlohmann::json& j)
{
    // Anything but an array of four leaves the default Rect, so a missing "rect" or "view" is not
    // an error. The order is left, top, right, bottom: edges, not a width and height.
    Rect rc;
    if (j.is_array() && j.size() == 4)
        rc = {j[0].get<int>(), j[1].get<int>(), j[2].get<int>(), j[3].get<int>()};
    return rc;
}

bool ParseSnapshot(const std::string& strText, Snapshot* pOut)
{
    // With the last argument false a syntax error gives a discarded value instead of an exception.
    // That matters because the file is polled while the program runs, and a read can meet
    // incomplete text.
    nlohmann::json j = nlohmann::json::parse(strText, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return false;
    // Filled apart and moved to pOut only at the end, so a rejected text leaves the caller's
    // snapshot as it was. A missing key takes the default given beside it.
    Snapshot s;
    s.nSeq = j.value("seq", int64_t(0));
    s.nMs = j.value("ms", int64_t(0));
    s.nFrames = j.value("frames", 0);
    if (j.contains("window") && j["window"].size() == 2) {
        s.nWinW = j["window"][0].get<int>();
        s.nWinH = j["window"][1].get<int>();
    }
    s.rcView = RectOf(j.value("view", nlohmann::json()));
    s.strUser = j.value("user", std::string());
    s.nTopLayer = j.value("topLayer", 0);
    // bEngine tells a missing engine from one that stands at position 0 and does not play.
    if (j.contains("engine")) {
        s.bEngine = true;
        s.bPlaying = j["engine"].value("playing", false);
        s.nPos = j["engine"].value("pos", int64_t(0));
        s.nDuration = j["engine"].value("duration", int64_t(0));
        s.nTrack = j["engine"].value("track", -1);
    }
    if (j.contains("score")) {
        const nlohmann::json& sc = j["score"];
        s.score.bExists = true;
        s.score.bShown = sc.value("shown", false);
        s.score.bPlaying = sc.value("playing", false);
        s.score.nMs = sc.value("ms", int64_t(0));
        s.score.strPath = sc.value("path", std::string());
        s.score.fTempo = sc.value("tempo", 0.0);
        s.score.fSpeed = sc.value("speed", 0.0);
        s.score.nBarMs = sc.value("bar", 0);
        const nlohmann::json loop = sc.value("loop", nlohmann::json::array());
        // The loop counts only as a full triple; with any other length the three loop fields keep
        // their defaults.
        if (loop.size() == 3) {
            s.score.nLoopA = loop[0].get<int>();
            s.score.nLoopB = loop[1].get<int>();
            s.score.nLoopEnd = loop[2].get<int>();
        }
        for (const auto& n : sc.value("starts", nlohmann::json::array()))
            s.score.lstBarStart.push_back(n.get<int>());
    }
    // The order of the list must be kept and no entry skipped, because nParent is an index into
    // this same list. -1 means that a view has no parent.
    for (const auto& v : j.value("views", nlohmann::json::array())) {
        View view;
        view.strName = v.value("name", std::string());
        view.strId = v.value("id", std::string());
        view.strClass = v.value("class", std::string());
        view.strText = v.value("text", std::string());
        view.strShown = v.value("shown", std::string());
        view.nParent = v.value("parent", -1);
        view.nScroller = v.value("scroller", -1);
        view.nLayer = v.value("layer", 0);
        view.bSelected = v.value("selected", false);
        view.rc = RectOf(v.value("rect", nlohmann::json()));
        s.lstViews.push_back(std::move(view));
    }
    for (const auto& t : j.value("texts", nlohmann::json::array())) {
        DrawnText text;
        text.strKey = t.value("key", std::string());
        text.strShown = t.value("shown", std::string());
        text.rc = RectOf(t.value("rect", nlohmann::json()));
        text.nWidth = t.value("width", 0);
        s.lstTexts.push_back(std::move(text));
    }
    *pOut = std::move(s);
    return true;
}

// An X connection for one question.
struct XConn
{
    explicit XConn(const std::string& strDisplay) : p(XOpenDisplay(strDisplay.c_str())) {}
    // Closes the connection when the caller's scope ends, on early returns too. Pointers got from
    // p must not be used after that.
    ~XConn()
    {
        if (p != nullptr)
            XCloseDisplay(p);
    }
    // Null when the display could not be opened. Xlib does not check for that itself, so Grab,
    // WindowOnScreen and Maximise test it before their first call.
    Display* p;
};

}  // namespace

std::string ToString(const Rect& rc)
{
    // The second pair is the right and bottom edge: a 100 by 40 rect at 10,20 prints as [10,20 -
    // 110,60].
    return "[" + std::to_string(rc.l) + "," + std::to_string(rc.t) + " - " + std::to_string(rc.r) + "," +
           std::to_string(rc.b) + "]";
}

int64_t NowMs()
{
    // The steady clock does not jump when the time of day is set. Its zero point has no meaning,
    // so use the values for differences and comparisons only.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- Snapshot ----------------------------------------------------------------

const View* Snapshot::Find(const std::string& strName) const
{
    // Goes from the end, so of several views with one name the last listed wins. The test happens
    // before the decrement, which keeps the unsigned index from wrapping on an empty list. The
    // pointer is good only while this snapshot lives unchanged.
    for (size_t i = lstViews.size(); i-- > 0;) {
        if (lstViews[i].strName == strName)
            return &lstViews[i];
    }
    return nullptr;
}

bool Snapshot::Under(size_t i, const std::string& strAncestor) const
{
    // Starts at the parent, so a view is not under itself, and climbs until a negative index. i
    // must be a valid index into lstViews.
    for (int p = lstViews[i].nParent; p >= 0; p = lstViews[size_t(p)].nParent) {
        if (lstViews[size_t(p)].strName == strAncestor)
            return true;
    }
    return false;
}

std::vector<size_t> Snapshot::Below(const std::string& strName) const
{
    // Gives indices in list order, at any depth. Unlike Find it takes in the descendants of every
    // view with that name, not of the last one alone.
    std::vector<size_t> lst;
    for (size_t i = 0; i < lstViews.size(); ++i) {
        if (Under(i, strName))
            lst.push_back(i);
    }
    return lst;
}

std::vector<const DrawnText*> Snapshot::TextsIn(const Rect& rc) const
{
    std::vector<const DrawnText*> lst;
    for (const DrawnText& t : lstTexts) {
        // A text belongs to the rect that holds its centre, so one that sticks out a little still
        // counts. Right and bottom edges are outside: in 0,0 - 100,40 a centre at x = 100 is not
        // in, which keeps a text from counting for two neighbours.
        const int x = t.rc.CentreX(), y = t.rc.CentreY();
        if (x >= rc.l && x < rc.r && y >= rc.t && y < rc.b)
            lst.push_back(&t);
    }
    return lst;
}

bool Snapshot::Drew(const std::string& strKeyOrShown) const
{
    // The whole string must be equal, to either the key or the shown text; a part of it does not
    // match.
    for (const DrawnText& t : lstTexts) {
        if (t.strKey == strKeyOrShown || t.strShown == strKeyOrShown)
            return true;
    }
    return false;
}

std::string Snapshot::TextOf(const std::string& strView) const
{
    // Goes by place, not by parentage: a text of another view drawn over the same area is
    // included. Several are joined as "a | b". A missing view and one without text both give an
    // empty string, so a caller that cares must use Find.
    std::string out;
    const View* p = Find(strView);
    if (p == nullptr)
        return out;
    for (const DrawnText* t : TextsIn(p->rc))
        out += (out.empty() ? "" : " | ") + t->strShown;
    return out;
}

std::vector<std::string> Snapshot::RawKeys() const
{
    // A text still holding this mark on the screen is a key that was not replaced by its wording.
    // Both the drawn texts and the views' shown texts are searched, so one key may be listed
    // twice; an empty list means none was found.
    static const std::string kKeyMark = "bvtxt_";
    std::vector<std::string> lst;
    for (const DrawnText& t : lstTexts) {
        if (t.strShown.find(kKeyMark) != std::string::npos)
            lst.push_back("\"" + t.strShown + "\" drawn at " + ToString(t.rc));
    }
    for (const View& v : lstViews) {
        if (v.strShown.find(kKeyMark) != std::string::npos)
            lst.push_back("\"" + v.strShown + "\" in " + v.strName + " " + ToString(v.rc));
    }
    return lst;
}

// ---- Picture -----------------------------------------------------------------

size_t Picture::Colours(const Rect& rc) const
{
    // Looks at every second pixel in both directions, so a 10 by 10 rect costs 25 reads and a
    // colour on a single pixel may be missed. The rect is clipped to the picture; one wholly
    // outside gives 0.
    std::set<uint32_t> setSeen;
    for (int y = std::max(rc.t, 0); y < std::min(rc.b, nH); y += 2)
        for (int x = std::max(rc.l, 0); x < std::min(rc.r, nW); x += 2) {
            const uint8_t* p = At(x, y);
            // Packs red, green and blue into one number so equal colours meet in the set. Alpha is
            // left out.
            setSeen.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    return setSeen.size();
}

double Picture::Share(const Rect& rc, uint8_t r, uint8_t g, uint8_t b, int nTol) const
{
    // Reads every pixel of the clipped rect, unlike Colours. The tolerance holds for each channel
    // apart and includes its limit: with nTol 10 a red of 245 matches 255, a red of 244 does not.
    // An empty area gives 0.0 instead of a division by zero.
    size_t nAll = 0, nNear = 0;
    for (int y = std::max(rc.t, 0); y < std::min(rc.b, nH); ++y)
        for (int x = std::max(rc.l, 0); x < std::min(rc.r, nW); ++x) {
            const uint8_t* p = At(x, y);
            ++nAll;
            if (std::abs(p[0] - r) <= nTol && std::abs(p[1] - g) <= nTol && std::abs(p[2] - b) <= nTol)
                ++nNear;
        }
    return nAll == 0 ? 0.0 : double(nNear) / double(nAll);
}

// ---- Journey: set-up ---------------------------------------------------------

Journey::Journey(const std::string& strName) : m_strName(strName)
{
    // Must come first, since the home, the probe and the log all lie in this folder.
    m_pDir = std::make_unique<testkit::TempDir>();
    m_strHome = m_pDir->File("home");
    m_strProbe = m_pDir->File("probe.json");
    m_strLogFile = m_pDir->File("program.log");
    fs::create_directories(m_strHome + "/.config");
    fs::create_directories(m_strHome + "/.local/share");
    fs::create_directories(m_strHome + "/.cache");
    fs::create_directories(m_strHome + "/Documents");
    // Programs that ask for the user's documents folder read this file, so the answer stays within
    // the temporary home.
    testkit::WriteFile(m_strHome + "/.config/user-dirs.dirs",
                       "XDG_DOCUMENTS_DIR=\"" + m_strHome + "/Documents\"\n");
    // The pictures of an earlier run of this journey would mix with this run's.
    std::error_code ecOld;
    const std::string strPrefix = "journey-" + m_strName + "-";
    // The error code makes a missing screenshots folder an empty loop instead of an exception.
    for (const auto& e : fs::directory_iterator(testkit::BinaryDir() + "/screenshots", ecOld)) {
        const std::string strFile = e.path().filename().string();
        // The digit after the prefix tells this journey from one whose name merely begins alike:
        // for a journey "a", journey-a-01-login.png goes and journey-a-b-01-login.png stays. The
        // length is checked before that character is read.
        if (strFile.compare(0, strPrefix.size(), strPrefix) == 0 && strFile.size() > strPrefix.size() + 2 &&
            std::isdigit((unsigned char)strFile[strPrefix.size()]) && e.path().extension() == ".png")
            fs::remove(e.path(), ecOld);
    }
    // A failed set-up does not throw: the object stays usable, its destructor still clears up, and
    // the reason stays in m_strError.
    if (!fs::exists(testkit::BinaryDir() + "/app/olvarvideo")) {
        m_strError = "the program is not built";
        return;
    }
    if (StartDisplay())
        StartSite();
}

Journey::~Journey()
{
    // The program goes first, while its site, window manager and display still answer, so that it
    // can save and leave in order. The manager in turn goes before the X server it is connected
    // to.
    StopProgram();
    if (m_pSite)
        m_pSite->Stop();
    Stop(m_nWm);
    Stop(m_nXvfb);
    if (m_bHadDisplay)
        setenv("DISPLAY", m_strOldDisplay.c_str(), 1);
    else
        unsetenv("DISPLAY");
    // Keep the program's log beside the screenshots, for a failed run's reader.
    std::error_code ec;
    // The copies must be made in this body, because m_pDir and its files are still there until the
    // members are destroyed. With the error code a missing log or probe is simply not kept.
    fs::create_directories(testkit::BinaryDir() + "/screenshots", ec);
    const std::string strKeep = testkit::BinaryDir() + "/screenshots/journey-" + m_strName;
    fs::copy_file(m_strLogFile, strKeep + ".log", fs::copy_options::overwrite_existing, ec);
    fs::copy_file(m_strProbe, strKeep + ".probe.json", fs::copy_options::overwrite_existing, ec);
}

bool Journey::StartDisplay()
{
    int aPipe[2];
    if (pipe(aPipe) != 0) {
        m_strError = "no pipe";
        return false;
    }
    const std::string strScreen = std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24";
    // Xvfb picks a free display number itself and writes it to the pipe, so journeys running side
    // by side do not collide. With -noreset the server does not start afresh when its last client
    // leaves, as short calls of xprop would make it do.
    m_nXvfb = Spawn({"Xvfb", "-displayfd", std::to_string(aPipe[1]), "-screen", "0", strScreen, "-nolisten", "tcp",
                     "-noreset"},
                    Environment(), std::string(), aPipe[1]);
    // Without this the loop below would hang if Xvfb died: the read ends only when no process
    // holds the writing end any more.
    close(aPipe[1]);
    std::string strNumber;
    char c;
    while (m_nXvfb > 0 && read(aPipe[0], &c, 1) == 1 && c != '\n')
        strNumber += c;
    close(aPipe[0]);
    // On success the pipe gave for example "99" and a new line, and the display is ":99". Nothing
    // read means the spawn failed or Xvfb ended before it was ready.
    if (strNumber.empty()) {
        m_strError = "Xvfb did not start";
        return false;
    }
    m_strDisplay = ":" + strNumber;
    const char* szOld = getenv("DISPLAY");
    m_bHadDisplay = szOld != nullptr;
    // Copied into a string now, as the pointer from getenv may not survive the setenv that
    // follows.
    m_strOldDisplay = szOld != nullptr ? szOld : "";
    // xdotool and the X queries of this process go to the private display.
    setenv("DISPLAY", m_strDisplay.c_str(), 1);
    if (!testkit::WaitFor([] { return testkit::Run("xprop -root -len 1 >/dev/null 2>&1") == 0; }, 60000)) {
        m_strError = "Xvfb does not answer";
        return false;
    }
    // Taken after the setenv above, so openbox gets the private display. The private home keeps
    // the settings of the user running the tests out of the picture.
    std::vector<std::string> lstEnv = Environment();
    SetVar(lstEnv, "HOME", m_strHome);
    SetVar(lstEnv, "XDG_CONFIG_HOME", m_strHome + "/.config");
    m_nWm = Spawn({"openbox", "--sm-disable"}, lstEnv);
    // A manager that follows the desktop standard sets this property on the root window once it is
    // in charge. Activating and maximising windows later depend on it, so having the process alone
    // is not enough.
    if (!testkit::WaitFor(
            [] { return testkit::Run("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0; },
            60000)) {
        m_strError = "openbox did not start";
        return false;
    }
    return true;
}

bool Journey::StartSite()
{
    const std::string strRoot = m_pDir->File("site");
    if (testkit::MakeDemoSite(strRoot).empty()) {
        m_strError = "the demo content cannot be copied";
        return false;
    }
    for (const DemoMedia& m : kDemoMedia) {
        const std::string strDest = strRoot + "/" + m.szPath;
        // What MakeDemoSite already put there is used as it is.
        if (fs::exists(strDest))
            continue;
        // The fixture needs a flat file name, so the path is folded into it: dav/demo/lesson1.mp4
        // becomes journey-dav-demo-lesson1.mp4. Keeping the folders in the name holds equal file
        // names apart.
        std::string strName = "journey-" + std::string(m.szPath);
        for (char& ch : strName)
            ch = ch == '/' ? '-' : ch;
        const std::string strMade = testkit::MediaFixture(strName, m.szArgs);
        std::error_code ec;
        fs::create_directories(fs::path(strDest).parent_path(), ec);
        if (strMade.empty() || !fs::copy_file(strMade, strDest, ec)) {
            m_strError = std::string("cannot make ") + m.szPath;
            return false;
        }
    }
    m_pSite = std::make_unique<olvar::site::Site>();
    olvar::site::SiteOptions opt;
    opt.root = strRoot;
    opt.db = m_pDir->File("site.sqlite");
    opt.demo = true;
    // A result of 0 or less is a failure. The site object is kept even then, for its message and
    // for the destructor's Stop.
    if (m_pSite->Start(opt) <= 0) {
        m_strError = "the site did not start: " + m_pSite->Error();
        return false;
    }
    return true;
}

// ---- the program -------------------------------------------------------------

bool Journey::Start()
{
    // Refuses after a failed set-up and while the program still runs. After a Quit it may be
    // called again: the home is not emptied, so the new run finds what the last one saved.
    if (!Ok() || Running())
        return false;
    const std::string strSite = m_pSite->Url("");
    std::vector<std::string> lstEnv = Environment();
    // Settings of the caller's shell must not leak into the test. This has to come before the
    // SetVar calls below, or it would remove the journey's own OLVAR_ values too.
    for (auto it = lstEnv.begin(); it != lstEnv.end();)
        it = it->compare(0, 6, "OLVAR_") == 0 ? lstEnv.erase(it) : it + 1;
    SetVar(lstEnv, "HOME", m_strHome);
    SetVar(lstEnv, "XDG_CONFIG_HOME", m_strHome + "/.config");
    SetVar(lstEnv, "XDG_DATA_HOME", m_strHome + "/.local/share");
    SetVar(lstEnv, "XDG_CACHE_HOME", m_strHome + "/.cache");
    SetVar(lstEnv, "DISPLAY", m_strDisplay);
    // Neither choice needs a sound card: SDL's dummy driver drops the sound, its disk driver
    // writes the samples to the named file, where a test can examine them.
    if (m_strSoundFile.empty()) {
        SetVar(lstEnv, "SDL_AUDIODRIVER", "dummy");
    } else {
        SetVar(lstEnv, "SDL_AUDIODRIVER", "disk");
        SetVar(lstEnv, "SDL_DISKAUDIOFILE", m_strSoundFile);
    }
    SetVar(lstEnv, "OLVAR_VIEW_PROBE", m_strProbe);
    // As the run command points the program at the site.
    SetVar(lstEnv, "OLVAR_WEBDB_BASE_URL", strSite + "/pelo/data/");
    SetVar(lstEnv, "OLVAR_VIEW_RES_BASE", strSite + "/dav/");
    SetVar(lstEnv, "OLVAR_VIEW_RES_URL", strSite + "/pelo/view/bvResZellView.json");
    for (const char* szKey : {"OLVAR_WX_OPEN_BASE", "OLVAR_WX_POLL_BASE", "OLVAR_WX_API_BASE"})
        SetVar(lstEnv, szKey, strSite);
    SetVar(lstEnv, "OLVAR_WX_QR_APP_ID", "wx00000000000000d0");
    SetVar(lstEnv, "OLVAR_WX_APP_ID", "wx00000000000000d1");
    // The team-chat webhook of the site.
    SetVar(lstEnv, "OLVAR_BOT_BASE_URL", strSite);
    SetVar(lstEnv, "OLVAR_BOT_WEBHOOK_TOKEN", "00000000-0000-4000-8000-00000000d0d0");
    std::error_code ec;
    // A probe left by the last run would look like a drawn frame, and the wait below would end
    // before the new program had shown anything.
    fs::remove(m_strProbe, ec);
    ++m_nStarts;
    {
        // Closed before the spawn, so the heading stands ahead of this run's output. The log is
        // appended to and gathers every start of the journey.
        FILE* f = std::fopen(m_strLogFile.c_str(), "ab");
        if (f != nullptr) {
            std::fprintf(f, "==== start %d\n", m_nStarts);
            std::fclose(f);
        }
    }
    // Both belong to the previous process: -1 means no exit code yet, and the old window id would
    // send input to a window that is gone.
    m_nExit = -1;
    m_strWindow.clear();
    m_nProgram = Spawn({testkit::BinaryDir() + "/app/olvarvideo"}, lstEnv, m_strLogFile);
    if (m_nProgram <= 0)
        return false;
    // The window is there once xdotool finds it and the probe has described a frame.
    bool bUp = testkit::WaitFor(
        [&] {
            // A program that died ends the wait at once instead of after the full minute. That is
            // why the return line checks Running() once more.
            if (!Running())
                return true;
            if (m_strWindow.empty())
                m_strWindow = FindWindow();
            return !m_strWindow.empty() && Look().Valid();
        },
        60000);
    return bUp && Running() && !m_strWindow.empty();
}

std::string Journey::FindWindow()
{
    // --all asks for both the process and the name to match, and the name "." matches any title
    // that is not empty.
    std::string strIds = Capture("xdotool search --all --pid " + std::to_string(m_nProgram) + " --name . 2>/dev/null");
    // The first mapped one (GLFW may keep helper windows).
    size_t nStart = 0;
    while (nStart < strIds.size()) {
        size_t nEnd = strIds.find('\n', nStart);
        std::string strId = strIds.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
        if (!strId.empty() && testkit::Run("xwininfo -id " + strId + " 2>/dev/null | grep -q 'IsViewable'") == 0)
            return strId;
        // Capture dropped the last new line, so the final id has none after it and the search ends
        // here.
        if (nEnd == std::string::npos)
            break;
        nStart = nEnd + 1;
    }
    return std::string();
}

bool Journey::Running()
{
    // Asking has effects: the first call after the program ended collects it, stores m_nExit and
    // sets m_nProgram to -1. From then on the old number must not be signalled, as the system may
    // give it to another process.
    if (m_nProgram <= 0)
        return false;
    int nStatus = 0;
    pid_t r = waitpid(m_nProgram, &nStatus, WNOHANG);
    if (r == 0)
        return true;
    // Uses the shell's way of counting: a normal exit keeps its code, a death by signal gives 128
    // plus the signal, so SIGKILL (9) is 137. A failed waitpid leaves the status at 0 and gives
    // 128.
    m_nExit = r == m_nProgram && WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + (WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0);
    m_nProgram = -1;
    return false;
}

bool Journey::Quit()
{
    if (!Running())
        return false;
    // The manager closes the active window on Alt+F4, so the program's must be active first.
    Xdo("windowactivate --sync " + m_strWindow);
    Xdo("key --clearmodifiers alt+F4");
    bool bEnded = testkit::WaitFor([&] { return !Running(); }, kExitMs);
    if (!bEnded)
        StopProgram();
    // True only for a program that left by itself with code 0; one that crashed on closing or had
    // to be stopped gives false.
    return bEnded && m_nExit == 0;
}

void Journey::StopProgram()
{
    if (m_nProgram <= 0)
        return;
    kill(m_nProgram, SIGTERM);
    // SIGTERM gets kExitMs, a minute, to work before SIGKILL. In the usual case Running() collects
    // the process within the wait; after SIGKILL it is collected here, and m_nExit stays as it
    // was.
    if (!testkit::WaitFor([&] { return !Running(); }, kExitMs)) {
        kill(m_nProgram, SIGKILL);
        waitpid(m_nProgram, nullptr, 0);
        m_nProgram = -1;
    }
}

std::string Journey::Log() const
{
    return testkit::ReadFile(m_strLogFile);
}

std::string Journey::StatusFile() const
{
    return AppFolder() + "data/bvZellStatus.json";
}

std::string Journey::StatusText() const
{
    // This process's own folders differ from the program's, so the scramble is undone here.
    std::string strText = testkit::ReadFile(StatusFile());
    CBaseFile::Scramble(reinterpret_cast<uint8_t*>(strText.data()), strText.size());
    return strText;
}

// ---- what is shown -----------------------------------------------------------

Snapshot Journey::Look() const
{
    // An unreadable or missing probe leaves the default snapshot, which callers sort out with
    // Valid(). Each call reads the file anew, so two calls may describe different frames; keep one
    // snapshot when several facts must agree.
    Snapshot s;
    ParseSnapshot(testkit::ReadFile(m_strProbe), &s);
    return s;
}

bool Journey::WaitFor(const std::function<bool(const Snapshot&)>& fnTest, int nMs, Snapshot* pLast)
{
    Snapshot s;
    bool bOk = testkit::WaitFor(
        [&] {
            s = Look();
            return s.Valid() && fnTest(s);
        },
        nMs);
    // The caller gets the very snapshot that passed the test, so what the test found in it can be
    // looked up again. After a timeout it is the last one read and may not be valid.
    if (pLast != nullptr)
        *pLast = std::move(s);
    return bOk;
}

bool Journey::WaitView(const std::string& strName, int nMs)
{
    return WaitFor([&](const Snapshot& s) { return s.Find(strName) != nullptr; }, nMs);
}

bool Journey::WaitGone(const std::string& strName, int nMs)
{
    // An unreadable probe does not count as gone, because the wait only tests valid snapshots.
    return WaitFor([&](const Snapshot& s) { return s.Find(strName) == nullptr; }, nMs);
}

bool Journey::WaitShown(const std::string& strWhat, int64_t nSinceMs,
                        const std::function<bool(const Snapshot&)>& fnTest, int nMs, int64_t* pTookMs)
{
    Snapshot s;
    // The picture's own time says when the program had drawn it.
    bool bOk = WaitFor([&](const Snapshot& snap) { return snap.nMs >= nSinceMs && fnTest(snap); }, nMs, &s);
    // Measured to the time in the picture, not to the moment of the poll: asked since 5000 and
    // shown in a picture of 5180 gives 180 ms. Not shown gives -1. nSinceMs must come from the
    // same clock as the probe's time.
    const int64_t nTook = bOk ? s.nMs - nSinceMs : -1;
    if (pTookMs != nullptr)
        *pTookMs = nTook;
    std::cout << "[journey " << m_strName << "] " << strWhat << ": "
              << (bOk ? "shown after " + std::to_string(nTook) + " ms" : std::string("not shown")) << std::endl;
    return bOk;
}

Picture Journey::Grab() const
{
    // The probe is written right after a swap, but the program's picture reaches the server only
    // when its X queue is flushed at its next event poll: a grab in between shows the frame before.
    // Two more probe pictures mean the program went round its loop, and polled, since.
    const Snapshot before = Look();
    // From picture 40 on this waits for 42. The result is not checked: a program that draws
    // nothing new costs two seconds and is grabbed all the same.
    if (before.Valid())
        testkit::WaitFor([&] { return Look().nSeq > before.nSeq + 1; }, 2000);
    Picture pic;
    XConn x(m_strDisplay);
    if (x.p == nullptr)
        return pic;
    // The whole screen is taken, with the manager's frames and other windows, so a view's rect
    // must go through OnScreen before it is used on this picture.
    Window root = DefaultRootWindow(x.p);
    XWindowAttributes attr;
    XGetWindowAttributes(x.p, root, &attr);
    XImage* pImg = XGetImage(x.p, root, 0, 0, unsigned(attr.width), unsigned(attr.height), AllPlanes, ZPixmap);
    // The empty picture with a width of 0 is the sign of failure that Shot looks for.
    if (pImg == nullptr)
        return pic;
    pic.nW = attr.width;
    pic.nH = attr.height;
    pic.lstRgba.resize(size_t(pic.nW) * pic.nH * 4);
    for (int y = 0; y < pic.nH; ++y)
        for (int x0 = 0; x0 < pic.nW; ++x0) {
            // On this 24-bit screen a pixel value reads as red, green, blue from the top: 0x336699
            // gives 51, 102, 153. The root has no transparency, so alpha is set to full.
            unsigned long v = XGetPixel(pImg, x0, y);
            uint8_t* p = &pic.lstRgba[(size_t(y) * pic.nW + x0) * 4];
            p[0] = uint8_t(v >> 16);
            p[1] = uint8_t(v >> 8);
            p[2] = uint8_t(v);
            p[3] = 255;
        }
    XDestroyImage(pImg);
    return pic;
}

std::string Journey::Shot(const std::string& strStep)
{
    char szNumber[16];
    // Counted up before use, so the first is 01 and a failed shot uses up its number. The
    // constructor's clean-up of old pictures relies on this number following the prefix.
    std::snprintf(szNumber, sizeof(szNumber), "%02d", ++m_nShot);
    const std::string strPath =
        testkit::BinaryDir() + "/screenshots/journey-" + m_strName + "-" + szNumber + "-" + strStep + ".png";
    // The probe describes the tree after a frame's tick: one more picture from it means the
    // screen has caught up with the state a step just waited for.
    const int64_t nSeq = Look().nSeq;
    testkit::WaitFor([&] { return Look().nSeq > nSeq; }, 1500);
    Picture pic = Grab();
    if (pic.nW == 0 || !testkit::WritePng(strPath, pic.nW, pic.nH, pic.lstRgba))
        return std::string();
    return strPath;
}

Rect Journey::WindowOnScreen() const
{
    Rect rc;
    XConn x(m_strDisplay);
    if (x.p == nullptr || m_strWindow.empty())
        return rc;
    Window w = Window(std::stoul(m_strWindow));
    XWindowAttributes attr;
    // Xlib reports failure here as 0, not as an error code. The default Rect is the answer then.
    if (XGetWindowAttributes(x.p, w, &attr) == 0)
        return rc;
    int nX = 0, nY = 0;
    Window child;
    // The manager puts the window inside a frame, so the position in attr is relative to that
    // frame. Translating the window's own 0,0 to the root gives the place on the screen.
    XTranslateCoordinates(x.p, w, DefaultRootWindow(x.p), 0, 0, &nX, &nY, &child);
    return {nX, nY, nX + attr.width, nY + attr.height};
}

double Journey::Scale() const
{
    Snapshot s = Look();
    // A view turned on its side (a video in a tall window) is as wide as the window is high.
    const bool bTurned = s.nWinW != s.nWinH && (s.rcView.Width() > s.rcView.Height()) != (s.nWinW > s.nWinH);
    const int nPoints = bTurned ? s.nWinH : s.nWinW;
    const int nPixels = s.rcView.Width();
    // Gives view pixels per window point: a view 2560 wide in a window 1280 wide is 2. Turned, a
    // view of 1280 by 720 in a window of 720 by 1280 is divided by the height and gives 1, not
    // 1.78. Without sizes it is 1, so the callers can divide by it.
    return nPoints > 0 && nPixels > 0 ? double(nPixels) / nPoints : 1.0;
}

Rect Journey::OnScreen(const Rect& rcView) const
{
    const Rect w = WindowOnScreen();
    const double f = Scale();
    // With the window at 100,50 and a scale of 2, the view rect 200,100 - 400,300 lies at 200,100
    // - 300,200 on the screen.
    return {w.l + int(rcView.l / f), w.t + int(rcView.t / f), w.l + int(rcView.r / f), w.t + int(rcView.b / f)};
}

// ---- input -------------------------------------------------------------------

int Journey::Xdo(const std::string& strArgs) const
{
    // The arguments pass through the shell, so free text has to go through Quote first, as in
    // Type. The output is dropped; 0 means xdotool succeeded.
    return testkit::Run("xdotool " + strArgs + " >/dev/null 2>&1");
}

bool Journey::MoveTo(int nX, int nY)
{
    // Takes view pixels, as in the snapshot's rects, and divides them down to window points.
    // xdotool adds the window's position itself, so OnScreen must not be applied before.
    const double f = Scale();
    return Xdo("mousemove --window " + m_strWindow + " " + std::to_string(int(nX / f)) + " " +
               std::to_string(int(nY / f))) == 0;
}

// Takes view pixels like MoveTo. The button is released only if the press went through, and the
// first failing step gives false.
bool Journey::ClickAt(int nX, int nY)
{
    if (!MoveTo(nX, nY))
        return false;
    // A pause between the press and the release, as a hand makes it.
    return Xdo("mousedown 1") == 0 && (SleepMs(60), Xdo("mouseup 1") == 0);
}

bool Journey::Click(const std::string& strView, double fx, double fy)
{
    // The position is taken from the snapshot that ended the wait, so the view is certain to be in
    // it. fx and fy are shares of its size: 0.25 in a view from 100 to 300 clicks at 150.
    Snapshot s;
    if (!WaitFor([&](const Snapshot& snap) { return snap.Find(strView) != nullptr; }, 20000, &s))
        return false;
    const View* p = s.Find(strView);
    return ClickAt(p->rc.l + int(p->rc.Width() * fx), p->rc.t + int(p->rc.Height() * fy));
}

bool Journey::ClickUntil(const std::string& strView, const std::function<bool(const Snapshot&)>& fnShown, int nTries,
                         int nMs, Snapshot* pLast)
{
    // Each round clicks and then gives fnShown its full nMs. As the click may be repeated, nMs
    // must be long enough for a slow effect: on a button that switches back and forth, a second
    // click undoes the first.
    for (int i = 0; i < nTries; ++i) {
        if (i > 0)
            std::cout << "[journey " << m_strName << "] nothing showed after a click on " << strView
                      << "; clicking again" << std::endl;
        if (!Click(strView))
            return false;
        if (WaitFor(fnShown, nMs, pLast))
            return true;
    }
    return false;
}

bool Journey::ClickText(const std::string& strText)
{
    Snapshot s;
    const DrawnText* pText = nullptr;
    auto find = [&](const Snapshot& snap) {
        for (const DrawnText& t : snap.lstTexts)
            if (t.strKey == strText || t.strShown == strText)
                return &t;
        return static_cast<const DrawnText*>(nullptr);
    };
    if (!WaitFor([&](const Snapshot& snap) { return find(snap) != nullptr; }, 20000, &s))
        return false;
    // Searched again in the kept snapshot, so that the pointer refers to s and not to the one used
    // during the wait.
    pText = find(s);
    // The text's own width from its start, not the rect it was given.
    const int nLeft = pText->rc.l;
    // For a text 60 wide in a rect 300 wide starting at 100 this clicks at 130, on the letters,
    // and not at 250 in the empty part. The limits keep it within the rect when the width is too
    // large or 0.
    return ClickAt(nLeft + std::max(1, std::min(pText->nWidth, pText->rc.Width())) / 2, pText->rc.CentreY());
}

bool Journey::Wheel(const std::string& strView, int nSteps)
{
    // Takes the view as it is now and does not wait for it as Click does.
    Snapshot s = Look();
    const View* p = s.Find(strView);
    if (p == nullptr || !MoveTo(p->rc.CentreX(), p->rc.CentreY()))
        return false;
    // X sends the wheel as buttons, 5 for down and 4 for up: a step count of -3 becomes three
    // clicks of button 4.
    const std::string strButton = nSteps > 0 ? "5" : "4";
    return Xdo("click --repeat " + std::to_string(std::abs(nSteps)) + " --delay 80 " + strButton) == 0;
}

bool Journey::Key(const std::string& strKeys)
{
    // Keys go to the window that has the focus, so the program's is made active first.
    Xdo("windowactivate --sync " + m_strWindow);
    return Xdo("key --clearmodifiers --delay 80 " + strKeys) == 0;
}

bool Journey::Type(const std::string& strText)
{
    Xdo("windowactivate --sync " + m_strWindow);
    // The text is quoted because it passes through the shell, where a space or an apostrophe would
    // otherwise break it up.
    return Xdo("type --clearmodifiers --delay 60 " + Quote(strText)) == 0;
}

bool Journey::Resize(int nW, int nH)
{
    if (m_bMaximised) {
        Maximise(false);
        // The manager restores the earlier size first; the new size must come after it.
        WaitFor([&](const Snapshot& s) { return s.nWinW < kScreenW - 40; }, 20000);
    }
    // The size must match exactly and comes from the program's own report. There are up to four
    // requests with 15 seconds each, so a size that cannot be reached costs a minute.
    auto reached = [&](const Snapshot& s) { return s.nWinW == nW && s.nWinH == nH; };
    // Asked again when the manager's own placement came after the first request.
    // No --sync: under load its own wait gives up first; the probe's state is what counts.
    for (int i = 0; i < 4; ++i) {
        Xdo("windowsize " + m_strWindow + " " + std::to_string(nW) + " " + std::to_string(nH));
        if (WaitFor(reached, 15000))
            return true;
        std::cout << "[journey " << m_strName << "] the window is not " << nW << "x" << nH << " yet; asking again"
                  << std::endl;
    }
    return false;
}

bool Journey::Maximise(bool bOn)
{
    XConn x(m_strDisplay);
    if (x.p == nullptr || m_strWindow.empty())
        return false;
    // _NET_WM_STATE add/remove of both maximised states, as a window manager's button asks.
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = Window(std::stoul(m_strWindow));
    ev.xclient.message_type = XInternAtom(x.p, "_NET_WM_STATE", False);
    ev.xclient.format = 32;
    // In this message 1 adds the states and 0 removes them; the two that follow are changed
    // together. The 1 in the last field marks the request as coming from an ordinary application.
    ev.xclient.data.l[0] = bOn ? 1 : 0;
    ev.xclient.data.l[1] = long(XInternAtom(x.p, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    ev.xclient.data.l[2] = long(XInternAtom(x.p, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    ev.xclient.data.l[3] = 1;
    // Such requests go to the root window with these two masks, which is where the window manager
    // listens for them.
    XSendEvent(x.p, DefaultRootWindow(x.p), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    // The connection stays open during the wait below, and without this the request could sit in
    // Xlib's buffer all that time.
    XFlush(x.p);
    // Remembers what was asked, not what was reached; Resize uses it to know that it must undo the
    // state first.
    m_bMaximised = bOn;
    // Switching off does not wait for the new size; Resize does that itself.
    if (!bOn)
        return true;
    // 40 less than the screen is accepted, so a width of 1880 or more counts as maximised.
    const int nW = kScreenW;
    return WaitFor([&](const Snapshot& s) { return s.nWinW >= nW - 40; }, 20000);
}

bool Journey::Drop(const std::vector<std::string>& lstFiles, const std::string& strView)
{
    Snapshot s = Look();
    const View* pTarget = s.Find(strView);
    if (pTarget == nullptr)
        return false;
    // Turned into screen coordinates because the pointer leaves the source's window on its way. It
    // is worked out once, so the program's window must not move during the drag.
    const Rect rcTarget = OnScreen(pTarget->rc);
    // Debian's interpreter: python3-gi belongs to it, not to another python3 on the PATH.
    std::vector<std::string> lstArgs{"/usr/bin/python3", testkit::SourceDir() + "/tests/journey/drag_source.py"};
    for (const std::string& f : lstFiles)
        lstArgs.push_back(f);
    std::vector<std::string> lstEnv = Environment();
    SetVar(lstEnv, "DISPLAY", m_strDisplay);
    SetVar(lstEnv, "HOME", m_strHome);
    SetVar(lstEnv, "XDG_CONFIG_HOME", m_strHome + "/.config");
    // The log is appended to: the word of an earlier drag would end this one early, and
    // stopping the source then takes the files away before the window fetched them.
    std::filesystem::remove(m_pDir->File("drag.log"));
    pid_t nSource = Spawn(lstArgs, lstEnv, m_pDir->File("drag.log"));
    if (nSource <= 0)
        return false;
    std::string strSource;
    // The result shows in strSource: if it stays empty, the loop below does not run and the drop
    // is reported as failed.
    testkit::WaitFor(
        [&] {
            strSource = Capture("xdotool search --all --pid " + std::to_string(nSource) +
                                " --onlyvisible --name 'olvar drag source' 2>/dev/null | head -n1");
            return !strSource.empty();
        },
        30000);
    bool bOk = false;
    // A drag the source did not start (its events came late on a loaded machine) is dragged
    // again, as a hand would.
    for (int nTry = 0; nTry < 3 && !bOk && !strSource.empty(); ++nTry) {
        if (nTry > 0)
            std::cout << "[journey " << m_strName << "] the drop did not go through; dragging again" << std::endl;
        // The source's one button fills its window at the screen's top-left corner.
        Xdo("windowmove --sync " + strSource + " 0 0");
        Xdo("windowactivate --sync " + strSource);
        SleepMs(200);
        Xdo("mousemove --window " + strSource + " 40 20");
        SleepMs(100);
        Xdo("mousedown 1");
        // GTK starts the drag after the pointer moved past its threshold.
        for (int i = 1; i <= 10; ++i) {
            // Ten small steps of 3,2 lead from 40,20 to 70,40. With the source's window at the
            // screen's corner, that is also the screen position where the next stretch begins.
            Xdo("mousemove --window " + strSource + " " + std::to_string(40 + i * 3) + " " + std::to_string(20 + i * 2));
            SleepMs(60);
        }
        const int tx = rcTarget.CentreX(), ty = rcTarget.CentreY();
        for (int i = 1; i <= 10; ++i) {
            // Multiplying before dividing makes the last step land exactly: towards 970,540 the
            // first step is 160,90 and the tenth is the target itself. The steps let the window
            // see the drag pass over it, which one jump would not.
            Xdo("mousemove " + std::to_string(70 + (tx - 70) * i / 10) + " " + std::to_string(40 + (ty - 40) * i / 10));
            SleepMs(80);
        }
        // Gives the window time to answer the drag before the release. The picture is taken with
        // the button still down, so it shows the view while the files hover over it.
        SleepMs(400);
        Shot("drop");
        Xdo("mouseup 1");
        // The source says it handed the files over once the drop finished.
        bOk = testkit::WaitFor(
            [&] { return testkit::ReadFile(m_pDir->File("drag.log")).find("dropped") != std::string::npos; }, 10000);
    }
    // The source says so while it hands the files over; it ends itself once the window
    // has them, and stopping it earlier takes them away.
    if (bOk && testkit::WaitFor([&] { return waitpid(nSource, nullptr, WNOHANG) == nSource; }, 15000))
        nSource = -1;
    // Does nothing if the source ended by itself, as it was collected in the wait and the number
    // set to -1. Otherwise this ends a source that still runs, after a failed drop too.
    Stop(nSource);
    if (!bOk)
        std::cout << "[journey " << m_strName << "] the drop did not go through; the source said: "
                  << testkit::ReadFile(m_pDir->File("drag.log")) << std::endl;
    return bOk;
}

// ---- the usual first steps ---------------------------------------------------

bool Journey::Login()
{
    // Needs a started program. The long limit allows for a slow first screen.
    if (!WaitView("viewBttnAgreed", 60000))
        return false;
    Shot("login");
    // The tick stays from an earlier login of this run; a second click would clear it.
    WaitFor([](const Snapshot& s) { return !s.TextOf("viewBttnAgreed").empty(); }, 20000);
    // Reads the tick from the text drawn within the view's area, as the snapshot has no field for
    // it.
    auto ticked = [](const Snapshot& s) { return s.TextOf("viewBttnAgreed").find("☑") != std::string::npos; };
    // The wait above makes sure the box has text at all; without it a box not yet drawn would read
    // as unticked, and the click would clear a tick that was there.
    if (!ticked(Look()) && !ClickUntil("viewBttnAgreed", ticked))
        return false;
    // The code shows, or the scan came already.
    if (!ClickUntil("viewBttnScanCode", [](const Snapshot& s) { return s.Find("viewTextCode") != nullptr || !s.strUser.empty(); }))
        return false;
    // The site's demo scans the shown code by itself after a few seconds.
    return WaitFor([](const Snapshot& s) { return !s.strUser.empty() && s.Find("viewDavaLogin") == nullptr; }, 60000);
}

}  // namespace journey
