// Window frames described first and carried out only where they differ from the
// picture on screen: a run of frames (unchanged, a new video picture, a changed
// fill, an off-screen texture drawn again, an upload between frames) must give
// the same pictures, within 1 of 255, as the same frames drawn command by
// command; and the unchanged frame must be the one left undrawn.
#include "tests/gui/DrawTestKit.h"

#include "gui/core/CViewInst.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using guikit::DrawEnv;

namespace {

#define REQUIRE_DRAW(env)  \
    REQUIRE_DISPLAY();     \
    ASSERT_TRUE((env).Ok()) << "no GL 3.3 core context";

struct Step
{
    const char* szName;
    uint8_t nVideo;     // the video picture's grey level, uploaded before the frame
    bool bNewPicture;   // reported as a new picture
    float fFill;        // a fill in front of the picture
    uint8_t nUpload;    // a picture uploaded between frames
    bool bDrawn;        // expected: carried out (else left as it is)
};

// A frame after one where a picture arrived lacks the arrival's work: it differs once.
const Step kSteps[] = {
    {"first", 40, true, 0.2f, 10, true},
    {"after the arrival", 40, false, 0.2f, 10, true},
    {"unchanged", 40, false, 0.2f, 10, false},
    {"new picture", 90, true, 0.2f, 10, true},
    {"another picture", 160, true, 0.2f, 10, true},
    {"fill changed", 160, true, 0.7f, 10, true},
    {"upload between frames", 160, false, 0.7f, 200, true},
    {"after the second arrival", 160, false, 0.7f, 200, true},
    {"unchanged again", 160, false, 0.7f, 200, false},
};

struct Scene
{
    uint32_t nVideo = 0, nPicture = 0, nOffscreen = 0, nList = 0;
    int nUploaded = -1;
};

std::vector<uint8_t> Solid(int nW, int nH, uint8_t v, uint8_t a = 255)
{
    std::vector<uint8_t> lst((size_t)nW * nH * 4);
    for (size_t i = 0; i < lst.size(); i += 4) {
        lst[i] = v;
        lst[i + 1] = uint8_t(255 - v);
        lst[i + 2] = uint8_t(v / 2);
        lst[i + 3] = a;
    }
    return lst;
}

// One window frame the way the main view draws one: a page, an off-screen
// texture drawn into the window, the video picture, the controls over it and a
// list below it in a texture of its own.
void Frame(CViewDraw& d, Scene& s, const Step& st)
{
    // What the engine does outside the frame: a new picture into its own texture.
    if (st.bNewPicture) {
        std::vector<uint8_t> lstVideo = Solid(32, 18, st.nVideo);
        d.LoadTexture(s.nVideo, 32, 18, 32 * 4, 4, lstVideo.data());
        d.MarkPicture(s.nVideo);
    }
    // A view's picture arriving from a download, between frames.
    const bool bArrived = s.nUploaded != st.nUpload;
    if (bArrived) {
        std::vector<uint8_t> lstPicture = Solid(8, 8, st.nUpload, 180);
        d.LoadTexture(s.nPicture, 8, 8, 8 * 4, 4, lstPicture.data());
        s.nUploaded = st.nUpload;
    }

    d.BeginKeptFrame();
    d.BeginFrame(0, nullptr, nullptr);
    const BVColor clrBack{0.09f, 0.1f, 0.13f, 1}, clrCard{0.3f, 0.45f, 0.85f, 1}, clrText{1, 1, 1, 1};
    d.Clear(&clrBack);
    BVRect rcCard{10, 10, 150, 70};
    d.FillRect(&rcCard, &clrCard, 12.0f);
    d.DrawText("Kept 123", 16, &rcCard, &clrText, BV_TEXT_MIDDLE);
    // A scroll area's texture, drawn again every frame.
    const uint32_t nSaved = d.m_nTarget;
    const int32_t nSavedW = d.m_nWidth, nSavedH = d.m_nHeight;
    BVRect rcOff{0, 0, 40, 30};
    BVColor clrOff{0.8f, 0.2f, 0.2f, 1};
    // A picture view's way when its picture arrives: a passing texture filled, drawn into
    // its own one, then let go.
    const uint32_t nTemp = bArrived ? d.CreateTexture() : 0;
    if (bArrived) {
        std::vector<uint8_t> lstTemp = Solid(4, 4, st.nUpload);
        d.LoadTexture(nTemp, 4, 4, 4 * 4, 4, lstTemp.data());
    }
    d.BeginFrame(s.nOffscreen, &rcOff, &clrOff);
    BVRect rcDot{5, 5, 20, 20};
    d.FillRect(&rcDot, &clrText, 0.0f);
    if (bArrived) {
        BVRect rcTemp{22, 5, 38, 25};
        d.DrawTexture(&rcTemp, (int32_t)nTemp, nullptr, nullptr, 201, 0.0f);
        d.DeleteTexture(nTemp);
    }
    d.SetRenderTarget(nSaved, nSavedW, nSavedH);
    BVRect rcOffDst{160, 10, 200, 40};
    d.DrawTexture(&rcOffDst, (int32_t)s.nOffscreen, &rcOff, &rcOff, 300, 0.0f);
    BVRect rcPic{205, 10, 235, 40};
    d.DrawTexture(&rcPic, (int32_t)s.nPicture, nullptr, nullptr, 201, 0.0f);
    // The video and what lies over it.
    BVRect rcVideo{20, 80, 220, 192};
    d.DrawTexture(&rcVideo, (int32_t)s.nVideo, nullptr, nullptr, 201, 0.0f);
    BVColor clrBar{st.fFill, 0.1f, 0.1f, 0.6f};
    BVRect rcBar{20, 170, 220, 192};
    d.FillRect(&rcBar, &clrBar, 6.0f);
    d.DrawText("00:12 / 01:40", 12, &rcBar, nullptr, BV_TEXT_MIDDLE);
    // A list below the video, drawn into its own texture every frame.
    BVRect rcList{0, 0, 60, 20};
    d.BeginFrame(s.nList, &rcList, &clrCard);
    d.DrawText("item", 12, &rcList, &clrText, BV_TEXT_MIDDLE);
    d.SetRenderTarget(nSaved, nSavedW, nSavedH);
    BVRect rcListDst{160, 160, 220, 180};
    d.DrawTexture(&rcListDst, (int32_t)s.nList, &rcList, &rcList, 300, 0.0f);
    // A translucent rounded tip reaching out of the video: outside it, a frame drawn again
    // only where the picture is must not blend it twice.
    BVColor clrTip{0.9f, 0.8f, 0.2f, 0.5f};
    BVRect rcTip{150, 150, 238, 198};
    d.FillRect(&rcTip, &clrTip, 10.0f);
    d.Present(nullptr);
}

}  // namespace

