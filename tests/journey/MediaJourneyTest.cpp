// Journey 4: real media through lessons. Media of every container and codec the engine
// plays, named by lesson items, open one after another in the real window: each stops at
// its first picture (sound alone at its first sound), then Play shows moving pictures and
// plays its sound. The items come through the lesson page's drops: a class file dropped
// on the class list lists them as buttons (and Backspace walks back to the list it
// replaced), and lesson items of real files from a Debian package are dropped one by one.
#include "tests/journey/JourneyKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

const journey::View* FirstUnder(const journey::Snapshot& s, const std::string& strPage, const std::string& strPrefix)
{
    for (size_t i = 0; i < s.lstViews.size(); ++i)
        if (s.lstViews[i].strName.compare(0, strPrefix.size(), strPrefix) == 0 && s.Under(i, strPage) &&
            !s.lstViews[i].rc.Empty())
            return &s.lstViews[i];
    return nullptr;
}

// Whether the file has a stream of the kind ("a" sound, "v" pictures).
bool Has(const std::string& strFile, const char* szKind)
{
    const std::string strCmd = std::string("ffprobe -v error -select_streams ") + szKind +
                               " -show_entries stream=index -of csv=p=0 '" + strFile + "' 2>/dev/null";
    FILE* p = popen(strCmd.c_str(), "r");
    if (p == nullptr)
        return false;
    char aBuf[64] = {};
    const bool bAny = fgets(aBuf, sizeof aBuf, p) != nullptr;
    pclose(p);
    return bAny;
}

uintmax_t SizeOf(const std::string& strFile)
{
    std::error_code ec;
    const uintmax_t n = std::filesystem::file_size(strFile, ec);
    return ec ? 0 : n;
}

// What the program played into the recording (16-bit frames of nChannels) from byte
// nFrom on: the frames that are not silent, and the tone by rising zero crossings.
struct Heard
{
    size_t nLoud = 0;
    double fTone = 0;
};

Heard Listen(const std::string& strFile, uintmax_t nFrom, int nChannels, int nRate)
{
    std::ifstream in(strFile, std::ios::binary);
    in.seekg(std::streamoff(nFrom));
    std::vector<int16_t> lstPcm;
    int16_t aBuf[4096];
    while (in.read(reinterpret_cast<char*>(aBuf), sizeof aBuf) || in.gcount() > 0)
        lstPcm.insert(lstPcm.end(), aBuf, aBuf + in.gcount() / 2);
    std::vector<int16_t> lstLoud;  // the first channel of frames that are not silent
    for (size_t i = 0; i + size_t(nChannels) <= lstPcm.size(); i += size_t(nChannels)) {
        bool bLoud = false;
        for (int c = 0; c < nChannels; ++c)
            bLoud = bLoud || lstPcm[i + size_t(c)] != 0;
        if (bLoud)
            lstLoud.push_back(lstPcm[i]);
    }
    Heard h;
    h.nLoud = lstLoud.size();
    int nUp = 0;
    for (size_t i = 1; i < lstLoud.size(); ++i)
        nUp += lstLoud[i - 1] < 0 && lstLoud[i] >= 0 ? 1 : 0;
    h.fTone = lstLoud.size() > 1 ? nUp * double(nRate) / double(lstLoud.size()) : 0;
    return h;
}

// Share of pixels of the rect that differ by more than a small tolerance.
double Changed(const journey::Picture& a, const journey::Picture& b, const journey::Rect& rc)
{
    size_t nAll = 0, nDiff = 0;
    for (int y = std::max(0, rc.t); y < std::min({rc.b, a.nH, b.nH}); y += 2)
        for (int x = std::max(0, rc.l); x < std::min({rc.r, a.nW, b.nW}); x += 2) {
            const uint8_t* p = a.At(x, y);
            const uint8_t* q = b.At(x, y);
            nAll++;
            nDiff += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 24 ? 1 : 0;
        }
    return nAll > 0 ? double(nDiff) / double(nAll) : 0;
}

// One media as a lesson item names it, and what it should give.
struct Media
{
    std::string strPath;
    int nChannels = 2, nRate = 48000;  // of its sound, as the device plays it
    double fTone = 0;                  // Hz of its tone, 0 for real sound
};

