/*
 * Draws with OpenGL into an off-screen window texture, or into other textures, and copies the
 * window texture to the screen in Present. While m_keep records, a drawing method stores a
 * signature and a closure instead of calling GL; Present then replays the closures, which call the
 * same methods again and reach their GL part. The target and its size are shared state that
 * signatures and viewports read, so code that switches target has to restore them. InitGL comes
 * first, since the drawing methods do nothing while m_nProgram is 0. Glyphs and icons are rendered
 * once into atlas textures.
 */
#include "gui/draw/CDrawBase.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilText.h"
#include "foundation/CBaseFile.h"
#include "foundation/CDornJson.h"
#include "foundation/CMiniZip.h"
#include "gui/core/CViewInst.h"
#include "gui/core/CViewMainBase.h"
#include "gui/draw/BVSvgRender.h"
#include "media/net/BVDownData.h"
#include "media/net/CDownHttpMng.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr const char* kTag = "CDrawBase";
constexpr const char* kFontFile = "hanzi.ttf";
constexpr const char* kFontPackage = "hanzi.zip";
// Latin letters: beside the UI font in the documents folder, else Debian's DejaVu Sans.
constexpr const char* kLatinFile = "latin.ttf";
constexpr const char* kLatinSystem = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Glyph cells are written this far from the atlas's left and top edges.
constexpr int32_t kAtlasMargin = 16;

// Twelve floats of positions (x, y, z for four corners) followed by eight of texture coordinates
// (u, v). The corners run lower left, lower right, upper left, upper right, which is the order a
// four-vertex triangle strip needs to cover the square.
const float kQuadDefault[20] = {
    -1.0f, -1.0f, 0.0f, 1.0f, -1.0f, 0.0f, -1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f,
    0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f,
};

}  // namespace

// The map holds indices into lstCells, not pointers, so it stays right while the list grows.
const GlyphCell* GlyphAtlas::Find(int32_t nCode) const
{
    auto it = mapCode.find(nCode);
    return it != mapCode.end() ? &lstCells[it->second] : nullptr;
}

void GlyphAtlas::Append(const GlyphCell& cell)
{
    // The size before push_back is the index the new cell will get. For a code that is already
    // mapped emplace changes nothing, so Find goes on answering the first cell.
    mapCode.emplace(cell.nCode, lstCells.size());
    lstCells.push_back(cell);
}

// Makes no GL call, so it can run before a context exists. The icon library and text table are
// parsed from strings the instance already holds, so these must be filled in beforehand. Without
// an instance the lists stay empty and no font is opened.
CDrawBase::CDrawBase(CViewInst* pInst) : m_pInst(pInst)
{
    m_pMainView = pInst != nullptr ? pInst->m_pMainView : nullptr;
    memcpy(m_fQuad, kQuadDefault, sizeof(m_fQuad));
    m_lstScratch.assign(kScratchBytes, 0);
    LoadIconLibrary();
    LoadTextTable(pInst != nullptr ? (uint32_t)pInst->m_nLangIndex : 0);
    InitFreeType();
}

CDrawBase::~CDrawBase()
{
    // The faces have to go before the font file: FreeType reads a memory face straight from the
    // file's buffer and does not copy it. GL objects are not touched here; UninitGL releases them.
    DoneFreeType();
    m_pFontFile.reset();
}

// Takes a finished font download: the body is saved as the zip package and the font is unpacked
// from it into the documents folder. No face is opened here; that is left to InitFreeType, which
// can run again after an earlier failure.
int32_t CDrawBase::OnData(BVDownData* pData)
{
    BVDownTask* pTask = pData != nullptr ? static_cast<BVDownTask*>(pData->pSource) : nullptr;
    if (pTask == nullptr)
        return 0;
    if (!pTask->strBody.empty() && m_pInst != nullptr) {
        std::string strZip = m_pInst->m_strDocFolder + kFontPackage;
        std::string strFont = m_pInst->m_strDocFolder + kFontFile;
        if (CBaseFile::SaveWhole(strZip.c_str(), pTask->strBody.data(), (int64_t)pTask->strBody.size()) >= 0) {
            CMiniZip zip;
            zip.Unzip(strZip.c_str(), m_pInst->m_strDocFolder.c_str(), strFont.c_str());
        }
    }
    // The task is owned by this method once it arrives, so it is deleted even when the body is
    // empty or the package could not be saved.
    delete pTask;
    return 0;
}

int32_t CDrawBase::InitGL()
{
    if (m_nProgram != 0)
        return 0;
    // GLEW's entry points are null until glewInit has run with a current context. If this one is
    // still null afterwards, the driver has no vertex array objects and m_nProgram stays 0. The
    // answer is 0 in both cases, so success shows in m_nProgram and not in the result.
    if (glGenVertexArrays == nullptr) {
        glewExperimental = GL_TRUE;
        glewInit();
        if (glGenVertexArrays == nullptr)
            return 0;
    }
    BuildProgram();
    return 0;
}

int32_t CDrawBase::UninitGL()
{
    // Fonts are closed too, even if GL was never set up, so text needs InitFreeType as well as
    // InitGL before it can be drawn again.
    DoneFreeType();
    if (m_nProgram != 0)
        ReleaseGL();
    return 0;
}

