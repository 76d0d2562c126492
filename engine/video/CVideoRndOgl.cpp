/*
 * Draws pictures into an off-screen texture and reports that texture to the host. Render has the
 * frame's owner upload the planes, picks a shader program for the frame kind, draws a quad and
 * remembers in m_drawn what the target now shows; Redraw draws again from the same textures, or
 * skips the work when nothing differs. m_draw holds the uniform locations of the program in use,
 * so a program must be chosen before the transform and samplers are set. Calls that touch GL need
 * the context current, Init comes before drawing, and ReleaseGl ends it.
 */
#include "engine/video/CVideoRndOgl.h"

#include <GL/glew.h>

#include <cmath>
#include <string>

#include "engine/video/CVideoDecBase.h"
#include "foundation/BVLog.h"
#include "foundation/CBaseInst.h"
#include "foundation/CPlayStatus.h"

namespace {

// Kept apart from the shader texts because GLSL wants #version first, and KindProgram has to put
// its #define right behind it.
const char* kVersionLine = "#version 330 core  \n";

const char* kVertexShader = R"(
in vec3 aVertexPos;
in vec2 aTexturPos;
uniform mat4 matTransvs;
out vec2 aTexCoord;
void main()
{
    aTexCoord = aTexturPos;
    gl_Position = matTransvs * vec4(aVertexPos, 1.0);
}
)";

// The general fragment shader reads every frame kind by nRndType; the kind
// programs below compile one reading each and leave out the adjustments
// when they are neutral, which is most of the per-pixel cost in software GL.
const char* kFragmentHead = R"(
in vec2 aTexCoord;
out vec4 rndColor;
uniform sampler2D SamplerY;
uniform sampler2D SamplerU;
uniform sampler2D SamplerV;
uniform sampler2D SamplerS;
uniform int nRndType;
uniform float fBrighter;
uniform float fContrast;
uniform float fColorhue;

// BT.709 and BT.2020, limited range, columns for Y, U, V
const mat3 matBt709 = mat3(1.1644, 1.1644, 1.1644, 0.0, -0.2132, 2.1124, 1.7927, -0.5330, 0.0);
const mat3 matBt2020 = mat3(1.1644, 1.1644, 1.1644, 0.0, -0.1873, 2.1418, 1.6787, -0.6504, 0.0);

)";

// Brightness works on luma: v = 0.5 takes a gray of 0.5 to 1 - 0.5^1.6, about 0.67, and v = -1
// halves it. The contrast curve keeps 0, 0.5 and 1 fixed for any f; with v = 0.5 (f = -0.5) a
// value of 0.25 falls to about 0.20. The early returns on gray avoid a division by zero.
const char* kFragmentAdjust = R"(float bvGray(vec3 c)
{
    return dot(c, vec3(0.2126, 0.7152, 0.0722));
}

vec3 grayCorrection(vec3 c, float gray, float factor)
{
    return 0.5 * factor * (c + gray) + 0.5 * (c - gray);
}

vec3 bvColorBright(vec3 c, float v)
{
    float gray = bvGray(c);
    if (gray <= 0.0)
        return c;
    float newGray = gray;
    if (v > 0.0)
        newGray = gray >= 1.0 ? 1.0 : 1.0 - pow(1.0 - gray, 1.0 / (1.0 - 0.75 * v));
    else
        newGray = (1.0 + 0.5 * v) * gray;
    return grayCorrection(c, gray, newGray / gray);
}

float bvCurve(float p, float f)
{
    return 2.0 * f * p * p * p - 3.0 * f * p * p + (1.0 + f) * p;
}

vec3 bvColorContrast(vec3 c, float v)
{
    float f = -v;
    if (v > 0.0)
        return vec3(bvCurve(c.r, f), bvCurve(c.g, f), bvCurve(c.b, f));
    float gray = bvGray(c);
    if (gray <= 0.0 || gray >= 1.0)
        return c;
    return grayCorrection(c, gray, bvCurve(gray, f) / gray);
}

vec3 bvColorHue(vec3 c, float h)
{
    if (h >= 0.0)
        return mix(c, c * vec3(1.2944, 0.8392, 1.2944), h);
    return mix(c, c * vec3(0.7059, 1.0897, 0.7059), -h);
}

)";

