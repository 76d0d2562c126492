// The shader program of the drawing layer and its small upload operations.
#include "gui/draw/CDrawBase.h"

#include "foundation/BVLog.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewStyle.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// GLSL accepts a version directive only ahead of all other code, so this line goes in front of
// every shader text, including the replacement texts of tests. The texts themselves must not carry
// one.
constexpr const char* kVersionLine = "#version 330 core  \n";

// The untransformed position goes on as vVerCoord, so the fragment shader measures round corners
// in the quad's own coordinates, whatever the matrix does. The copy program is linked from this
// text too and just leaves vVerCoord unread.
constexpr const char* kVertexShader = R"(
in vec3 aVertexPos;
in vec2 aTexturPos;
uniform mat4 matTransvs;
out vec2 aTexCoord;
out vec2 vVerCoord;
void main()
{
    aTexCoord = aTexturPos;
    vVerCoord = aVertexPos.xy;
    gl_Position = matTransvs * vec4(aVertexPos, 1.0);
}
)";

// The meaning of vTexSize depends on the mode: mode 1000 halves it to get the half-size of the
// box, 2000 to 2050 take it as the half-size, and 3000 and 4000 divide gl_FragCoord by it, so
// there it is in target pixels. RoundBox at q (1, 1) with half-size (1, 1) and radius 0.2 gives
// 0.283 - 0.2 = 0.083, beyond the 0.01 soft edge, so the corner is cut away. InInner skips that
// distance for pixels well inside. An unknown mode paints opaque yellow.
constexpr const char* kFragmentShader = R"(
precision mediump float;
in vec2 aTexCoord;
in vec2 vVerCoord;
out vec4 rndColor;
uniform sampler2D SamplerT;
uniform int nRndType;
uniform vec4 texColor;
uniform vec4 bgfColor;
uniform vec2 vTexSize;
uniform vec4 vTexRect;
uniform float fTexRads;
uniform float fLineWdt;

// Distance to a rounded box of half-size b and radius r; negative inside.
float RoundBox(vec2 q, vec2 b, float r)
{
    vec2 d = abs(q) - b + r;
    return min(max(d.x, d.y), 0.0) + length(max(d, 0.0)) - r;
}

bool InInner(vec2 v)
{
    return v.x > fTexRads - 1.0 && v.x < 1.0 - fTexRads && v.y > fTexRads - 1.0 && v.y < 1.0 - fTexRads;
}

