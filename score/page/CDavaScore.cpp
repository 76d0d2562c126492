#include "score/page/CDavaScore.h"

#include <cstdlib>

namespace davascore {

namespace {

// "0" marks a rest for the readers, so both naturals that share it read as one.
const char* const kKeyNames[12] = {"B", "C#", "T", "D#", "t", "S", "F#", "G", "G#", "0", "A#", "0"};

const std::string* FindText(const CJsonNode* pNode, const char* szName)
{
    if (pNode == nullptr || szName == nullptr)
        return nullptr;
    const auto& map = pNode->ValueMap();
    auto it = map.find(szName);
    return it != map.end() ? &it->second : nullptr;
}

}  // namespace

std::string KeyName(int32_t nKey)
{
    // Floor division, so that a key below 0 (never from a MIDI file) still names a table entry.
    int32_t nOctave = nKey >= 0 ? nKey / 12 : -((11 - nKey) / 12);
    int32_t nIndex = nKey - nOctave * 12;
    return std::string(kKeyNames[nIndex]) + std::to_string(nOctave - 1);
}

std::string BarName(int32_t nBar)
{
    return kBarPrefix + std::to_string(nBar);
}

int32_t ReadInt(const CJsonNode* pNode, const char* szName)
{
    const std::string* pText = FindText(pNode, szName);
    return pText != nullptr ? atoi(pText->c_str()) : 0;
}

int64_t ReadInt64(const CJsonNode* pNode, const char* szName)
{
    const std::string* pText = FindText(pNode, szName);
    return pText != nullptr ? atoll(pText->c_str()) : 0;
}

double ReadDouble(const CJsonNode* pNode, const char* szName)
{
    const std::string* pText = FindText(pNode, szName);
    return pText != nullptr ? atof(pText->c_str()) : 0.0;
}

double BarBpm(const CJsonNode* pBar, const CJsonNode* pRoot)
{
    if (FindText(pBar, kBpm) != nullptr)
        return ReadDouble(pBar, kBpm);
    if (pRoot == nullptr)
        return 0.0;
    // The last child of the name, as the document's name map keeps it.
    for (auto it = pRoot->m_lstChild.rbegin(); it != pRoot->m_lstChild.rend(); ++it) {
        if ((*it)->m_strName == kFormat)
            return ReadDouble(*it, kBpm);
    }
    return 0.0;
}

}  // namespace davascore