// Kinds 0 and 100 are read upside down, the others as stored. The offset 0.0627 is 16/255,
// limited-range black; white at 235/255 gives (0.9216 - 0.0627) * 1.1644, about 1. An unknown kind
// shows plain red.
const char* kFragmentMain = R"(void main()
{
    vec2 flipped = vec2(aTexCoord.x, 1.0 - aTexCoord.y);
    vec3 yuv;
    vec3 rgb;
    if (nRndType == 0) {
        yuv = vec3(texture(SamplerY, flipped).r, texture(SamplerU, flipped).r, texture(SamplerV, flipped).r);
        rgb = matBt709 * (yuv - vec3(0.0627, 0.5, 0.5));
    } else if (nRndType == 2) {
        yuv = vec3(texture(SamplerY, aTexCoord).r, texture(SamplerU, aTexCoord).r, texture(SamplerV, aTexCoord).r);
        rgb = matBt709 * (yuv - vec3(0.0627, 0.5, 0.5));
    } else if (nRndType == 10 || nRndType == 20) {
        vec2 uv = texture(SamplerU, aTexCoord).rg;
        yuv = vec3(texture(SamplerY, aTexCoord).r, uv.r, uv.g);
        rgb = (nRndType == 10 ? matBt709 : matBt2020) * (yuv - vec3(0.0627, 0.5, 0.5));
    } else if (nRndType == 100) {
        rgb = texture(SamplerY, flipped).rgb;
    } else {
        rgb = vec3(1.0, 0.0, 0.0);
    }
)";

// The adjustment steps, each only when its value is not 0, and the output.
const char* kFragmentSteps = R"(    if (fBrighter != 0.0)
        rgb = bvColorBright(rgb, fBrighter);
    if (fContrast != 0.0)
        rgb = bvColorContrast(rgb, fContrast);
    if (fColorhue != 0.0)
        rgb = bvColorHue(rgb, fColorhue);
)";
// Closes the main() opened by either main text, which must have declared rgb.
const char* kFragmentTail = R"(    rndColor = vec4(rgb, 1.0);
}
)";

// One frame kind (BV_KIND, an nRndType value): the same reads and
// conversion as the general main; the steps follow when an adjustment is set.
const char* kFragmentKindMain = R"(void main()
{
#if BV_KIND == 0 || BV_KIND == 100
    vec2 tc = vec2(aTexCoord.x, 1.0 - aTexCoord.y);
#else
    vec2 tc = aTexCoord;
#endif
#if BV_KIND == 100
    vec3 rgb = texture(SamplerY, tc).rgb;
#elif BV_KIND == 10 || BV_KIND == 20
    vec2 uv = texture(SamplerU, tc).rg;
    vec3 yuv = vec3(texture(SamplerY, tc).r, uv.r, uv.g);
    vec3 rgb = (BV_KIND == 10 ? matBt709 : matBt2020) * (yuv - vec3(0.0627, 0.5, 0.5));
#else
    vec3 yuv = vec3(texture(SamplerY, tc).r, texture(SamplerU, tc).r, texture(SamplerV, tc).r);
    vec3 rgb = matBt709 * (yuv - vec3(0.0627, 0.5, 0.5));
#endif
)";

// Joined once on first use and kept for the life of the program, so the pointer that
// BVShaderSources::Fragment returns stays valid. It has no version line; the user puts one in
// front.
const std::string& FragmentText()
{
    static const std::string text =
        std::string(kFragmentHead) + kFragmentAdjust + kFragmentMain + kFragmentSteps + kFragmentTail;
    return text;
}


// Triangle strip of (x, y, z, u, v).
const float kQuad[20] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, -1, 1, 0, 0, 1, 1, 1, 0, 1, 1};

const float kDegToRad = 0.017453292f;

}  // namespace

const char* BVShaderSources::Vertex() { return kVertexShader; }
const char* BVShaderSources::Fragment() { return FragmentText().c_str(); }

CVideoRndOgl::CVideoRndOgl(CBaseInst* pInst) : CVideoRndBase(pInst)
{
    SetName("CVideoRndOgl");
    // Without an instance m_pStatus stays null, and the methods below then assume no rotation and
    // neutral adjustments.
    if (pInst != nullptr)
        m_pStatus = pInst->GetPlayStatus();
    ResetState();
}

// Deletes no GL object, so a derived class has to call ReleaseGl before this runs.
CVideoRndOgl::~CVideoRndOgl() = default;

