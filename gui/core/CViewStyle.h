// The toolkit's palette: default colours and integer defaults that widgets
// copy into their own colour fields at creation, and the command-value map of
// the speed menu. Nothing changes the colours after construction.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// RGBA colour, four floats in 0..1.
struct BVColor
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};

class CViewStyle
{
public:
    CViewStyle();
    virtual ~CViewStyle();

    virtual int32_t Reserved2() { return 0; }
    // Writes the four floats into the colour.
    virtual int32_t SetColor(BVColor* pColor, float fR, float fG, float fB, float fA);

    static constexpr int kColorCount = 62;

    // Entries with a fixed user (the others are free for application views).
    static constexpr int kBttnTextDisabled = 2;
    static constexpr int kLockBorder = 3;
    static constexpr int kScrollThumb = 4;
    static constexpr int kScrollTrack = 5;
    static constexpr int kFocusFrame = 6;
    static constexpr int kOverFill = 8;
    static constexpr int kOverTitle = 9;
    static constexpr int kTileFill = 11;
    static constexpr int kClearColor = 15;
    static constexpr int kBttnFill = 17;
    static constexpr int kBttnHighlight = 18;
    static constexpr int kBttnText = 19;
    static constexpr int kIconColor0 = 20;  // icon colour n is entry 20 + n
    static constexpr int kBttnHighText = 21;
    static constexpr int kEditFill = 22;
    static constexpr int kEditText = 23;
    static constexpr int kEditBorder = 24;
    static constexpr int kTipFill = 26;
    static constexpr int kTipText = 27;
    static constexpr int kTipBorder = 28;
    static constexpr int kTipLine = 29;
    static constexpr int kSlidPos = 32;
    static constexpr int kSlidBuffered = 33;
    static constexpr int kSlidTrack = 34;
    static constexpr int kSlidDot = 35;
    static constexpr int kListFill = 36;
    static constexpr int kListText = 37;
    static constexpr int kListBorder = 38;
    static constexpr int kListLine = 39;
    static constexpr int kListSelect = 40;
    static constexpr int kTreeSelBorder = 43;
    static constexpr int kTreeSelFill = 44;
    static constexpr int kMenuFill = 45;
    static constexpr int kMenuBorder = 46;
    static constexpr int kMenuText = 47;
    static constexpr int kMenuLine = 48;
    static constexpr int kMenuHighlight = 49;
    static constexpr int kMenuDisabled = 50;
    static constexpr int kColorMultiplier = 58;
    static constexpr int kTextOutline = 60;
    static constexpr int kTextDefault = 61;

    BVColor m_clrEntry[kColorCount];

    // Integer defaults, in this order.
    int32_t m_nBoldWeight = 0;  // written by the drawing layer
    int32_t m_nIntDefault1 = 1;
    int32_t m_nIntDefault2 = 16;
    int32_t m_nArcRadius = 6;   // every view's corner radius before its "arcRadius"
    int32_t m_nSlidLineWidth = 1;
    int32_t m_nSlidDotSize = 10;
    int32_t m_nThumbWidth = 48;
    int32_t m_nThumbHeight = 48;

    // Command id -> value; an absent id looked up with [] is entered with 0.
    std::map<std::string, float> m_mapCmdValue;
};
