// The lesson page: walks a chain of class files shown by its class list,
// keeps the files it left as a history for Back, hands lesson items and media
// to its player, and carries out the commands of the class list's buttons.
#pragma once

#include "catalogue/CViewDavaBase.h"
#include "catalogue/IDavaPages.h"

#include <cstdint>
#include <string>
#include <vector>

class CViewDavaLssnClass;
class CViewDavaPlay;

class CViewDavaLesson : public CViewDavaBase, public IDavaLessonPage
{
public:
    explicit CViewDavaLesson(CViewInst* pInst);
    ~CViewDavaLesson() override;

    int32_t Layout() override;
    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t SendCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    // The category bar takes the opposite visibility.
    int32_t SetVisible(int32_t nFlag) override;
    CViewBase* SetFocus(int32_t nFlag) override;
    int32_t onDropFile(const char* szPath, int32_t nX, int32_t nY) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;
    int32_t onKeyUp(uint32_t nKey, int32_t nExtra) override;

    int32_t OpenItem(const char* szFile, bool bList) override;
    int32_t PlayVideo(const char* szFile) override;
    virtual int32_t Back();

    CViewDavaLssnClass* m_pClass = nullptr;  // children
    CViewDavaPlay* m_pPlay = nullptr;
    CViewBase* m_pPageView = nullptr;
    std::vector<std::string> m_lstHistory;  // class files left, most recent last

protected:
    // Shows the main view's current category page and hides this page.
    void LeaveToCategory();
};

CViewBase* BVCreateDavaLesson(CViewInst* pInst);