// Only sets fields: a target texture that still existed would lose its name here without being
// deleted.
void CVideoRndOgl::ResetState()
{
    m_videoOut.m_nWidth = 0;
    m_videoOut.m_nHeight = 0;
    m_videoOut.m_nAspectNum = 0;
    m_videoOut.m_nAspectDen = 0;
    m_uTarget = 0;
    m_general = BVProgramLocs();
    m_nLocRndType = -1;
}

// A repeated call is cheap: the vertex array and the program are created only when missing.
int32_t CVideoRndOgl::Init(const BVVideoOut* pOut)
{
    CVideoRndBase::Init(pOut);
    if (m_uVao == 0)
        glGenVertexArrays(1, &m_uVao);
    // Core profile GL refuses attribute pointers and draws without a bound vertex array.
    glBindVertexArray(m_uVao);
    std::string strVertex = std::string(kVersionLine) + kVertexShader;
    std::string strFragment = std::string(kVersionLine) + FragmentText();
    return createProgram(strVertex.c_str(), strFragment.c_str()) == 0 ? BV_OK : BV_ERR_FAILED;
}

int32_t CVideoRndOgl::TotalRotation() const
{
    if (m_pStatus == nullptr)
        return 0;
    // The remainder keeps the sign in C++: -90 becomes 270, while 270 + 180 = 450 becomes 90.
    int32_t c = (m_pStatus->m_nRotate + m_pStatus->m_nVideoRotation) % 360;
    return c < 0 ? c + 360 : c;
}

// Turns the coded size into the display size: 1440x1080 with aspect 4:3 gives 1920x1080, and
// 1080x1920 when rotated by 90. A numerator below 2 leaves the width alone, which covers 1:1 and
// the 0 of an unknown aspect.
void CVideoRndOgl::SetOutputSize(const BVFrame* pFrame)
{
    int32_t w = pFrame->m_nWidth, h = pFrame->m_nHeight;
    if (pFrame->m_nAspectNum >= 2 && pFrame->m_nAspectDen > 0)
        w = int32_t(int64_t(w) * pFrame->m_nAspectNum / pFrame->m_nAspectDen);
    if (TotalRotation() % 180 == 90)
        std::swap(w, h);
    m_videoOut.m_nWidth = w;
    m_videoOut.m_nHeight = h;
}

// Prepares the framebuffer for a draw. The texture is attached every time because drawing ends by
// detaching it.
void CVideoRndOgl::AttachTarget(int32_t nWidth, int32_t nHeight)
{
    if (m_uFbo == 0)
        glGenFramebuffers(1, &m_uFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, m_uFbo);
    if (m_uTarget == 0) {
        glGenTextures(1, &m_uTarget);
        // Zero sizes make the comparison below fail, so a new texture gets its storage.
        m_nTargetWidth = m_nTargetHeight = 0;
    }
    // Storage is specified again only for a new size: a new allocation per
    // picture costs the software GL fresh pages, and every pixel is redrawn.
    if (nWidth != m_nTargetWidth || nHeight != m_nTargetHeight) {
        UploadPlane(m_uTarget, nullptr, nWidth, nHeight, nWidth * 4, 4);
        m_nTargetWidth = nWidth;
        m_nTargetHeight = nHeight;
    }
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_uTarget, 0);
    glViewport(0, 0, nWidth, nHeight);
    // The picture covers the whole target but for a rotation that is no multiple of 90,
    // which leaves corners uncovered: only then is it cleared first.
    if (TotalRotation() % 90 != 0) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
}

// Shared by all renderers and raised whenever a target's pixels are drawn or cleared, but not when
// Redraw skips the drawing.
std::atomic<uint64_t> CVideoRndOgl::s_nPictureSerial{0};

// Two invalid keys are never equal, so clearing bValid forces the next Redraw to draw. Textures
// are compared by name, not content; that holds because Render draws new uploads without asking
// this.
bool CVideoRndOgl::BVDrawnKey::operator==(const BVDrawnKey& o) const
{
    return bValid && o.bValid && bFast == o.bFast && uTexture[0] == o.uTexture[0] && uTexture[1] == o.uTexture[1] &&
           uTexture[2] == o.uTexture[2] && nKind == o.nKind && nWidth == o.nWidth && nHeight == o.nHeight &&
           nRotation == o.nRotation && nBright == o.nBright && nContrast == o.nContrast && nHue == o.nHue;
}

