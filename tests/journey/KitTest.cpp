// The kit's own promises that the journeys build on: a real drop reaches the program's
// window, and a resize reaches its views.
#include "tests/journey/JourneyKit.h"

#include <gtest/gtest.h>

TEST(JourneyKit, DropAndResizeReachTheProgram)
{
    journey::Journey j("kit");
    ASSERT_TRUE(j.Ok()) << j.Error();
    ASSERT_TRUE(j.Start()) << j.Log();
    ASSERT_TRUE(j.WaitView("viewBttnAgreed", 60000));
    // The window asked the drag source for the files: the drop went through XDND.
    EXPECT_TRUE(j.Drop({testkit::SourceDir() + "/resources/site/dav/dava/demo-tune.json"}, "viewDavaLogin"));
    ASSERT_TRUE(j.Resize(700, 500));
    journey::Snapshot s = j.Look();
    EXPECT_EQ(s.rcView.Width(), int(700 * j.Scale()));
    const journey::Rect rcWin = j.WindowOnScreen();
    EXPECT_EQ(rcWin.Width(), 700);
    EXPECT_EQ(rcWin.Height(), 500);
    j.Shot("resized");
    EXPECT_TRUE(j.Quit()) << j.Log();
}