void CDrawBase::SetBlendNormal()
{
    glEnable(GL_BLEND);
    // Colour is weighted by source alpha, but alpha itself is added with factor 1. A pixel of
    // alpha 0.5 drawn on a transparent texture then leaves 0.5; with the source-alpha factor for
    // both it would leave 0.25 and the texture would look too faint when it is drawn later.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void CDrawBase::ViewportOf(const BVRect& rc)
{
    // View rects count y from the top, GL from the bottom. With a target height of 600, a rect
    // from 10 to 60 gets y = 540 and height 50.
    glViewport(rc.left, m_nHeight - rc.bottom, rc.right - rc.left, rc.bottom - rc.top);
}

void CDrawBase::SetTexCoords(float fU0, float fV0, float fU1, float fV1)
{
    // Lower vertices take v0, upper vertices v1.
    m_fQuad[12] = fU0; m_fQuad[13] = fV0;
    m_fQuad[14] = fU1; m_fQuad[15] = fV0;
    m_fQuad[16] = fU0; m_fQuad[17] = fV1;
    m_fQuad[18] = fU1; m_fQuad[19] = fV1;
}

void CDrawBase::ResetTexCoords()
{
    // The quad is shared by all draws. A method that narrowed the texture coordinates must call
    // this afterwards, or the next draw would show just a part of its texture.
    memcpy(m_fQuad + 12, kQuadDefault + 12, 8 * sizeof(float));
}

void CDrawBase::DrawStrip()
{
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// Settles target and size without any GL call, so the recording pass and the replay reach the same
// values. The window takes its size from the main view, or from the last window size without one,
// held between 1 and the texture limit. For another target a null rect keeps the size set before.
void CDrawBase::BeginFrameState(uint32_t nTarget, const BVRect* pRect, int32_t* pW, int32_t* pH)
{
    if (nTarget == 0 && pRect == nullptr) {
        m_nTarget = 0;
        int32_t nW = m_nWinWidth, nH = m_nWinHeight;
        if (m_pMainView != nullptr) {
            nW = m_pMainView->m_rcView.right - m_pMainView->m_rcView.left;
            nH = m_pMainView->m_rcView.bottom - m_pMainView->m_rcView.top;
        }
        nW = std::max(nW, 1);
        nH = std::max(nH, 1);
        if (m_nMaxTexture > 0) {
            nW = std::min(nW, m_nMaxTexture);
            nH = std::min(nH, m_nMaxTexture);
        }
        m_nWidth = nW;
        m_nHeight = nH;
    } else {
        m_nTarget = nTarget;
        if (pRect != nullptr) {
            m_nWidth = pRect->right - pRect->left;
            m_nHeight = pRect->bottom - pRect->top;
        }
    }
    *pW = std::max(m_nWidth, 1);
    *pH = std::max(m_nHeight, 1);
}

void CDrawBase::DrainDeleted()
{
    std::vector<uint32_t> lstDelete;
    {
        // A default-constructed lock holds nothing, which covers the case without an instance. The
        // list is swapped out under the lock so that the GL deletions below do not hold up other
        // users of the UI mutex.
        std::unique_lock<std::recursive_mutex> lock;
        if (m_pInst != nullptr)
            lock = std::unique_lock<std::recursive_mutex>(m_pInst->m_mtxUI);
        lstDelete.swap(m_lstDeleting);
    }
    for (uint32_t nName : lstDelete) {
        // The name leaves m_lstTextures before it is deleted. GL may hand out the same number
        // again, and ReleaseGL would otherwise delete it a second time.
        m_lstTextures.erase(std::remove(m_lstTextures.begin(), m_lstTextures.end(), nName), m_lstTextures.end());
        m_keep.Forget(nName);
        GLuint n = nName;
        glDeleteTextures(1, &n);
    }
}

// Starts recording with a signature of the state that commands share: view rect, texture limit,
// programs, scale, rotation and palette. A value that affects drawing but is missing both here and
// in a command's own signature would let a changed frame pass as unchanged. A call during a
// recording does nothing.
void CDrawBase::BeginKeptFrame()
{
    if (m_nProgram == 0 || m_keep.Recording())
        return;
    if (!m_keep.m_bEnabled) {
        m_keep.Invalidate();
        return;  // drawn as described, command by command
    }
    // What every command reads besides its own values.
    BVDrawSig sig(0);
    if (m_pMainView != nullptr)
        sig.Put(m_pMainView->m_rcView);
    sig.Put(m_nMaxTexture).Put(m_nProgram).Put(m_nFlatProgram);
    if (m_pInst != nullptr) {
        sig.Put(m_pInst->m_fScale).Put(m_pInst->m_nRotate);
        if (m_pInst->m_pStyle != nullptr)
            sig.Put(m_pInst->m_pStyle->m_clrEntry).Put(m_pInst->m_pStyle->m_nBoldWeight);
    }
    m_keep.Begin(sig.Get());
}

void CDrawBase::MarkPicture(uint32_t nTexture)
{
    if (nTexture != 0)
        m_keep.MarkPicture(nTexture);
}

// Opens a command's signature with its kind, target and target size, so that the same draw on
// another target or at another size counts as different. Kind numbers must not repeat between
// commands: 1 is BeginFrame, 2 SetRenderTarget, 10 DrawBitmap, 11 DrawMaskBitmap and 12
// LoadTexture.
BVDrawSig CDrawBase::Sig(uint32_t nKind) const
{
    BVDrawSig sig(nKind);
    sig.Put(m_nTarget).Put(m_nWidth).Put(m_nHeight);
    return sig;
}

void CDrawBase::Record(const BVDrawSig& sig, uint8_t nFlags, std::function<void()> fnRun, uint32_t nRead,
                       const BVRect* pDraw)
{
    // The window or texture flag comes from the target at recording time; RunKeptFrame reads it to
    // decide which commands are clipped. fnRun runs after the caller has returned, so it must
    // capture values and never a caller's pointer.
    m_keep.Add(sig.Get(), uint8_t(nFlags | (m_nTarget == 0 ? CDrawKeep::kWindow : CDrawKeep::kTexture)),
               std::move(fnRun), m_nTarget, nRead, pDraw);
}

void CDrawBase::Scissor(int32_t nX, int32_t nY, int32_t nWidth, int32_t nHeight)
{
    // Inside a clipped frame the request is intersected with the frame's clip. The far edges are
    // taken first, while nX and nY still hold the request: x 10 with width 100 against a clip
    // starting at 50 with width 200 gives x 50 and width 60. Rects that do not meet give 0, since
    // GL rejects a negative size.
    if (m_bFrameClip && m_nTarget == 0) {
        const int32_t nRight = std::min(nX + nWidth, m_nClipX + m_nClipW);
        const int32_t nTop = std::min(nY + nHeight, m_nClipY + m_nClipH);
        nX = std::max(nX, m_nClipX);
        nY = std::max(nY, m_nClipY);
        nWidth = std::max(nRight - nX, 0);
        nHeight = std::max(nTop - nY, 0);
    }
    glEnable(GL_SCISSOR_TEST);
    glScissor(nX, nY, nWidth, nHeight);
}

// In a clipped frame the end of a widget's scissor goes back to the frame's clip instead of
// switching the test off; otherwise later commands would paint outside the area being refreshed.
// RunKeptFrame also uses it to put the clip in force.
void CDrawBase::EndScissor()
{
    if (m_bFrameClip && m_nTarget == 0) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(m_nClipX, m_nClipY, m_nClipW, m_nClipH);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
}

// Copies the pixels because a recorded draw runs after the caller may have reused its buffer.
// Sizes and bytes also enter the signature, so changed content makes a different command. A null
// source gives an empty copy, with a flag in the signature to tell it apart.
std::shared_ptr<std::vector<uint8_t>> CDrawBase::CopyPixels(const void* pPixels, int32_t nWidth, int32_t nHeight,
                                                            int32_t nStride, int32_t nBytes, BVDrawSig* pSig)
{
    auto pCopy = std::make_shared<std::vector<uint8_t>>();
    if (pPixels != nullptr && nWidth > 0 && nHeight > 0 && nBytes > 0) {
        // The rows the upload reads: a row length of stride / bytes, the last row only its width.
        const size_t nRow = nStride > 0 ? (size_t)(nStride / nBytes) * nBytes : (size_t)nWidth * nBytes;
        // The last row counts only its visible width, so nothing is read past a buffer that ends
        // there. Width 10, height 3, stride 48 and 4 bytes per pixel give 48 * 2 + 40 = 136 bytes.
        const size_t nSize = nRow * (size_t)(nHeight - 1) + (size_t)nWidth * nBytes;
        const uint8_t* p = static_cast<const uint8_t*>(pPixels);
        pCopy->assign(p, p + nSize);
    }
    pSig->Put(nWidth).Put(nHeight).Put(nStride).Put(nBytes).Put(uint8_t(pPixels != nullptr));
    pSig->Put(pCopy->size()).Bytes(pCopy->data(), pCopy->size());
    return pCopy;
}

int32_t CDrawBase::BeginFrame(uint32_t nTarget, const BVRect* pRect, const BVColor* pColor)
{
    if (m_nProgram == 0)
        return 0;
    // The probe's texts follow what the views ask for, not the kept frame's replay.
    if (m_pSeen != nullptr && !m_keep.Replaying()) {
        const uint32_t nNew = nTarget == 0 && pRect == nullptr ? 0 : nTarget;
        auto& lst = m_pSeen->lstText;
        lst.erase(std::remove_if(lst.begin(), lst.end(), [nNew](const BVDrawSeen::Text& t) { return t.nTarget == nNew; }),
                  lst.end());
        // What was placed on this target is placed again while it is drawn.
        for (auto it = m_pSeen->mapPlace.begin(); it != m_pSeen->mapPlace.end();)
            it = it->second.nTarget == nNew ? m_pSeen->mapPlace.erase(it) : std::next(it);
    }
    // The pointers are replaced by copies, and two flags remember which of them were null.
    // BeginFrameState has to run before Sig, because the signature takes the new target and size
    // and the commands recorded next depend on them too.
    if (m_keep.Recording()) {
        const bool bRect = pRect != nullptr, bColor = pColor != nullptr;
        const BVRect rc = bRect ? *pRect : BVRect();
        const BVColor clr = bColor ? *pColor : BVColor();
        int32_t nW = 0, nH = 0;
        BeginFrameState(nTarget, pRect, &nW, &nH);
        BVDrawSig sig = Sig(1);
        sig.Put(bRect).Put(rc).PutOpt(pColor).Put(m_keep.VersionOf(nTarget));
        Record(sig, 0, [=] { BeginFrame(nTarget, bRect ? &rc : nullptr, bColor ? &clr : nullptr); });
        return 0;
    }
    glUseProgram(m_nProgram);
    glBindVertexArray(m_nVao);
    const BVColor* pClear = m_pInst != nullptr && m_pInst->m_pStyle != nullptr
                                ? &m_pInst->m_pStyle->m_clrEntry[CViewStyle::kClearColor]
                                : nullptr;
    // Without a style the clear colour is the default BVColor, transparent black.
    BVColor clrNone;
    if (pClear == nullptr)
        pClear = &clrNone;
    int32_t nW = 0, nH = 0;
    BeginFrameState(nTarget, pRect, &nW, &nH);
    if (nTarget == 0 && pRect == nullptr) {
        // The window texture is cleared only when its size changed, because the new storage has
        // undefined content. Otherwise the previous picture stays and views draw over it.
        bool bChanged = nW != m_nWinWidth || nH != m_nWinHeight;
        if (bChanged) {
            m_nWinWidth = nW;
            m_nWinHeight = nH;
            UploadTexture(m_nWindowTex, nW, nH, 0, 4, nullptr);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, m_nFrameBuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_nWindowTex, 0);
        glViewport(0, 0, nW, nH);
        SetBlendNormal();
        if (bChanged) {
            glClearColor(pClear->r, pClear->g, pClear->b, pClear->a);
            glClear(GL_COLOR_BUFFER_BIT);
        }
    } else {
        // Unlike the window, any other target gets new storage and is cleared at each start, so
        // nothing of its former content survives. The caller's colour wins over the style's clear
        // colour.
        UploadTexture(nTarget, nW, nH, 0, 4, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, m_nFrameBuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, nTarget, 0);
        glViewport(0, 0, nW, nH);
        SetBlendNormal();
        const BVColor* pUse = pColor != nullptr ? pColor : pClear;
        glClearColor(pUse->r, pUse->g, pUse->b, pUse->a);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_lstIconTex.empty() ? 0 : m_lstIconTex[0]);
    glUniform1i(m_locSampler, 0);
    // A kept frame's commands run after its views asked for deletions: those go once it is drawn.
    if (!m_keep.Replaying())
        DrainDeleted();
    return 0;
}

int32_t CDrawBase::SetRenderTarget(uint32_t nTexture, int32_t nWidth, int32_t nHeight)
{
    // Set before the early returns on purpose: signatures, viewports and scissors read these
    // fields even while a frame is only being recorded.
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_nTarget = nTexture;
    if (m_nProgram == 0)
        return 0;
    if (m_keep.Recording()) {
        BVDrawSig sig = Sig(2);
        sig.Put(m_keep.VersionOf(nTexture));
        Record(sig, 0, [=] { SetRenderTarget(nTexture, nWidth, nHeight); });
        return 0;
    }
    if (nTexture != 0 && !m_keep.Replaying())
        m_keep.Touch(nTexture);
    glBindFramebuffer(GL_FRAMEBUFFER, m_nFrameBuffer);
    // Texture 0 means the off-screen window texture, not GL's default framebuffer. The screen
    // itself is written in PresentWindow alone.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           nTexture != 0 ? nTexture : m_nWindowTex, 0);
    return 0;
}

// Saves the window texture into the layer texture (true) or brings it back (false), so that the
// unchanged first part of a frame need not be drawn again. Restoring assumes that a layer was
// saved before; RunKeptFrame checks m_nLayerTex for that.
void CDrawBase::CopyLayer(bool bToLayer)
{
    const int32_t nW = m_nWinWidth, nH = m_nWinHeight;
    if (nW <= 0 || nH <= 0)
        return;
    // Storage is made on the first save and again whenever the window size differs from the saved
    // one. A restore never allocates.
    if (bToLayer && (m_nLayerTex == 0 || m_nLayerW != nW || m_nLayerH != nH)) {
        if (m_nLayerTex == 0)
            glGenTextures(1, &m_nLayerTex);
        if (m_nLayerFbo == 0)
            glGenFramebuffers(1, &m_nLayerFbo);
        UploadTexture(m_nLayerTex, nW, nH, 0, 4, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, m_nLayerFbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_nLayerTex, 0);
        m_nLayerW = nW;
        m_nLayerH = nH;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, bToLayer ? m_nFrameBuffer : m_nLayerFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, bToLayer ? m_nLayerFbo : m_nFrameBuffer);
    glBlitFramebuffer(0, 0, nW, nH, 0, 0, nW, nH, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, m_nFrameBuffer);
}

// Replays the recorded frame as cheaply as the plan allows and answers whether there is a new
// picture to show. The cases are an identical frame, a restored layer with a clip, a restored
// layer without one, a run that saves a new layer on the way, and a plain full run.
bool CDrawBase::RunKeptFrame()
{
    CDrawKeep::Plan plan = m_keep.Finish(m_nWindowTex);
    const size_t n = m_keep.Count();
    // Nothing is drawn, but the queued deletions still have to happen, and the window texture is
    // attached again for whatever draws next.
    if (plan.bSame) {
        m_keep.Shown(plan);
        DrainDeleted();
        glBindFramebuffer(GL_FRAMEBUFFER, m_nFrameBuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_nWindowTex, 0);
        ++m_nFramesKept;
        return false;
    }
    if (plan.bUseLayer && m_nLayerTex != 0 && plan.bClip) {
        // The first command alone runs ahead of the layer; the saved picture then stands in for
        // the commands up to nFrom.
        m_keep.Run(0, 1);
        const BVRect& rc = plan.rcClip;
        m_nClipX = std::max(rc.left, 0);
        // The clip is kept in GL's bottom-up coordinates and cut to the window. With a window
        // height of 600, a rect from 100 to 300 gives y = 300 and height 500 - 300 = 200.
        m_nClipY = std::max(m_nWinHeight - rc.bottom, 0);
        m_nClipW = std::max(std::min(rc.right, m_nWinWidth) - m_nClipX, 0);
        m_nClipH = std::max(std::min(m_nWinHeight - rc.top, m_nWinHeight) - m_nClipY, 0);
        m_bFrameClip = true;
        // Must come before CopyLayer: a blit obeys the scissor test, so only the clipped part of
        // the layer is brought back and the rest of the window stays as it was.
        EndScissor();
        CopyLayer(false);
        // The window's steps are cut to the pictures' rect; steps into other textures are whole.
        m_keep.Run(plan.nFrom, n, [this](const CDrawKeep::Command& c) {
            if (c.nFlags & CDrawKeep::kWindow)
                EndScissor();
            else
                glDisable(GL_SCISSOR_TEST);
        });
        m_bFrameClip = false;
        glDisable(GL_SCISSOR_TEST);
        ++m_nFramesLayered;
        ++m_nFramesClipped;
    } else if (plan.bUseLayer && m_nLayerTex != 0) {
        m_keep.Run(0, 1);
        CopyLayer(false);
        m_keep.Run(plan.nFrom, n);
        ++m_nFramesLayered;
    } else if (plan.bUseLayer || plan.nLayerAt > 0) {
        // Also reached when the plan wanted a layer but none exists yet. The frame is then drawn
        // in full with a save at that point, and the plan is corrected so that Shown is told what
        // really happened.
        const size_t nAt = plan.bUseLayer ? plan.nFrom : plan.nLayerAt;
        plan.bUseLayer = false;
        plan.nLayerAt = nAt;
        m_keep.Run(0, nAt);
        CopyLayer(true);
        m_keep.Run(nAt, n);
    } else {
        m_keep.Run(0, n);
    }
    m_keep.Shown(plan);
    // Deletions wait until the replay is over, since its commands may still draw with textures the
    // views have already given up.
    DrainDeleted();
    glBindFramebuffer(GL_FRAMEBUFFER, m_nFrameBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_nWindowTex, 0);
    ++m_nFramesDrawn;
    return true;
}

int32_t CDrawBase::Present(const BVRect* pRect)
{
    if (m_nProgram == 0)
        return 0;
    // When the frame equals the one on screen, the copy and the buffer swap are skipped as well.
    if (m_keep.Recording() && !RunKeptFrame())
        return 0;  // the picture on screen is this frame's
    PresentWindow(pRect);
    return 0;
}

void CDrawBase::PresentWindow(const BVRect* pRect)
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glUseProgram(m_nProgram);
    glUniform1i(m_locRndType, 201);
    int32_t nW = m_nWinWidth, nH = m_nWinHeight;
    if (pRect != nullptr && nW > 0 && nH > 0) {
        glViewport(pRect->left, nH - pRect->bottom, pRect->right - pRect->left, pRect->bottom - pRect->top);
        // Turns the rect into texture coordinates with v counted from the bottom. In an 800x600
        // window the rect 200, 150, 600, 450 gives u from 0.25 to 0.75 and v from 0.25 to 0.75, so
        // the part lands where it was drawn.
        SetTexCoords((float)pRect->left / nW, (float)(nH - pRect->bottom) / nH, (float)pRect->right / nW,
                     (float)(nH - pRect->top) / nH);
        SetMatrix();
    } else {
        int32_t nRotate = m_pInst != nullptr ? m_pInst->m_nRotate : 0;
        // A rotation swaps the viewport's sides: an 800x600 picture turned by 90 degrees fills a
        // 600x800 window.
        if (nRotate != 0)
            glViewport(0, 0, nH, nW);
        else
            glViewport(0, 0, nW, nH);
        float c = 1.0f, s = 0.0f;
        if (nRotate != 0) {
            c = cosf((float)nRotate * 0.017453292f);
            s = sinf((float)nRotate * 0.017453292f);
        }
        // GL reads the matrix column by column, so x becomes c*x - s*y and y becomes s*x + c*y, a
        // counter-clockwise turn. MapPoint applies the inverse and has to change along with this.
        float mat[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        glUniformMatrix4fv(m_locTransvs, 1, GL_FALSE, mat);
    }
    // The window texture can hold alpha below 1; with blending on, the old screen content would
    // show through.
    glDisable(GL_BLEND);
    if (pRect == nullptr && (m_pInst == nullptr || m_pInst->m_nRotate == 0) && nW > 0 && nH > 0) {
        // An unrotated whole picture is a plain copy, far cheaper in software GL than a textured draw.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_nFrameBuffer);
        // Attached again because a command may have left another texture on this framebuffer.
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_nWindowTex, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBlitFramebuffer(0, 0, nW, nH, 0, 0, nW, nH, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    } else {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, m_nWindowTex);
        glUniform1i(m_locSampler, 0);
        UploadQuad();
        DrawStrip();
        ResetTexCoords();
    }
    SetBlendNormal();
    GLFWwindow* pWindow = m_pMainView != nullptr ? static_cast<GLFWwindow*>(m_pMainView->m_pWindow) : nullptr;
    if (pWindow != nullptr)
        glfwSwapBuffers(pWindow);
}

// Index 0 or 1 reads the "Chinese" node, 2 the "English" node, and any other index the items of
// the root itself. Entries are copied out, because the nodes belong to the local document. A text
// that does not parse leaves the table empty, yet the index is still stored in the instance.
int32_t CDrawBase::LoadTextTable(uint32_t nIndex)
{
    m_lstText.clear();
    if (m_pInst == nullptr)
        return 0;
    CDornJson doc;
    const std::string& strText = m_pInst->m_strTextTable;
    CJsonNode* pRoot = doc.Parse(strText.data(), (int)strText.size());
    CJsonNode* pNode = pRoot;
    if (pRoot != nullptr && nIndex <= 1)
        pNode = doc.FindNode(nullptr, "Chinese", nullptr, true);
    else if (pRoot != nullptr && nIndex == 2)
        pNode = doc.FindNode(nullptr, "English", nullptr, true);
    if (pNode != nullptr) {
        std::vector<uint32_t> lstBuf(kTextCodeMax);
        for (const CJsonItem* pItem : pNode->Items()) {
            TextEntry entry;
            entry.strKey = pItem->m_bRawName ? CDornJson::UnescapeText(pItem->m_strName) : pItem->m_strName;
            entry.strValue = pItem->m_bRawValue ? CDornJson::UnescapeText(pItem->m_strValue) : pItem->m_strValue;
            // Values are also kept as code points, at most kTextCodeMax - 1 of them, with the
            // buffer reused from entry to entry.
            int n = Utf8ToUnicode(lstBuf.data(), kTextCodeMax - 1, entry.strValue.c_str());
            entry.lstCodes.assign(lstBuf.begin(), lstBuf.begin() + n);
            m_lstText.push_back(std::move(entry));
        }
    }
    m_pInst->m_nLangIndex = (int32_t)nIndex;
    return 0;
}

// Searches in table order, so the first of two equal keys wins. An unknown key comes back as its
// own text, which lets callers pass either a key or a literal; null gives an empty string.
std::string CDrawBase::GetText(const char* szText)
{
    if (szText == nullptr)
        return std::string();
    for (const TextEntry& entry : m_lstText) {
        if (entry.strKey == szText)
            return entry.strValue;
    }
    return szText;
}

int32_t CDrawBase::DrawBitmap(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight, int32_t nStride,
                              const BVRect* pRect, int32_t nMode)
{
    // The arguments are checked here because the copy is made right away. Calls that fail the
    // check go on to DrawPixels, which rejects them.
    if (m_keep.Recording() && m_nProgram != 0 && pPixels != nullptr && pRect != nullptr && nWidth > 0 &&
        nHeight > 0) {
        BVDrawSig sig = Sig(10);
        sig.Put(*pRect).Put(nMode);
        auto pCopy = CopyPixels(pPixels, nWidth, nHeight, nStride, 4, &sig);
        const BVRect rc = *pRect;
        Record(sig, 0, [=] { DrawPixels(pCopy->data(), nWidth, nHeight, nStride, &rc, nMode, true); });
        return 0;
    }
    DrawPixels(pPixels, nWidth, nHeight, nStride, pRect, nMode, true);
    return 0;
}

void CDrawBase::DrawPixels(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight, int32_t nStride,
                           const BVRect* pRect, int32_t nMode, bool bBlend)
{
    if (m_nProgram == 0 || pPixels == nullptr || pRect == nullptr || nWidth <= 0 || nHeight <= 0)
        return;
    glUseProgram(m_nProgram);
    // The scratch texture is overwritten on each call, so its content is good for the draw below
    // and no longer.
    UploadTexture(m_nScratchTex, nWidth, nHeight, nStride, 4, pPixels);
    int32_t nRnd = 201;
    if (nMode == -100)
        nRnd = 100;
    else if (nMode == -1)
        nRnd = 102;
    else if (nMode == 0)
        nRnd = 200;
    // The three named modes take a top-down view rect and flip it. Other values use the rect as GL
    // coordinates, which is what the atlases need: RenderGlyph passes 201 and RenderIcon its atlas
    // size to end up here.
    if (nMode == -100 || nMode == -1 || nMode == 0)
        ViewportOf(*pRect);
    else
        glViewport(pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top);
    glUniform1i(m_locRndType, nRnd);
    if (bBlend)
        SetBlendNormal();
    else
        glDisable(GL_BLEND);
    SetMatrix();
    ResetTexCoords();
    UploadQuad();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_nScratchTex);
    glUniform1i(m_locSampler, 0);
    DrawStrip();
    // Other drawing code expects blending to be on, so an unblended copy puts it back.
    if (!bBlend)
        SetBlendNormal();
}

// Draws a bitmap of one byte per pixel tinted with the colour. The rect is taken as GL coordinates
// without a flip, unlike the view rects of DrawBitmap's modes -100, -1 and 0.
int32_t CDrawBase::DrawMaskBitmap(const uint8_t* pData, int32_t nWidth, int32_t nHeight, int32_t nStride,
                                  const BVColor* pColor, const BVRect* pRect)
{
    if (m_nProgram == 0 || pData == nullptr || pRect == nullptr || nWidth <= 0 || nHeight <= 0)
        return 0;
    if (m_keep.Recording()) {
        BVDrawSig sig = Sig(11);
        sig.Put(*pRect).PutOpt(pColor);
        auto pCopy = CopyPixels(pData, nWidth, nHeight, nStride, 1, &sig);
        const BVRect rc = *pRect;
        const bool bColor = pColor != nullptr;
        const BVColor clr = bColor ? *pColor : BVColor();
        Record(sig, 0, [=] { DrawMaskBitmap(pCopy->data(), nWidth, nHeight, nStride, bColor ? &clr : nullptr, &rc); });
        return 0;
    }
    glUseProgram(m_nProgram);
    UploadTexture(m_nScratchTex, nWidth, nHeight, nStride, 1, pData);
    glViewport(pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top);
    SetDrawColor(pColor, 1);
    SetBlendNormal();
    SetMatrix();
    ResetTexCoords();
    UploadQuad();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_nScratchTex);
    glUniform1i(m_locSampler, 0);
    DrawStrip();
    return 0;
}

