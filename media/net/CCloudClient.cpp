/*
 * Sends the cloud drive's two JSON requests over a CDownHttpLib made for each call. Access must
 * succeed before ListFolder, which sends the token kept in m_strAccess. Both return the raw answer
 * text for the caller to parse, and empty text stands for any failure.
 */
#include "media/net/CCloudClient.h"

#include "foundation/BVSettings.h"
#include "foundation/CDornJson.h"
#include "media/net/CDownHttpLib.h"

namespace {

// Returns the text as a complete JSON string, quotes included, so callers insert it without adding
// their own.
std::string JsonText(const std::string& strText)
{
    std::string strOut;
    CDornJson::EscapeText(strOut, strText);
    return "\"" + strOut + "\"";
}

std::string ApiBase()
{
    std::string strBase = GetSetting("cloud_api_base", "");
    while (!strBase.empty() && strBase.back() == '/')
        strBase.pop_back();
    return strBase;
}

}  // namespace

CCloudClient::CCloudClient(const std::string& strToken, const std::string& strDriveId)
    : m_strToken(strToken), m_strDriveId(strDriveId)
{
}

CCloudClient::~CCloudClient() = default;

std::string CCloudClient::Access(const std::string& strToken)
{
    std::string strBase = ApiBase();
    if (strBase.empty() || strToken.empty())
        return std::string();
    CDownHttpLib down(nullptr, nullptr);
    std::string strAnswer = down.Post((strBase + "/oauth/access_token").c_str(), "Content-Type: application/json",
                                      ("{\"refresh_token\": " + JsonText(strToken) + "}").c_str());
    CDornJson json;
    CJsonNode* pRoot = strAnswer.empty() ? nullptr : json.Parse(strAnswer.c_str(), int(strAnswer.size()));
    // A failed or unreadable answer also clears the token of an earlier call, so ListFolder then
    // returns empty text instead of sending the old one.
    m_strAccess = pRoot != nullptr ? CDornJson::UnescapeText(pRoot->GetString("access_token")) : std::string();
    // An answer that carries no token counts as a failure, even if the server sent text.
    return m_strAccess.empty() ? std::string() : strAnswer;
}

std::string CCloudClient::ListFolder(const std::string& strFolder, const std::string& strDriveId)
{
    std::string strBase = ApiBase();
    if (strBase.empty() || m_strAccess.empty())
        return std::string();
    CDownHttpLib down(nullptr, nullptr);
    // Header lines are passed as one text, separated by a line feed.
    std::string strHeads = "Content-Type: application/json\nAuthorization: Bearer " + m_strAccess;
    std::string strBody = "{\"drive_id\": " + JsonText(strDriveId) + ", \"parent_name\": " + JsonText(strFolder) + "}";
    return down.Post((strBase + "/file/list").c_str(), strHeads.c_str(), strBody.c_str());
}
