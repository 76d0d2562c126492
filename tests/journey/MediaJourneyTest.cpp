// Journey 4, real drops: a lesson item naming a local media file, dragged onto
// the lesson page's class list, plays that media (first picture, then Play), and
// leaving the player shows the class list it was dropped on.
#include "tests/journey/JourneyKit.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const journey::View* FirstUnder(const journey::Snapshot& s, const std::string& strPage, const std::string& strPrefix)
{
    for (size_t i = 0; i < s.lstViews.size(); ++i)
        if (s.lstViews[i].strName.compare(0, strPrefix.size(), strPrefix) == 0 && s.Under(i, strPage) &&
            !s.lstViews[i].rc.Empty())
            return &s.lstViews[i];
    return nullptr;
}

}  // namespace

TEST(Journey, DroppedLessonItemPlaysItsLocalMedia)
{
    const std::string strMedia = testkit::MediaFixture(
        "journey-drop.webm", "-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=frequency=523 -t 12 "
                             "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 500k -c:a libopus");
    ASSERT_FALSE(strMedia.empty());
    journey::Journey j("drop");
    ASSERT_TRUE(j.Ok()) << j.Error();
    const std::string strDrops = j.Home() + "/drops";
    std::filesystem::create_directories(strDrops);
    const std::string strMediaCopy = strDrops + "/my video.webm";
    std::filesystem::copy_file(strMedia, strMediaCopy);
    const std::string strItem = strDrops + "/my item.json";
    testkit::WriteFile(strItem, R"({"myItem":{"viewLeft":"0","viewTop":"0","viewWidth":"1","viewHeight":"1",)"
                                R"("mediaFile":")" + strMediaCopy + R"(",)"
                                R"("viewTextNote":{"viewRect":"24,12,700,32","textName":"My own video",)"
                                R"("textHeight":"16"}}})");
    ASSERT_TRUE(j.Start()) << j.Log();
    ASSERT_TRUE(j.Login()) << j.Log();
    journey::Snapshot s;
    ASSERT_TRUE(j.WaitFor(
        [](const journey::Snapshot& x) { return FirstUnder(x, "viewDavaHome", "viewBookListItem") != nullptr; }, 20000,
        &s));
    const journey::View* pEntry = FirstUnder(s, "viewDavaHome", "viewBookListItem");
    ASSERT_TRUE(j.ClickAt(pEntry->rc.CentreX(), pEntry->rc.CentreY()));
    ASSERT_TRUE(j.WaitView("viewBttnLesson1")) << j.Log();
    j.Shot("class-list");

    // Dropped twice: each drag reaches the program.
    for (int nDrop = 0; nDrop < 2; ++nDrop) {
        SCOPED_TRACE(nDrop);
        // The lesson item plays its media: stopped at its first picture, then Play.
        ASSERT_TRUE(j.Drop({strItem}, "viewLessonClass"));
        ASSERT_TRUE(j.WaitFor(
            [](const journey::Snapshot& x) {
                return x.Find("viewPlayVideo") != nullptr && x.bEngine && x.nDuration > 10000 && !x.bPlaying;
            },
            30000, &s))
            << j.Log();
        j.Shot("item-dropped");
        // A click lost under load is given again, as a person would; a slow start is waited for.
        ASSERT_TRUE(j.ClickUntil("viewBttnPlay", [](const journey::Snapshot& x) { return x.bPlaying; }, 3, 20000));
        EXPECT_TRUE(j.WaitFor([](const journey::Snapshot& x) { return x.bPlaying && x.nPos > 2000; }, 60000, &s))
            << "at " << s.nPos;
        j.Shot("item-playing");
        // Leaving the player shows the class list it was dropped on.
        ASSERT_TRUE(j.Key("BackSpace"));
        ASSERT_TRUE(j.WaitFor([](const journey::Snapshot& x) {
            return x.Find("viewBttnLesson1") != nullptr && x.Find("viewPlayVideo") == nullptr;
        })) << j.Log();
        j.Shot("back-to-dropped-class");
    }
    EXPECT_TRUE(j.Quit()) << j.Log();
}
