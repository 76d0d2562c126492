// The window frame kept as a list of drawing commands: the views' Draw steps
// run every frame and describe what they draw; the commands are only carried
// out when they differ from those of the picture on screen. Where a frame
// shows a picture that changes on its own (a playing video), what is drawn
// before it is kept in a texture and only the rest is drawn again.
#pragma once

#include "gui/core/CViewUtil.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

// A 64-bit digest of what a command draws (its kind and every value it uses).
class BVDrawSig
{
public:
    explicit BVDrawSig(uint32_t nKind) { Put(nKind); }
    BVDrawSig& Bytes(const void* pData, size_t nBytes);
    template <class T> BVDrawSig& Put(const T& value) { return Bytes(&value, sizeof(T)); }
    // A colour given by pointer: whether there is one, and its value.
    template <class T> BVDrawSig& PutOpt(const T* pValue)
    {
        Put(uint8_t(pValue != nullptr));
        return pValue != nullptr ? Put(*pValue) : *this;
    }
    uint64_t Get() const { return m_nHash; }

private:
    uint64_t m_nHash = 1469598103934665603ull;
};

class CDrawKeep
{
public:
    enum : uint8_t {
        kWindow = 1,     // drawn into the window picture
        kPicture = 2,    // reads a texture that changes on its own
        kTexture = 4,    // writes a texture (a target other than the window, or an upload)
    };

    struct Command
    {
        uint64_t nSig = 0;
        uint8_t nFlags = 0;
        uint32_t nWrite = 0;  // the texture it draws into or uploads; 0 the window or none
        uint32_t nRead = 0;   // the texture it draws from; 0 none
        std::function<void()> fnRun;
        BVRect rcDraw;        // what a picture command draws over (empty: not known)
    };

    // Between the window frame's begin and its present; off while commands run.
    bool Recording() const { return m_bRecording && m_nNow == 0; }
    bool Replaying() const { return m_bReplaying; }

    void Begin(uint64_t nHeader);
    void Add(uint64_t nSig, uint8_t nFlags, std::function<void()> fnRun, uint32_t nWrite = 0, uint32_t nRead = 0,
             const BVRect* pDraw = nullptr);

    // What the frame needs: nothing (it equals the picture on screen), the
    // commands from nFrom on over the kept layer, or all of them (nFrom 0).
    struct Plan
    {
        bool bSame = false;
        bool bUseLayer = false;   // copy the layer in after command 0, then run from nFrom
        size_t nFrom = 0;
        size_t nLayerAt = 0;      // keep the window picture after this many commands (0: none)
        // With the layer: only the pictures differ from the frame on screen, so nothing
        // changes outside their rects and the window picture is drawn again only in rcClip.
        bool bClip = false;
        BVRect rcClip;
    };
    // nWindow: the window picture's texture (a command that reads it reads the whole window).
    Plan Finish(uint32_t nWindow = 0);
    // Runs commands [nBegin, nEnd) with recording off; fnBefore (when set) sees each first.
    void Run(size_t nBegin, size_t nEnd, const std::function<void(const Command&)>& fnBefore = nullptr);
    // The frame was shown: its commands become those on screen.
    void Shown(const Plan& plan);
    // The next frame is carried out whole (window exposed or resized, GL set-up gone).
    void Invalidate() { m_bShownValid = false; m_nLayerAt = 0; }

    size_t Count() const { return m_lstCmd.size(); }

    // Texture contents changed outside the commands of a frame.
    void Touch(uint32_t nTexture) { m_mapVersion[nTexture] = ++m_nVersion; }
    uint64_t VersionOf(uint32_t nTexture) const
    {
        auto it = m_mapVersion.find(nTexture);
        return it != m_mapVersion.end() ? it->second : 0;
    }
    // Textures that a video picture is rendered into.
    void MarkPicture(uint32_t nTexture)
    {
        m_mapPicture[nTexture] = 1;
        Touch(nTexture);
    }
    bool IsPicture(uint32_t nTexture) const { return m_mapPicture.count(nTexture) != 0; }
    void Forget(uint32_t nTexture)
    {
        m_mapVersion.erase(nTexture);
        m_mapPicture.erase(nTexture);
    }

    // Internal GL work (atlases, icons) while recording runs at once.
    class Now
    {
    public:
        explicit Now(CDrawKeep& keep) : m_keep(keep) { ++m_keep.m_nNow; }
        ~Now() { --m_keep.m_nNow; }

    private:
        CDrawKeep& m_keep;
    };

    uint8_t m_bEnabled = 1;   // 0: every frame is drawn whole, as it is described

private:
    void ClipToPictures(Plan* pPlan, uint32_t nWindow) const;

    bool m_bRecording = false;
    bool m_bReplaying = false;
    int32_t m_nNow = 0;
    uint64_t m_nHeader = 0;
    std::vector<Command> m_lstCmd;

    bool m_bShownValid = false;
    uint64_t m_nShownHeader = 0;
    std::vector<uint64_t> m_lstShown;
    std::vector<BVRect> m_lstShownRect;
    size_t m_nLayerAt = 0;          // commands in the kept layer; 0 none
    std::vector<uint32_t> m_lstAfterLayer;  // textures the shown frame wrote after its layer

    uint64_t m_nVersion = 0;
    std::unordered_map<uint32_t, uint64_t> m_mapVersion;
    std::unordered_map<uint32_t, uint8_t> m_mapPicture;
};
