// Client of the cloud drive's open API as the folder listing uses it: an
// access call that turns the stored refresh token into an access token, and
// a folder-list call that answers {"items": [{"name", "file_id", "size"}]}.
// The API base is the setting "cloud_api_base".
#pragma once

#include <string>

class CCloudClient
{
public:
    CCloudClient(const std::string& strToken, const std::string& strDriveId);
    virtual ~CCloudClient();

    // POST <base>/oauth/access_token {"refresh_token": ...}: the answer text,
    // empty on failure; keeps the access token it carries.
    virtual std::string Access(const std::string& strToken);
    // POST <base>/file/list {"drive_id": ..., "parent_name": ...} with the
    // access token as Bearer: the answer text, empty on failure.
    virtual std::string ListFolder(const std::string& strFolder, const std::string& strDriveId);

    std::string m_strToken;    // stored refresh token
    std::string m_strDriveId;

protected:
    std::string m_strAccess;
};
