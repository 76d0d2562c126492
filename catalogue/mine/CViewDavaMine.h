// The account page: the user's avatar, name and version, the study list,
// panels for the account details and help texts, the cache figures and their
// cleaning, logout, and the feedback and sales-report overlays.
#pragma once

#include "catalogue/CViewDavaBase.h"
#include "foundation/CDornJson.h"

#include <cstdint>
#include <string>

class CViewDavaBookList;
class CViewDavaFeedBack;
class CViewDavaSaleComp;
class CViewOver;

class CViewDavaMine : public CViewDavaBase
{
public:
    explicit CViewDavaMine(CViewInst* pInst);

    int32_t Layout() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onTick(int32_t nA, int64_t nB) override;
    int32_t SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    CViewBase* SetFocus(int32_t nFlag) override;
    CViewBase* CreateCustomChild(CJsonNode* pNode) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onMouseDown(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseMove(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onMouseUp(int32_t nX, int32_t nY, int32_t nValue, bool bHit) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;

    virtual int32_t ResetUserView();

    // The cache folders below the documents folder, walked in this order.
    std::vector<std::string> CacheFolders() const;

    static constexpr const char* kPageKey = "viewDavaMine";
    static constexpr const char* kResFile = "home/bvResZellMine_v6.json";

    CDornJson m_jsnRes;
    CViewOver* m_pMessage = nullptr;        // a child
    CViewBase* m_pMsgTitle = nullptr;
    CViewBase* m_pMsgInfo1 = nullptr;
    CViewBase* m_pMsgInfo2 = nullptr;
    CViewDavaFeedBack* m_pFeedBack = nullptr;  // a child, made on first use
    CViewDavaSaleComp* m_pSaleComp = nullptr;  // a child, made on first use
    CViewBase* m_pVersion = nullptr;
    CViewBase* m_pIcon = nullptr;              // bound at the first drawing
    CViewBase* m_pPendingCommand = nullptr;
    std::string m_strRegisteredAt;
    CViewDavaBookList* m_pStudyList = nullptr;  // a child

private:
    void ShowPanel(const char* szPanel, CViewBase* pSender, bool bShow);
    void FetchDetails();
    void ShowCacheFigures();
    void Logout();
    CViewBase* Child(const char* szName);
};

CViewBase* BVCreateDavaMine(CViewInst* pInst);