int32_t CDrawBase::SetBoldWeight(int32_t nWeight)
{
    if (m_pInst != nullptr && m_pInst->m_pStyle != nullptr)
        m_pInst->m_pStyle->m_nBoldWeight = nWeight;
    m_bBoldInvalid = 1;
    return 0;
}

int32_t CDrawBase::InvalidateBoldGlyphs()
{
    m_bBoldInvalid = 1;
    return 0;
}

// Runs at once, even during a recording, because the caller needs the name. The name is listed so
// that ReleaseGL can delete what is still alive; 0 means GL gave none.
uint32_t CDrawBase::CreateTexture()
{
    GLuint n = 0;
    glGenTextures(1, &n);
    if (n != 0) {
        m_lstTextures.push_back(n);
        m_keep.Touch(n);
    }
    return n;
}

int32_t CDrawBase::DeleteTexture(uint32_t nTexture)
{
    if (nTexture == 0)
        return BV_ERR_NOTHANDLED;
    std::unique_lock<std::recursive_mutex> lock;
    if (m_pInst != nullptr)
        lock = std::unique_lock<std::recursive_mutex>(m_pInst->m_mtxUI);
    // The name is only queued, under the UI lock and without a GL call. Commands of the current
    // frame may still use the texture, so DrainDeleted does the deletion later.
    m_lstDeleting.push_back(nTexture);
    return 0;
}