TEST(KeptFrame, FramesMatchTheSameFramesDrawnWhole)
{
    DrawEnv env(240, 200);
    REQUIRE_DRAW(env);
    CViewDraw& d = env.Draw();
    d.InitGL();
    Scene s{d.CreateTexture(), d.CreateTexture(), d.CreateTexture(), d.CreateTexture()};

    std::vector<std::vector<uint8_t>> lstWhole;
    d.m_keep.m_bEnabled = 0;
    for (const Step& st : kSteps) {
        Frame(d, s, st);
        lstWhole.push_back(guikit::ReadWindowPicture(&d, env.m_nWidth, env.m_nHeight));
    }
    EXPECT_EQ(d.m_nFramesKept, 0);

    d.m_keep.m_bEnabled = 1;
    d.InvalidateKept();
    s.nUploaded = -1;
    int64_t nLayered = 0, nClipped = 0;
    for (size_t i = 0; i < std::size(kSteps); ++i) {
        const Step& st = kSteps[i];
        SCOPED_TRACE(st.szName);
        const int64_t nDrawn = d.m_nFramesDrawn, nKept = d.m_nFramesKept, nLayer = d.m_nFramesLayered;
        const int64_t nClip = d.m_nFramesClipped;
        Frame(d, s, st);
        nClipped += d.m_nFramesClipped - nClip;
        EXPECT_EQ(d.m_nFramesDrawn - nDrawn, st.bDrawn ? 1 : 0);
        EXPECT_EQ(d.m_nFramesKept - nKept, st.bDrawn ? 0 : 1);
        nLayered += d.m_nFramesLayered - nLayer;
        const std::vector<uint8_t> lstKept = guikit::ReadWindowPicture(&d, env.m_nWidth, env.m_nHeight);
        ASSERT_EQ(lstKept.size(), lstWhole[i].size());
        int nWorst = 0;
        size_t nAt = 0;
        for (size_t j = 0; j < lstKept.size(); ++j) {
            const int nDiff = std::abs(int(lstKept[j]) - int(lstWhole[i][j]));
            if (nDiff > nWorst) {
                nWorst = nDiff;
                nAt = j / 4;
            }
        }
        EXPECT_LE(nWorst, 1) << "at x " << nAt % env.m_nWidth << " y " << nAt / env.m_nWidth;
    }
    // The new pictures and the changed fill over them were drawn over the page kept from the first,
    // the two frames where only the picture changed only where it is.
    EXPECT_GE(nLayered, 3);
    EXPECT_EQ(nClipped, 2);
}

