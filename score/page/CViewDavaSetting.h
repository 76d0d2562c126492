// The score display settings popup: large or small note pictures, coloured
// playing notes, the count-in, the sync offset between audio and notation,
// and an A-B practice range picked on numbered bar buttons. Every change acts
// on the score page and its clock at once.
#pragma once

#include "gui/widgets/CViewOver.h"

#include <memory>
#include <vector>

class CDornJson;

class CViewDavaMain;

class CViewDavaSetting : public CViewOver
{
public:
    CViewDavaSetting(CViewInst* pInst, CViewDavaMain* pPage);
    ~CViewDavaSetting() override;

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;

    virtual int32_t Reserved() { return 0; }
    // One button per bar start of the page, "1", "2", ...
    virtual int32_t BuildBarButtons();
    // The sync offset the slider shows (ms the notation runs behind the clock).
    int32_t SyncValue();
    void SetSyncValue(int32_t nMs);
    void RefreshPairs();

    static constexpr int32_t kSyncStep = 5;
    static constexpr int32_t kSyncMax = 1000;
    static constexpr const char* kSlider = "viewSliderBlueSync";

    CViewDavaMain* m_pPage;
    CViewBase* m_pSlider = nullptr;
    CViewBase* m_pLargeText = nullptr;
    CViewBase* m_pSmallText = nullptr;
    CViewBase* m_pLargeNote = nullptr;
    CViewBase* m_pColorNote = nullptr;
    std::vector<CViewBase*> m_lstBarBttn;  // children too
    std::vector<std::unique_ptr<CDornJson>> m_lstBttnDoc;  // the buttons' nodes

protected:
    void PressBar(int32_t n);
};