// Turns a point of the rotated window into picture coordinates, in place, by undoing the turn of
// PresentWindow. For an 800x600 picture at 90 degrees the window is 600x800, and its point 100,
// 200 becomes 600, 100. Without a rotation or a size the point is left alone.
int32_t CDrawBase::MapPoint(double* pX, double* pY)
{
    int32_t nRotate = m_pInst != nullptr ? m_pInst->m_nRotate : 0;
    if (nRotate == 0 || pX == nullptr || pY == nullptr)
        return 0;
    double fW = m_nWidth, fH = m_nHeight;
    if (fW <= 0 || fH <= 0)
        return 0;
    double fRad = nRotate * 0.017453292519943295;
    // The point is brought to -1..1 around the window's centre, with y upwards; the divisors are
    // crossed because the window's width is the picture's height.
    double u = (std::floor(*pX) - fH / 2) / (fH / 2);
    double v = (fW / 2 - std::floor(*pY)) / (fW / 2);
    double c = std::cos(fRad), s = std::sin(fRad);
    *pX = (u * c + v * s) * fW / 2 + fW / 2;
    *pY = fH / 2 - (-u * s + v * c) * fH / 2;
    return 0;
}

int32_t CDrawBase::LoadTexture(uint32_t nTexture, int32_t nWidth, int32_t nHeight, int32_t nStride, int32_t nBytes,
                               const void* pPixels)
{
    if (m_keep.Recording() && m_nProgram != 0) {
        BVDrawSig sig(12);
        sig.Put(nTexture).Put(m_keep.VersionOf(nTexture));
        auto pCopy = CopyPixels(pPixels, nWidth, nHeight, nStride, nBytes, &sig);
        const bool bPixels = pPixels != nullptr;
        // Added directly and not through Record, because an upload goes to its own texture
        // whatever the current target is. A null source must stay null in the replay: it means
        // storage without content, which an empty copy's pointer would not say reliably.
        m_keep.Add(sig.Get(), CDrawKeep::kTexture, [=] {
            UploadTexture(nTexture, nWidth, nHeight, nStride, nBytes, bPixels ? pCopy->data() : nullptr);
        }, nTexture);
        return 0;
    }
    UploadTexture(nTexture, nWidth, nHeight, nStride, nBytes, pPixels);
    return 0;
}