void main()
{
    vec2 posTex = vec2(aTexCoord.x, 1.0 - aTexCoord.y);
    int m = nRndType;
    if (m == 0) {
        rndColor = vec4(texColor.rgb, texture(SamplerT, posTex).a);
    } else if (m == 1) {
        rndColor = vec4(texColor.rgb, texture(SamplerT, aTexCoord).r);
    } else if (m == 10) {
        rndColor = texColor;
    } else if (m == 100) {
        rndColor = texture(SamplerT, posTex).bgra;
    } else if (m == 101) {
        rndColor = vec4(texColor.rgb, texture(SamplerT, posTex).a);
    } else if (m == 102) {
        rndColor = texture(SamplerT, aTexCoord).bgra;
    } else if (m == 110) {
        rndColor = vec4(0.0, 0.806, 0.896, texture(SamplerT, posTex).a);
    } else if (m == 200) {
        rndColor = texture(SamplerT, posTex);
    } else if (m == 201 || m == 202 || m == 300) {
        rndColor = texture(SamplerT, aTexCoord);
    } else if (m == 1000) {
        vec4 t = texture(SamplerT, posTex);
        if (InInner(vVerCoord)) {
            rndColor = t;
        } else {
            float dist = RoundBox(vVerCoord, vTexSize * 0.5, fTexRads);
            rndColor = vec4(t.rgb, 1.0 - smoothstep(-0.01, 0.01, dist));
        }
    } else if (m >= 2000 && m <= 2050) {
        if (fTexRads <= 0.0) {
            rndColor = texColor;
        } else {
            bool shape = (m == 2000 && vVerCoord.x <= 0.0) || (m == 2001 && vVerCoord.x > 0.0) ||
                         (m == 2010 && vVerCoord.y <= 0.0) || (m == 2011 && vVerCoord.y > 0.0) || m == 2020;
            if (!shape) {
                rndColor = vec4(texColor.rgb, 0.0);
            } else if (InInner(vVerCoord)) {
                rndColor = texColor;
            } else {
                float dist = RoundBox(vVerCoord, vTexSize, fTexRads);
                rndColor = vec4(texColor.rgb, min(1.0 - smoothstep(-0.01, 0.01, dist), texColor.a));
            }
        }
    } else if (m == 3000) {
        vec2 frag = gl_FragCoord.xy;
        float w = fLineWdt * vTexSize.y;
        if (frag.x + w < vTexRect.x || frag.x - w > vTexRect.z || frag.y + w < vTexRect.y || frag.y - w > vTexRect.w)
            discard;
        vec2 c = vec2((vTexRect.x + vTexRect.z) * 0.5, (vTexRect.y + vTexRect.w) * 0.5);
        vec2 s2 = vec2(vTexRect.z - vTexRect.x, vTexRect.w - vTexRect.y) / vTexSize.y;
        vec2 moved = frag + (vTexSize * 0.5 - c);
        vec2 uv = (2.0 * moved - vTexSize) / vTexSize.y;
        float dist = RoundBox(uv, s2, fTexRads);
        float s = 2.0 / vTexSize.y;
        float f = smoothstep(fLineWdt - s, fLineWdt + s, abs(dist));
        rndColor = vec4(mix(texColor.rgb, bgfColor.rgb, f), 1.0 - f);
    } else if (m == 4000) {
        vec2 uv = gl_FragCoord.xy / vTexSize;
        float dist = abs(uv.x - uv.y) / sqrt(2.0);
        float aa = 1.0 / vTexSize.y;
        float line = smoothstep(0.0005 + aa, 0.0005 - aa, dist);
        rndColor = vec4(mix(vec3(0.1, 0.1, 0.1), vec3(0.2, 0.6, 1.0), line), 1.0);
    } else {
        rndColor = vec4(1.0, 1.0, 0.0, 1.0);
    }
}
)";

// Takes no texture coordinates, so LinkSideProgram binds only the position for it. The attribute
// and uniform names must stay equal to the strings looked up there and in BuildFlatProgram.
constexpr const char* kFlatVertexShader = R"(
in vec3 aVertexPos;
uniform mat4 matTransvs;
void main()
{
    gl_Position = matTransvs * vec4(aVertexPos, 1.0);
}
)";

// What the general program gives for its plain-colour mode.
constexpr const char* kFlatFragmentShader = R"(
out vec4 rndColor;
uniform vec4 texColor;
void main()
{
    rndColor = texColor;
}
)";

// What the general program gives for its plain texture modes (200 flipped; 201, 202, 300 as given).
constexpr const char* kCopyFragmentShader = R"(
in vec2 aTexCoord;
out vec4 rndColor;
uniform sampler2D SamplerT;
uniform int nFlip;
void main()
{
    rndColor = texture(SamplerT, nFlip != 0 ? vec2(aTexCoord.x, 1.0 - aTexCoord.y) : aTexCoord);
}
)";

}  // namespace

// Both the general and the flat program get their colour here, so a fill looks the same whichever
// of them draws it.
BVColor CDrawBase::DrawColorOf(const BVColor* pColor, BVColor clrValue) const
{
    const BVColor& c = pColor != nullptr ? *pColor : clrValue;
    // White is the neutral multiplier: without an instance or a style the colour passes unchanged.
    BVColor m{1.0f, 1.0f, 1.0f, 1.0f};
    if (m_pInst != nullptr && m_pInst->m_pStyle != nullptr)
        m = m_pInst->m_pStyle->m_clrEntry[CViewStyle::kColorMultiplier];
    // Only red, green and blue are scaled; alpha stays as given, so the multiplier cannot change
    // how a shape blends. With a multiplier red of 0.5, a red of 0.8 becomes 0.4.
    return BVColor{c.r * m.r, c.g * m.g, c.b * m.b, c.a};
}

