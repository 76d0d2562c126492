// Score documents from the site: every bar read by the bar model (hands chosen
// for the notes without one), and the words of a lyric document regrouped
// into bars and handed back per bar.
#include <algorithm>
#include <string>

#include "foundation/CDornJson.h"
#include "score/page/CViewDavaImageLayout.h"
#include "score/page/CViewDavaItemModel.h"
#include "tests/fuzz/FuzzKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CDornJson doc;
    CJsonNode* pRoot = doc.Parse(reinterpret_cast<const char*>(pData), (int)nSize);
    if (pRoot == nullptr)
        return 0;
    CDavaBarModel first;
    int32_t nBars = 0;
    if (CJsonNode* pScore = pRoot->FindNode("data", nullptr, true)) {
        for (CJsonNode* pBar : pScore->Children()) {
            CDavaBarModel bar;
            bar.Parse(pBar, pRoot);
            if (nBars++ == 0)
                first = bar;
        }
    }
    std::vector<DavaWord> lstWords = davaimage::CollectWords(pRoot);
    CDornJson grouped;
    davaimage::RegroupWords(lstWords, 0, first.m_fTempo, first.BarTicks(), std::max(1, nBars), &grouped);
    for (int32_t i = 1; i <= nBars && i <= 64; ++i)
        davaimage::WordsForBar(grouped.GetRoot(), i, 1, first.m_fTempo, 0);
    return 0;
}