// Reads the output size from m_videoOut, so SetOutputSize has to run first. The frame kind must
// also be final, which for a new picture means after UploadFrame.
CVideoRndOgl::BVDrawnKey CVideoRndOgl::DrawnKeyOf(const BVFrame* pFrame) const
{
    BVDrawnKey key;
    key.bValid = true;
    key.bFast = m_bFastDraw;
    for (int i = 0; i < 3; ++i)
        key.uTexture[i] = pFrame->m_uTexture[i];
    key.nKind = pFrame->m_nKind;
    key.nWidth = m_videoOut.m_nWidth;
    key.nHeight = m_videoOut.m_nHeight;
    key.nRotation = TotalRotation();
    if (m_pStatus != nullptr) {
        key.nBright = m_pStatus->m_nBright;
        key.nContrast = m_pStatus->m_nContrast;
        key.nHue = m_pStatus->m_nHue;
    }
    return key;
}

// A null frame draws no picture and only passes the hint on, except that while a new source is
// opening the old picture is cleared to black.
int32_t CVideoRndOgl::Render(BVFrame* pFrame, int32_t nHint)
{
    if (pFrame == nullptr) {
        if (m_pBaseInst != nullptr && m_pBaseInst->GetStatus() == BV_STATUS_OPENING && m_uFbo != 0 &&
            m_uTarget != 0) {
            glBindFramebuffer(GL_FRAMEBUFFER, m_uFbo);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_uTarget, 0);
            glViewport(0, 0, m_videoOut.m_nWidth, m_videoOut.m_nHeight);
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
            // The target is black now, so a Redraw of the former frame must not be skipped.
            m_drawn.bValid = false;
            ++s_nPictureSerial;
        }
        ReportPicture(0, nHint);
        return BV_OK;
    }
    if (pFrame->m_nWidth <= 0 || pFrame->m_nHeight <= 0)
        return BV_ERR_BADARG;
    m_videoOut.m_nAspectNum = pFrame->m_nAspectNum;
    m_videoOut.m_nAspectDen = pFrame->m_nAspectDen;
    // Fixes the size that AttachTarget, SetTransform and the reported value use below.
    SetOutputSize(pFrame);
    glUseProgram(m_uProgram);
    glBindVertexArray(m_uVao);
    AttachTarget(m_videoOut.m_nWidth, m_videoOut.m_nHeight);
    if (pFrame->m_uRgbTexture > 0) {
        // Kind 100 is the RGB reading: one texture on unit 0 and no colour conversion.
        UseProgramFor(100);
        SetTransform(m_videoOut.m_nWidth, m_videoOut.m_nHeight);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, pFrame->m_uRgbTexture);
        glUniform1i(m_draw.nLocSamplerY, 0);
        const GLboolean bBlend = glIsEnabled(GL_BLEND);
        if (bBlend)
            glDisable(GL_BLEND);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        if (bBlend)
            glEnable(GL_BLEND);
        // The key describes plane textures only, so this picture can't be recognised by Redraw.
        m_drawn.bValid = false;
    } else {
        // Plane textures are made once for a frame object and reused for its later pictures. The
        // renderer records their names and deletes them in ReleaseGl.
        if (pFrame->m_uTexture[0] == 0) {
            glGenTextures(3, pFrame->m_uTexture);
            m_frameTextures.insert(m_frameTextures.end(), pFrame->m_uTexture, pFrame->m_uTexture + 3);
        }
        // Must come before DrawFrame: the upload may change m_nKind, for example to BV_FRAME_NV12
        // after interleaving the chroma, and that decides the shader.
        if (pFrame->m_pOwner != nullptr)
            pFrame->m_pOwner->UploadFrame(pFrame);
        DrawFrame(pFrame, m_videoOut.m_nWidth, m_videoOut.m_nHeight);
        m_drawn = DrawnKeyOf(pFrame);
    }
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    ++s_nPictureSerial;
    ReportPicture(m_uTarget, 0);
    return BV_OK;
}