std::string ItemJson(const std::string& strMedia, const std::string& strCaption)
{
    return R"({"myItem":{"viewLeft":"0","viewTop":"0","viewWidth":"1","viewHeight":"1",)"
           R"("mediaFile":")" + strMedia + R"(",)"
           R"("viewTextNote":{"viewRect":"24,12,700,32","textName":")" + strCaption + R"(","textHeight":"16"}}})";
}

// Starts the program, logs in and opens a book's class list from the home page.
void OpenClassList(journey::Journey& j)
{
    ASSERT_TRUE(j.Start()) << j.Log();
    ASSERT_TRUE(j.Login()) << j.Log();
    journey::Snapshot s;
    ASSERT_TRUE(j.WaitFor(
        [](const journey::Snapshot& x) { return FirstUnder(x, "viewDavaHome", "viewBookListItem") != nullptr; }, 20000,
        &s));
    const journey::View* pEntry = FirstUnder(s, "viewDavaHome", "viewBookListItem");
    ASSERT_TRUE(j.ClickAt(pEntry->rc.CentreX(), pEntry->rc.CentreY()));
    ASSERT_TRUE(j.WaitView("viewBttnLesson1")) << j.Log();
}

// The item just opened: it stops at its first picture (or first sound); Play plays it,
// its picture moves and its sound comes out. Recording in strSound.
void PlaysWithPictureAndSound(journey::Journey& j, const Media& m, const std::string& strSound)
{
    const std::string strStem = std::filesystem::path(m.strPath).filename().string();
    SCOPED_TRACE(strStem);
    const bool bPicture = Has(m.strPath, "v"), bSound = Has(m.strPath, "a");
    journey::Snapshot s;
    ASSERT_TRUE(j.WaitFor(
        [](const journey::Snapshot& x) {
            return x.Find("viewPlayVideo") != nullptr && x.bEngine && x.nDuration > 0 && !x.bPlaying;
        },
        30000, &s))
        << "engine " << s.bEngine << ", playing " << s.bPlaying << ", length " << s.nDuration << "\n"
        << j.Log();
    j.Shot("first-" + strStem);
    const journey::View* pVideo = s.Find("viewPlayVideo");
    ASSERT_NE(pVideo, nullptr);
    // The picture above the controls, whose time and slider move by themselves.
    journey::Rect rcPicture = pVideo->rc;
    if (const journey::View* pPane = s.Find("viewBasePane"))
        if (pPane->rc.t > rcPicture.t + 40)
            rcPicture.b = std::min(rcPicture.b, pPane->rc.t);
    const journey::Rect rcVideo = j.OnScreen(rcPicture);
    journey::Picture picFirst = j.Grab();
    if (bPicture) {
        EXPECT_TRUE(testkit::WaitFor([&] { return (picFirst = j.Grab()).Colours(rcVideo) > 40; }, 10000))
            << "the first picture is blank";
    }

    const uintmax_t nHeard = SizeOf(strSound);
    // A click lost under load is given again, as a person would; a slow start is waited for.
    ASSERT_TRUE(j.ClickUntil("viewBttnPlay", [](const journey::Snapshot& x) { return x.bPlaying; }, 3, 20000));
    EXPECT_TRUE(j.WaitFor([](const journey::Snapshot& x) { return x.bPlaying && x.nPos > 1500; }, 60000, &s))
        << "at " << s.nPos << " of " << s.nDuration;
    j.Shot("playing-" + strStem);
    if (bPicture) {
        // A real film may move only in a corner: a still picture changes nothing.
        journey::Picture picNow;
        double fChanged = 0;
        EXPECT_TRUE(testkit::WaitFor(
            [&] {
                picNow = j.Grab();
                fChanged = Changed(picFirst, picNow, rcVideo);
                return fChanged > 0.004 && picNow.Colours(rcVideo) > 40;
            },
            15000))
            << "the picture did not move (" << fChanged << " changed) or is blank";
    }
    if (bSound) {
        // Half a second of sound, whatever the machine's load did to the pace.
        Heard h;
        const bool bLoud = testkit::WaitFor(
            [&] {
                h = Listen(strSound, nHeard, m.nChannels, m.nRate);
                return h.nLoud > size_t(m.nRate / 2);
            },
            30000);
        EXPECT_TRUE(bLoud) << "silent: " << h.nLoud << " frames of sound";
        std::cout << "[journey " << j.Name() << "] " << strStem << ": " << h.nLoud << " frames of sound, tone "
                  << h.fTone << " Hz" << std::endl;
        if (bLoud && m.fTone > 0) {
            EXPECT_NEAR(h.fTone, m.fTone, m.fTone * 0.08) << "not the media's tone";
        }
    }
}

