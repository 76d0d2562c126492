// The animation panel's pictures: SVG drawings of our own, one per name the
// panel asks for. The stage is a drum set seen from above, laid out to match
// the built-in hand and face places of the score page's configuration.
#include "score/page/CViewDavaVideoArt.h"

#include <cstring>
#include <string>

namespace {

std::string Num(int n)
{
    return std::to_string(n);
}

// A drum head seen from above: rim, head, a soft centre ring.
std::string Drum(int cx, int cy, int r, const char* szRim)
{
    std::string x = Num(cx), y = Num(cy);
    return "<circle cx='" + x + "' cy='" + y + "' r='" + Num(r + 2) + "' fill='" + szRim +
           "' stroke='#0b0e15' stroke-width='0.8'/><circle cx='" + x + "' cy='" + y + "' r='" + Num(r) +
           "' fill='url(#head)'/><circle cx='" + x + "' cy='" + y + "' r='" + Num(r * 2 / 5) +
           "' fill='none' stroke='#c4b797' stroke-width='0.9'/>";
}

std::string Stage()
{
    std::string s =
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'><defs>"
        "<linearGradient id='bg' x1='0' y1='0' x2='0' y2='1'><stop offset='0' stop-color='#2c3754'/>"
        "<stop offset='1' stop-color='#161c2b'/></linearGradient>"
        "<radialGradient id='head' cx='0.42' cy='0.38' r='0.7'><stop offset='0' stop-color='#fffaf0'/>"
        "<stop offset='1' stop-color='#d8cdb3'/></radialGradient>"
        "<radialGradient id='lamp' cx='0.5' cy='0.5' r='0.5'><stop offset='0' stop-color='#fff' stop-opacity='0.16'/>"
        "<stop offset='1' stop-color='#fff' stop-opacity='0'/></radialGradient></defs>"
        "<rect width='100' height='100' rx='7' fill='url(#bg)'/>"
        "<rect x='1' y='1' width='98' height='98' rx='6' fill='none' stroke='#46527a' stroke-width='1'/>"
        // Where the faces light up.
        "<circle cx='14' cy='13' r='10' fill='url(#lamp)'/><circle cx='50' cy='13' r='13' fill='url(#lamp)'/>"
        "<circle cx='86' cy='13' r='10' fill='url(#lamp)'/>"
        // The rail the hands rest on.
        "<rect x='5' y='83' width='90' height='9' rx='4.5' fill='#0d111a' fill-opacity='0.75'/>"
        "<rect x='5' y='83' width='90' height='2' rx='1' fill='#5a6690' fill-opacity='0.5'/>"
        // Bass drum in the middle with its lugs, snares at the sides, toms above.
        "<circle cx='50' cy='64' r='20' fill='#7d2430'/>";
    for (int i = 0; i < 8; ++i) {
        static const int kLug[8][2] = {{50, 45}, {63, 50}, {69, 64}, {63, 78}, {50, 83}, {37, 78}, {31, 64}, {37, 50}};
        s += "<rect x='" + Num(kLug[i][0] - 1) + "' y='" + Num(kLug[i][1] - 1) +
             "' width='2' height='2' fill='#d6d9e0'/>";
    }
    s += Drum(50, 64, 16, "#b23a48");
    s += Drum(16, 56, 10, "#a7b0c2") + Drum(84, 56, 10, "#a7b0c2");
    s += Drum(28, 36, 9, "#b8732e") + Drum(72, 36, 9, "#b8732e");
    s += "</svg>";
    return s;
}

// A left hand from above, palm down, arm from the bottom; its middle is where
// the fingers strike. Poses: 0 rest (spread), 1 'B' flat palm, 2 'S' fingers
// together, 3 'T' tips. The right hand is its mirror with its own cuff colour.
std::string Hand(bool bLeft, int nPose)
{
    const char* szSkin = nPose == 0 ? "#f3cba6" : "#f0bf94";
    const char* szLine = "#6e4a30";
    const char* szCuff = bLeft ? "#3373d9" : "#d9404d";
    std::string s = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'><g";
    if (!bLeft)
        s += " transform='translate(100 0) scale(-1 1)'";
    s += " stroke='";
    s += szLine;
    s += "' stroke-width='2.2' stroke-linejoin='round'>";
    // Fingers: little, ring, middle, index (thumb side on the right).
    static const int kX[4] = {34, 43, 52, 61};
    static const int kLen[4][4] = {{22, 28, 30, 27}, {24, 29, 31, 28}, {19, 23, 24, 22}, {8, 10, 30, 28}};
    static const int kTilt[4][4] = {{-14, -5, 3, 11}, {-3, -1, 1, 3}, {-2, 0, 0, 2}, {0, 0, 2, 5}};
    for (int i = 0; i < 4; ++i) {
        int len = kLen[nPose & 3][i];
        int x = kX[i];
        s += "<rect x='" + Num(x) + "' y='" + Num(56 - len) + "' width='9' height='" + Num(len + 6) +
             "' rx='4.5' fill='" + szSkin + "' transform='rotate(" + Num(kTilt[nPose & 3][i]) + " " +
             Num(x + 4) + " 58)'/>";
    }
    // Thumb, palm and cuff.
    s += "<rect x='66' y='58' width='10' height='24' rx='5' fill='";
    s += szSkin;
    s += "' transform='rotate(" + Num(nPose == 0 ? 38 : 28) + " 70 76)'/>";
    s += "<path d='M32 56 Q31 84 40 88 L62 88 Q72 84 71 56 Z' fill='";
    s += szSkin;
    s += "'/>";
    if (nPose == 2 || nPose == 3)
        s += "<path d='M36 60 Q51 56 66 60' fill='none' stroke-width='1.4'/>";
    s += "<rect x='35' y='86' width='33' height='14' rx='3' fill='";
    s += szCuff;
    s += "'/></g></svg>";
    return s;
}

// A face by place ('B' drum, 'L' left, 'R' right) and stage: 1 the strike
// (wide eyes, open mouth, rays), 2 easing, 3 nearly closed, 4 a smile as it fades.
std::string Face(char cPlace, int nStage)
{
    const char* szFill = cPlace == 'B' ? "#ffc93c" : cPlace == 'L' ? "#5aa9ff" : "#ff7a8a";
    std::string s = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'>";
    if (nStage == 1) {
        s += "<g stroke='";
        s += szFill;
        s += "' stroke-width='5' stroke-linecap='round'>";
        static const int kRay[8][4] = {{50, 2, 50, 10},  {84, 16, 78, 22}, {98, 50, 90, 50}, {84, 84, 78, 78},
                                       {50, 98, 50, 90}, {16, 84, 22, 78}, {2, 50, 10, 50},  {16, 16, 22, 22}};
        for (const auto& r : kRay)
            s += "<line x1='" + Num(r[0]) + "' y1='" + Num(r[1]) + "' x2='" + Num(r[2]) + "' y2='" + Num(r[3]) + "'/>";
        s += "</g>";
    }
    s += "<circle cx='50' cy='50' r='36' fill='";
    s += szFill;
    s += "' stroke='#2a2a33' stroke-width='3'/>";
    if (nStage == 4) {
        s += "<path d='M34 44 Q39 38 44 44 M56 44 Q61 38 66 44' fill='none' stroke='#2a2a33' stroke-width='3.5' "
             "stroke-linecap='round'/><path d='M36 58 Q50 72 64 58' fill='none' stroke='#7a2230' "
             "stroke-width='4' stroke-linecap='round'/>";
    } else {
        int nEye = nStage == 1 ? 7 : 5;
        int nMouth = nStage == 1 ? 12 : nStage == 2 ? 8 : 4;
        s += "<circle cx='38' cy='42' r='" + Num(nEye) + "' fill='#2a2a33'/><circle cx='62' cy='42' r='" + Num(nEye) +
             "' fill='#2a2a33'/><ellipse cx='50' cy='64' rx='" + Num(8 + nMouth / 2) + "' ry='" + Num(nMouth) +
             "' fill='#7a2230'/>";
    }
    s += "</svg>";
    return s;
}

}  // namespace

std::string DavaVideoArt(const char* szName)
{
    if (!szName)
        return std::string();
    std::string n = szName;
    if (n == "davaStage.svg")
        return Stage();
    // hand0l.svg, handbl.svg, handsl.svg, handtl.svg and the "r" forms.
    if (n.size() == 10 && n.compare(0, 4, "hand") == 0 && n.compare(6, 4, ".svg") == 0) {
        const char* szPoses = "0bst";
        const char* p = n[4] ? strchr(szPoses, n[4]) : nullptr;
        if (p && (n[5] == 'l' || n[5] == 'r'))
            return Hand(n[5] == 'l', (int)(p - szPoses));
    }
    // faceB1.svg .. faceR4.svg
    if (n.size() == 10 && n.compare(0, 4, "face") == 0 && n[4] && strchr("BLR", n[4]) && n[5] >= '1' &&
        n[5] <= '4' && n.compare(6, 4, ".svg") == 0)
        return Face(n[4], n[5] - '0');
    return std::string();
}
