// The one OpenGL drawing object of the window: the shader program, the
// off-screen window picture every frame is composed into, texture
// bookkeeping, the text table, FreeType glyph atlases, the SVG icon atlas
// and the font package. Main thread with the GL context current, under the
// UI mutex; only DeleteTexture (any thread) and OnData (a download worker)
// are called from elsewhere.
#pragma once

#include "foundation/BVDefine.h"
#include "gui/core/CViewStyle.h"
#include "gui/core/CViewUtil.h"
#include "gui/draw/CDrawKeep.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CBaseFile;
class CViewInst;
class CViewMainBase;

// What the frames drew as text and where off-screen pictures were placed, kept only
// while a test's view probe asks for it (null otherwise).
struct BVDrawSeen
{
    struct Text
    {
        std::string strKey;    // as the view passed it: a text-table key or the text itself
        std::string strShown;  // what was drawn
        BVRect rc;             // the rect given, in the target's pixels
        int32_t nWidth = 0;    // the drawn width
        uint32_t nTarget = 0;  // 0: the window picture
    };
    struct Place
    {
        BVRect rcDest, rcSource;  // the texture's rcSource part was drawn at rcDest of nTarget
        uint32_t nTarget = 0;
    };
    std::vector<Text> lstText;
    std::unordered_map<uint32_t, Place> mapPlace;
    std::string strKey;  // the key of the text being drawn
};

struct GlyphCell
{
    int32_t nCode = 0;
    int32_t nX = 0;       // top-left corner in the atlas, pixels
    int32_t nY = 0;
    int32_t nAdvance = 0;
    int32_t nSize = 0;
    uint8_t* pBuff = nullptr;  // not used by this system
};

// One texture of rendered glyphs of one pixel size.
struct GlyphAtlas
{
    int32_t nSize = 0;        // already scaled, even
    uint32_t nTexture = 0;
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    uint8_t bBold = 0;
    uint8_t bOutline = 0;
    std::vector<GlyphCell> lstCells;           // insertion order
    std::unordered_map<int32_t, size_t> mapCode;  // code -> index in lstCells

    const GlyphCell* Find(int32_t nCode) const;
    void Append(const GlyphCell& cell);
};

struct TextEntry
{
    std::string strKey;
    std::string strValue;
    std::vector<uint32_t> lstCodes;
};

struct IconCell
{
    std::string strName;
    std::string strSvg;
    int32_t nIndex = 0;   // atlas index: cells before this one
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    int32_t nX = 0;       // position in the icon atlas page
    int32_t nY = 0;
};

struct FT_LibraryRec_;
struct FT_FaceRec_;
struct FT_StrokerRec_;

class CDrawBase : public IBVData
{
public:
    explicit CDrawBase(CViewInst* pInst);

    // slot 0: the font package; slots 1-9 keep the defaults.
    int32_t OnData(BVDownData* pData) override;

    // No GL call: UninitGL comes first.
    virtual ~CDrawBase();

