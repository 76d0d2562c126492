/*
 * Fills a new palette from a constant table and enters the six speed-menu commands with their
 * playback factors. The constructor walks the table and the colour array with one index, so a
 * row's position in the table is the colour number the header's constants refer to. Writing goes
 * through SetColor, which copies four floats and keeps no state.
 */
#include "gui/core/CViewStyle.h"

namespace {

// Grey value g, or a full colour; entries in number order.
struct StyleDefault
{
    float r, g, b, a;
};
// Alpha is fixed at 1, so a translucent or tinted entry has to be written as a full row.
constexpr StyleDefault Grey(float v) { return {v, v, v, 1.0f}; }

// Rows match entries by position alone: one inserted row shifts all later colours. A row missing
// at the end still compiles and leaves transparent black.
constexpr StyleDefault kDefaults[CViewStyle::kColorCount] = {
    Grey(0.118f), Grey(0.9f),  Grey(0.5f),   Grey(0.32f),  Grey(0.72f),  Grey(0.42f),
    {0.0f, 0.706f, 0.796f, 1.0f},             {0.0f, 0.694f, 0.772f, 1.0f},
    Grey(0.118f), Grey(0.248f), Grey(0.9f),  Grey(0.118f), Grey(0.9f),   Grey(0.118f),
    Grey(0.9f),   {0.001f, 0.001f, 0.001f, 0.0f},           Grey(0.9f),  Grey(0.256f),
    {1.0f, 0.4f, 0.0f, 1.0f},                 Grey(0.9f),   Grey(0.9f),  {1.0f, 1.0f, 0.0f, 1.0f},
    Grey(0.24f),  Grey(0.9f),  Grey(0.5f),   Grey(0.95f),  Grey(0.3f),   Grey(0.95f),
    Grey(0.5f),   Grey(0.95f), Grey(0.118f), Grey(0.9f),   {0.75f, 0.75f, 0.0f, 1.0f},
    Grey(0.8f),   Grey(0.5f),  Grey(0.95f),  Grey(0.218f), Grey(0.9f),   Grey(0.32f),
    Grey(0.5f),   Grey(0.12f), Grey(0.218f), Grey(0.9f),   Grey(0.52f),  Grey(0.32f),
    Grey(0.218f), Grey(0.418f), Grey(0.9f),  Grey(0.01f),  Grey(0.418f), Grey(0.5f),
    Grey(0.428f), Grey(0.63f), Grey(0.9f),   Grey(0.328f), Grey(0.3f),   Grey(0.208f),
    Grey(0.428f), {1.0f, 1.0f, 1.0f, 1.0f},  {0.0f, 0.0f, 0.0f, 1.0f},  {0.2f, 0.2f, 0.2f, 0.9f},
    Grey(0.9f),
};

}  // namespace

CViewStyle::CViewStyle()
{
    for (int i = 0; i < kColorCount; ++i)
        SetColor(&m_clrEntry[i], kDefaults[i].r, kDefaults[i].g, kDefaults[i].b, kDefaults[i].a);
    // The playback speeds of the speed menu.
    m_mapCmdValue["BVID_MENU_SPEED050"] = 0.5f;
    m_mapCmdValue["BVID_MENU_SPEED075"] = 0.75f;
    m_mapCmdValue["BVID_MENU_SPEED100"] = 1.0f;
    m_mapCmdValue["BVID_MENU_SPEED125"] = 1.25f;
    m_mapCmdValue["BVID_MENU_SPEED150"] = 1.5f;
    m_mapCmdValue["BVID_MENU_SPEED200"] = 2.0f;
}

CViewStyle::~CViewStyle() = default;

int32_t CViewStyle::SetColor(BVColor* pColor, float fR, float fG, float fB, float fA)
{
    // A null colour is skipped and still answers 0.
    if (pColor != nullptr) {
        pColor->r = fR;
        pColor->g = fG;
        pColor->b = fB;
        pColor->a = fA;
    }
    return 0;
}
