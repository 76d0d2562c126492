// The feedback overlay: the user's earlier questions with their answers, and a
// box whose text is stored in the web database and posted to the staff chat.
#pragma once

#include "foundation/CDornJson.h"
#include "gui/widgets/CViewOver.h"

#include <cstdint>
#include <string>

// The client facts a feedback record carries; the shell registers where they come from.
struct BVClientFacts
{
    std::string strDevice, strScreen, strSystem;
};
typedef BVClientFacts (*BVClientFactsFn)();
void BVSetClientFacts(BVClientFactsFn fn);

class CViewDavaFeedBack : public CViewOver
{
public:
    explicit CViewDavaFeedBack(CViewInst* pInst);

    int32_t CreateFromJson(CViewBase* pParent, CJsonNode* pNode) override;
    int32_t Draw(int32_t nA, int64_t nB, int32_t nLayer) override;
    int32_t SetVisible(int32_t nFlag) override;
    int32_t onCommand(CViewBase* pSender, const char* szName, int32_t nCode, void* pPtr, void* pData) override;

    virtual int32_t LoadRecords();
    int32_t Send();

    CViewBase* m_pEdit = nullptr;  // "viewEditQuestion", a descendant
    std::string m_strLastSent;
    CDornJson m_jsnRecords;
    CJsonNode* m_pRecords = nullptr;  // the parsed answer's rows; null until loaded
};