// glUniform calls write to the program in use, so the general program has to be current here. The
// mode picks the branch of its fragment shader.
void CDrawBase::SetDrawColor(const BVColor* pColor, int32_t nMode, BVColor clrValue)
{
    BVColor c = DrawColorOf(pColor, clrValue);
    glUniform4f(m_locTexColor, c.r, c.g, c.b, c.a);
    glUniform1i(m_locRndType, nMode);
}

// On false nothing in GL has changed and the caller can go on with the general program. On true
// the flat program stays current, possibly with blending off, until EndFlatProgram is called.
bool CDrawBase::UseFlatProgram(const BVColor* pColor)
{
    if (m_nFlatProgram == 0)
        return false;
    glUseProgram(m_nFlatProgram);
    float mat[16];
    MatrixOf(mat);
    glUniformMatrix4fv(m_locFlatTransvs, 1, GL_FALSE, mat);
    BVColor c = DrawColorOf(pColor, BVColor());
    glUniform4f(m_locFlatColor, c.r, c.g, c.b, c.a);
    // An opaque colour blends to itself: written straight, no pixel is read.
    if (c.a >= 1.0f)
        glDisable(GL_BLEND);
    return true;
}

// Undoes both things UseFlatProgram may leave behind, the current program and the disabled
// blending. Without it the following SetMatrix or SetDrawColor would set locations of the general
// program on the flat one.
void CDrawBase::EndFlatProgram()
{
    glUseProgram(m_nProgram);
    SetBlendNormal();
}

// Returns a program the caller owns. Attribute locations take effect only at the link, so they are
// bound before it. Both callers first check that the locations they need are not -1, because the
// casts below would turn that into a huge index.
uint32_t CDrawBase::LinkSideProgram(const char* szVertex, const char* szFragment, bool bTexCoords)
{
    std::string strVert = std::string(kVersionLine) + szVertex;
    std::string strFrag = std::string(kVersionLine) + szFragment;
    GLuint nVert = CompileShader(GL_VERTEX_SHADER, strVert.c_str());
    // The fragment shader is not compiled when the vertex shader failed, as there is nothing to
    // link it with.
    GLuint nFrag = nVert != 0 ? CompileShader(GL_FRAGMENT_SHADER, strFrag.c_str()) : 0;
    GLuint nProgram = 0;
    if (nVert != 0 && nFrag != 0) {
        nProgram = glCreateProgram();
        glAttachShader(nProgram, nVert);
        glAttachShader(nProgram, nFrag);
        // the general program's vertex layout serves every program
        glBindAttribLocation(nProgram, (GLuint)m_locVertexPos, "aVertexPos");
        if (bTexCoords)
            glBindAttribLocation(nProgram, (GLuint)m_locTexturPos, "aTexturPos");
        glLinkProgram(nProgram);
        // A linked program keeps its executable, so the shaders can be detached here and deleted
        // below. While attached they would only be marked for deletion and live as long as the
        // program.
        glDetachShader(nProgram, nVert);
        glDetachShader(nProgram, nFrag);
        GLint nStatus = 0;
        glGetProgramiv(nProgram, GL_LINK_STATUS, &nStatus);
        if (nStatus != GL_TRUE) {
            glDeleteProgram(nProgram);
            nProgram = 0;
        }
    }
    if (nVert != 0)
        glDeleteShader(nVert);
    if (nFrag != 0)
        glDeleteShader(nFrag);
    // The general program is current on return, whether or not the link worked.
    glUseProgram(m_nProgram);
    return nProgram;
}

