// The animation panel's pictures: small SVG drawings of our own, one per
// name the panel asks for.
#include "score/CViewDavaVideoArt.h"

#include <cstring>
#include <string>

namespace {

// Returned unchanged; it uses the same 100 by 100 view box as the hands and faces.
constexpr const char* kBack =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'>"
    "<defs><linearGradient id='g' x1='0' y1='0' x2='0' y2='1'><stop offset='0' stop-color='#27324a'/>"
    "<stop offset='1' stop-color='#141a26'/></linearGradient></defs>"
    "<rect width='100' height='100' rx='6' fill='url(#g)'/>"
    "<ellipse cx='50' cy='78' rx='30' ry='9' fill='#3c4a66'/>"
    "<ellipse cx='24' cy='52' rx='14' ry='5' fill='#8a6d3b'/><ellipse cx='76' cy='52' rx='14' ry='5' fill='#8a6d3b'/>"
    "<ellipse cx='50' cy='62' rx='16' ry='6' fill='#b0b8c8'/></svg>";

// A hand from above: palm, and four fingers bent by the pose (0 open .. 3 struck).
std::string Hand(bool bLeft, int nPose)
{
    static const char* const kFill[] = {"#f2c9a0", "#eeb98a", "#e9a974", "#e39a60"};
    // Each pose step lowers the fingertips by 4 units and shortens the fingers equally, so their
    // lower ends stay put behind the palm. For an inner finger, pose 0 gives y 14 and height 32,
    // pose 3 gives y 26 and height 20; both end at 46, below the palm's top edge at 40.
    int bend = nPose * 4;
    std::string s = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'><g";
    // The drawing is laid out as a left hand; mirroring maps x to 100 - x, which moves the thumb
    // to the other side.
    if (!bLeft)
        s += " transform='translate(100 0) scale(-1 1)'";
    s += "><rect x='28' y='40' width='44' height='44' rx='16' fill='";
    s += kFill[nPose & 3];
    s += "' stroke='#6b4a2f' stroke-width='2'/>";
    for (int i = 0; i < 4; ++i) {
        int x = 30 + i * 11;
        // The two outer fingers sit 4 units lower than the inner ones.
        s += "<rect x='" + std::to_string(x) + "' y='" + std::to_string(14 + bend + (i == 0 || i == 3 ? 4 : 0)) +
             "' width='9' height='" + std::to_string(32 - bend) + "' rx='4.5' fill='" + kFill[nPose & 3] +
             "' stroke='#6b4a2f' stroke-width='2'/>";
    }
    s += "<rect x='70' y='52' width='20' height='9' rx='4.5' fill='";
    s += kFill[nPose & 3];
    s += "' stroke='#6b4a2f' stroke-width='2' transform='rotate(-25 70 56)'/></g></svg>";
    return s;
}

// A face: colour by place, mouth opening by stage (1 .. 4).
std::string Face(char cPlace, int nStage)
{
    const char* szFill = cPlace == 'B' ? "#ffd24a" : cPlace == 'L' ? "#7fd1ff" : "#ff9ab0";
    // The mouth's vertical radius becomes 6 at stage 1 and 18 at stage 4, which still fits inside
    // the face circle.
    int open = nStage * 4;
    std::string s = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'>"
                    "<circle cx='50' cy='50' r='44' fill='";
    s += szFill;
    s += "' stroke='#333' stroke-width='3'/><circle cx='35' cy='40' r='6' fill='#333'/>"
         "<circle cx='65' cy='40' r='6' fill='#333'/><ellipse cx='50' cy='68' rx='16' ry='" +
         std::to_string(2 + open) + "' fill='#7a2230'/></svg>";
    return s;
}

}  // namespace

// Matches the name exactly, including case, and returns an empty string for null or an unknown
// name, so callers must expect no picture.
std::string DavaVideoArt(const char* szName)
{
    if (!szName)
        return std::string();
    std::string n = szName;
    if (n == "davaStage.svg")
        return kBack;
    // hand0l.svg, handbl.svg, handsl.svg, handtl.svg and the "r" forms.
    if (n.size() == 10 && n.compare(0, 4, "hand") == 0 && n.compare(6, 4, ".svg") == 0) {
        const char* szPoses = "0bst";
        // The letter's position in the list is the pose number: "handsr.svg" finds 's' at index 2
        // and draws a right hand in pose 2. The size check before this guarantees that indexes 4
        // and 5 exist.
        const char* p = strchr(szPoses, n[4]);
        if (p && (n[5] == 'l' || n[5] == 'r'))
            return Hand(n[5] == 'l', (int)(p - szPoses));
    }
    // faceB1.svg .. faceR4.svg
    if (n.size() == 10 && n.compare(0, 4, "face") == 0 && strchr("BLR", n[4]) && n[5] >= '1' && n[5] <= '4')
        return Face(n[4], n[5] - '0');
    return std::string();
}
