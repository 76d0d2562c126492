// Palette entries in number order, the integer defaults and the speed map.
#include "gui/core/CViewStyle.h"

#include <gtest/gtest.h>

namespace {

struct Entry
{
    float r, g, b, a;
};
// Opaque grey; entries with a tint or another alpha are written out in full.
constexpr Entry G(float v) { return {v, v, v, 1.0f}; }

}  // namespace

TEST(ViewStyle, EntriesHoldTheirDefaults)
{
    // The position in this list is the palette number, so the order matters. One value too many
    // would not compile, and one too few would be filled with zeros and show up as a mismatch.
    const Entry kWant[CViewStyle::kColorCount] = {
        G(0.118f), G(0.9f), G(0.5f), G(0.32f), G(0.72f), G(0.42f), {0, 0.706f, 0.796f, 1}, {0, 0.694f, 0.772f, 1},
        G(0.118f), G(0.248f), G(0.9f), G(0.118f), G(0.9f), G(0.118f), G(0.9f), {0.001f, 0.001f, 0.001f, 0},
        G(0.9f), G(0.256f), {1, 0.4f, 0, 1}, G(0.9f), G(0.9f), {1, 1, 0, 1}, G(0.24f), G(0.9f),
        G(0.5f), G(0.95f), G(0.3f), G(0.95f), G(0.5f), G(0.95f), G(0.118f), G(0.9f),
        {0.75f, 0.75f, 0, 1}, G(0.8f), G(0.5f), G(0.95f), G(0.218f), G(0.9f), G(0.32f), G(0.5f),
        G(0.12f), G(0.218f), G(0.9f), G(0.52f), G(0.32f), G(0.218f), G(0.418f), G(0.9f),
        G(0.01f), G(0.418f), G(0.5f), G(0.428f), G(0.63f), G(0.9f), G(0.328f), G(0.3f),
        G(0.208f), G(0.428f), {1, 1, 1, 1}, {0, 0, 0, 1}, {0.2f, 0.2f, 0.2f, 0.9f}, G(0.9f),
    };
    CViewStyle style;
    for (int i = 0; i < CViewStyle::kColorCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(style.m_clrEntry[i].r, kWant[i].r);
        EXPECT_FLOAT_EQ(style.m_clrEntry[i].g, kWant[i].g);
        EXPECT_FLOAT_EQ(style.m_clrEntry[i].b, kWant[i].b);
        EXPECT_FLOAT_EQ(style.m_clrEntry[i].a, kWant[i].a);
    }
    // The users' names point at the right entries.
    EXPECT_FLOAT_EQ(style.m_clrEntry[CViewStyle::kBttnFill].r, 0.256f);
    EXPECT_FLOAT_EQ(style.m_clrEntry[CViewStyle::kClearColor].a, 0.0f);  // off-screen clears stay transparent
    EXPECT_FLOAT_EQ(style.m_clrEntry[CViewStyle::kTextOutline].a, 0.9f);
}

TEST(ViewStyle, IntegerDefaultsAndSetColor)
{
    CViewStyle style;
    // Paired with kHave by position; a new default has to go into both arrays at the same place,
    // and the loop bound of 8 must follow.
    const int32_t kWant[] = {0, 1, 16, 6, 1, 10, 48, 48};
    const int32_t kHave[] = {style.m_nBoldWeight,    style.m_nIntDefault1,   style.m_nIntDefault2,
                             style.m_nArcRadius,     style.m_nSlidLineWidth, style.m_nSlidDotSize,
                             style.m_nThumbWidth,    style.m_nThumbHeight};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(kHave[i], kWant[i]) << i;
    BVColor c;
    EXPECT_EQ(style.SetColor(&c, 0.1f, 0.2f, 0.3f, 0.4f), 0);
    EXPECT_FLOAT_EQ(c.r, 0.1f);
    EXPECT_FLOAT_EQ(c.a, 0.4f);
    // A null target is accepted and also returns 0, so the result doesn't tell whether a colour
    // was written.
    EXPECT_EQ(style.SetColor(nullptr, 0, 0, 0, 0), 0);
    EXPECT_EQ(style.Reserved2(), 0);
}

TEST(ViewStyle, SpeedMapAndAbsentIds)
{
    CViewStyle style;
    const std::pair<const char*, float> kSpeeds[] = {
        {"BVID_MENU_SPEED050", 0.5f}, {"BVID_MENU_SPEED075", 0.75f}, {"BVID_MENU_SPEED100", 1.0f},
        {"BVID_MENU_SPEED125", 1.25f}, {"BVID_MENU_SPEED150", 1.5f}, {"BVID_MENU_SPEED200", 2.0f}};
    // The size is checked before the lookups, because operator[] would add any id that was missing
    // and hide the gap in the count.
    EXPECT_EQ(style.m_mapCmdValue.size(), 6u);
    for (const auto& s : kSpeeds)
        EXPECT_FLOAT_EQ(style.m_mapCmdValue[s.first], s.second) << s.first;
    // The index operation enters an absent id with 0.
    EXPECT_FLOAT_EQ(style.m_mapCmdValue["BVID_MENU_SPEED300"], 0.0f);
    // Reading the unknown id has grown the map from 6 to 7. Code that only wants to know whether
    // an id exists has to use find or count, which leave the map as it is.
    EXPECT_EQ(style.m_mapCmdValue.size(), 7u);
    EXPECT_EQ(style.m_mapCmdValue.count("BVID_MENU_SPEED300"), 1u);
}