int32_t CDrawBase::GetCharWidth(uint32_t nCode, int32_t nSize)
{
    // One key holds both values: code 65 at size 16 is 65 + 16 * 65536 = 1048641. A stored width
    // of 0 does not count as a hit and is measured again.
    int64_t llKey = (int64_t)nCode + (int64_t)nSize * 65536;
    auto it = m_mapCharWidth.find(llKey);
    if (it != m_mapCharWidth.end() && it->second > 0)
        return it->second;
    uint32_t nIndex = 0;
    FT_Face pFace = FaceFor(nCode, &nIndex);
    // Without a usable face the width is taken as a full square. That guess is not cached, so real
    // widths are used once a font has been loaded.
    if (pFace == nullptr || nSize <= 0)
        return nSize;
    // FreeType takes sizes in 1/64 point. At 72 dpi a point is a pixel, so nSize is the pixel
    // size, and dividing the advance by 64 brings it back to pixels.
    if (FT_Set_Char_Size(pFace, nSize * 64, nSize * 64, 72, 72) != 0 ||
        FT_Load_Glyph(pFace, nIndex, FT_LOAD_DEFAULT) != 0)
        return nSize;
    int32_t nWidth = (int32_t)(pFace->glyph->advance.x / 64);
    m_mapCharWidth[llKey] = nWidth;
    return nWidth;
}

