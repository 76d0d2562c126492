// Message box: a modal overlay with a message text and OK, Yes and No
// buttons from its node, left/right movement between them, and two kinds
// the shell uses for updates: a server notice whose OK may end the program,
// and an update prompt whose Yes downloads the package and asks for a restart.
// The box is a top view of the main view (layer 255): drawn once, after every
// layer, and hit-tested first; the overlay's top-layer count still rises, so
// the views below take no pointer input while it is open.
#pragma once

#include "gui/widgets/CViewOver.h"

#include <string>

class CViewText;

class CViewMessage : public CViewOver
{
public:
    explicit CViewMessage(CViewInst* pInst);
    ~CViewMessage() override;

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onNavigate(int32_t nDirection, int32_t nValue) override;
    int32_t OnData(BVDownData* pData) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;

    virtual int32_t ShowButtons(int32_t bOk, int32_t bYes, int32_t bNo, const char* szText);

    // Where the update package goes, in the application folder.
    static constexpr const char* kPackageName = "olvar.zip";
    // Setting: the largest update package accepted, in bytes.
    static constexpr const char* kMaxBytesKey = "update_max_bytes";
    static constexpr int64_t kMaxBytesDefault = 512LL * 1024 * 1024;

    static constexpr const char* kKindUpdate = "showZellUpdateEngn";
    static constexpr const char* kKindNotice = "showZellMessage";

    CViewBase* m_pBttnOk = nullptr;
    CViewBase* m_pBttnYes = nullptr;
    CViewBase* m_pBttnNo = nullptr;
    CViewBase* m_pTextMessage = nullptr;
    std::string m_strKind;
    std::string m_strPackageUrl;
    uint8_t m_bDone = 1;

    // Package URLs the program accepts: https, or http to a loopback host.
    static bool IsPackageUrl(const std::string& strUrl);

protected:
    int32_t Close(const char* szName, int32_t nCode);
    void MoveFocusTo(CViewBase* pView);
    // The text-table text of a key (the key itself without a drawing layer).
    std::string TableText(const char* szKey);
    // Writes the package under a temporary name and renames it; false when refused.
    bool StorePackage(const std::string& strBody);
};