// Needs the attribute locations that BuildProgram reads from the general program. A failure is not
// fatal: the handle stays 0, UseFlatProgram answers false, and a later call may try again.
void CDrawBase::BuildFlatProgram()
{
    if (m_nFlatProgram != 0 || m_locVertexPos < 0)
        return;
    m_nFlatProgram = LinkSideProgram(kFlatVertexShader, kFlatFragmentShader, false);
    if (m_nFlatProgram != 0) {
        // Uniform locations belong to one program, so those of the general program cannot be
        // reused even for equal names.
        m_locFlatTransvs = glGetUniformLocation(m_nFlatProgram, "matTransvs");
        m_locFlatColor = glGetUniformLocation(m_nFlatProgram, "texColor");
    }
}

// Works like BuildFlatProgram but also needs the texture coordinate location, since this program
// samples a texture.
void CDrawBase::BuildCopyProgram()
{
    if (m_nCopyProgram != 0 || m_locVertexPos < 0 || m_locTexturPos < 0)
        return;
    m_nCopyProgram = LinkSideProgram(kVertexShader, kCopyFragmentShader, true);
    if (m_nCopyProgram != 0) {
        m_locCopyTransvs = glGetUniformLocation(m_nCopyProgram, "matTransvs");
        m_locCopySampler = glGetUniformLocation(m_nCopyProgram, "SamplerT");
        m_locCopyFlip = glGetUniformLocation(m_nCopyProgram, "nFlip");
    }
}

// With bFlip a v of 0.25 samples at 0.75, as in mode 200; without it the coordinates are used as
// they are. Blending is left as the caller set it.
bool CDrawBase::UseCopyProgram(bool bFlip)
{
    if (m_nCopyProgram == 0)
        return false;
    glUseProgram(m_nCopyProgram);
    float mat[16];
    MatrixOf(mat);
    glUniformMatrix4fv(m_locCopyTransvs, 1, GL_FALSE, mat);
    // The sampler reads texture unit 0, so the picture has to be bound there when the quad is
    // drawn.
    glUniform1i(m_locCopySampler, 0);
    glUniform1i(m_locCopyFlip, bFlip ? 1 : 0);
    return true;
}

// Sends the whole quad again, so changes to m_fQuad reach GL only through this call. The attribute
// pointers are stored in the bound vertex array, which BuildProgram binds.
void CDrawBase::UploadQuad()
{
    glBindBuffer(GL_ARRAY_BUFFER, m_nVbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(m_fQuad), m_fQuad, GL_STATIC_DRAW);
    // A location is -1 when the linked program does not use that attribute, which can happen with
    // replacement shader texts.
    if (m_locVertexPos >= 0) {
        glVertexAttribPointer((GLuint)m_locVertexPos, 3, GL_FLOAT, GL_FALSE, 12, (const void*)0);
        glEnableVertexAttribArray((GLuint)m_locVertexPos);
    }
    if (m_locTexturPos >= 0) {
        // The texture coordinates follow four positions of three 4-byte floats: 4 x 3 x 4 = 48
        // bytes in, then 8 bytes for each pair.
        glVertexAttribPointer((GLuint)m_locTexturPos, 2, GL_FLOAT, GL_FALSE, 8, (const void*)48);
        glEnableVertexAttribArray((GLuint)m_locTexturPos);
    }
}

// Writes to the program in use, which must be the general one; the flat and copy programs set
// their own matrix.
void CDrawBase::SetMatrix()
{
    float mat[16];
    MatrixOf(mat);
    glUniformMatrix4fv(m_locTransvs, 1, GL_FALSE, mat);
}