// Answers 1 when the UI face is open and 0 when there is no usable font; a call after success
// changes nothing. The same path is tried twice before giving up. The file objects are members
// because the faces read from their buffers for as long as they live.
int32_t CDrawBase::InitFreeType()
{
    if (m_pFtLib != nullptr)
        return 1;
    m_pFontFile.reset();
    if (m_pInst == nullptr)
        return 0;
    std::string strPath = m_pInst->m_strDocFolder + kFontFile;
    for (int i = 0; i < 2; ++i) {
        m_pFontFile.reset(new CBaseFile(strPath.c_str(), true, -1));
        if (m_pFontFile->GetData() != nullptr && m_pFontFile->GetLength() > 0)
            break;
        m_pFontFile.reset();
    }
    if (m_pFontFile == nullptr) {
        BVLOGI_AT(nullptr, kTag, "FontFile: %s buff is NULL", strPath.c_str());
        return 0;
    }
    FT_Error nErr = FT_Init_FreeType(&m_pFtLib);
    if (nErr == 0)
        nErr = FT_New_Memory_Face(m_pFtLib, m_pFontFile->GetBuff(), (FT_Long)m_pFontFile->GetLength(), 0, &m_pFtFace);
    if (nErr != 0) {
        BVLOGI_AT(nullptr, kTag, "InitFreeType failed. Error: %d", (int)nErr);
        // Without a face the library goes too, so a font unpacked later is taken.
        DoneFreeType();
        m_pFontFile.reset();
        return 0;
    }
    // The Latin face is optional: the first file that opens is used, and if neither does, FaceFor
    // stays with the UI face.
    for (std::string strLatin : {m_pInst->m_strDocFolder + kLatinFile, std::string(kLatinSystem)}) {
        m_pLatinFile.reset(new CBaseFile(strLatin.c_str(), true, -1));
        if (m_pLatinFile->GetData() != nullptr && m_pLatinFile->GetLength() > 0 &&
            FT_New_Memory_Face(m_pFtLib, m_pLatinFile->GetBuff(), (FT_Long)m_pLatinFile->GetLength(), 0,
                               &m_pFtLatin) == 0)
            break;
        m_pFtLatin = nullptr;
        m_pLatinFile.reset();
    }
    return 1;
}

// Prefers the UI font and turns to the Latin one only for a code the first lacks. The index is
// valid for the returned face alone. A code found in neither gives the UI face with index 0, the
// font's missing-glyph shape.
FT_FaceRec_* CDrawBase::FaceFor(uint32_t nCode, uint32_t* pIndex)
{
    *pIndex = 0;
    if (m_pFtFace == nullptr)
        return nullptr;
    *pIndex = FT_Get_Char_Index(m_pFtFace, nCode);
    if (*pIndex != 0 || m_pFtLatin == nullptr)
        return m_pFtFace;
    FT_UInt nLatin = FT_Get_Char_Index(m_pFtLatin, nCode);
    if (nLatin == 0)
        return m_pFtFace;
    *pIndex = nLatin;
    return m_pFtLatin;
}

void CDrawBase::DoneFreeType()
{
    // The order matters: stroker and faces go before the library that owns them, and each face
    // before its buffer. The UI font's file is left to the callers. Cached widths are dropped
    // because another font may be loaded next.
    if (m_pFtStroker != nullptr)
        FT_Stroker_Done(m_pFtStroker);
    if (m_pFtLatin != nullptr)
        FT_Done_Face(m_pFtLatin);
    m_pFtLatin = nullptr;
    m_pLatinFile.reset();
    if (m_pFtFace != nullptr)
        FT_Done_Face(m_pFtFace);
    if (m_pFtLib != nullptr)
        FT_Done_FreeType(m_pFtLib);
    m_pFtStroker = nullptr;
    m_pFtFace = nullptr;
    m_pFtLib = nullptr;
    m_mapCharWidth.clear();
}

int32_t CDrawBase::LoadIconLibrary()
{
    m_lstIconLib.clear();
    if (m_pInst != nullptr)
        AddIconText(m_pInst->m_strIconLib);
    return 0;
}

// One icon per line. Empty lines are dropped, so positions in m_lstIconLib count the non-empty
// lines: "a\n\nb" gives a at 0 and b at 1. A last line without a line break is kept.
void CDrawBase::AddIconText(const std::string& strText)
{
    size_t nPos = 0;
    while (nPos < strText.size()) {
        size_t nEnd = strText.find('\n', nPos);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        if (nEnd > nPos)
            m_lstIconLib.push_back(strText.substr(nPos, nEnd - nPos));
        nPos = nEnd + 1;
    }
}

// Answers the atlas texture that holds the icon index and creates pages in order until it exists.
// 0 means GL gave no texture; the pages made so far remain.
uint32_t CDrawBase::IconPage(int32_t nIndex)
{
    CDrawKeep::Now now(m_keep);
    size_t nPage = (size_t)(nIndex / kIconCellsPerPage);
    while (m_lstIconTex.size() <= nPage) {
        GLuint n = 0;
        glGenTextures(1, &n);
        if (n == 0)
            return 0;
        UploadTexture(n, kIconAtlasSize, kIconAtlasSize, 0, 4, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, m_nFrameBuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, n, 0);
        glViewport(0, 0, kIconAtlasSize, kIconAtlasSize);
        glClearColor(0, 0, 0, 0);
        // a new page is cleared whole, whatever a frame's clip is
        glDisable(GL_SCISSOR_TEST);
        glClear(GL_COLOR_BUFFER_BIT);
        m_lstIconTex.push_back(n);
        // The new page was attached behind SetRenderTarget's back, so the former target is
        // attached again and the frame's scissor is put back.
        SetRenderTarget(m_nTarget, m_nWidth, m_nHeight);
        EndScissor();
    }
    return m_lstIconTex[nPage];
}

int32_t CDrawBase::RenderIcon(IconCell* pCell)
{
    if (pCell == nullptr || m_nProgram == 0 || pCell->nIndex < 0)
        return BV_ERR_FAILED;
    CDrawKeep::Now now(m_keep);
    // A cell larger than its place in the atlas would spill into its neighbours.
    if (pCell->nWidth <= 0 || pCell->nHeight <= 0 || pCell->nWidth > kIconCellPitch ||
        pCell->nHeight > kIconCellPitch || m_nMaxTexture < kIconAtlasSize)
        return BV_ERR_FAILED;
    BVSvgBitmap bmp;
    if (!BVRenderSvg(pCell->strSvg, pCell->nWidth, pCell->nHeight, &bmp))
        return BV_ERR_FAILED;
    uint32_t nPage = IconPage(pCell->nIndex);
    if (nPage == 0)
        return BV_ERR_FAILED;
    int32_t nLocal = pCell->nIndex % kIconCellsPerPage;
    // Cells fill a page row by row. If the pitch were 100 and the page 1000 wide, local cell 23
    // would get x = 2300 % 1000 = 300 and y = 2300 / 1000 * 100 = 200. This relies on the page
    // size being a multiple of the pitch.
    pCell->nX = (nLocal * kIconCellPitch) % kIconAtlasSize;
    pCell->nY = (nLocal * kIconCellPitch / kIconAtlasSize) * kIconCellPitch;
    // An icon may be rendered in the middle of drawing a view, so target and size are saved here
    // and restored after the cell is written.
    uint32_t nSaved = m_nTarget;
    int32_t nSavedW = m_nWidth, nSavedH = m_nHeight;
    SetRenderTarget(nPage, kIconAtlasSize, kIconAtlasSize);
    BVRect rc{pCell->nX, pCell->nY, pCell->nX + pCell->nWidth, pCell->nY + pCell->nHeight};
    // The cell is written as it is: the atlas keeps cairo's premultiplied pixels.
    DrawPixels(bmp.lstPixels.data(), bmp.nWidth, bmp.nHeight, bmp.nStride, &rc, kIconAtlasSize, false);
    SetRenderTarget(nSaved, nSavedW, nSavedH);
    return 0;
}