    virtual int32_t InitGL();
    virtual int32_t UninitGL();
    // Target 0 with no rect: the window picture. Otherwise the texture,
    // given storage of the rect's size (or the current size) and cleared.
    virtual int32_t BeginFrame(uint32_t nTarget, const BVRect* pRect, const BVColor* pColor);
    virtual int32_t SetRenderTarget(uint32_t nTexture, int32_t nWidth, int32_t nHeight);
    virtual int32_t Present(const BVRect* pRect);
    // The window frame that follows is described first and carried out at its
    // present, only where it differs from the picture on screen.
    void BeginKeptFrame();
    // A video picture was rendered into the texture outside the frame's commands.
    void MarkPicture(uint32_t nTexture);
    // The next window frame is carried out whole (the window was exposed).
    void InvalidateKept() { m_keep.Invalidate(); }
    virtual int32_t LoadTextTable(uint32_t nIndex);
    // The value of the entry whose key equals the text, else the text.
    virtual std::string GetText(const char* szText);
    // Mode selector: -100 mode 100, -1 mode 102, 0 mode 200 (these with a
    // top-based viewport), any other value mode 201 with the rect as the viewport.
    virtual int32_t DrawBitmap(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight, int32_t nStride,
                               const BVRect* pRect, int32_t nMode);
    virtual int32_t DrawMaskBitmap(const uint8_t* pData, int32_t nWidth, int32_t nHeight, int32_t nStride,
                                   const BVColor* pColor, const BVRect* pRect);
    virtual int32_t SetBoldWeight(int32_t nWeight);
    virtual int32_t InvalidateBoldGlyphs();
    virtual int32_t Reserved23() { return 0; }
    virtual uint32_t CreateTexture();
    // Any thread: queued, deleted by the next BeginFrame. BV_ERR_NOTHANDLED for 0.
    virtual int32_t DeleteTexture(uint32_t nTexture);
    virtual int32_t MapPoint(double* pX, double* pY);
    virtual int32_t LoadTexture(uint32_t nTexture, int32_t nWidth, int32_t nHeight, int32_t nStride,
                                int32_t nBytes, const void* pPixels);
    virtual int32_t GetCharWidth(uint32_t nCode, int32_t nSize);
    // 1 ok, 0 failed.
    virtual int32_t InitFreeType();
    virtual void DoneFreeType();
    virtual int32_t LoadIconLibrary();
    virtual int32_t RenderIcon(IconCell* pCell);
    virtual GlyphAtlas* CreateAtlas(int32_t nSize, uint8_t bBold, uint8_t bOutline);
    virtual int32_t RenderGlyph(uint16_t nCode, GlyphAtlas* pAtlas);
    virtual GlyphAtlas* FindAtlas(int32_t nSize, uint8_t bOutline);
    // The colour by pointer, or clrValue when the pointer is null.
    virtual void SetDrawColor(const BVColor* pColor, int32_t nMode, BVColor clrValue = BVColor());
    virtual void UploadQuad();
    virtual void SetMatrix();
    // The plain-colour program current with the matrix and colour set; false without one.
    // Software GL runs every branch of the general program for each pixel, so large
    // plain fills go through this one.
    bool UseFlatProgram(const BVColor* pColor);
    // Back to the general program with normal blending.
    void EndFlatProgram();
    // The plain-texture program current with the matrix set; false without one. The
    // general program's plain texture modes cost as much as its every branch in software GL.
    bool UseCopyProgram(bool bFlip);
    void BuildCopyProgram();
    virtual void UploadTexture(uint32_t nTexture, int32_t nWidth, int32_t nHeight, int32_t nStride,
                               int32_t nBytes, const void* pPixels);
    // 0 ok (or already built), -1 failed.
    virtual int32_t BuildProgram();
    void BuildFlatProgram();
    // A program of its own beside the general one (the version line put before both texts,
    // the general program's attribute locations bound); 0 when it does not compile or link.
    uint32_t LinkSideProgram(const char* szVertex, const char* szFragment, bool bTexCoords);
    void MatrixOf(float* pMat) const;
    BVColor DrawColorOf(const BVColor* pColor, BVColor clrValue) const;
    virtual int32_t ReleaseGL();
    virtual uint32_t CompileShader(uint32_t nType, const char* szSource);

    // Appends SVG documents (one per line) to the icon library; views with
    // icons of their own register them here.
    void AddIconText(const std::string& strText);

    static constexpr int32_t kIconAtlasSize = 1920;
    static constexpr int32_t kIconCellPitch = 160;
    static constexpr int32_t kIconCellsPerPage = (kIconAtlasSize / kIconCellPitch) * (kIconAtlasSize / kIconCellPitch);
    static constexpr int32_t kScratchBytes = 262144;
    static constexpr int32_t kTextCodeMax = 1024;  // decoded entry value, terminator included

    CViewInst* m_pInst = nullptr;
    CViewMainBase* m_pMainView = nullptr;

    uint32_t m_nVao = 0;
    uint32_t m_nVbo = 0;
    float m_fQuad[20];  // four positions (3 floats), then four texture coordinates (2 floats)
    float m_fLastRads = -1.0f;
    float m_fLastSize[2] = {-1.0f, -1.0f};

    uint32_t m_nProgram = 0;
    uint32_t m_nFlatProgram = 0;
    int32_t m_locFlatTransvs = -1, m_locFlatColor = -1;
    uint32_t m_nCopyProgram = 0;
    int32_t m_locCopyTransvs = -1, m_locCopySampler = -1, m_locCopyFlip = -1;
    uint32_t m_nVertShader = 0;
    uint32_t m_nFragShader = 0;
    uint32_t m_nFrameBuffer = 0;
    uint32_t m_nWindowTex = 0;
    uint32_t m_nScratchTex = 0;
    // Icon atlas pages; [0] is the icon-atlas texture (0 until the first icon).
    std::vector<uint32_t> m_lstIconTex;

    int32_t m_locTransvs = -1, m_locSampler = -1, m_locRndType = -1, m_locTexColor = -1, m_locBgfColor = -1;
    int32_t m_locVertexPos = -1, m_locTexturPos = -1, m_locTexSize = -1, m_locTexRect = -1, m_locTexRads = -1,
            m_locLineWdt = -1;

    float m_fRotate = 0.0f;
    float m_fScaleX = 1.0f, m_fScaleY = 1.0f;
    float m_fTransX = 0.0f, m_fTransY = 0.0f;

