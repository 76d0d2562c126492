/*
 * Sends one prompt to a chat-completion service over HTTP and turns the reply into a list of
 * texts. SendPrompt clears the earlier results, creates the client on first use, posts the JSON
 * body and hands the reply to ReadItems. ReadItems parses twice, because the message content is
 * itself JSON carried as text. The answered flag is set on failure as well, so a caller recognises
 * a failed request by its empty answerItems.
 */
#include "services/CDoubaoFunc.h"

#include "foundation/BVSettings.h"
#include "foundation/CDornJson.h"

#include <httplib.h>

namespace {

// Settings: the chat service's base URL and API key (no built-in value; the key is never logged).
constexpr const char* kChatBaseKey = "ai_chat_base";
constexpr const char* kChatApiKey = "ai_chat_key";
constexpr const char* kChatPath = "/api/v3/chat/completions";

}  // namespace

CDoubaoFunc::CDoubaoFunc(const BVAIOwner* pOwner)
    : CAIOlvarFunc(pOwner)
{
    SetName("CDoubaoFunc");
    // Read once, so a changed setting reaches only objects created later.
    m_strBaseUrl = GetSetting(kChatBaseKey, "");
}

CDoubaoFunc::~CDoubaoFunc() = default;

std::string CDoubaoFunc::UnescapeContent(const std::string& strRaw)
{
    // A full unescape, so that an escaped backslash before a quote stays a
    // backslash of the inner text; line breaks between its tokens go.
    std::string strText = CDornJson::UnescapeText(strRaw);
    std::string strOut;
    strOut.reserve(strText.size());
    for (char c : strText)
        if (c != '\n' && c != '\r')
            strOut += c;
    return strOut;
}

std::vector<std::string> CDoubaoFunc::ReadItems(const std::string& strBody)
{
    std::vector<std::string> lstItems;
    CDornJson answer;
    CJsonNode* pRoot = answer.Parse(strBody.c_str(), (int)strBody.size());
    CJsonNode* pMessage = pRoot != nullptr ? answer.FindNode(pRoot, "message", nullptr, true) : nullptr;
    const CJsonItem* pContent = pMessage != nullptr ? pMessage->FindItem("content") : nullptr;
    if (pContent == nullptr)
        return lstItems;
    // A raw value still has its escapes, such as {\"a\":1}, and would not parse as JSON before
    // they are undone.
    const std::string strContent =
        pContent->m_bRawValue ? UnescapeContent(pContent->GetValue()) : pContent->GetValue();
    CDornJson inner;
    CJsonNode* pInner = inner.Parse(strContent.c_str(), (int)strContent.size());
    if (pInner == nullptr)
        return lstItems;
    // The list may come wrapped: from {"items":["a","b"]} the first child is read, while a root
    // without child nodes is read itself.
    CJsonNode* pList = pInner->ChildCount() > 0 ? pInner->Children().front() : pInner;
    for (const CJsonItem* pItem : pList->Items()) {
        if ((int)lstItems.size() >= kMaxItems)
            break;
        lstItems.push_back(PlainValue(pItem));
    }
    return lstItems;
}

int32_t CDoubaoFunc::SendPrompt(const char* szPrompt)
{
    // Cleared before any check, so that no earlier answer outlives a failed call.
    answered = false;
    answerItems.clear();
    lastAnswer.clear();
    std::string strHost, strPrefix;
    if (szPrompt == nullptr || *szPrompt == 0 || !SplitBaseUrl(m_strBaseUrl, strHost, strPrefix)) {
        answered = true;
        return 0;
    }
    // The client is kept for later prompts, along with the key it was given here.
    if (!m_pClient) {
        m_pClient = MakeClient(m_strBaseUrl);
        // Content-Type goes with the request (a default header line would repeat it).
        if (m_pClient)
            m_pClient->set_default_headers({{"Authorization", "Bearer " + GetSetting(kChatApiKey, "")}});
    }
    if (!m_pClient) {
        answered = true;
        return 0;
    }

    CDornJson body;
    CJsonNode* pRoot = body.GetRoot();
    body.AddItem(pRoot, "model", "doubao-seed-1-6-251015");
    body.AddItem(pRoot, "reasoning_effort", "medium");
    CJsonNode* pMessage = body.AddNode(body.AddNode(pRoot, "messages", BV_JSON_ARRAY), nullptr, BV_JSON_OBJECT);
    CJsonNode* pPart = body.AddNode(body.AddNode(pMessage, "content", BV_JSON_ARRAY), nullptr, BV_JSON_OBJECT);
    body.AddItem(pPart, "type", "text");
    body.AddItem(pPart, "text", szPrompt);
    body.AddItem(pMessage, "role", "user");
    const std::string strBody = Serialized(body);
    WriteDebugFile("ds0001.json", strBody);

    // Without a response lastAnswer stays empty. With a status of 400 or more the body is kept
    // there but not read for items.
    if (auto res = m_pClient->Post(strPrefix + kChatPath, strBody, "application/json")) {
        lastAnswer = res->body;
        WriteDebugFile("ds0001.json", lastAnswer);
        if (res->status < 400)
            answerItems = ReadItems(lastAnswer);
    }
    answered = true;
    return 0;
}