// A point is rotated, then moved, then scaled: x' = scaleX * (x * c - y * s + transX). The
// translation is therefore in units before scaling. With scale 0.5, translation 1 and no rotation,
// x from -1 to 1 lands on 0 to 1.
void CDrawBase::MatrixOf(float* pMat) const
{
    // scale x translation x rotation, column-major for GL.
    float c = 1.0f, s = 0.0f;
    if (m_fRotate != 0.0f) {
        // m_fRotate is in degrees; the factor is pi / 180, so 90 becomes about 1.5708.
        float fRad = m_fRotate * 0.017453292f;
        c = cosf(fRad);
        s = sinf(fRad);
    }
    float mat[16] = {
        m_fScaleX * c, m_fScaleY * s, 0.0f, 0.0f,
        -m_fScaleX * s, m_fScaleY * c, 0.0f, 0.0f,
        0.0f, 0.0f, 1.0f, 0.0f,
        m_fScaleX * m_fTransX, m_fScaleY * m_fTransY, 0.0f, 1.0f,
    };
    memcpy(pMat, mat, sizeof(mat));
}

// Replaces the storage and contents of the texture, and leaves it bound. For a refused size or
// pixel format only the binding and the sampling parameters are set, and the old storage stays.
void CDrawBase::UploadTexture(uint32_t nTexture, int32_t nWidth, int32_t nHeight, int32_t nStride, int32_t nBytes,
                              const void* pPixels)
{
    // A new version tells the frame keeper that the contents changed outside a frame's commands. A
    // replayed upload is itself one of those commands, so it does not count as such a change.
    if (nTexture != 0 && !m_keep.Replaying())
        m_keep.Touch(nTexture);
    glBindTexture(GL_TEXTURE_2D, nTexture);
    // GL's default minifying filter expects mipmaps, and a texture without them would be
    // incomplete when sampled. Clamping keeps linear filtering from mixing in the opposite edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (nBytes != 4 && nBytes != 1)
        return;
    // A limit of 0 means that GL's maximum has not been read yet, and then only empty sizes are
    // refused.
    if (nWidth <= 0 || nHeight <= 0 || (m_nMaxTexture > 0 && (nWidth > m_nMaxTexture || nHeight > m_nMaxTexture)))
        return;
    // GL counts the row length in pixels, not bytes: a stride of 1024 with 4 bytes a pixel gives
    // 256. The value 0 means rows packed to the width.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, nStride > 0 ? nStride / nBytes : 0);
    // One-byte rows can have any length. With an alignment of 4, GL would take a 5-pixel row as 8
    // bytes and the picture would slant.
    glPixelStorei(GL_UNPACK_ALIGNMENT, nBytes == 4 ? 4 : 1);
    if (nBytes == 4)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, nWidth, nHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pPixels);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RED, nWidth, nHeight, 0, GL_RED, GL_UNSIGNED_BYTE, pPixels);
    // These settings are global to the context, so they go back to GL's defaults for uploads made
    // elsewhere.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// The caller owns the shader returned. A handle other than 0 does not prove that it compiled: a
// failure without a log is passed on and shows up when the program is linked.
uint32_t CDrawBase::CompileShader(uint32_t nType, const char* szSource)
{
    GLuint nShader = glCreateShader(nType);
    if (nShader == 0)
        return 0;
    glShaderSource(nShader, 1, &szSource, nullptr);
    glCompileShader(nShader);
    GLint nStatus = 0;
    glGetShaderiv(nShader, GL_COMPILE_STATUS, &nStatus);
    if (nStatus == GL_TRUE)
        return nShader;
    GLint nLen = 0;
    glGetShaderiv(nShader, GL_INFO_LOG_LENGTH, &nLen);
    if (nLen == 0)
        return nShader;  // the link reports it
    std::vector<char> lstLog((size_t)nLen + 1, 0);
    glGetShaderInfoLog(nShader, nLen, nullptr, lstLog.data());
    BVLOGI_AT(nullptr, "rendView", "It compile shader err: %s", lstLog.data());
    glDeleteShader(nShader);
    return 0;
}