// The class file's button of item n.
std::string ButtonName(size_t n)
{
    return std::string("viewBttnMedia") + (n < 10 ? "0" : "") + std::to_string(n);
}

// Backspace closes the player and shows the class list it was opened from.
void BackTo(journey::Journey& j, const std::string& strView)
{
    ASSERT_TRUE(j.Key("BackSpace"));
    ASSERT_TRUE(j.WaitFor([&](const journey::Snapshot& x) {
        return x.Find(strView) != nullptr && x.Find("viewPlayVideo") == nullptr;
    })) << j.Log();
}

struct Made
{
    const char* szName;
    const char* szCodecs;
    int nRate;
};

// The containers and codecs the engine plays, three seconds each, with a 523 Hz tone.
const Made kMade[] = {
    {"journey4-3s.mp4", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac", 48000},
    {"journey4-3s.mov", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac", 48000},
    {"journey4-3s.mkv", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a libvorbis", 48000},
    {"journey4-3s.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 300k -c:a libopus", 48000},
    {"journey4-3s.ogg", "-c:v libtheora -q:v 5 -c:a libvorbis", 48000},
    {"journey4-3s.avi", "-c:v mpeg4 -q:v 5 -c:a libmp3lame", 48000},
    {"journey4-3s.mpg", "-c:v mpeg2video -q:v 5 -c:a mp2 -f mpeg", 48000},
    {"journey4-3s.ts", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -f mpegts", 48000},
    {"journey4-3s.flv", "-c:v flv -q:v 5 -c:a libmp3lame", 44100},
    {"journey4-3s.mp3", "-vn -c:a libmp3lame", 48000},
    {"journey4-3s.wav", "-vn -c:a pcm_s16le", 48000},
    {"journey4-3s.flac", "-vn -c:a flac", 48000},
};

}  // namespace

TEST(Journey, MediaOfEveryContainerPlaysThroughADroppedClassFile)
{
    std::vector<Media> lstMedia;
    for (const Made& m : kMade) {
        Media media;
        media.strPath = testkit::MediaFixture(
            m.szName, std::string("-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=523 -t 3 ") +
                          m.szCodecs + " -ac 2 -ar " + std::to_string(m.nRate));
        ASSERT_FALSE(media.strPath.empty()) << m.szName;
        media.nRate = m.nRate;
        media.fTone = 523;
        lstMedia.push_back(media);
    }
    journey::Journey j("media");
    ASSERT_TRUE(j.Ok()) << j.Error();
    const std::string strDrops = j.Home() + "/drops";
    std::filesystem::create_directories(strDrops);
    // A class file with a button per item, in two columns.
    std::string strClass = R"({"myClass":{"viewLeft":"0","viewTop":"0","viewWidth":"1","viewHeight":"1",)"
                           R"("colorFill":"0.09,0.10,0.13,1",)";
    for (size_t n = 0; n < lstMedia.size(); ++n) {
        const std::string strStem = std::filesystem::path(lstMedia[n].strPath).filename().string();
        const std::string strItem = strDrops + "/item " + strStem + ".json";
        testkit::WriteFile(strItem, ItemJson(lstMedia[n].strPath, "Media " + strStem));
        const std::string strName = ButtonName(n);
        const std::string strRect = std::to_string(24 + int(n % 2) * 320) + "," + std::to_string(24 + int(n / 2) * 56) +
                                    ",300,44";
        strClass += std::string(n > 0 ? "," : "") + "\"" + strName + R"(":{"viewRect":")" + strRect +
                    R"(","textName":")" + strStem + R"(","textHeight":"18","colorFill":"0.16,0.18,0.24,1",)" +
                    R"("bttnCmmd":"play )" + strItem + "\"}";
    }
    strClass += "}}";
    const std::string strClassFile = strDrops + "/my class.json";
    testkit::WriteFile(strClassFile, strClass);
    const std::string strSound = j.Home() + "/sound.pcm";
    j.RecordSound(strSound);
    ASSERT_NO_FATAL_FAILURE(OpenClassList(j));
    j.Shot("class-list");

    // A dropped class file replaces the list.
    ASSERT_TRUE(j.Drop({strClassFile}, "viewLessonClass")) << j.Log();
    ASSERT_TRUE(j.WaitFor([](const journey::Snapshot& x) {
        return x.Find("viewBttnMedia00") != nullptr && x.Find("viewBttnLesson1") == nullptr;
    })) << j.Log();
    j.Shot("dropped-class");
    for (size_t n = 0; n < lstMedia.size(); ++n) {
        const std::string strName = ButtonName(n);
        ASSERT_TRUE(j.ClickUntil(strName, [](const journey::Snapshot& x) { return x.Find("viewPlayVideo") != nullptr; },
                                 3, 10000));
        ASSERT_NO_FATAL_FAILURE(PlaysWithPictureAndSound(j, lstMedia[n], strSound));
        ASSERT_NO_FATAL_FAILURE(BackTo(j, strName));
    }
    // Back walks to the list the dropped one replaced.
    ASSERT_NO_FATAL_FAILURE(BackTo(j, "viewBttnLesson1"));
    j.Shot("back-to-first-class");
    EXPECT_TRUE(j.Quit()) << j.Log();
}

TEST(Journey, DroppedLessonItemsPlayRealFilesFromDebian)
{
    const std::string strPackage = testkit::DebianPackage("forensics-samples-files");
    ASSERT_FALSE(strPackage.empty());
    const std::string strRoot = strPackage + "/usr/share/forensics-samples/original-files/";
    // Pictures and sound of other encoders, and speech alone: whatever rate and channels
    // their sound has, the device plays it as it is.
    std::vector<Media> lstMedia;
    for (const char* szFile : {"movie2/movie-hello.avi", "movie2/movie-hello.mpeg", "movie2/movie-hello.ogg",
                               "movie2/movie-hello.mp4", "audio1/debian.mp3", "audio1/debian.ogg",
                               "audio1/debian.wav"}) {
        Media m;
        m.strPath = strRoot + szFile;
        ASSERT_TRUE(std::filesystem::exists(m.strPath)) << m.strPath;
        m.nChannels = 1;  // counting every sample as a frame: silence is silence either way
        m.nRate = 8000;   // half a second of sound at the lowest rate of these files
        lstMedia.push_back(m);
    }
    journey::Journey j("drop");
    ASSERT_TRUE(j.Ok()) << j.Error();
    const std::string strDrops = j.Home() + "/drops";
    std::filesystem::create_directories(strDrops);
    // A name with a blank, as people's files have.
    const std::string strFirst = strDrops + "/my video.avi";
    std::filesystem::copy_file(lstMedia[0].strPath, strFirst);
    lstMedia[0].strPath = strFirst;
    const std::string strSound = j.Home() + "/sound.pcm";
    j.RecordSound(strSound);
    ASSERT_NO_FATAL_FAILURE(OpenClassList(j));
    j.Shot("class-list");

    // A bare media file is no lesson file: it is left alone, and the log says so.
    ASSERT_TRUE(j.Drop({strFirst}, "viewLessonClass")) << j.Log();
    EXPECT_TRUE(testkit::WaitFor([&] { return j.Log().find("no lesson file is not opened") != std::string::npos; },
                                 20000))
        << j.Log();
    journey::Snapshot s = j.Look();
    EXPECT_TRUE(s.Find("viewBttnLesson1") != nullptr && s.Find("viewPlayVideo") == nullptr);
    j.Shot("bare-media-left-alone");

    for (size_t n = 0; n <= lstMedia.size(); ++n) {
        // The first item is dropped twice: every drag reaches the program.
        const Media& m = lstMedia[n == 0 ? 0 : n - 1];
        const std::string strItem = strDrops + "/my item " + std::to_string(n) + ".json";
        testkit::WriteFile(strItem, ItemJson(m.strPath, "My own media"));
        ASSERT_TRUE(j.Drop({strItem}, "viewLessonClass")) << j.Log();
        ASSERT_NO_FATAL_FAILURE(PlaysWithPictureAndSound(j, m, strSound));
        // Leaving the player shows the class list it was dropped on.
        ASSERT_NO_FATAL_FAILURE(BackTo(j, "viewBttnLesson1"));
    }
    j.Shot("back-to-dropped-class");
    EXPECT_TRUE(j.Quit()) << j.Log();
}
