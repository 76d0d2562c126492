// The upgrade page: its view description is fetched from the resource host
// when the application information announces an upgrade.
#pragma once

#include "foundation/CDornJson.h"
#include "gui/core/CViewBase.h"

class CViewDavaUpgrade : public CViewBase
{
public:
    explicit CViewDavaUpgrade(CViewInst* pInst);

    // BV_ERR_FAILED when the description cannot be fetched or read (the page is not added).
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    // By the sender's name: "viewBttnExit" ends the program, "viewBttnClose" hides the page.
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;

protected:
    CDornJson m_jsnPage;
};