// Matches size and outline; bBold plays no part. The list owns the atlases through unique_ptr, so
// a returned pointer stays valid when more are added, until ReleaseGL clears the list.
GlyphAtlas* CDrawBase::FindAtlas(int32_t nSize, uint8_t bOutline)
{
    for (auto& pAtlas : m_lstAtlas) {
        if (pAtlas->nSize == nSize && pAtlas->bOutline == bOutline)
            return pAtlas.get();
    }
    return nullptr;
}

GlyphAtlas* CDrawBase::CreateAtlas(int32_t nSize, uint8_t bBold, uint8_t bOutline)
{
    if (m_nProgram == 0 || nSize <= 0)
        return nullptr;
    CDrawKeep::Now now(m_keep);
    float fScale = m_pInst != nullptr ? m_pInst->m_fScale : 1.0f;
    int64_t llW, llH;
    // The side lengths follow from the size rounded up to multiples of 4. At scale 1, size 20
    // gives 320 * 5 = 1600 by 320 and size 16 gives 480 * 4 = 1920 by 320.
    if ((float)nSize > 16.0f * fScale) {
        llW = 320LL * ((nSize + 3) / 4);
        llH = 16LL * nSize;
    } else {
        llW = 480LL * ((nSize + 3) / 4);
        llH = 20LL * nSize;
    }
    // A cell must fit the scratch buffer and the atlas the GL texture limit.
    int64_t llPitch = (nSize + 3) / 4 * 4;
    if (llPitch * nSize * 4 > kScratchBytes || llW > m_nMaxTexture || llH > m_nMaxTexture) {
        BVLOGW_AT(nullptr, kTag, "Glyph atlas for size %d refused (%lldx%lld, limit %d)", nSize, (long long)llW,
                  (long long)llH, m_nMaxTexture);
        return nullptr;
    }
    if (m_pInst != nullptr && m_pInst->m_pStyle != nullptr)
        m_pInst->m_pStyle->m_nBoldWeight = 0;
    GLuint nTex = 0;
    glGenTextures(1, &nTex);
    if (nTex == 0)
        return nullptr;
    std::unique_ptr<GlyphAtlas> pAtlas(new GlyphAtlas);
    pAtlas->nSize = nSize;
    pAtlas->nTexture = nTex;
    pAtlas->nWidth = (uint32_t)llW;
    pAtlas->nHeight = (uint32_t)llH;
    pAtlas->bBold = bBold;
    pAtlas->bOutline = bOutline;
    UploadTexture(nTex, (int32_t)llW, (int32_t)llH, 0, 4, nullptr);
    uint32_t nSaved = m_nTarget;
    int32_t nSavedW = m_nWidth, nSavedH = m_nHeight;
    SetRenderTarget(nTex, (int32_t)llW, (int32_t)llH);
    glViewport(0, 0, (GLsizei)llW, (GLsizei)llH);
    // Cleared because storage made without pixels has undefined content, which would show around
    // the glyphs.
    glClearColor(0, 0, 0, 0);
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    SetRenderTarget(nSaved, nSavedW, nSavedH);
    EndScissor();
    GlyphAtlas* pRaw = pAtlas.get();
    m_lstAtlas.push_back(std::move(pAtlas));
    // The space has no pixels, just an advance of a quarter of the size. It also seeds the layout,
    // as RenderGlyph places each new cell after the last one. A code that fails to render gets no
    // cell, so Find answers null for it.
    pRaw->Append(GlyphCell{32, kAtlasMargin, kAtlasMargin, nSize / 4, nSize, nullptr});
    for (uint16_t nCode = 33; nCode <= 127; ++nCode)
        RenderGlyph(nCode, pRaw);
    const GlyphCell& last = pRaw->lstCells.back();
    pRaw->Append(GlyphCell{128, nSize + last.nX, kAtlasMargin, nSize / 4, nSize, nullptr});
    return pRaw;
}

