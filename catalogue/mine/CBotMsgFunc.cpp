/*
 * Sends a text to a Feishu chat as JSON over HTTP, by one of two routes. SendMessage first posts
 * the application's credentials, takes the token from the answer and then posts the message with
 * it; SendByWebhook needs a single request. Settings and token are fetched anew in each call, so
 * nothing is carried from one message to the next.
 */
#include "catalogue/mine/CBotMsgFunc.h"

#include "foundation/BVDefine.h"
#include "foundation/BVSettings.h"
#include "foundation/CDornJson.h"
#include "media/net/CDownHttpLib.h"

#include <string>

namespace {

// Compact JSON text of the node.
std::string Text(CDornJson& doc, CJsonNode* pNode)
{
    int nLen = 0;
    const char* sz = doc.Serialize(pNode, &nLen, false);
    return sz != nullptr ? std::string(sz, size_t(nLen)) : std::string();
}

std::string Base()
{
    // The request paths start with "/", so trailing slashes of the setting are dropped to avoid
    // doubling them.
    std::string str = GetSetting(CFeishuBotMsg::kBaseKey);
    while (!str.empty() && str.back() == '/')
        str.pop_back();
    return str;
}

}  // namespace

// The owner is kept as a raw pointer and is not deleted by the destructor.
CBotMsgFunc::CBotMsgFunc(void* pOwner) : CBaseObject(nullptr), m_pOwner(pOwner)
{
    SetName("CBotMsgFunc");
}

CBotMsgFunc::~CBotMsgFunc() = default;

int32_t CBotMsgFunc::SendMessage(const char*, const char*)
{
    return BV_ERR_NOTHANDLED;
}

CFeishuBotMsg::CFeishuBotMsg() : CBotMsgFunc(nullptr)
{
    SetName("CFeishuBotMsg");
}

int32_t CFeishuBotMsg::SendMessage(const char* szText, const char* szChatId)
{
    const std::string strBase = Base();
    if (strBase.empty())
        return BV_ERR_NOTHANDLED;
    CDownHttpLib down(nullptr, nullptr);
    CDornJson auth;
    // AddItem needs a parent node, so each body starts as a parsed empty object; 2 is the length
    // of "{}".
    CJsonNode* pAuth = auth.Parse("{}", 2);
    auth.AddItem(pAuth, "app_id", GetSetting(kAppIdKey).c_str());
    auth.AddItem(pAuth, "app_secret", GetSetting(kAppSecretKey).c_str());
    const std::string strAnswer =
        down.Post((strBase + "/open-apis/auth/v3/tenant_access_token/internal").c_str(), nullptr, Text(auth, pAuth).c_str());
    CDornJson tok;
    CJsonNode* pTok = tok.Parse(strAnswer.c_str(), int(strAnswer.size()));
    const std::string strToken =
        pTok != nullptr ? CDornJson::UnescapeText(pTok->GetString("tenant_access_token")) : std::string();

    CDornJson msg;
    CJsonNode* pText = msg.Parse("{}", 2);
    msg.AddItem(pText, "text", szText != nullptr ? szText : "");
    // This route wants "content" as a string that itself holds JSON, so the inner object is
    // serialized first: the text hi becomes {"text":"hi"}.
    const std::string strContent = Text(msg, pText);
    CDornJson body;
    CJsonNode* pBody = body.Parse("{}", 2);
    // A null or empty chat id falls back to the default chat of the settings.
    const std::string strChat = szChatId != nullptr && *szChatId != 0 ? szChatId : GetSetting(kChatIdKey);
    body.AddItem(pBody, "receive_id", strChat.c_str());
    body.AddItem(pBody, "msg_type", "text");
    // The writer escapes the inner text, so each of its quotes goes as \".
    body.AddItem(pBody, "content", strContent.c_str());
    const std::string strHead = "Authorization: Bearer " + strToken;
    const std::string strSent = down.Post((strBase + "/open-apis/im/v1/messages?receive_id_type=chat_id").c_str(),
                                          strHead.c_str(), Text(body, pBody).c_str());
    return strSent.empty() ? BV_ERR_NOTHANDLED : BV_OK;
}

int32_t CFeishuBotMsg::SendByWebhook(const char* szText)
{
    const std::string strBase = Base(), strToken = GetSetting(kWebhookKey);
    // The webhook token is the last part of the request path and stands in for the credentials, so
    // only these two settings are required.
    if (strBase.empty() || strToken.empty())
        return BV_ERR_NOTHANDLED;
    CDornJson body;
    CJsonNode* pBody = body.Parse("{}", 2);
    body.AddItem(pBody, "msg_type", "text");
    // Unlike in SendMessage, the content here is a nested object, not serialized text.
    CJsonNode* pContent = body.AddNode(pBody, "content", BV_JSON_OBJECT);
    body.AddItem(pContent, "text", szText != nullptr ? szText : "");
    CDownHttpLib down(nullptr, nullptr);
    const std::string strAnswer = down.Post((strBase + "/open-apis/bot/v2/hook/" + strToken).c_str(),
                                            "Content-Type: application/json", Text(body, pBody).c_str());
    return strAnswer.empty() ? BV_ERR_NOTHANDLED : BV_OK;
}
