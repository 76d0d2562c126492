// The window host's cursor pictures from the program's icon library: each named
// cursor renders as a white shape with a dark outline at 16 and 32 pixels, the
// blank one is a single faint pixel, and a name the library lacks is transparent.
#include "app/window/CViewGlfw.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"
#include "tests/kit/TestKit.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(CursorImage, NamedCursorsBlankAndMissing)
{
    CViewInst inst;
    inst.m_strIconLib = testkit::ReadFile(testkit::SourceDir() + "/resources/icons.svgl");
    ASSERT_FALSE(inst.m_strIconLib.empty());
    CViewDraw draw(&inst);
    draw.LoadIconLibrary();

    for (int32_t nSide : {16, 32}) {
        for (const char* szName : {"cursor_arrow", "cursor_hor", "cursor_ver", "cursor_tb", "cursor_bt"}) {
            bool bRendered = false;
            std::vector<uint8_t> px = CViewGlfw::CursorImage(&draw, szName, nSide, nSide, &bRendered);
            ASSERT_TRUE(bRendered) << szName;
            ASSERT_EQ(px.size(), (size_t)nSide * nSide * 4);
            int nOpaque = 0, nWhite = 0, nDark = 0;
            for (size_t i = 0; i < px.size(); i += 4) {
                if (px[i + 3] < 200)
                    continue;
                ++nOpaque;
                if (px[i] > 230 && px[i + 1] > 230 && px[i + 2] > 230)
                    ++nWhite;
                if (px[i] < 60 && px[i + 1] < 60 && px[i + 2] < 60)
                    ++nDark;
            }
            int nAll = nSide * nSide;
            EXPECT_GT(nOpaque, nAll / 10) << szName << " " << nSide;
            EXPECT_LT(nOpaque, nAll * 9 / 10) << szName << " " << nSide;
            EXPECT_GT(nDark, 0) << szName << " " << nSide;
            if (nSide == 32)  // at 16 pixels the thin shapes are mostly outline
                EXPECT_GT(nWhite, 0) << szName;
        }
    }

    std::vector<uint8_t> blank = CViewGlfw::CursorImage(&draw, "blank", 16, 16);
    ASSERT_EQ(blank.size(), 1024u);
    uint32_t nPixel = 0;
    std::memcpy(&nPixel, blank.data() + 512, 4);
    EXPECT_EQ(nPixel, 0x01010101u);
    size_t nNonZero = 0;
    for (uint8_t b : blank)
        nNonZero += b != 0;
    EXPECT_EQ(nNonZero, 4u);

    bool bRendered = true;
    std::vector<uint8_t> none = CViewGlfw::CursorImage(&draw, "cursor_none", 16, 16, &bRendered);
    EXPECT_FALSE(bRendered);
    EXPECT_EQ(none, std::vector<uint8_t>(1024, 0));
}
