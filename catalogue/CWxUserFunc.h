// The messaging platform's web login: fetches the QR picture that starts a
// login and turns a login code into the user (access token, open id, union
// id, nickname, head image), registers first-time users in the web database
// and records every login. Ids, secrets and the three base URLs are settings.
#pragma once

#include "catalogue/CWxBaseFunc.h"

#include <cstdint>
#include <mutex>
#include <string>

class CDownHttpMng;
class CViewInst;

// A user the platform confirmed.
struct BVWxUser
{
    std::string strUnionId;
    std::string strNickName;
    std::string strIconUrl;  // http(s), else the default icon
};

// What the login records carry, copied on the UI thread so a worker thread
// never reads the application context.
struct BVWxFacts
{
    std::string strDbBase;    // web database, ending in '/'
    CDownHttpMng* pMng = nullptr;
    std::string strAccount;   // status "userName"
    std::string strDeviceOs;  // the usage reporter's device text
    std::string strVersion;
    std::string strOs;
};

class CWxUserFunc : public CWxBaseFunc
{
public:
    explicit CWxUserFunc(CViewInst* pInst);
    ~CWxUserFunc() override;

    // The whole login on the caller's thread: FetchUser, then the context
    // takes the user under the UI mutex. Results as FetchUser.
    virtual int32_t GetUserInfo(const char* szCode, bool bQrApp);
    // A new QR code: its picture bytes (empty on failure) and its uuid (empty
    // when the page names no picture, or a path or uuid that is not plain).
    virtual std::string GetQrCode(std::string& strUuid);

    // BV_OK with the user in `user` (the context untouched); BV_ERR_FAILED an
    // answer was empty; BV_ERR_DATA the token answer is not JSON;
    // BV_ERR_NOTHANDLED the user answer is not JSON or has no union id.
    int32_t FetchUser(const std::string& strCode, bool bQrApp, BVWxUser& user);
    // The context's user id, display name and icon become the user's (UI thread).
    void ApplyUser(const BVWxUser& user);
    // The facts taken from the context now (UI thread), or given by the caller.
    void TakeFacts();
    void SetFacts(const BVWxFacts& facts);

    // The long-poll base URL (a setting).
    static std::string PollBase();
    static std::string DefaultIcon(const std::string& strDbBase);
    // [A-Za-z0-9_=.-]{1,128}: a uuid or code that may stand in a URL as it is.
    static bool IsPlainToken(const std::string& strText);

    static constexpr const char* kOpenBaseKey = "wx_open_base";
    static constexpr const char* kPollBaseKey = "wx_poll_base";
    static constexpr const char* kApiBaseKey = "wx_api_base";
    static constexpr const char* kQrAppIdKey = "wx_qr_app_id";
    static constexpr const char* kQrSecretKey = "wx_qr_app_secret";
    static constexpr const char* kAppIdKey = "wx_app_id";
    static constexpr const char* kAppSecretKey = "wx_app_secret";
    static constexpr const char* kDefaultIconKey = "default_icon_url";
    // The QR picture is refused above these before it is decoded.
    static constexpr size_t kMaxQrBytes = 2 * 1024 * 1024;
    static constexpr int32_t kMaxQrSide = 2048;

protected:
    // Queues the registration of a first login and the login record.
    void Register(const BVWxUser& user, const BVWxFacts& facts);

    CViewInst* m_pInst;
    std::mutex m_mtxFacts;  // guards m_facts: set on the UI thread, read by the poll thread
    BVWxFacts m_facts;
};
