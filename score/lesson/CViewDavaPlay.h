// The lesson page's media player: the one view that opens media through the
// engine facade. It shows one lesson item at a time (a layout JSON naming its
// media, or a ".pbv" description with an optional scrolling score picture),
// plays bare media handed to it, drives play, pause, seek, speed and audio
// tracks from its controls, and resumes the item after a quick restart.
#pragma once

#include "catalogue/CViewDavaBase.h"
#include "foundation/CDornJson.h"

#include <cstdint>
#include <memory>
#include <string>

class CPlayEngn;
class CViewDavaPlayClass;
class CViewDavaPlayImage;
class CViewDavaPlayVideo;

class CViewDavaPlay : public CViewDavaBase
{
public:
    explicit CViewDavaPlay(CViewInst* pInst);
    ~CViewDavaPlay() override;

    int32_t Layout() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    int32_t SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t SetVisible(int32_t nFlag) override;
    // Loads and shows an item; the flag is not used.
    int32_t OpenFile(const char* szPath, int32_t nFlag = 1) override;
    int32_t onDropFile(const char* szPath, int32_t nX, int32_t nY) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;
    int32_t LoadState(CDornJson* pDoc, CJsonNode* pNode) override;
    int32_t SaveState(CDornJson* pDoc, CJsonNode* pNode) override;

    // A bare media, opened at the next tick.
    virtual int32_t PlayMedia(const char* szMedia);
    virtual int32_t Close();
    // A picture name to its copy in the thumbnail folder (fetched when
    // missing); other media names unchanged.
    virtual std::string ResolveName(const std::string& strName);
    virtual int32_t RunCommand(CViewBase* pSender, const char* szText);

    // The thumbnail folder + 32 hex digits of the name + its extension when
    // that is 1 to 8 letters or digits (any other extension is left off).
    static std::string PictureCache(CViewInst* pInst, const std::string& strName);
    // The content base joined with a relative name; other names unchanged.
    static std::string JoinContent(CViewInst* pInst, const std::string& strName);
    // No ':' and no leading '/'.
    static bool IsRelative(const std::string& strName);
    // The content base ("httpPath", else the view-resource base).
    std::string ContentBase() const;
    // Escaped, resolved and joined with the content base when relative.
    std::string MediaUrl(const std::string& strMedia);

    static constexpr const char* kStateNode = "viewDavaPlay";
    static constexpr const char* kCopyFile = "bvDavaLastPlay.json";
    static constexpr const char* kTag = "DavaPlay";
    static constexpr float kSlowSpeed = 0.8f;

    CViewDavaPlayVideo* m_pVideo = nullptr;  // children
    CViewDavaPlayImage* m_pImage = nullptr;
    CViewDavaPlayClass* m_pClass = nullptr;
    std::string m_strPendingMedia;
    std::string m_strLastPlay;
    int64_t m_nPendingStart = 0;
    // The open media's last position: the engine forgets it when stopped at exit.
    int64_t m_nLastPos = 0;
    int32_t m_nPendingScroll = 0;
    uint8_t m_bFromLesson = 0;
    uint8_t m_bSingleMedia = 0;
    CPlayEngn* m_pEngn = nullptr;  // not owned
    float m_fSpeed = 1.0f;
    // The item file parsed; replaced only by an item that loads, so views that
    // point into it never see it go.
    std::unique_ptr<CDornJson> m_pItemDoc;

protected:
    // Set while the player is shown by a call (it is visible by default when made).
    uint8_t m_bShownByCall = 0;
    CPlayEngn* Engine();
    // The engine's position while it has the media, else the last one it had.
    int64_t Position();
    // Turns the main view on its side (nRotate 270) or back (0).
    void Rotate(int32_t nRotate);
    CViewBase* ItemView();
    int32_t OpenJsonItem(const std::string& strLocation, const std::string& strText);
    int32_t OpenPbvItem(const std::string& strText);
};

CViewBase* BVCreateDavaPlay(CViewInst* pInst);
