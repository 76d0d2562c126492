// Messages to the service staff's group chat: through the bot application's
// credentials (token, then message) or through the group's webhook. The
// service address, the credentials, the default chat and the webhook token
// are settings; none of them is ever logged.
#pragma once

#include "foundation/CBaseObject.h"

#include <cstdint>
#include <string>

class CBotMsgFunc : public CBaseObject
{
public:
    explicit CBotMsgFunc(void* pOwner);
    ~CBotMsgFunc() override;

    // BV_OK when sent; the base sends nothing.
    virtual int32_t SendMessage(const char* szText, const char* szChatId);

    void* m_pOwner;
};

class CFeishuBotMsg : public CBotMsgFunc
{
public:
    CFeishuBotMsg();

    int32_t SendMessage(const char* szText, const char* szChatId) override;
    // BV_OK when the webhook answered; BV_ERR_NOTHANDLED for a failed
    // request (transport error, status 400 or above) or a missing setting.
    virtual int32_t SendByWebhook(const char* szText);

    // Settings (foundation/BVSettings); none has a built-in value.
    static constexpr const char* kBaseKey = "bot_base_url";
    static constexpr const char* kAppIdKey = "bot_app_id";
    static constexpr const char* kAppSecretKey = "bot_app_secret";
    static constexpr const char* kChatIdKey = "bot_chat_id";
    static constexpr const char* kWebhookKey = "bot_webhook_token";
};