// The plain texture modes drawn through their own small program give what the
// general program gives: flipped (200) or as given (201, 300), translucent and
// scaled, and a video picture written without blending.
TEST(KeptFrame, PlainTextureModesMatchTheGeneralProgram)
{
    DrawEnv env(160, 120);
    REQUIRE_DRAW(env);
    CViewDraw& d = env.Draw();
    d.InitGL();
    ASSERT_NE(d.m_nCopyProgram, 0u);
    std::vector<uint8_t> lstPixels((size_t)7 * 5 * 4);
    for (size_t i = 0; i < lstPixels.size(); i += 4) {
        lstPixels[i] = uint8_t(i * 7);
        lstPixels[i + 1] = uint8_t(255 - i * 3);
        lstPixels[i + 2] = uint8_t(i * 13);
        lstPixels[i + 3] = uint8_t(i < lstPixels.size() / 2 ? 255 : 120);
    }
    const uint32_t nTex = d.CreateTexture(), nPicture = d.CreateTexture();
    d.LoadTexture(nTex, 7, 5, 7 * 4, 4, lstPixels.data());
    std::vector<uint8_t> lstOpaque = lstPixels;
    for (size_t i = 3; i < lstOpaque.size(); i += 4)
        lstOpaque[i] = 255;
    d.LoadTexture(nPicture, 7, 5, 7 * 4, 4, lstOpaque.data());
    d.MarkPicture(nPicture);
    auto draw = [&] {
        env.Begin();
        const BVColor clrBack{0.2f, 0.3f, 0.4f, 1};
        d.Clear(&clrBack);
        const BVRect rcSource{1, 1, 6, 4}, rcSize{0, 0, 7, 5};
        int x = 0;
        for (int32_t nMode : {200, 201, 300}) {
            BVRect rc{x, 0, x + 50, 37};
            d.DrawTexture(&rc, (int32_t)nTex, nullptr, nullptr, nMode, 0.0f);
            BVRect rcPart{x, 40, x + 45, 75};
            d.DrawTexture(&rcPart, (int32_t)nTex, &rcSource, &rcSize, nMode, 0.0f);
            x += 52;
        }
        BVRect rcPicture{10, 80, 150, 118};
        d.DrawTexture(&rcPicture, (int32_t)nPicture, nullptr, nullptr, 200, 1.0f);
        return guikit::ReadWindowPicture(&d, env.m_nWidth, env.m_nHeight);
    };
    const std::vector<uint8_t> lstCopy = draw();
    const uint32_t nCopy = d.m_nCopyProgram;
    d.m_nCopyProgram = 0;
    const std::vector<uint8_t> lstGeneral = draw();
    d.m_nCopyProgram = nCopy;
    ASSERT_EQ(lstCopy.size(), lstGeneral.size());
    int nWorst = 0;
    for (size_t i = 0; i < lstCopy.size(); ++i)
        nWorst = std::max(nWorst, std::abs(int(lstCopy[i]) - int(lstGeneral[i])));
    EXPECT_LE(nWorst, 1);
    // and it drew something: the texture's colours, not the background
    EXPECT_NE(lstCopy[(size_t)(10 * env.m_nWidth + 10) * 4 + 1], uint8_t(0.3f * 255 + 0.5f));
}
