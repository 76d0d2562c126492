// OpenGL video renderer: draws one picture into an off-screen RGBA texture
// (YUV or RGB source, rotation, brightness, contrast, hue) and hands that
// texture to the host with BV_MSG_RENDEREND.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/video/CVideoRndBase.h"

class CPlayStatus;

// The two shader texts the renderer compiles, without their version line.
struct BVShaderSources
{
    static const char* Vertex();
    static const char* Fragment();
};

class CVideoRndOgl : public CVideoRndBase
{
public:
    explicit CVideoRndOgl(CBaseInst* pInst);
    ~CVideoRndOgl() override;

    int32_t Init(const BVVideoOut* pOut) override;
    int32_t Render(BVFrame* pFrame, int32_t nHint) override;
    int32_t Redraw(BVFrame* pFrame) override;

    virtual void SetOutputSize(const BVFrame* pFrame);
    virtual void ReportPicture(uint32_t uTexture, int64_t llValue);
    virtual void SetTransform(int32_t nWidth, int32_t nHeight);
    virtual void DrawFrame(BVFrame* pFrame, int32_t nWidth, int32_t nHeight);
    virtual void DrawHardwareFrame(BVFrame* pFrame);
    virtual void SetupVertices(uint32_t uProgram);
    // 0, or -1 when a shader does not compile or the program does not link.
    virtual int32_t createProgram(const char* pVertex, const char* pFragment);
    virtual void ReleaseGl();
    virtual void UploadPlane(uint32_t uTex, const uint8_t* pData, int32_t nWidth, int32_t nHeight, int32_t nStride,
                             int32_t nBytesPerPixel);
    // The compiled shader, or 0.
    virtual uint32_t loadShader(uint32_t nType, const char* pText);
    virtual void SetMatrixUniform(uint32_t uProgram, const char* pName, const float* pMatrix);
    virtual void ResetState();

    uint32_t GetTargetTexture() const { return m_uTarget; }
    // Counts changes of a render target's pixels (a picture drawn into it, a clear). A
    // report whose picture left the count as it was shows the picture already shown.
    static uint64_t PictureSerial() { return s_nPictureSerial.load(); }
    uint32_t GetProgram() const { return m_uProgram; }

protected:
    // A program and the locations of the uniforms that draws set.
    struct BVProgramLocs
    {
        uint32_t uProgram = 0;
        int32_t nLocSamplerY = -1;
        int32_t nLocSamplerU = -1;
        int32_t nLocSamplerV = -1;
        int32_t nLocBrighter = -1;
        int32_t nLocContrast = -1;
        int32_t nLocColorhue = -1;
    };
    // A program that reads one frame kind (an nRndType value), with or
    // without the adjustments; built on first use.
    struct BVKindProgram
    {
        int32_t nKind = 0;
        bool bAdjust = false;
        BVProgramLocs locs;  // program 0 after a failed build: the general program serves
    };

    // User rotation plus stream rotation, in 0..359.
    int32_t TotalRotation() const;
    void AttachTarget(int32_t nWidth, int32_t nHeight);
    // Makes the program that draws nRndType current: the kind's own program,
    // or the general one with nRndType set.
    void UseProgramFor(int32_t nRndType);
    void UseGeneralProgram(int32_t nRndType);
    bool AdjustmentsNeutral() const;
    const BVProgramLocs& KindProgram(int32_t nKind, bool bAdjust);
    static BVProgramLocs LookUpLocs(uint32_t uProgram);

    CPlayStatus* m_pStatus = nullptr;
    uint32_t m_uVao = 0;
    uint32_t m_uVbo = 0;
    uint32_t m_uProgram = 0;
    uint32_t m_uVertexShader = 0;
    uint32_t m_uFragmentShader = 0;
    uint32_t m_uFbo = 0;
    uint32_t m_uTarget = 0;
    std::vector<uint32_t> m_frameTextures;
    // The general program's uniform locations (SamplerY, SamplerU, SamplerV,
    // fBrighter, fContrast, fColorhue) and that of nRndType.
    BVProgramLocs m_general;
    int32_t m_nLocRndType = -1;

    // false: every picture is drawn the plain way, through the general
    // program with the textures' own filtering (what the fast forms match).
    bool m_bFastDraw = true;
    std::vector<BVKindProgram> m_kindPrograms;
    BVProgramLocs m_draw;  // the program drawing now
    uint32_t m_uNearestSampler = 0;  // luma reads of pictures drawn one to one
    // What the target holds: the frame textures and settings it was last drawn with.
    struct BVDrawnKey
    {
        bool bValid = false;
        bool bFast = false;
        uint32_t uTexture[3] = {0, 0, 0};
        int32_t nKind = 0, nWidth = 0, nHeight = 0, nRotation = 0, nBright = 0, nContrast = 0, nHue = 0;
        bool operator==(const BVDrawnKey& o) const;
    };
    BVDrawnKey DrawnKeyOf(const BVFrame* pFrame) const;
    BVDrawnKey m_drawn;
    static std::atomic<uint64_t> s_nPictureSerial;
    int32_t m_nTargetWidth = 0;  // size the target texture's storage has
    int32_t m_nTargetHeight = 0;
};
