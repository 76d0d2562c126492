// The messaging-platform routes of the local site: the QR login page and its
// picture, the long poll that reports the scan, and the OAuth token and user
// information answers. A test (or the run command's demo mode) decides when
// a code is scanned:
//
//   site.Wx().SetUser({"union-1", "open-1", "Ann", "http://127.0.0.1/a.png"});
//   site.Wx().Scan();                 // the newest code is confirmed
//   site.Wx().SetPollCodes({402});    // the next poll answers "expired"
//   site.Wx().SetHoldMs(25000);       // a waiting poll is held 25 s, then 404
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace olvar::site {

struct WxUser
{
    // A headimgurl that starts with "/" is a file of this site: the user
    // information answers it as an absolute URL on the site's own port.
    std::string unionid, openid, nickname, headimgurl;
};

class WxRoutes
{
public:
    static constexpr const char* kPagePath = "/connect/qrconnect";
    static constexpr const char* kImagePrefix = "/connect/qrcode/";
    static constexpr const char* kPollPath = "/connect/l/qrconnect";
    static constexpr const char* kTokenPath = "/sns/oauth2/access_token";
    static constexpr const char* kUserPath = "/sns/userinfo";

    WxRoutes();

    // The user a scan logs in (default: a demo user whose picture is the
    // site's "/pelo/icon/demo.png").
    void SetUser(const WxUser& user);
    // Accepted application ids and secrets; none set: any id and secret.
    void AddApp(const std::string& appId, const std::string& secret);
    // A poll with nothing to report waits this long before it answers 404 (default 0).
    void SetHoldMs(int ms);
    // Above 0: a code counts as scanned this long after its picture was fetched.
    void SetDemoDelayMs(int ms);
    // Confirms the code (empty: the newest): its next poll answers 405 with a login code.
    bool Scan(const std::string& uuid = std::string());
    // Error codes answered by the next polls, one each, before anything else.
    void SetPollCodes(const std::vector<int>& codes);
    // Raw bodies in place of the generated ones (empty: generated).
    void SetPage(const std::string& body);
    void SetImage(const std::string& body);
    void SetTokenBody(const std::string& body);
    void SetUserBody(const std::string& body);
    // Back to the defaults (the demo delay stays).
    void Reset();
    // The codes issued, oldest first, and the query texts of the page requests.
    std::vector<std::string> Uuids() const;
    std::vector<std::string> PageQueries() const;
    // Ends every held poll; Restart lets polls wait again.
    void Shutdown();
    void Restart();

    // The JPEG every generated code shows, made once by the ffmpeg CLI; empty when that fails.
    static std::string MakeJpeg();

    // Answers a messaging-platform route and returns true; false for any other path.
    // base: the site's "http://127.0.0.1:PORT", for the user's own picture.
    bool Serve(const httplib::Request& req, httplib::Response& res, const std::string& base);

private:
    struct Code
    {
        std::string uuid;
        int64_t shownMs = 0;  // picture fetched (0: not yet)
        bool scanned = false;
        bool used = false;    // its 405 went out
    };

    void Page(const httplib::Request& req, httplib::Response& res);
    void Image(const httplib::Request& req, httplib::Response& res);
    void Poll(const httplib::Request& req, httplib::Response& res);
    void Token(const httplib::Request& req, httplib::Response& res);
    void UserInfo(const httplib::Request& req, httplib::Response& res, const std::string& base);
    Code* FindCode(const std::string& uuid);
    bool Confirmed(Code& code, int64_t nowMs) const;
    static std::string NewToken();

    mutable std::mutex m_mutex;  // guards everything below
    std::condition_variable m_wake;  // a scan or the shutdown
    bool m_bShutdown = false;
    WxUser m_user;
    std::map<std::string, std::string> m_apps;  // id -> secret
    int m_nHoldMs = 0;
    int m_nDemoMs = 0;
    std::vector<int> m_pollCodes;
    std::string m_page, m_image, m_tokenBody, m_userBody;
    std::vector<Code> m_codes;
    std::vector<std::string> m_pageQueries;
    std::map<std::string, WxUser> m_loginCodes;  // login code -> user, taken once
    std::map<std::string, WxUser> m_tokens;      // access token -> user
};

}  // namespace olvar::site