// Sets up what the other drawing steps rely on: the bound vertex array, the general program with
// its locations, the buffer, the frame buffer and the two textures. It needs a current GL context.
// A failed call leaves m_nProgram at 0, so the next one tries again.
int32_t CDrawBase::BuildProgram()
{
    if (m_nProgram != 0)
        return 0;
    // An earlier failed build may already have made the vertex array, and it is used again rather
    // than made twice.
    if (m_nVao == 0)
        glGenVertexArrays(1, &m_nVao);
    glBindVertexArray(m_nVao);
    std::string strVert = std::string(kVersionLine) + (m_szVertexSource ? m_szVertexSource : kVertexShader);
    std::string strFrag = std::string(kVersionLine) + (m_szFragmentSource ? m_szFragmentSource : kFragmentShader);
    m_nVertShader = CompileShader(GL_VERTEX_SHADER, strVert.c_str());
    if (m_nVertShader == 0)
        return -1;
    m_nFragShader = CompileShader(GL_FRAGMENT_SHADER, strFrag.c_str());
    if (m_nFragShader == 0) {
        glDeleteShader(m_nVertShader);
        m_nVertShader = 0;
        return -1;
    }
    m_nProgram = glCreateProgram();
    glAttachShader(m_nProgram, m_nVertShader);
    glAttachShader(m_nProgram, m_nFragShader);
    glLinkProgram(m_nProgram);
    GLint nStatus = 0;
    glGetProgramiv(m_nProgram, GL_LINK_STATUS, &nStatus);
    if (nStatus != GL_TRUE) {
        GLint nLen = 0;
        glGetProgramiv(m_nProgram, GL_INFO_LOG_LENGTH, &nLen);
        std::vector<char> lstLog((size_t)nLen + 1, 0);
        if (nLen > 0)
            glGetProgramInfoLog(m_nProgram, nLen, nullptr, lstLog.data());
        glDeleteProgram(m_nProgram);
        glDeleteShader(m_nVertShader);
        glDeleteShader(m_nFragShader);
        // Cleared handles keep the next call from taking the deleted program for a finished one.
        m_nProgram = m_nVertShader = m_nFragShader = 0;
        return -1;
    }
    glUseProgram(m_nProgram);
    // Locations are known only after the link. GL ignores a uniform set at -1, but an attribute at
    // -1 has to be checked before use, as UploadQuad does.
    m_locVertexPos = glGetAttribLocation(m_nProgram, "aVertexPos");
    m_locTexturPos = glGetAttribLocation(m_nProgram, "aTexturPos");
    m_locTransvs = glGetUniformLocation(m_nProgram, "matTransvs");
    m_locSampler = glGetUniformLocation(m_nProgram, "SamplerT");
    m_locRndType = glGetUniformLocation(m_nProgram, "nRndType");
    m_locTexColor = glGetUniformLocation(m_nProgram, "texColor");
    m_locBgfColor = glGetUniformLocation(m_nProgram, "bgfColor");
    m_locTexSize = glGetUniformLocation(m_nProgram, "vTexSize");
    m_locTexRect = glGetUniformLocation(m_nProgram, "vTexRect");
    m_locTexRads = glGetUniformLocation(m_nProgram, "fTexRads");
    m_locLineWdt = glGetUniformLocation(m_nProgram, "fLineWdt");
    // These calls only reserve names; the textures get storage when they are first given a size.
    glGenTextures(1, &m_nWindowTex);
    glGenTextures(1, &m_nScratchTex);
    glGenBuffers(1, &m_nVbo);
    glBindBuffer(GL_ARRAY_BUFFER, m_nVbo);
    glGenFramebuffers(1, &m_nFrameBuffer);
    GLint nMax = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &nMax);
    m_nMaxTexture = nMax;
    m_nWinWidth = m_nWinHeight = 0;  // the window picture gets storage at the next frame
    m_fLastRads = -1.0f;
    // The side programs come last because they bind the attribute locations read above. They are
    // optional, so their failure does not change the result.
    BuildFlatProgram();
    BuildCopyProgram();
    return 0;
}
