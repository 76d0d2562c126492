/*
 * Supplies the steps that the AI service clients have in common: splitting the base URL, making an
 * HTTP client, turning a parsed answer into a word list and writing debug copies. The JSON helpers
 * are static and work only on what they are given. The folder and debug helpers read the owner
 * through a pointer that is not owned and may be null, so they test it on each call.
 */
#include "services/CAIOlvarFunc.h"

#include "foundation/BVDefine.h"
#include "foundation/BVSettings.h"
#include "foundation/BVUtilFile.h"
#include "foundation/CBaseFile.h"
#include "foundation/CDornJson.h"
#include "media/net/BVHttpClient.h"

#include <httplib.h>

#include <cstring>

namespace {

// A transcription of a long recording may take minutes; an answer that never
// leaves its waiting state must still end the call.
constexpr int64_t kDefPollLimitMs = 10 * 60 * 1000;
constexpr int kConnectTimeoutS = 3;

bool StartsWith(const std::string& s, const char* prefix)
{
    return s.compare(0, strlen(prefix), prefix) == 0;
}

// Gathers the nodes named szName below pNode (depth first), not looking
// inside a node already taken.
void FindAllNamed(CJsonNode* pNode, const char* szName, std::vector<CJsonNode*>& lstOut)
{
    for (CJsonNode* pChild : pNode->Children()) {
        if (pChild->GetName() == szName)
            lstOut.push_back(pChild);
        else
            FindAllNamed(pChild, szName, lstOut);
    }
}

}  // namespace

CAIOlvarFunc::CAIOlvarFunc(const BVAIOwner* pOwner)
    : CBaseObject(nullptr)
    , m_pOwner(pOwner)
{
    SetName("CAIOlvarFunc");
}

CAIOlvarFunc::~CAIOlvarFunc()
{
    if (m_pClient)
        m_pClient->stop();
}

int32_t CAIOlvarFunc::SendPrompt(const char*)
{
    return BV_ERR_NOTHANDLED;
}

// A setting of zero or less falls back to the default of 600000 ms, so a mistaken setting cannot
// make the limit expire at once.
int64_t CAIOlvarFunc::PollLimitMs()
{
    int64_t nLimit = GetSettingInt("ai_poll_limit_ms", kDefPollLimitMs);
    return nLimit > 0 ? nLimit : kDefPollLimitMs;
}

bool CAIOlvarFunc::SplitBaseUrl(const std::string& strBase, std::string& strHost, std::string& strPrefix)
{
    if (!StartsWith(strBase, "http://") && !StartsWith(strBase, "https://"))
        return false;
    size_t nSlash = strBase.find('/', strBase.find("://") + 3);
    strHost = strBase.substr(0, nSlash);
    strPrefix = nSlash == std::string::npos ? std::string() : strBase.substr(nSlash);
    while (!strPrefix.empty() && strPrefix.back() == '/')
        strPrefix.pop_back();
    return strHost.size() > strBase.find("://") + 3;
}

// The path prefix is dropped here; a caller has to split the URL itself and put the prefix in
// front of each request path.
std::unique_ptr<httplib::Client> CAIOlvarFunc::MakeClient(const std::string& strBase)
{
    std::string strHost, strPrefix;
    if (!SplitBaseUrl(strBase, strHost, strPrefix))
        return nullptr;
    BVHttpClientSetup setup;
    setup.nConnectS = kConnectTimeoutS;
    setup.bKeepAlive = false;
    setup.bProxy = false;
    return MakeHttpClient(strHost, nullptr, setup);
}

void CAIOlvarFunc::CollectWords(CJsonNode* pRoot, const char* szGroup, const char* szBeg, const char* szEnd,
                                CDornJson& doc, CJsonNode* pWords)
{
    if (pRoot == nullptr || pWords == nullptr)
        return;
    std::vector<CJsonNode*> lstGroup;
    // The search does not descend into a group already taken, so a group nested in another is not
    // listed twice and its words are not added twice.
    FindAllNamed(pRoot, szGroup, lstGroup);
    for (CJsonNode* pGroup : lstGroup) {
        std::vector<CJsonNode*> lstWords;
        FindAllNamed(pGroup, "words", lstWords);
        for (CJsonNode* pList : lstWords) {
            for (CJsonNode* pWord : pList->Children()) {
                CJsonNode* pItem = pWords->AddChild(nullptr, BV_JSON_OBJECT);
                // The word's text keeps its escaped source form.
                const CJsonItem* pText = pWord->FindItem("text");
                CJsonItem* pCopy = pItem->AppendItem(new CJsonItem("text", pText ? pText->GetValue() : "",
                                                                   BV_JSON_STRING));
                // The flag has to travel with the text: PlainValue unescapes only values that
                // carry it, so a copy without it would be read with its escapes still in place.
                pCopy->m_bRawValue = pText != nullptr && pText->m_bRawValue;
                doc.AddItemInt(pItem, "beg", CJsonItem::ToInt(pWord->FindItem(szBeg)));
                doc.AddItemInt(pItem, "end", CJsonItem::ToInt(pWord->FindItem(szEnd)));
            }
        }
    }
}

std::string CAIOlvarFunc::PlainValue(const CJsonItem* pItem)
{
    if (pItem == nullptr)
        return std::string();
    return pItem->m_bRawValue ? CDornJson::UnescapeText(pItem->GetValue()) : pItem->GetValue();
}

std::string CAIOlvarFunc::Serialized(CDornJson& doc)
{
    int nLen = 0;
    // The length comes from the serializer, so the text is not measured again; a null result
    // becomes an empty string.
    const char* pText = doc.Serialize(nullptr, &nLen, false);
    return pText != nullptr ? std::string(pText, (size_t)nLen) : std::string();
}

// The result is joined directly with names such as "temp/", which is why a missing final '/' is
// added to the owner's folder.
std::string CAIOlvarFunc::DocFolder() const
{
    if (m_pOwner != nullptr && !m_pOwner->strDocFolder.empty()) {
        std::string strFolder = m_pOwner->strDocFolder;
        if (strFolder.back() != '/')
            strFolder += '/';
        return strFolder;
    }
    return GetAppFolder();
}

void CAIOlvarFunc::WriteDebugFile(const char* szName, const std::string& strData) const
{
    if (m_pOwner == nullptr || !m_pOwner->bDebug)
        return;
    const std::string strFolder = DocFolder() + "temp/";
    // The folder may not exist on the first debug write, so it is made before the file is saved.
    MakeDirs(strFolder.c_str());
    CBaseFile::SaveWhole((strFolder + szName).c_str(), strData.data(), (int64_t)strData.size());
}