// Needs no decoder picture, as the planes are already in the textures. It fails when there is no
// target yet or the frame has no plane textures.
int32_t CVideoRndOgl::Redraw(BVFrame* pFrame)
{
    if (m_uTarget == 0 || pFrame == nullptr || pFrame->m_uTexture[0] == 0)
        return BV_ERR_FAILED;
    SetOutputSize(pFrame);
    // The target already holds this picture drawn the same way (a paused video redrawn
    // every tick): drawing it again would give the same pixels.
    const BVDrawnKey key = DrawnKeyOf(pFrame);
    if (key == m_drawn) {
        // The host still gets its message, but s_nPictureSerial stays as it is because no pixel
        // changed.
        ReportPicture(m_uTarget, 0);
        return BV_OK;
    }
    glUseProgram(m_uProgram);
    glBindVertexArray(m_uVao);
    AttachTarget(m_videoOut.m_nWidth, m_videoOut.m_nHeight);
    DrawFrame(pFrame, m_videoOut.m_nWidth, m_videoOut.m_nHeight);
    m_drawn = key;
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    ++s_nPictureSerial;
    ReportPicture(m_uTarget, 0);
    return BV_OK;
}

// Expects the target attached and the planes uploaded. NV12 frames use two textures and kind 10,
// all others three textures and kind 2.
void CVideoRndOgl::DrawFrame(BVFrame* pFrame, int32_t nWidth, int32_t nHeight)
{
    const bool bNv12 = pFrame->m_nKind == BV_FRAME_NV12;
    // Comes first because it makes the program current and fills m_draw; the uniform calls that
    // follow act on the current program.
    UseProgramFor(bNv12 ? 10 : 2);
    SetTransform(nWidth, nHeight);
    if (bNv12) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, pFrame->m_uTexture[0]);
        glUniform1i(m_draw.nLocSamplerY, 0);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, pFrame->m_uTexture[1]);
        glUniform1i(m_draw.nLocSamplerU, 1);
    } else {
        for (int i = 0; i < 3; ++i) {
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, pFrame->m_uTexture[i]);
        }
        glUniform1i(m_draw.nLocSamplerY, 0);
        glUniform1i(m_draw.nLocSamplerU, 1);
        glUniform1i(m_draw.nLocSamplerV, 2);
    }
    // Luma texels that map one to one onto target pixels read the same
    // through nearest as through linear filtering, at a fraction of the cost.
    const int32_t nRotation = TotalRotation();
    // A quarter turn swaps the sides: a 1920x1080 luma texture matches a 1080x1920 target. A 1440
    // wide texture stretched to 1920 doesn't match and stays with its own filter.
    const bool bSwap = nRotation % 180 == 90;
    GLint nTexWidth = 0, nTexHeight = 0;
    if (m_bFastDraw && m_uProgram != 0 && nRotation % 90 == 0) {
        glActiveTexture(GL_TEXTURE0);  // the luma texture, bound above
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &nTexWidth);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &nTexHeight);
    }
    // The sizes are still 0 when the query above was skipped, which makes this false.
    const bool bOneToOne = nTexWidth > 0 && nTexWidth == (bSwap ? nHeight : nWidth) &&
                           nTexHeight == (bSwap ? nWidth : nHeight);
    if (bOneToOne) {
        if (m_uNearestSampler == 0) {
            glGenSamplers(1, &m_uNearestSampler);
            glSamplerParameteri(m_uNearestSampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glSamplerParameteri(m_uNearestSampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glSamplerParameteri(m_uNearestSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glSamplerParameteri(m_uNearestSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        // A bound sampler object overrides the texture's own filter settings without changing
        // them. It sits on unit 0 only, so chroma is read with the settings of its textures.
        glBindSampler(0, m_uNearestSampler);
    }
    // An opaque picture blends to itself: written straight, no target pixel is read
    // (the views leave blending on in the shared context).
    const GLboolean bBlend = glIsEnabled(GL_BLEND);
    if (bBlend)
        glDisable(GL_BLEND);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (bBlend)
        glEnable(GL_BLEND);
    // Left bound, it would also apply to whatever texture is next drawn from unit 0.
    if (bOneToOne)
        glBindSampler(0, 0);
    // Another unit may still be active; later texture calls that select none expect unit 0.
    glActiveTexture(GL_TEXTURE0);
}

bool CVideoRndOgl::AdjustmentsNeutral() const
{
    return m_pStatus == nullptr ||
           (m_pStatus->m_nBright == 0 && m_pStatus->m_nContrast == 0 && m_pStatus->m_nHue == 0);
}

// Prefers the small program of the kind and falls back to the general one when fast drawing is
// off, the kind is unknown or its build failed. Unknown kinds must not reach KindProgram, whose
// last branch would read them as three planes.
void CVideoRndOgl::UseProgramFor(int32_t nRndType)
{
    const bool bKnown = nRndType == 0 || nRndType == 2 || nRndType == 10 || nRndType == 20 || nRndType == 100;
    if (m_uProgram != 0 && m_bFastDraw && bKnown) {
        const BVProgramLocs& locs = KindProgram(nRndType, !AdjustmentsNeutral());
        if (locs.uProgram != 0) {
            // Copied, not referenced: a later push_back into m_kindPrograms may move the entries.
            m_draw = locs;
            glUseProgram(m_draw.uProgram);
            return;
        }
    }
    UseGeneralProgram(nRndType);
}

// A uniform the linked program doesn't use has location -1, and glUniform calls ignore -1.
// SetTransform can therefore set the adjustments even for programs built without them.
CVideoRndOgl::BVProgramLocs CVideoRndOgl::LookUpLocs(uint32_t uProgram)
{
    BVProgramLocs locs;
    locs.uProgram = uProgram;
    locs.nLocSamplerY = glGetUniformLocation(uProgram, "SamplerY");
    locs.nLocSamplerU = glGetUniformLocation(uProgram, "SamplerU");
    locs.nLocSamplerV = glGetUniformLocation(uProgram, "SamplerV");
    locs.nLocBrighter = glGetUniformLocation(uProgram, "fBrighter");
    locs.nLocContrast = glGetUniformLocation(uProgram, "fContrast");
    locs.nLocColorhue = glGetUniformLocation(uProgram, "fColorhue");
    return locs;
}

void CVideoRndOgl::UseGeneralProgram(int32_t nRndType)
{
    m_draw = m_general;
    glUseProgram(m_uProgram);
    glUniform1i(m_nLocRndType, nRndType);
}

// Builds a program on first use and remembers it by kind and adjustment. The returned reference is
// good only until the next program is added.
const CVideoRndOgl::BVProgramLocs& CVideoRndOgl::KindProgram(int32_t nKind, bool bAdjust)
{
    for (const BVKindProgram& k : m_kindPrograms)
        if (k.nKind == nKind && k.bAdjust == bAdjust)
            return k.locs;
    BVKindProgram k;
    k.nKind = nKind;
    k.bAdjust = bAdjust;
    // For kind 10 without adjustments the text is the version line, "#define BV_KIND 10", the
    // head, the kind main and the tail. The adjustment functions and the steps calling them go in
    // together or not at all.
    std::string strText = std::string(kVersionLine) + "#define BV_KIND " + std::to_string(nKind) + "\n" +
                          kFragmentHead + (bAdjust ? kFragmentAdjust : "") + kFragmentKindMain +
                          (bAdjust ? kFragmentSteps : "") + kFragmentTail;
    // The vertex shader is the general program's; it can serve several programs.
    GLuint uFragment = loadShader(GL_FRAGMENT_SHADER, strText.c_str());
    if (uFragment != 0 && m_uVertexShader != 0) {
        GLuint uProgram = glCreateProgram();
        glAttachShader(uProgram, m_uVertexShader);
        glAttachShader(uProgram, uFragment);
        glLinkProgram(uProgram);
        // The linked program keeps its code, so both shaders can be detached; the fragment shader
        // is then really deleted below, and the vertex shader stays for further kinds.
        glDetachShader(uProgram, m_uVertexShader);
        glDetachShader(uProgram, uFragment);
        GLint nLinked = 0;
        glGetProgramiv(uProgram, GL_LINK_STATUS, &nLinked);
        if (nLinked) {
            k.locs = LookUpLocs(uProgram);
        } else {
            glDeleteProgram(uProgram);
        }
    }
    if (uFragment != 0)
        glDeleteShader(uFragment);
    if (k.locs.uProgram == 0)
        BVLOGI("The program of frame kind %d could not be built; the general program draws it", nKind);
    // A failed build is stored too, with program 0, so it isn't tried again for every picture.
    m_kindPrograms.push_back(k);
    return m_kindPrograms.back().locs;
}

void CVideoRndOgl::DrawHardwareFrame(BVFrame*) {}

// Sets viewport, quad, rotation and adjustments on the program in m_draw, which has to be the
// current one.
void CVideoRndOgl::SetTransform(int32_t nWidth, int32_t nHeight)
{
    glViewport(0, 0, nWidth, nHeight);
    SetupVertices(m_draw.uProgram);
    float mat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int32_t c = TotalRotation();
    if (c != 0) {
        float a = float(c) * kDegToRad;
        // The array is in column order, so indices 0 and 1 form the first column. For c = 90 it
        // maps (1, 0) to (0, 1); the target already has its sides swapped, so the turned quad
        // fills it.
        mat[0] = std::cos(a);
        mat[1] = std::sin(a);
        mat[4] = -std::sin(a);
        mat[5] = std::cos(a);
    }
    SetMatrixUniform(m_draw.uProgram, "matTransvs", mat);
    float fBright = 0, fContrast = 0, fHue = 0;
    if (m_pStatus != nullptr) {
        // The status holds whole numbers, the shader fractions: 50 becomes 0.5.
        fBright = float(m_pStatus->m_nBright) / 100.0f;
        fContrast = float(m_pStatus->m_nContrast) / 100.0f;
        fHue = float(m_pStatus->m_nHue) / 100.0f;
    }
    glUniform1f(m_draw.nLocBrighter, fBright);
    glUniform1f(m_draw.nLocContrast, fContrast);
    glUniform1f(m_draw.nLocColorhue, fHue);
}

// The quad is uploaded once, but the attributes are looked up for each program, since their
// locations can differ between programs. The settings go into the bound vertex array.
void CVideoRndOgl::SetupVertices(uint32_t uProgram)
{
    if (m_uVbo == 0) {
        glGenBuffers(1, &m_uVbo);
        glBindBuffer(GL_ARRAY_BUFFER, m_uVbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, m_uVbo);
    GLint nPos = glGetAttribLocation(uProgram, "aVertexPos");
    GLint nTex = glGetAttribLocation(uProgram, "aTexturPos");
    if (nPos >= 0) {
        // A vertex is five floats, 20 bytes; the texture coordinates follow the three position
        // floats, at byte 12.
        glVertexAttribPointer(GLuint(nPos), 3, GL_FLOAT, GL_FALSE, 20, (const void*)0);
        glEnableVertexAttribArray(GLuint(nPos));
    }
    if (nTex >= 0) {
        glVertexAttribPointer(GLuint(nTex), 2, GL_FLOAT, GL_FALSE, 20, (const void*)12);
        glEnableVertexAttribArray(GLuint(nTex));
    }
}

void CVideoRndOgl::SetMatrixUniform(uint32_t uProgram, const char* pName, const float* pMatrix)
{
    GLint nLoc = glGetUniformLocation(uProgram, pName);
    if (nLoc >= 0)
        glUniformMatrix4fv(nLoc, 1, GL_FALSE, pMatrix);
}

// Ends each render: it rebinds the default framebuffer, then notifies the host. Without a texture
// llValue carries the hint.
void CVideoRndOgl::ReportPicture(uint32_t uTexture, int64_t llValue)
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Width goes into the upper 32 bits and height into the lower: for 1920x1080, value >> 32
    // gives 1920 and the low half 1080.
    if (uTexture != 0)
        llValue = (int64_t(m_videoOut.m_nWidth) << 32) + m_videoOut.m_nHeight;
    if (m_pBaseInst != nullptr)
        m_pBaseInst->Notify(BV_MSG_RENDEREND, int32_t(uTexture), llValue, nullptr, true);
}

void CVideoRndOgl::UploadPlane(uint32_t uTex, const uint8_t* pData, int32_t nWidth, int32_t nHeight, int32_t nStride,
                               int32_t nBytesPerPixel)
{
    CVideoDecBase::UploadTexture(uTex, pData, nWidth, nHeight, nStride, nBytesPerPixel);
}

// Returns 0 on failure, after logging the compiler's text and deleting the shader; otherwise the
// caller owns it.
uint32_t CVideoRndOgl::loadShader(uint32_t nType, const char* pText)
{
    GLuint uShader = glCreateShader(nType);
    if (uShader == 0)
        return 0;
    glShaderSource(uShader, 1, &pText, nullptr);
    glCompileShader(uShader);
    GLint nOk = 0;
    glGetShaderiv(uShader, GL_COMPILE_STATUS, &nOk);
    if (!nOk) {
        char szLog[1024] = {0};
        glGetShaderInfoLog(uShader, sizeof(szLog) - 1, nullptr, szLog);
        BVLOGI("It compile shader err: %s", szLog);
        glDeleteShader(uShader);
        return 0;
    }
    return uShader;
}

// Returns 0 when the general program is ready, even from an earlier call, and -1 on failure. A
// failure deletes the shaders made so far and leaves m_uProgram 0, so Init can be tried again.
int32_t CVideoRndOgl::createProgram(const char* pVertex, const char* pFragment)
{
    if (m_uProgram != 0)
        return 0;
    m_uVertexShader = loadShader(GL_VERTEX_SHADER, pVertex);
    if (m_uVertexShader == 0)
        return -1;
    m_uFragmentShader = loadShader(GL_FRAGMENT_SHADER, pFragment);
    if (m_uFragmentShader == 0) {
        glDeleteShader(m_uVertexShader);
        m_uVertexShader = 0;
        LogUpload("CVideoRndOgl", "createProgram", "loadShader failed!");
        return -1;
    }
    GLuint uProgram = glCreateProgram();
    // Both shaders stay attached until ReleaseGl; KindProgram links the vertex shader into its
    // programs as well.
    glAttachShader(uProgram, m_uVertexShader);
    glAttachShader(uProgram, m_uFragmentShader);
    glLinkProgram(uProgram);
    GLint nLinked = 0;
    glGetProgramiv(uProgram, GL_LINK_STATUS, &nLinked);
    if (!nLinked) {
        char szLog[1024] = {0};
        glGetProgramInfoLog(uProgram, sizeof(szLog) - 1, nullptr, szLog);
        glDeleteProgram(uProgram);
        glDeleteShader(m_uVertexShader);
        glDeleteShader(m_uFragmentShader);
        m_uVertexShader = m_uFragmentShader = 0;
        LogUpload("CVideoRndOgl", "glGetProgramiv", "linkStatus failed!");
        return -1;
    }
    m_uProgram = uProgram;
    glUseProgram(m_uProgram);
    m_general = LookUpLocs(m_uProgram);
    m_nLocRndType = glGetUniformLocation(m_uProgram, "nRndType");
    // Needs m_nLocRndType from the line above. It also fills m_draw, so that is valid before the
    // first picture.
    UseGeneralProgram(2);
    return 0;
}

// Needs the context current. Without a program it returns at once, so a second call does nothing.
void CVideoRndOgl::ReleaseGl()
{
    m_drawn.bValid = false;
    if (m_uProgram == 0)
        return;
    if (m_uTarget != 0)
        glDeleteTextures(1, &m_uTarget);
    if (!m_frameTextures.empty())
        glDeleteTextures(GLsizei(m_frameTextures.size()), m_frameTextures.data());
    m_frameTextures.clear();
    if (m_uFbo != 0)
        glDeleteFramebuffers(1, &m_uFbo);
    for (const BVKindProgram& k : m_kindPrograms)
        if (k.locs.uProgram != 0)
            glDeleteProgram(k.locs.uProgram);
    m_kindPrograms.clear();
    // The locations belong to programs that are being deleted, so none may remain in use.
    m_draw = m_general = BVProgramLocs();
    if (m_uNearestSampler != 0)
        glDeleteSamplers(1, &m_uNearestSampler);
    m_uNearestSampler = 0;
    glDetachShader(m_uProgram, m_uVertexShader);
    glDetachShader(m_uProgram, m_uFragmentShader);
    glDeleteShader(m_uVertexShader);
    glDeleteShader(m_uFragmentShader);
    glDeleteProgram(m_uProgram);
    if (m_uVbo != 0)
        glDeleteBuffers(1, &m_uVbo);
    if (m_uVao != 0)
        glDeleteVertexArrays(1, &m_uVao);
    // Zero marks an object as missing: Init, AttachTarget and SetupVertices create it again when
    // they find it so.
    m_uTarget = m_uFbo = m_uVbo = m_uVao = 0;
    m_nTargetWidth = m_nTargetHeight = 0;
    m_uProgram = m_uVertexShader = m_uFragmentShader = 0;
}