    std::vector<TextEntry> m_lstText;
    std::vector<std::unique_ptr<GlyphAtlas>> m_lstAtlas;
    std::unordered_map<int64_t, int32_t> m_mapCharWidth;  // code + size x 65536 -> width
    std::vector<uint8_t> m_lstScratch;                    // glyph cells, kScratchBytes

    std::vector<uint32_t> m_lstTextures;   // made by CreateTexture
    std::vector<uint32_t> m_lstDeleting;   // guarded by the UI mutex
    uint8_t m_bBoldInvalid = 0;

    int32_t m_nWidth = 0, m_nHeight = 0;   // current target
    uint32_t m_nTarget = 0;                // 0: the window picture
    BVDrawSeen* m_pSeen = nullptr;         // the view probe's record; null unless a test asks
    int32_t m_nWinWidth = 0, m_nWinHeight = 0;
    int32_t m_nMaxTexture = 0;             // GL_MAX_TEXTURE_SIZE, read at the program build
    CDrawKeep m_keep;
    uint32_t m_nLayerTex = 0;       // the window picture before its changing picture
    uint32_t m_nLayerFbo = 0;
    int32_t m_nLayerW = 0, m_nLayerH = 0;
    int64_t m_nFramesDrawn = 0;     // window frames carried out (whole or over the layer)
    int64_t m_nFramesLayered = 0;   // of those, drawn over the kept layer
    int64_t m_nFramesClipped = 0;   // of those, drawn again only where the pictures are
    int64_t m_nFramesKept = 0;      // window frames equal to the picture on screen
    // Shader texts used instead of the built-in ones when set (tests).
    const char* m_szVertexSource = nullptr;
    const char* m_szFragmentSource = nullptr;

    std::vector<std::string> m_lstIconLib;
    std::vector<IconCell> m_lstIcons;

    std::unique_ptr<CBaseFile> m_pFontFile;
    FT_LibraryRec_* m_pFtLib = nullptr;
    FT_FaceRec_* m_pFtFace = nullptr;
    FT_StrokerRec_* m_pFtStroker = nullptr;
    // Latin face for what the UI font lacks (its CJK font has no Latin letters).
    std::unique_ptr<CBaseFile> m_pLatinFile;
    FT_FaceRec_* m_pFtLatin = nullptr;

protected:
    // The window frame's commands: carried out, layered or skipped; false when skipped.
    bool RunKeptFrame();
    // While a kept frame is drawn again only where its pictures are: that rect of the
    // window picture, in GL's lower-left coordinates.
    bool m_bFrameClip = false;
    int32_t m_nClipX = 0, m_nClipY = 0, m_nClipW = 0, m_nClipH = 0;
    // Copies the window picture into the layer, or back.
    void CopyLayer(bool bToLayer);
    // The state BeginFrame sets while recording, without GL.
    void BeginFrameState(uint32_t nTarget, const BVRect* pRect, int32_t* pW, int32_t* pH);
    void DrainDeleted();
    // A command's digest begun with its kind and the current target.
    BVDrawSig Sig(uint32_t nKind) const;
    // Keeps a command of the window frame being described.
    // It draws into the current target; nRead: the texture it draws from.
    void Record(const BVDrawSig& sig, uint8_t nFlags, std::function<void()> fnRun, uint32_t nRead = 0,
                const BVRect* pDraw = nullptr);
    // A scissor of a drawing step, within the frame's clip while one is set; EndScissor
    // goes back to the frame's clip (or none).
    void Scissor(int32_t nX, int32_t nY, int32_t nWidth, int32_t nHeight);
    void EndScissor();
    // The bytes an upload of these pixels reads, copied and added to the digest.
    static std::shared_ptr<std::vector<uint8_t>> CopyPixels(const void* pPixels, int32_t nWidth, int32_t nHeight,
                                                            int32_t nStride, int32_t nBytes, BVDrawSig* pSig);
    void PresentWindow(const BVRect* pRect);
    // The face that has the code (the UI font first) and its glyph index; null without a face.
    FT_FaceRec_* FaceFor(uint32_t nCode, uint32_t* pIndex);
    void DrawStrip();
    // DrawBitmap's work; without blending the pixels are copied as they are.
    void DrawPixels(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight, int32_t nStride, const BVRect* pRect,
                    int32_t nMode, bool bBlend);
    // Viewport of a rect measured from the top of the current target.
    void ViewportOf(const BVRect& rc);
    void SetBlendNormal();
    void SetTexCoords(float fU0, float fV0, float fU1, float fV1);
    void ResetTexCoords();
    // The icon atlas page for a cell index, created on first use; 0 when GL refuses.
    uint32_t IconPage(int32_t nIndex);
};