namespace {

// Coverage of bitmap row r, column c (gray or mono bitmaps).
inline uint8_t Coverage(const FT_Bitmap& bmp, int r, int c)
{
    // With a negative pitch the rows are counted from the far end of the buffer.
    int nPitch = bmp.pitch;
    const uint8_t* pRow = nPitch >= 0 ? bmp.buffer + (size_t)r * nPitch
                                      : bmp.buffer + (size_t)(bmp.rows - 1 - r) * (size_t)(-nPitch);
    // Mono bitmaps hold eight columns per byte, highest bit first: column 10 is in byte 1 under
    // mask 0x20.
    if (bmp.pixel_mode == FT_PIXEL_MODE_MONO)
        return (pRow[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
    return pRow[c];
}

}  // namespace

// Renders one character into the scratch buffer, copies it to the next free place of the atlas and
// appends its cell. On failure no cell is appended and the atlas stays usable.
int32_t CDrawBase::RenderGlyph(uint16_t nCode, GlyphAtlas* pAtlas)
{
    if (pAtlas == nullptr || m_pFtFace == nullptr || m_nProgram == 0)
        return BV_ERR_FAILED;
    CDrawKeep::Now now(m_keep);
    const int32_t nSize = pAtlas->nSize;
    const int32_t nPitch = (nSize + 3) / 4 * 4;
    if ((int64_t)nPitch * nSize * 4 > (int64_t)m_lstScratch.size())
        return BV_ERR_FAILED;
    int32_t nX = kAtlasMargin, nY = kAtlasMargin;
    if (!pAtlas->lstCells.empty()) {
        const GlyphCell& last = pAtlas->lstCells.back();
        // The next cell starts after the last advance, rounded down to a multiple of 4, plus 4. At
        // size 16, a last x of 100 with advance 10 gives d = 108 and x = 112; an atlas narrower
        // than 108 + 20 + 4 + 16 = 148 starts a new row instead, floor(19.2) = 19 lower.
        int32_t d = (last.nAdvance / 4) * 4 + last.nX;
        if ((int64_t)pAtlas->nWidth < (int64_t)d + 2 * last.nAdvance + 4 + nPitch) {
            nX = kAtlasMargin;
            nY = last.nY + (int32_t)std::floor(1.2 * nSize);
        } else {
            nX = d + 4;
            nY = last.nY;
        }
    }
    // A full atlas takes no more cells: they would lie outside its texture.
    if ((int64_t)nY + nSize + 1 > (int64_t)pAtlas->nHeight || (int64_t)nX + nPitch + 1 > (int64_t)pAtlas->nWidth)
        return BV_ERR_FAILED;
    uint32_t nIndex = 0;
    FT_Face pFace = FaceFor(nCode, &nIndex);
    if (pFace == nullptr || FT_Set_Char_Size(pFace, nSize * 64, nSize * 64, 72, 72) != 0)
        return BV_ERR_FAILED;
    FT_Glyph pSource = nullptr, pStroked = nullptr;
    const FT_Bitmap* pBmp = nullptr;
    int32_t nLeft = 0, nTop = 0, nAdvance = 0;
    if (pAtlas->bBold && pAtlas->bOutline) {
        if (m_pFtStroker == nullptr) {
            if (FT_Stroker_New(m_pFtLib, &m_pFtStroker) != 0)
                return BV_ERR_FAILED;
            // The radius is in 1/64 pixel, so 64 makes an outline one pixel wide.
            FT_Stroker_Set(m_pFtStroker, 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
        }
        // Embedded bitmaps are refused here because the stroker needs an outline to work on.
        if (FT_Load_Glyph(pFace, nIndex, FT_LOAD_NO_BITMAP) != 0 ||
            FT_Get_Glyph(pFace->glyph, &pSource) != 0)
            return BV_ERR_FAILED;
        pStroked = pSource;
        // The last argument 0 keeps pSource alive while pStroked becomes a new glyph, so each is
        // released once. The comparison with pSource below prevents releasing the same glyph twice
        // when no new one was made.
        FT_Error nErr = FT_Glyph_StrokeBorder(&pStroked, m_pFtStroker, 0, 0);
        if (nErr == 0)
            nErr = FT_Glyph_To_Bitmap(&pStroked, FT_RENDER_MODE_NORMAL, nullptr, 1);
        if (nErr != 0 || pStroked == nullptr || pStroked->format != FT_GLYPH_FORMAT_BITMAP) {
            if (pStroked != nullptr && pStroked != pSource)
                FT_Done_Glyph(pStroked);
            FT_Done_Glyph(pSource);
            return BV_ERR_FAILED;
        }
        FT_BitmapGlyph pBitGlyph = reinterpret_cast<FT_BitmapGlyph>(pStroked);
        pBmp = &pBitGlyph->bitmap;
        nLeft = pBitGlyph->left;
        nTop = pBitGlyph->top;
        nAdvance = (int32_t)(pFace->glyph->advance.x / 64);
    } else {
        if (FT_Load_Glyph(pFace, nIndex, FT_LOAD_DEFAULT) != 0)
            return BV_ERR_FAILED;
        FT_GlyphSlot pSlot = pFace->glyph;
        if (pSlot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(pSlot, FT_RENDER_MODE_NORMAL) != 0)
            return BV_ERR_FAILED;
        pBmp = &pSlot->bitmap;
        nLeft = pSlot->bitmap_left;
        nTop = pSlot->bitmap_top;
        nAdvance = (int32_t)(pSlot->advance.x / 64);
    }
    uint8_t* pCell = m_lstScratch.data();
    // The scratch buffer is shared by all glyphs; without this the previous character would remain
    // around a smaller one.
    memset(pCell, 0, (size_t)nPitch * nSize * 4);
    // The UI font's glyphs rest size / 6 above the cell's bottom; Latin letters
    // from the second face get room for their deeper descenders (g, p, y, _).
    int32_t nDescent = nSize / 6;
    // The descender is negative and in font units. At size 24, a descender of -500 with 2048 units
    // per em needs ceil(5.86) = 6 rows, more than 24 / 6 = 4.
    if (pFace == m_pFtLatin && pFace->units_per_EM > 0)
        nDescent = std::max(nDescent, (int32_t)std::ceil(-(double)pFace->descender * nSize / pFace->units_per_EM));
    // The baseline lies nDescent rows above the bottom, and nTop is the bitmap's height above it:
    // size 24, descent 4 and top 18 start at row 2. A glyph too tall for the cell starts at row 0
    // and loses rows at its bottom, not its top.
    int32_t nRow0 = std::max(0, nSize - nDescent - nTop);
    if (pBmp->pixel_mode == FT_PIXEL_MODE_GRAY || pBmp->pixel_mode == FT_PIXEL_MODE_MONO) {
        for (int r = 0; r < (int)pBmp->rows; ++r) {
            int32_t nDstRow = nRow0 + r;
            if (nDstRow >= nSize)
                break;
            for (int c = 0; c < (int)pBmp->width; ++c) {
                int32_t nDstCol = nLeft + c;
                if (nDstCol < 0 || nDstCol >= nPitch)
                    continue;
                uint8_t* p = pCell + ((size_t)nDstRow * nPitch + nDstCol) * 4;
                // The colour stays white and the shape is in alpha alone.
                p[0] = p[1] = p[2] = 255;
                p[3] = Coverage(*pBmp, r, c);
            }
        }
    }
    if (pStroked != nullptr)
        FT_Done_Glyph(pStroked);
    if (pSource != nullptr)
        FT_Done_Glyph(pSource);
    // A bold glyph without an outline is written one pixel right and down, while its cell records
    // the unshifted place. The extra 1 in the room check above covers this.
    int32_t nOff = pAtlas->bBold && !pAtlas->bOutline ? 1 : 0;
    // The cell is written pitch pixels wide, as the scratch rows are, so no column is resampled.
    BVRect rc{nX + nOff, nY + nOff, nX + nOff + nPitch, nY + nOff + nSize};
    uint32_t nSaved = m_nTarget;
    int32_t nSavedW = m_nWidth, nSavedH = m_nHeight;
    SetRenderTarget(pAtlas->nTexture, (int32_t)pAtlas->nWidth, (int32_t)pAtlas->nHeight);
    // Blending matters here. Cells are a full pitch wide but placed by advance, so a new one can
    // overlap its neighbour, and its transparent pixels must leave that glyph alone.
    DrawBitmap(pCell, nPitch, nSize, nPitch * 4, &rc, 201);
    pAtlas->Append(GlyphCell{(int32_t)nCode, nX, nY, nAdvance, nSize, nullptr});
    SetRenderTarget(nSaved, nSavedW, nSavedH);
    return 0;
}

// Deletes the GL objects made here and sets the names to 0, so the drawing methods return early
// and InitGL can build everything again. It needs the context to be current still.
int32_t CDrawBase::ReleaseGL()
{
    for (auto& pAtlas : m_lstAtlas) {
        GLuint n = pAtlas->nTexture;
        glDeleteTextures(1, &n);
    }
    m_lstAtlas.clear();
    for (uint32_t nTex : m_lstIconTex) {
        GLuint n = nTex;
        glDeleteTextures(1, &n);
    }
    m_lstIconTex.clear();
    m_lstIcons.clear();
    GLuint lstOwn[2] = {m_nScratchTex, m_nWindowTex};
    glDeleteTextures(2, lstOwn);
    m_nScratchTex = m_nWindowTex = 0;
    for (uint32_t nTex : m_lstTextures) {
        GLuint n = nTex;
        glDeleteTextures(1, &n);
    }
    m_lstTextures.clear();
    if (m_nFrameBuffer != 0)
        glDeleteFramebuffers(1, &m_nFrameBuffer);
    m_nFrameBuffer = 0;
    if (m_nVbo != 0)
        glDeleteBuffers(1, &m_nVbo);
    m_nVbo = 0;
    if (m_nProgram != 0) {
        // Detached first, because GL keeps a deleted shader alive as long as it is attached to a
        // program.
        glDetachShader(m_nProgram, m_nVertShader);
        glDetachShader(m_nProgram, m_nFragShader);
    }
    glDeleteShader(m_nVertShader);
    glDeleteShader(m_nFragShader);
    glDeleteProgram(m_nProgram);
    m_nVertShader = m_nFragShader = m_nProgram = 0;
    if (m_nFlatProgram != 0)
        glDeleteProgram(m_nFlatProgram);
    m_nFlatProgram = 0;
    if (m_nCopyProgram != 0)
        glDeleteProgram(m_nCopyProgram);
    m_nCopyProgram = 0;
    if (m_nVao != 0)
        glDeleteVertexArrays(1, &m_nVao);
    m_nVao = 0;
    // A size of 0 makes the next BeginFrame see a change, and so give the new window texture its
    // storage and clear it.
    m_nWinWidth = m_nWinHeight = 0;
    if (m_nLayerTex != 0)
        glDeleteTextures(1, &m_nLayerTex);
    if (m_nLayerFbo != 0)
        glDeleteFramebuffers(1, &m_nLayerFbo);
    m_nLayerTex = m_nLayerFbo = 0;
    m_nLayerW = m_nLayerH = 0;
    // Recorded commands refer to textures that no longer exist, so nothing of the kept frame may
    // be reused.
    m_keep.Invalidate();
    return 0;
}
